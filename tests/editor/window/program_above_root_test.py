"""Above the file's root in `quorvane --edit FILE`, under Xvfb with real input (xdotool): Page Up
from the root shows the level that holds it, where nothing is edited.
- A click on the root's symbol whose pointer slips a few pixels between press and release (less
  than a grid square) selects the root and changes nothing: no refusal box opens.
- A press on the root's resize handle released where it was changes nothing either: no box.
- A real drag of the root there is refused with its box; while the box is open the window
  behind it shows the level (no black canvas), the root where it stood; the box's OK closes it.
- Delete with the root selected is refused with its box; the root stays, selected.

usage: program_above_root_test.py QUORVANE WORKDIR
"""
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
Z = 8  # pixels a square at the top level's default zoom
# The root holds a Module GUI: its symbol above has a panel, so its corner is a resize handle.
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Comp(11, 4, 4, "", struct.pack("<fBBf", 8.0, 0, 0, 0.5)),
                           sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
path = os.path.join(WORK, "above.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Above")))

BOX = "Quorvane"  # the refusal box's title


def blue(pic):
    """Pixels of the selection's blue highlight."""
    if not pic:
        return 0
    return sum(1 for row in pic[2][::2] for (r, g, b) in row[::2] if b > r + 60)


def black(pic, width):
    """Black pixels in the window's left `width` columns (where no box stands)."""
    if not pic:
        return -1
    return sum(1 for row in pic[2][::2] for (r, g, b) in row[:width:2] if r + g + b < 30)


prog = Program(QUORVANE, WORK, path, "above", trace=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo
try:
    check(wid is not None, "window 'above'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))
        at = lambda gx, gy: (org[0] + int(gx * Z), org[1] + int(gy * Z))
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", *at(40, 50))
        xdo("click", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "Prior")
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        # Page Up selects the root; a press on empty ground clears the selection.
        xdo("mousemove", *at(50, 40))
        xdo("click", 1)
        check(bool(wait_for(lambda: blue(grab(env, wid)) == 0, timeout=20)), "the level above shows, nothing selected")
        clear = grab(env, wid)

        def settled():
            """The window's picture once two shots a moment apart agree."""
            def same():
                a = grab(env, wid)
                time.sleep(0.4)
                return a if a and a == grab(env, wid) else None
            return wait_for(same, timeout=20)

        def slipped_click(gx, gy, slip):
            x, y = at(gx, gy)
            xdo("mousemove", x, y)
            xdo("mousedown", 1)
            xdo("mousemove", x + slip, y + 1)
            xdo("mouseup", 1)

        # The root's symbol spans squares 10-40 across and 10-13 down.
        slipped_click(20, 11, 3)
        selected = wait_for(lambda: blue(grab(env, wid)) > 20, timeout=20)
        check(bool(selected), "a click on the root's symbol selects it")
        check(not prog.visible(BOX), "a click whose pointer slipped 3 pixels opens no refusal box")
        if prog.visible(BOX):
            xdo("key", "--clearmodifiers", "Return")
            wait_for(lambda: not prog.visible(BOX), timeout=20)
        xdo("mousemove", *at(50, 40))  # away from the root: no tip over it
        picked = settled()
        # The resize handle at the symbol's lower right corner, pressed and released in place.
        x, y = at(40, 13)
        xdo("mousemove", x - 1, y - 1)
        xdo("mousedown", 1)
        xdo("mouseup", 1)
        xdo("mousemove", *at(50, 40))
        check(bool(wait_for(lambda: grab(env, wid) == picked, timeout=20)),
              "a press on the root's corner released in place leaves the picture as it was")
        check(not prog.visible(BOX), "a press on the root's corner released in place opens no refusal box")
        if prog.visible(BOX):
            xdo("key", "--clearmodifiers", "Return")
            wait_for(lambda: not prog.visible(BOX), timeout=20)
        # A real drag of the root, three squares right: refused with the box.
        x, y = at(20, 11)
        xdo("mousemove", x, y)
        xdo("mousedown", 1)
        for step in range(1, 7):
            xdo("mousemove", x + 4 * step, y)
        xdo("mouseup", 1)
        shown = wait_for(lambda: prog.visible(BOX), timeout=30)
        check(bool(shown), "the root dragged above the root's level is refused with a box")
        if shown:
            # The box stands in the screen's middle: the window's left 240 columns are clear of it.
            painted = wait_for(lambda: black(grab(env, wid), 240) == 0, timeout=20)
            check(bool(painted), "behind the refusal box the canvas is painted (%d black pixels)"
                  % black(grab(env, wid), 240))
            xdo("key", "--clearmodifiers", "Return")
            check(bool(wait_for(lambda: not prog.visible(BOX), timeout=20)), "the box's OK closes it")
            xdo("mousemove", *at(50, 40))
            back = wait_for(lambda: grab(env, wid) == picked, timeout=20)
            check(bool(back), "after the refusal the root stands where it stood, selected")
        # Delete with the root selected: refused with the box, and the root stays selected.
        xdo("key", "--clearmodifiers", "--window", wid, "Delete")
        shown = wait_for(lambda: prog.visible(BOX), timeout=30)
        check(bool(shown), "the root deleted above the root's level is refused with a box")
        if shown:
            xdo("key", "--clearmodifiers", "Return")
            check(bool(wait_for(lambda: not prog.visible(BOX), timeout=20)), "the box's OK closes it")
            xdo("mousemove", *at(50, 40))
            back = wait_for(lambda: grab(env, wid) == picked, timeout=20)
            check(bool(back), "after the refused Delete the root stands where it stood, selected (%d blue pixels, "
                  "%d selected)" % (blue(grab(env, wid)), blue(picked)))
finally:
    prog.stop()
finish()
