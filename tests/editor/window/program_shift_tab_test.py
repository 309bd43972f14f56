"""Shift+Tab in a value box goes to the box before, also when the Shift key is up by the
time the program handles the end of the edit, under Xvfb with real input (xdotool):
`quorvane --edit FILE` (with QV_FACE_LOG) shows three Int boxes and a Ticker counting into a
fourth; a press opens the third box, a number typed and Shift+Tab (Shift pressed, Tab, Shift
released in one burst) open the second box's edit, then the first's, each box showing its
number; six rounds. Tab then goes forward again, and the selection with it: once that box's
edit is closed the window shows what a full repaint shows.

usage: program_shift_tab_test.py QUORVANE WORKDIR
"""
import json
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
PLACES = [(10, 4), (10, 10), (10, 16), (40, 4)]
comps = [sw.Comp(29, x, y, "", struct.pack("<fBBi", 8.0, 0, 0, 0)) for x, y in PLACES]
comps += [sw.Comp(181, 26, 2), sw.Comp(326, 32, 2, "", struct.pack("<i", 0))]
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=comps,
                 links=[sw.Link(4, 0, 5, 0), sw.Link(5, 0, 3, 0)])
path = os.path.join(WORK, "shifttab.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=800, height=600, options=1 | 2, app="ShiftTab")))
log = os.path.join(WORK, "faces.json")
if os.path.exists(log):
    os.remove(log)


def faces():
    try:
        with open(log) as f:
            return {e["index"]: e for e in json.load(f)["faces"]}
    except (OSError, ValueError, KeyError):
        return {}


def open_box():
    return next((i for i, e in faces().items() if e.get("edit") is not None), None)


prog = Program(QUORVANE, WORK, path, "shifttab", trace=True, extra_env={"QV_FACE_LOG": log})
try:
    check(prog.wid is not None, "the program's window")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if prog.wid and m:
        org = (int(m.group(1)), int(m.group(2)))
        wid = prog.wid
        x, y = PLACES[2]
        # Rounds of two: the burst meets the program at another moment each time.
        for n, (box, number) in enumerate(((1, "7"), (0, "8")) * 6):
            if box == 1:
                prog.xdo("key", "--clearmodifiers", "--window", wid, "Escape")
                prog.xdo("mousemove", org[0] + (x + 1) * 8 + 12, org[1] + y * 8 + 8)
                prog.xdo("click", 1)
                check(wait_for(lambda: open_box() == 2, timeout=10), "a press opens the third box")
                number = str(10 + n)
            else:
                number = str(10 + n)
            prog.xdo("type", "--window", wid, number)
            # Shift down, Tab, Shift up in one burst: the Shift key is up when the program
            # comes to the end of the edit.
            subprocess.run(["xdotool", "keydown", "--delay", "0", "shift", "key", "--delay", "0", "Tab", "keyup", "--delay", "0", "shift"],
                           env=prog.env)
            got = wait_for(lambda: open_box() == box, timeout=10)
            check(bool(got), "Shift+Tab opens box %d's edit (open: %r)" % (box, open_box()))
            if not got:
                break
            check(wait_for(lambda: faces().get(box + 1, {}).get("texts", [None])[0] == number, timeout=10),
                  "box %d shows %s" % (box + 1, number))
        if open_box() == 0:
            prog.xdo("type", "--window", wid, "9")
            prog.xdo("key", "--clearmodifiers", "--window", wid, "Tab")
            check(wait_for(lambda: open_box() == 1, timeout=10), "Tab goes forward again (open: %r)" % open_box())
            # The selection went with the edit: once the second box's edit is closed (Escape),
            # the window shows what a full repaint (Home, the view already at its home) shows
            # over the three boxes and their action bars (the ticking fourth box left out).
            prog.xdo("key", "--clearmodifiers", "--window", wid, "Escape")
            check(wait_for(lambda: open_box() is None, timeout=10), "Escape closes the second box's edit")

            def boxes():
                """The window's pixels left of the fourth box, once two grabs in a row agree."""
                last = [None]

                def steady():
                    g = grab(prog.env, wid)
                    if g is None:
                        return None
                    part = [row[:(PLACES[3][0] - 2) * 8 + org[0] - 10] for row in g[2]]
                    same = part == last[0]
                    last[0] = part
                    return part if same else None
                return wait_for(steady, timeout=20, step=0.3)
            shown = boxes()
            prog.xdo("key", "--clearmodifiers", "--window", wid, "Home")
            full = boxes()
            differ = -1 if shown is None or full is None else sum(
                a != b for ra, rb in zip(shown, full) for a, b in zip(ra, rb))
            check(differ == 0, "after Tab the selection is drawn on the second box as a full repaint "
                  "draws it (%d pixels differ)" % differ)
finally:
    prog.stop()
finish()
