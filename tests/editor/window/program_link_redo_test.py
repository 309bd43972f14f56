"""A link drawn with the mouse into an edit box, in `quorvane --edit FILE` under Xvfb (xdotool):
the box takes its source's value; Ctrl+Z takes the link back and the box shows its own value
again; Ctrl+Y puts the link back and the box the source's value with it, as after the drag. Each
state is read from the edit snapshot (qvtool eval) and the box's face from the window: the
box's text area is the same picture after the drag and after the redo. Then the link's end is
dragged on to a third box: that box takes the value, Ctrl+Z gives it its own back, Ctrl+Y the
linked one again.

usage: program_link_redo_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)

# A Float box holding 7 (its output at square (16, 11)), one holding 5 (its input at (30, 11))
# and one holding 3 (its input at (30, 21)).
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Redo")))
path = os.path.join(WORK, "boxes.zte")
r = subprocess.run([QVTOOL, "edit", seed, "--do", 'add 11 at 4,10; add 11 at 30,10; add 11 at 30,20; text 1 "7"; text 2 "5"; text 3 "3"', "--out",
                    path], capture_output=True, text=True)
check(r.returncode == 0, "fixture: %s" % r.stderr)


def state(snap, n):
    """(the links, the second box's value, the third's) of a copy of the snapshot."""
    if not os.path.exists(snap):
        return None
    copy = os.path.join(WORK, "state%d.zte" % n)
    shutil.copy(snap, copy)
    d = subprocess.run([QVTOOL, "dump", "--json", copy], capture_output=True, text=True)
    v = subprocess.run([QVTOOL, "eval", copy, "--get", "2:0", "--get", "3:0"], capture_output=True, text=True)
    try:
        links = [(l["from"][0], l["to"][0]) for l in json.loads(d.stdout)["root"]["links"]]
        return links, [r["value"] for r in json.loads(v.stdout)["results"]]
    except (ValueError, KeyError, IndexError):
        return None


prog = Program(QUORVANE, os.path.join(WORK, "run"), path, "boxes", trace=True)
try:
    org = wait_for(lambda: (lambda m: (int(m.group(1)), int(m.group(2))) if m else None)(
        re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr())), timeout=90)
    check(org is not None, "the program's schematic window")
    if org:
        def at(gx, gy):
            return org[0] + gx * 8, org[1] + gy * 8

        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=prog.env)
            time.sleep(0.1)

        geo = subprocess.run(["xdotool", "getwindowgeometry", prog.wid], env=prog.env, capture_output=True,
                             text=True).stdout
        win = [int(v) for v in next((line.split()[1] for line in geo.splitlines() if "Position" in line),
                                    "0,0").split(",")]

        def face():
            """The pixels of the second box's text area (squares 31..38 by 10..12)."""
            shot = grab(prog.env, prog.wid)
            if shot is None:
                return None
            x0, y0 = at(31, 10)
            x0, y0 = x0 - win[0], y0 - win[1]
            return [row[x0:x0 + 64] for row in shot[2][y0:y0 + 16]]

        xdo("windowfocus", "--sync", prog.wid)
        n = [0]

        def settled(want):
            def probe():
                n[0] += 1
                s = state(prog.snap, n[0])
                return s if s == want else None
            return wait_for(probe, timeout=20)

        linked = ([(1, 2)], [7, 3])
        (x0, y0), (x1, y1) = at(16, 11), at(30, 11)
        xdo("mousemove", x0, y0)
        xdo("mousedown", 1)
        for step in range(1, 9):
            xdo("mousemove", x0 + (x1 - x0) * step // 8, y1)
        xdo("mouseup", 1)
        xdo("mousemove", *at(50, 40))
        check(settled(linked) is not None, "the drag links the boxes and the second shows 7: %r"
              % (state(prog.snap, 0),))
        time.sleep(1.0)
        after_drag = face()
        xdo("key", "--clearmodifiers", "--window", prog.wid, "ctrl+z")
        check(settled(([], [5, 3])) is not None, "Ctrl+Z: no link, the second box shows 5 again: %r"
              % (state(prog.snap, 0),))
        xdo("key", "--clearmodifiers", "--window", prog.wid, "ctrl+y")
        check(settled(linked) is not None, "Ctrl+Y: the link back and the second box shows 7: %r"
              % (state(prog.snap, 0),))
        time.sleep(1.0)
        check(after_drag is not None and face() == after_drag, "after Ctrl+Y the box's face is the one after the drag")
        # The link's end taken from the second box's input to the third's.
        moved = ([(1, 3)], [7, 7])
        (x0, y0), (x1, y1) = at(30, 11), at(30, 21)
        xdo("mousemove", x0, y0)
        xdo("mousedown", 1)
        for step in range(1, 9):
            xdo("mousemove", x0, y0 + (y1 - y0) * step // 8)
        xdo("mouseup", 1)
        xdo("mousemove", *at(50, 40))
        check(settled(moved) is not None, "the end moved: the third box shows 7: %r" % (state(prog.snap, 0),))
        xdo("key", "--clearmodifiers", "--window", prog.wid, "ctrl+z")
        check(settled(([(1, 2)], [7, 3])) is not None, "Ctrl+Z: the link back on the second box, the third shows 3: %r"
              % (state(prog.snap, 0),))
        xdo("key", "--clearmodifiers", "--window", prog.wid, "ctrl+y")
        check(settled(moved) is not None, "Ctrl+Y: the link on the third box, which shows 7: %r" % (state(prog.snap, 0),))
finally:
    prog.stop()

finish()
