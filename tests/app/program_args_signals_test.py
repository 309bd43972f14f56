"""The program's command line and a closed terminal: `quorvane /nologo -- -song.tqz` opens the
file "-song.tqz" (a name starting with "-" is no switch after "--", nor an unknown switch
before it); SIGHUP, as when the terminal closes, ends the program by its exit road with
status 0 and the recent-files list written; so does SIGTERM. SIGHUP during a 20 MiB Text Save
(After Load -> Text Load -> Text Save) leaves the saved file whole and no temporary.

Usage: program_args_signals_test.py QUORVANE WORKDIR
"""
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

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

# SIGHUP while Text Save writes: the save ends first, then the program by its exit road.
source = os.path.join(WORK, "big.txt")
line = "x" * 98 + "\n"
with open(source, "w") as f:
    f.write(line * (20 * 1024 * 1024 // len(line)))
saved = os.path.join(WORK, "out.txt")
want_size = (len(line) + 1) * (20 * 1024 * 1024 // len(line)) - 2  # lines joined with CR LF
root = sw.Module(caption="save", children=[sw.Comp(258, 2, 2), sw.preset_string(2, 10, ["a"], current=source),
                                           sw.Comp(288, 14, 2), sw.preset_string(14, 10, ["b"], current=saved),
                                           sw.Comp(287, 26, 2)],
                 links=[sw.Link(0, 0, 2, 1), sw.Link(1, 0, 2, 0), sw.Link(2, 1, 4, 2), sw.Link(2, 0, 4, 0),
                        sw.Link(3, 0, 4, 1)])
big = os.path.join(WORK, "save.tqz")
with open(big, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=200, height=120, options=1, app="Save")))
config = os.path.join(WORK, "config-save")
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QV_CONFIG_DIR=config)
caught = False
for attempt in range(3):
    if os.path.exists(saved):
        os.remove(saved)
    p = subprocess.Popen([QUORVANE, "/nologo", big], cwd=WORK, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    deadline = time.time() + 120
    while time.time() < deadline and p.poll() is None and not os.path.exists(saved):
        if any(n.startswith(".out.txt.tmp") for n in os.listdir(WORK)):
            p.send_signal(signal.SIGHUP)
            caught = True
            break
        time.sleep(0.0005)
    if not caught and p.poll() is None:
        p.send_signal(signal.SIGHUP)
    try:
        rc = p.wait(120)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
    if caught:
        break
left = [n for n in os.listdir(WORK) if ".tmp" in n]
if not caught:
    print("note: the save ended before its temporary was seen")
check(rc == 0, "SIGHUP during Text Save: status %r" % rc)
check(not left, "SIGHUP during Text Save: no temporary left: %r" % left)
check(os.path.exists(saved) and os.path.getsize(saved) == want_size,
      "SIGHUP during Text Save: the file whole (%r bytes, want %d)" %
      (os.path.getsize(saved) if os.path.exists(saved) else None, want_size))
ini = os.path.join(config, "user.ini")
check(os.path.exists(ini) and "save.tqz" in open(ini, encoding="latin-1").read(),
      "SIGHUP during Text Save: the recent files written")

print("\n".join(failures) if failures else "arguments and signals as a user meets them")
sys.exit(1 if failures else 0)
