"""Every reader of a file named by the user bounds what it reads and never blocks: a FIFO, an
endless device, a folder, a sparse 4 GB file and a file just above the reader's bound each
give one message on stderr, quickly and with bounded memory, through qvtool's roads (the
settings store, the SFZ Parser, `code --source-file`, `edit --do-file`); the program starts
and ends at SIGTERM with a FIFO as its settings file.

Usage: readers_test.py QVTOOL QUORVANE
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, PROGRAM = sys.argv[1], sys.argv[2]
MB = 1 << 20
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(cmd, env):
    """Runs cmd (killed after 30 s); answers (return code, stderr, seconds, peak resident MB)."""
    t = time.time()
    with tempfile.TemporaryFile("w+") as err:
        p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err, text=True)
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.time() > t + 30:
                p.kill()
            time.sleep(0.02)
        p.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
        err.seek(0)
        return p.returncode, err.read(), time.time() - t, usage.ru_maxrss / 1024


def make(kind, path, bound, line):
    if kind == "FIFO":
        os.mkfifo(path)
    elif kind == "endless device":
        os.symlink("/dev/zero", path)
    elif kind == "folder":
        os.mkdir(path)
    elif kind == "sparse 4 GB file":
        with open(path, "wb") as f:
            f.truncate(4 << 30)
    else:  # just above the bound, made of valid lines
        with open(path, "w") as f:
            f.write(line * (bound // len(line) + 1))


KINDS = ["FIFO", "endless device", "folder", "sparse 4 GB file", "too large"]
# reader: (bound, a valid line, command for the file, expected return code)
READERS = {
    "settings": (16 * MB, '[Software\\S]\n"v"=dword:00000001\n',
                 lambda f: [QVTOOL, "settings", "--json"], 0),
    "sfz": (17 * MB, "<region> sample=a.wav\n", lambda f: [QVTOOL, "sfz", f], 0),
    "code": (16 * MB, "a = b;\n", lambda f: [QVTOOL, "code", "none.qvs", "x", "--source-file", f], 2),
    "edit": (16 * MB, "select 1\n", lambda f: [QVTOOL, "edit", "none.qvs", "--do-file", f], 2),
}

with tempfile.TemporaryDirectory() as d:
    for name, (bound, line, cmd, want_rc) in READERS.items():
        for kind in KINDS:
            what = "%s: %s" % (name, kind)
            folder = os.path.join(d, name + kind.replace(" ", "_"))
            os.mkdir(folder)
            path = os.path.join(folder, "user.ini" if name == "settings" else "input")
            make(kind, path, bound, line)
            store = folder if name == "settings" else os.path.join(d, "empty store")
            os.makedirs(store, exist_ok=True)
            env = dict(os.environ, QV_CONFIG_DIR=store, QT_QPA_PLATFORM="offscreen")
            rc, err, secs, peak = run(cmd(path), env)
            lines = [l for l in err.splitlines() if path in l]
            check(rc == want_rc, "%s: return code %d, stderr %r" % (what, rc, err[-300:]))
            check(len(lines) == 1, "%s: one message naming the file, got %r" % (what, err[-300:]))
            check(secs < 10, "%s: took %.1f s" % (what, secs))
            check(peak < 200, "%s: peak memory %d MB" % (what, peak))
            shutil.rmtree(folder, ignore_errors=True)

    # The program with a FIFO as its settings file starts and ends at SIGTERM.
    cfg = os.path.join(d, "program")
    os.mkdir(cfg)
    os.mkfifo(os.path.join(cfg, "user.ini"))
    env = dict(os.environ, QV_CONFIG_DIR=cfg, QT_QPA_PLATFORM="offscreen", HOME=d)
    schematic = os.path.join(d, "empty.qvs")
    with open(schematic, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[])))
    p = subprocess.Popen([PROGRAM, "/nologo", schematic], env=env, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(3)
    check(p.poll() is None, "the program runs with a FIFO as its settings file")
    p.send_signal(signal.SIGTERM)
    try:
        _, err = p.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        _, err = p.communicate()
        check(False, "the program ends at SIGTERM")
    check(any("user.ini" in l for l in err.splitlines()), "the program says the settings file cannot be read")

if failures:
    sys.exit(1)
print("ok")
