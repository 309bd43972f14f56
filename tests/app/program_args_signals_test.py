"""The program's command line and a closed terminal: `quorvane /nologo -- -song.tqz` opens the
file "-song.tqz" (a name starting with "-" is no switch after "--", nor an unknown switch
before it); SIGHUP, as when the terminal closes, ends the program by its exit road with
status 0 and the recent-files list written; so does SIGTERM.

Usage: program_args_signals_test.py QUORVANE WORKDIR
"""
import os
import shutil
import signal
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402

QUORVANE, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[sw.Module(x=4, y=3, caption="A", size=(8, 5))])
with open(os.path.join(WORK, "-song.tqz"), "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=200, height=120, options=1, app="Song")))


def run(args, sig):
    """Starts the program in WORK, waits for its first paint after the load, sends sig; answers
    (loaded, status, stderr, the settings file's text)."""
    config = os.path.join(WORK, "config-%d" % sig)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QV_CONFIG_DIR=config, QV_TRACE_STARTUP="1")
    p = subprocess.Popen([QUORVANE] + args, cwd=WORK, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True)
    painted, lines = threading.Event(), []

    def read():
        for line in p.stderr:
            lines.append(line)
            if "first paint after the load" in line:
                painted.set()
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    loaded = painted.wait(90)
    if p.poll() is None:
        p.send_signal(sig)
    try:
        rc = p.wait(60)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
    reader.join(10)
    ini = os.path.join(config, "user.ini")
    return loaded, rc, "".join(lines), open(ini, encoding="latin-1").read() if os.path.exists(ini) else ""


for sig in (signal.SIGHUP, signal.SIGTERM):
    loaded, rc, err, ini = run(["/nologo", "--", "-song.tqz"], sig)
    name = signal.Signals(sig).name
    check(loaded, "%s: -- -song.tqz loads (%s)" % (name, err[-300:]))
    check(rc == 0, "%s ends the program by its exit road: status %r" % (name, rc))
    check("Recent File List" in ini and "-song.tqz" in ini, "%s: the recent files written: %r" % (name, ini))

print("\n".join(failures) if failures else "arguments and signals as a user meets them")
sys.exit(1 if failures else 0)
