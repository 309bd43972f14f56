"""A name edit ended by a press on another item leaves the window whole: under Xvfb,
`quorvane --edit FILE` shows a value box named "First" and a module named "Second". A press on
the first name label opens the name editor; a new name is typed; the button goes down on the
module and stays down until the editor has closed (the program hears of the end while the
press is under way), then comes up. The window then shows what a full repaint (Home) shows,
and the snapshot holds the new name. Twice: the second press is on the module selected by the
first.

usage: program_name_edit_press_test.py QUORVANE WORKDIR
"""
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
comps = [sw.Comp(11, 10, 10, "First", struct.pack("<fBBf", 8.0, 0, 0, 0.5)),
         sw.Module(x=30, y=10, caption="Second", size=(8, 4))]
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=comps)
path = os.path.join(WORK, "nameedit.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="NameEdit")))

prog = Program(QUORVANE, WORK, path, "nameedit", trace=True)


def windows():
    """The program's visible windows (the name editor is one of its own)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(prog.p.pid)], env=prog.env,
                       capture_output=True, text=True)
    return len(r.stdout.split())


try:
    check(prog.wid is not None, "the program's window")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if prog.wid and m:
        ox, oy = int(m.group(1)), int(m.group(2))
        wid = prog.wid
        prog.xdo("windowfocus", "--sync", wid)
        alone = wait_for(lambda: windows() or None, timeout=20) or 1
        # Square (x, y) of the level on the screen: 8 pixels a square at the home view.
        # The value box's name label above it, then the module's body: unselected at first,
        # selected (a press that starts a move of the selection) the second time.
        rounds = [("Renamed", (16.5, 9.1), (33, 11.5)), ("Again", (16.5, 9.1), (33, 11.5))]
        for name, label, press in rounds:
            prog.xdo("mousemove", ox + int(label[0] * 8), oy + int(label[1] * 8))
            time.sleep(0.4)  # the hover finds the label
            prog.xdo("click", 1)
            opened = wait_for(lambda: windows() > alone, timeout=10)
            check(bool(opened), "a press on the name label opens the name editor (%s)" % name)
            if not opened:
                break
            prog.xdo("key", "ctrl+a")
            prog.xdo("type", "--delay", "40", name)
            prog.xdo("mousemove", ox + int(press[0] * 8), oy + int(press[1] * 8))
            prog.xdo("mousedown", 1)
            check(bool(wait_for(lambda: windows() == alone, timeout=10)), "the press closes the name editor")
            time.sleep(0.5)  # the edit's end is handled while the button is down
            prog.xdo("mouseup", 1)
            check(bool(wait_for(lambda: name.encode() in prog.snapshot_bytes(), timeout=10)),
                  "the snapshot holds the new name %r" % name)
            shown = prog.steady()
            prog.xdo("key", "--clearmodifiers", "--window", wid, "Home")
            full = prog.steady()
            if shown is None or full is None:
                check(False, "the window's picture settles")
                continue
            differ = sum(a != b for ra, rb in zip(shown, full) for a, b in zip(ra, rb))
            black = sum(p == (0, 0, 0) for row in shown for p in row)
            check(differ == 0, "after the name edit ended by a press (%s) the window shows what a full repaint "
                  "shows (%d pixels differ, %d of them black)" % (name, differ, black))
finally:
    prog.stop()
finish()
