"""Editing a module's front panel in place, in `quorvane --edit` under Xvfb with xdotool: a
module whose Module GUI feeds three panel items. Selecting the module draws the panel editor
over its panel (item frames, the panel's frame and grips); a press on an item selects it (a
white frame and the readout); a drag moves it, recorded, and the picture then equals a full
repaint (Home).

usage: program_panel_edit_test.py QUORVANE WORKDIR
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, WORK = sys.argv[1:3]
os.makedirs(WORK, exist_ok=True)

# Module "Knob" at square (10, 10) of the root: its panel (12 x 8 squares) and three items.
panel = sw.module_gui(8, 8, area=(1.0, 1.0, 12.0, 8.0), symbol=(20, 14))
items = [sw.module_gui(20 + 6 * i, 20, area=a, symbol=(40, 40))
         for i, a in enumerate([(1.0, 1.0, 2.0, 2.0), (5.0, 2.0, 3.0, 3.0), (8.0, 4.0, 2.0, 2.0)])]
knob = sw.Module(x=10, y=10, caption="Knob", size=(16, 12), children=[panel] + items,
                 links=[sw.Link(0, 0, 1, 0), sw.Link(0, 0, 2, 0), sw.Link(0, 0, 3, 0)], panel_kind=2)
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[knob])
path = os.path.join(WORK, "panel.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=800, height=600, options=1 | 2, app="PanelEdit")))

# Window pixels (from the schematic window's origin) of the panel's inside, of a place on the
# module's body outside the panel, and of the first item.
INSIDE = (90, 90, 182, 150)
BODY = (215, 182)
ITEM = (104, 104)


def settled(env, wid):
    """The window's picture once two shots a moment apart agree."""
    def same():
        a = window_shot(env, wid)
        time.sleep(0.4)
        b = window_shot(env, wid)
        return a if a and b and a == b else None
    return wait_for(same, timeout=20)


prog = Program(QUORVANE, WORK, path, "panel", trace=True)
xdo, wid, env = prog.xdo, prog.wid, prog.env
try:
    check(wid is not None, "window 'panel'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(px, py):
            return org[0] + px, org[1] + py

        def inside(shot):
            x0, y0 = at(*INSIDE[:2])
            x1, y1 = at(*INSIDE[2:])
            return [row[x0:x1] for row in shot[2][y0:y1]]

        def white(shot):
            return sum(1 for row in inside(shot) for v in row if (v >> 16) >= 0xF0 and ((v >> 8) & 255) >= 0xF0
                       and (v & 255) >= 0xF0)

        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", *at(600, 500))
        xdo("click", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        plain = settled(env, wid)
        # (what, press point, the check on the picture after it)
        steps = [
            ("selecting the module draws the panel editor over its panel", BODY,
             lambda shot: plain is not None and inside(shot) != inside(plain)),
            ("a press on an item frames it in white with the readout", ITEM, lambda shot: white(shot) > 20),
        ]
        for what, point, ok in steps:
            xdo("mousemove", *at(*point))
            xdo("click", 1)
            shot = settled(env, wid)
            check(shot is not None and ok(shot), what)
        size = prog.log_size()
        xdo("mousemove", *at(*ITEM))
        xdo("mousedown", 1)
        for step in range(1, 5):
            xdo("mousemove", *at(ITEM[0] + 4 * step, ITEM[1]))
        xdo("mouseup", 1)
        check(bool(wait_for(lambda: prog.log_size() > size, timeout=15)), "the item's move was recorded")
        moved = settled(env, wid)
        xdo("mousemove", *at(600, 500))
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        full = settled(env, wid)
        check(moved is not None and full is not None and inside(moved) == inside(full) and white(full) > 20,
              "after the move the panel shows as a full repaint shows it, the item still framed")
finally:
    prog.stop()
finish()
