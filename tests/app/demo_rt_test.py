"""The demo on a private JACK dummy server (48 kHz, 128 frames) under Xvfb, with the real-time
probe preloaded (tests/audio/rt_probe.h): for 20 s three-note chords are struck on the PC
keyboard and released, so that voices start and end all the time, and the JACK thread that runs
the program's process callback makes no allocation and no free and takes no plain lock; the
only locks it takes are recursive ones, at most two (the engine lock and the engine's
audio-callback lock). The probe's report is read at the start and the end of the 20 s.

usage: demo_rt_test.py DEMO PROBE WORKDIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(300)

from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from xsession import start_xvfb, window_shot  # noqa: E402

DEMO, PROBE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []
CHECKS = [0]


def check(ok, what):
    CHECKS[0] += 1
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def read_report(path):
    try:
        with open(path) as f:
            return {k: float(v) for k, v in (line.strip().split("=", 1) for line in f if "=" in line)}
    except OSError:
        return None


def fresh_report(path, after):
    """The first report written after time `after` (the probe rewrites it every 100 ms)."""
    end = time.time() + 30
    while time.time() < end:
        r = read_report(path)
        if r and os.path.getmtime(path) > after:
            return r
        time.sleep(0.05)
    return None


def find_panel(shot):
    w, h, rows = shot
    for y in range(h):
        xs = [x for x in range(w) if rows[y][x] == 0xE4E8DC]
        if len(xs) > 200:
            return xs[0], y
    return None


def main():
    server_name = "qvtest-%d-rt" % os.getpid()
    server = start_server(server_name, 48000, 128)
    xvfb, display = start_xvfb()
    tmp = tempfile.mkdtemp(dir=WORK)
    report = os.path.join(tmp, "probe.txt")
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=tmp, XDG_CONFIG_HOME=tmp,
               QV_CONFIG_DIR=os.path.join(tmp, "config"), JACK_DEFAULT_SERVER=server_name, JACK_NO_START_SERVER="1",
               LD_PRELOAD=PROBE, RTPROBE_REPORT=report)
    env.pop("QV_HEADLESS", None)

    def xdo(*args):
        subprocess.run(["xdotool", *map(str, args)], env=dict(env, LD_PRELOAD=""), capture_output=True, timeout=30)

    if shutil.which("xset"):
        subprocess.run(["xset", "r", "off"], env=dict(env, LD_PRELOAD=""), capture_output=True)
    p = subprocess.Popen([DEMO, "/nologo"], env=env, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid, corner = None, None
        end = time.time() + 90
        while time.time() < end and corner is None:
            time.sleep(0.5)
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quorvane-demo$"],
                               env=dict(env, LD_PRELOAD=""), capture_output=True, text=True)
            wid = r.stdout.split()[-1] if r.stdout.split() else None
            shot = window_shot(dict(env, LD_PRELOAD=""), wid) if wid else None
            corner = find_panel(shot) if shot else None
        check(corner is not None, "the demo shows its Sound panel")
        if corner is None:
            return
        # The engine runs on the server: its callbacks are seen, then a warm-up chord.
        r = None
        end = time.time() + 30
        while time.time() < end:
            r = read_report(report)
            if r and r.get("callbacks", 0) > 200:
                break
            time.sleep(0.2)
        check(r is not None and r.get("callbacks", 0) > 200, "the probe sees the JACK thread's callbacks: %r" % r)
        if not r or r.get("callbacks", 0) <= 200:
            return
        xdo("windowfocus", "--sync", wid)
        px, py = corner
        xdo("mousemove", "--window", wid, px + 40 * 8, py + 38 * 8)
        chords = [("z", "c", "b"), ("x", "v", "n"), ("q", "e", "t"), ("w", "r", "y")]
        for keys in chords[:1]:
            xdo("keydown", *keys)
            time.sleep(0.4)
            xdo("keyup", *keys)
        time.sleep(1.5)
        start = fresh_report(report, time.time())
        t0 = time.time()
        k = 0
        while time.time() - t0 < 20:
            keys = chords[k % len(chords)]
            k += 1
            xdo("keydown", *keys)
            time.sleep(0.35)
            xdo("keyup", *keys)
            time.sleep(0.25)
        time.sleep(1.5)  # the last releases end
        last = fresh_report(report, time.time())
        check(start is not None and last is not None, "the probe reports at the start and the end")
        if start is None or last is None:
            return
        diff = {key: last[key] - start[key] for key in ("allocs", "frees", "plainLocks", "callbacks")}
        print("probe over %d chords: %r; recursive mutexes %d" % (k, diff, last["recursiveMutexes"]), flush=True)
        check(diff["callbacks"] > 1000, "the JACK thread ran throughout: %d callbacks" % diff["callbacks"])
        check(diff["allocs"] == 0 and diff["frees"] == 0,
              "no allocation and no free on the JACK thread while chords start and end (%d allocations, %d frees)"
              % (diff["allocs"], diff["frees"]))
        check(diff["plainLocks"] == 0, "no plain lock on the JACK thread (%d)" % diff["plainLocks"])
        check(last["recursiveMutexes"] <= 2,
              "the JACK thread takes only the engine's locks (%d recursive mutexes)" % last["recursiveMutexes"])
        check(p.poll() is None, "the demo still runs")
    finally:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        xvfb.terminate()
        xvfb.wait(10)
        stop_server(server)


main()
print("%d passed, %d failed" % (CHECKS[0] - len(failures), len(failures)))
sys.exit(1 if failures else 0)
