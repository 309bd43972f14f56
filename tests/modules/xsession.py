"""A private X server (Xvfb, its display read from -displayfd) and window look-up by xdotool,
for tests that drive the real program."""
import os
import subprocess
import time


def start_xvfb(screen="1024x768x24"):
    """Starts Xvfb; returns (process, display name ":N")."""
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            break
        num += c
    os.close(r)
    return p, ":" + num.decode().strip()


def find_window(env, name, timeout=60):
    """The id of the last window whose name is exactly `name`, or None after `timeout` s."""
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--name", "^" + name + "$"], env=env, capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    return None


def run_loaded(args, env, settle=1.0, timeout=120):
    """Runs the program with the start-up trace on until its first paint after the load, lets
    it run `settle` s more, ends it with SIGTERM; returns (painted, exit status or None,
    standard error text)."""
    import signal
    import threading
    p = subprocess.Popen(args, env=dict(env, QV_TRACE_STARTUP="1"), stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    painted = threading.Event()
    lines = []

    def read():
        for line in p.stderr:
            lines.append(line)
            if "first paint after the load" in line:
                painted.set()
    t = threading.Thread(target=read, daemon=True)
    t.start()
    ok = painted.wait(timeout)
    time.sleep(settle)
    p.send_signal(signal.SIGTERM)
    try:
        rc = p.wait(60)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = None
    t.join(10)
    return ok, rc, "".join(lines)
