"""Taking components out and putting them back in the program's editor view (`quorvane
--edit FILE` under Xvfb, real clicks and keys through xdotool). Inside Root: a module holding
a Tick25 that makes a Text Save rewrite a file 25 times a second, and an Exe Quit whose input
a Trigger feeds, and a Text Save whose Save input the Trigger feeds; an idle Timer feeding a
second Exe Quit. Delete on the module stops its ticks (the file stays as it is), Ctrl+Z starts
them again; Delete, Ctrl+Z and Ctrl+Y on the Exe Quit and on the Text Save leave the program
running and write no file. Delete, Ctrl+Z and Ctrl+Y on the idle Timer, and Make Module (the
item's menu) of the Timer or of the Exe Quit it feeds, with Ctrl+Z and Ctrl+Y, leave the
program running: nothing that only restores or regroups fires the Exe Quit.

usage: program_lifecycle_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
Z = 8  # the modules' zoom
TICKS = os.path.join(WORK, "ticks.txt")
SAVED = os.path.join(WORK, "saved.txt")
for f in (TICKS, SAVED):
    if os.path.exists(f):
        os.remove(f)

root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Life")))
# Root: 1 the module (at 4,4), 2 a Trigger, 3 the Exe Quit (at 20,14). In the module: the
# Tick25, the Text Save and two String variables with its text and path.
path = os.path.join(WORK, "life.zte")
r = subprocess.run([QVTOOL, "edit", seed, "--do",
                    "add 1 at 4,4; show 1; add 181 at 2,2; add 287 at 10,2; add 117 at 2,10; add 117 at 2,18; "
                    "link 1/2:o0 > 1/1:i0; link 1/3:o0 > 1/1:i1; text 1/2 \"tick\"; text 1/3 \"%s\"; "
                    "link 1/0:o0 > 1/1:i2; up; "
                    "add 17 at 14,14; add 558 at 20,14; link 2:o0 > 3:i0; add 287 at 26,14; add 117 at 26,24; "
                    "text 5 \"%s\"; link 5:o0 > 4:i1; link 2:o0 > 4:i2; "
                    "add 327 at 4,24; add 558 at 14,24; link 6:o0 > 7:i0" % (TICKS, SAVED), "--out", path],
                   capture_output=True, text=True)
check(r.returncode == 0, "qvtool edit built the schematic: " + r.stderr)
if os.path.exists(SAVED):  # written when the link to its Save input was made
    os.remove(SAVED)


def stamp():
    return os.stat(TICKS).st_mtime_ns if os.path.exists(TICKS) else None


def ticking(seconds=1.5):
    """Whether the file was rewritten within the time."""
    was = stamp()
    end = time.time() + seconds
    while time.time() < end:
        if stamp() not in (None, was):
            return True
        time.sleep(0.05)
    return False


prog = Program(QUORVANE, WORK, path, "life", trace=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo
try:
    check(wid is not None, "window 'life'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    check(wait_for(lambda: ticking(), timeout=30), "the module's ticks rewrite the file")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        prog.enter_module(at)

        def snap_stamp():
            return os.stat(prog.snap).st_mtime_ns if os.path.exists(prog.snap) else None

        def types():
            """The component types inside Root in the latest edit snapshot."""
            r = subprocess.run([QVTOOL, "dump", "--json", prog.snap], capture_output=True, text=True)
            return [c["type"] for c in json.loads(r.stdout)["root"]["children"]] if r.returncode == 0 else []

        def key(k):
            """A key that edits: waits for the snapshot it writes."""
            was = snap_stamp()
            xdo("key", "--clearmodifiers", "--window", wid, k)
            check(wait_for(lambda: snap_stamp() not in (None, was), timeout=20), f"{k} edited")
            time.sleep(0.5)

        def select(gx, gy):
            xdo("mousemove", *at(gx, gy))
            xdo("click", 1)
            time.sleep(0.5)

        select(5, 5)
        key("Delete")
        check(1 not in types(), "Delete took the module out")
        time.sleep(0.5)
        check(not ticking(), "Delete on the module stopped its ticks")
        key("ctrl+z")
        check(wait_for(lambda: ticking(), timeout=20), "Ctrl+Z started the module's ticks again")
        # The Exe Quit, then the Text Save, each fed by the Trigger.
        for (gx, gy), t, what in (((20.5, 15), 558, "Exe Quit"), ((27, 16), 287, "Text Save")):
            select(gx, gy)
            count = types().count(t)  # a second Exe Quit stands below
            for k, there in (("Delete", False), ("ctrl+z", True), ("ctrl+y", False), ("ctrl+z", True)):
                key(k)
                check(types().count(t) == count - (0 if there else 1), f"{k}: the {what} is {'back' if there else 'out'}")
                time.sleep(0.5)
                check(prog.p.poll() is None, f"{k} on the {what} left the program running")
                check(not os.path.exists(SAVED), f"{k} on the {what}: the Text Save wrote its file")

        def make_module(gx, gy):
            """Make Module from the item's menu (right button on the item: Delete, Make Module)."""
            was = snap_stamp()
            xdo("mousemove", *at(gx, gy))
            xdo("click", 3)
            time.sleep(0.7)
            for k in ("Down", "Down", "Return"):
                xdo("key", k)
            check(wait_for(lambda: snap_stamp() not in (None, was), timeout=20), "Make Module edited")
            time.sleep(0.5)

        # The idle Timer feeding the second Exe Quit: taken out and put back.
        select(5, 25)
        for k, there in (("Delete", False), ("ctrl+z", True), ("ctrl+y", False), ("ctrl+z", True)):
            key(k)
            check(types().count(327) == (1 if there else 0), f"{k}: the Timer is {'back' if there else 'out'}")
            time.sleep(0.5)
            check(prog.p.poll() is None, f"{k} on the idle Timer left the program running")
        # Make Module of the Timer, then of the Exe Quit; each undone and redone.
        for (gx, gy), t, what in (((5, 25), 327, "idle Timer"), ((14.5, 25), 558, "second Exe Quit")):
            modules = types().count(1)
            make_module(gx, gy)
            check(types().count(1) == modules + 1, f"Make Module of the {what} made a module")
            time.sleep(0.5)
            check(prog.p.poll() is None, f"Make Module of the {what} left the program running")
            for k in ("ctrl+z", "ctrl+y", "ctrl+z"):
                key(k)
                time.sleep(0.5)
                check(prog.p.poll() is None, f"{k} after Make Module of the {what} left the program running")
            check(types().count(1) == modules, f"the {what} is back out of its module")
finally:
    prog.stop()
finish()
