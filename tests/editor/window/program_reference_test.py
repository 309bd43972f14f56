"""A Reference entered in `quorvane --edit` under Xvfb with real input (xdotool). Root holds a
module T (an Edit String reading "own words" and a Pointer out of T) and a Reference linked to
T's Pointer output.

- The Reference selected, Page Down shows T's inside (as entering T itself shows it); Page Up
  comes back to Root with the Reference selected.
- A text typed into the Edit String while entered through the Reference is the Reference's own
  copy: T entered itself still shows "own words"; the Reference entered again (by a double-click
  on it) shows the typed text.

usage: program_reference_test.py QUORVANE WORKDIR
"""
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
os.makedirs(WORK, exist_ok=True)
Z = 8  # the modules' zoom

edit_string = sw.Comp(117, 4, 4, "", struct.pack("<fBB", 16.0, 0, 0) + sw.text("own words"))
T = sw.Module(x=10, y=10, caption="T", size=(6, 3),
              children=[edit_string, sw.Comp(121, 4, 12, ""), sw.Comp(123, 20, 12, "")], links=[sw.Link(1, 0, 2, 0)])
root = sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                 children=[T, sw.reference(10, 30, [], [20])], links=[sw.Link(0, 0, 1, 0)])
path = os.path.join(WORK, "refs.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Refs")))

T_BAND = ((8, 8), (18, 15))     # squares around T's symbol
REF_BAND = ((7, 28), (19, 38))  # around the Reference's box (squares 9-17 by 30-36)
REF_INSIDE = (13, 33)           # a point of the Reference's box away from its connectors


def differing(a, b):
    if not a or not b or a[:2] != b[:2]:
        return -1
    return sum(1 for ra, rb in zip(a[2], b[2]) for pa, pb in zip(ra, rb) if pa != pb)


def save(picture, name):
    if not picture:
        return
    from PIL import Image
    w, h, rows = picture
    im = Image.new("RGB", (w, h))
    im.putdata([((v >> 16) & 255, (v >> 8) & 255, v & 255) for row in rows for v in row])
    im.save(os.path.join(WORK, name + ".png"))


prog = Program(QUORVANE, WORK, path, "refs", trace=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo
try:
    check(wid is not None, "the program's window")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        def settled():
            """The window's picture once two shots a moment apart agree."""
            def same():
                a = window_shot(env, wid)
                time.sleep(0.4)
                b = window_shot(env, wid)
                return a if a and b and a == b else None
            return wait_for(same, timeout=20)

        def key(name):
            xdo("key", "--clearmodifiers", "--window", wid, name)

        def home():
            key("Home")
            return settled()

        def band(area):
            (gx0, gy0), (gx1, gy1) = area
            x0, y0 = at(gx0, gy0)
            x1, y1 = at(gx1, gy1)
            xdo("mousemove", x0, y0)
            xdo("mousedown", 1)
            for step in range(1, 9):
                xdo("mousemove", x0 + (x1 - x0) * step // 8, y0 + (y1 - y0) * step // 8)
            xdo("mouseup", 1)
            time.sleep(0.3)

        def enter(area):
            """A band around the item, Page Down, Home: the picture of what is shown then."""
            band(area)
            key("Next")
            return home()

        xdo("windowfocus", "--sync", wid)
        start = home()
        band(REF_BAND)
        ref_selected = home()
        check(differing(start, ref_selected) > 0, "the band selects the Reference")
        key("Next")
        through_ref = home()
        save(through_ref, "through_ref")
        check(differing(through_ref, ref_selected) > 1000, "Page Down on the selected Reference changes the view")
        key("Prior")
        back = home()
        save(back, "back")
        check(differing(back, ref_selected) == 0, "Page Up comes back to Root with the Reference selected (%d)" %
              differing(back, ref_selected))
        own = enter(T_BAND)
        save(own, "own")
        check(differing(own, through_ref) == 0,
              "the Reference shows T's inside as T does (%d pixels differ)" % differing(own, through_ref))

        # A text typed while entered through the Reference: Tab opens the Edit String's box.
        key("Prior")
        home()
        enter(REF_BAND)
        xdo("mousemove", *at(30, 40))
        xdo("click", 1)
        key("Tab")
        time.sleep(0.5)
        xdo("key", "--clearmodifiers", "ctrl+a")
        xdo("type", "--delay", "40", "copy words")
        key("Return")
        time.sleep(0.5)
        xdo("mousemove", *at(30, 40))
        xdo("click", 1)
        typed = home()
        save(typed, "typed")
        check(differing(typed, through_ref) > 20, "the typed text shows (%d)" % differing(typed, through_ref))
        key("Prior")
        home()
        own_again = enter(T_BAND)
        save(own_again, "own_again")
        check(differing(own_again, own) == 0, "T itself still shows its own text (%d)" % differing(own_again, own))
        # Back at Root, the Reference selected and double-clicked.
        key("Prior")
        home()
        band(REF_BAND)
        xdo("mousemove", *at(*REF_INSIDE))
        xdo("click", "--repeat", 2, "--delay", 80, 1)
        copy_again = wait_for(lambda: (lambda p: p if differing(p, typed) == 0 else None)(home()), timeout=20)
        save(home(), "copy_again")
        check(copy_again is not None, "a double-click enters the Reference, its copy shown again")
finally:
    prog.stop()
finish()
