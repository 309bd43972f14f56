"""SIGTERM, SIGINT and SIGHUP end the program by its exit road while a message box is open:
the start-up box (`--edit` without a file, a file that is not a schematic, a file that passes
the first look and fails in the load: refused with the window open), and a Message Box the schematic opens (After Load -> Message Box). The box is
seen on the screen under Xvfb before the signal goes; the program then ends with the status
of its exit road (1 for a start-up that cannot go on, 0 after a run), and a run that loaded
writes its recent files on the way out.

Usage: box_signals_test.py QUORVANE WORKDIR
"""
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import Checks, start_xvfb  # noqa: E402

QUORVANE, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
check = Checks()


def find_visible(env, name, proc, count, timeout=90):
    """The last of `count` visible windows named exactly `name`, None after `timeout` s or once
    proc ended."""
    end = time.time() + timeout
    while time.time() < end and proc.poll() is None:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"], env=env,
                           capture_output=True, text=True)
        if len(r.stdout.split()) >= count:
            return r.stdout.split()[-1]
        time.sleep(0.2)
    return None


# A schematic whose After Load opens a Message Box titled by the application's name.
boxed = os.path.join(WORK, "boxed.tqz")
root = sw.Module(caption="boxed", children=[sw.module_gui(2, 10, area=(0.0, 0.0, 8.0, 5.0)), sw.Comp(258, 2, 2),
                                            sw.Comp(18, 12, 2)], links=[sw.Link(1, 0, 2, 0)], panel_kind=2, size=(10, 6))
with open(boxed, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=200, height=100, options=0, app="Boxed")))
# A schematic cut short: recognised, its load fails and the file is refused in a box.
whole = sw.schematic(sw.Module(caption="cut", children=[sw.Module(x=4, y=3, caption="A", size=(8, 5))]),
                     hdr=sw.header(width=200, height=100, options=0))
cut = os.path.join(WORK, "cut.tqz")
with open(cut, "wb") as f:
    f.write(whole[:-3])
text = os.path.join(WORK, "notes.txt")
with open(text, "w") as f:
    f.write("hello, this is not a schematic\n")

# (name, arguments, the box's title, windows of that title with the box up, exit status, the
# file that joins the recent files). The program's window shows the application's name too.
CASES = [
    ("start-up box, no file", [], "Quorvane", 1, 1, None),
    # Under --edit the box is followed by an empty root to build in: no failure.
    ("start-up box under --edit, no file", ["--edit"], "Quorvane", 1, 0, None),
    ("start-up box, not a schematic", [text], "Quorvane", 1, 1, None),
    ("load-error box", [cut], "Quorvane", 1, 1, None),
    ("Message Box of the schematic", [boxed], "Boxed", 2, 0, boxed),
]
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)

server = {}


def new_server():
    """A fresh Xvfb and the environment of programs on it."""
    if server.get("xvfb") is not None and server["xvfb"].poll() is None:
        server["xvfb"].terminate()
        server["xvfb"].wait()
    server["xvfb"], display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("QV_HEADLESS", None)
    server["env"] = env


new_server()
try:
    n = 0
    for name, args, title, count, status, recent in CASES:
        for sig in SIGNALS:
            n += 1
            signame = signal.Signals(sig).name
            config = os.path.join(WORK, "config-%d" % n)
            for attempt in range(3):
                env = server["env"]
                p = subprocess.Popen([QUORVANE] + args, cwd=WORK, env=dict(env, QV_CONFIG_DIR=config),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                box = find_visible(env, title, p, count)
                if box is not None:
                    break
                if p.poll() is None:
                    p.kill()
                rc = p.wait()
                err = p.stderr.read()
                # The X server gone from under the program (on a machine where other tests start
                # servers of their own): the case again on a fresh one.
                if server["xvfb"].poll() is None and "could not connect to display" not in err:
                    break
                print("note: %s (%s): no X server, a fresh one (%s)" % (name, signame, err.strip()[-200:]))
                new_server()
            if box is None:
                check(False, "%s: the box shows (%s; the program's status %r; %s)" % (name, signame, rc, err[-400:]))
                continue
            t0 = time.time()
            p.send_signal(sig)
            try:
                rc = p.wait(60)
            except subprocess.TimeoutExpired:
                rc = None
                p.kill()
                p.wait()
            took = time.time() - t0
            err = p.stderr.read()
            print("%s, %s: status %r after %.2f s" % (name, signame, rc, took))
            check(rc == status, "%s: %s ends the program by its exit road (status %r, want %r; %s)" % (
                name, signame, rc, status, err[-300:]))
            if recent:
                ini = os.path.join(config, "user.ini")
                kept = open(ini, encoding="latin-1").read() if os.path.exists(ini) else ""
                check(recent in kept, "%s: %s: the recent files written on the way out: %r" % (name, signame, kept))
finally:
    server["xvfb"].terminate()
    server["xvfb"].wait()
check.finish()
