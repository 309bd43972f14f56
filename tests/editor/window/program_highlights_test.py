"""The program's schematic window under Xvfb with real pointer input (xdotool), on `quorvane
--edit FILE` whose root module ("Root") holds two Floats and a module: the highlights that
follow the mouse are drawn. Over a connector a translucent white ring stands round it; a link
drag's dashed line follows the mouse without a trail, and the input its end snaps to gets the same ring; the action button under the mouse
sits in a grey box; and while "Add to Toolbox" of a selection holding a Float and the module
is under the mouse, the Float loses its blue highlight (dimmed grey) and the module keeps its
own. Each picture is compared with the same view with the mouse away.

usage: program_highlights_test.py QUORVANE QVTOOL WORKDIR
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
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)

# Float A at (4, 10), Float B at (24, 10), an empty module at (10, 20); zoom 8, view origin 0.
# A's output and B's input stand on row 11 at columns 16 and 24; A's rectangle covers pixels
# (24, 72)-(136, 104), the module's (72, 160)-(128, 184). The action bar of a selection hangs
# from its bounds' bottom-left: buttons of 16 pixels from x = left + 4, one pixel below.
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Highlights")))
path = os.path.join(WORK, "highlights.zte")
r = subprocess.run([QVTOOL, "edit", seed, "--do", "add 11 at 4,10; add 11 at 24,10; add 1 at 10,20", "--out", path],
                   capture_output=True, text=True)
check(r.returncode == 0, "fixture: %s" % r.stderr)


def origin():
    m = re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr())
    return (int(m.group(1)), int(m.group(2))) if m else None


def links():
    if not os.path.exists(prog.snap):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", prog.snap], capture_output=True, text=True)
    return [(l["from"][0], l["to"][0]) for l in json.loads(r.stdout)["root"]["links"]] if r.returncode == 0 else None


def px(picture, x, y):
    """The colour at a point of the schematic window (its own pixels, view origin 0)."""
    return picture[2][y + base[1]][x + base[0]]


def ring_points(picture, before, cx, cy):
    """How many of eight points 10 pixels round (cx, cy) (a ring of 2 z + 2 p across) are
    lighter than before."""
    lighter = 0
    for dx, dy in ((10, 0), (-10, 0), (0, 10), (0, -10), (7, 7), (-7, 7), (7, -7), (-7, -7)):
        if sum(px(picture, cx + dx, cy + dy)) >= sum(px(before, cx + dx, cy + dy)) + 18:
            lighter += 1
    return lighter


def darker(picture, before, x0, y0, x1, y1):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if sum(px(picture, x, y)) <= sum(px(before, x, y)) - 24)


def blue(picture, x0, y0, x1, y1):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if px(picture, x, y)[2] - px(picture, x, y)[0] >= 60)


prog = Program(QUORVANE, WORK, path, "highlights", trace=True)
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "window 'highlights'")
    org = wait_for(origin, timeout=90) if wid else None
    check(org is not None, "the schematic window's origin was traced")
    if wid and org:
        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env)
            time.sleep(0.15)

        def at(gx, gy):
            return org[0] + int(gx * 8), org[1] + int(gy * 8)

        def band(a, b):
            (x0, y0), (x1, y1) = at(*a), at(*b)
            xdo("mousemove", x0, y0)
            xdo("mousedown", 1)
            for step in range(1, 9):
                xdo("mousemove", x0 + (x1 - x0) * step // 8, y0 + (y1 - y0) * step // 8)
            xdo("mouseup", 1)
            time.sleep(0.3)

        def away():
            """The mouse on empty space, then the window's settled picture."""
            xdo("mousemove", *at(50, 40))
            xdo("mousemove", *at(50, 41))
            time.sleep(0.5)
            return wait_for(lambda: grab(env, wid), timeout=30)

        # Where the schematic window stands in the program's window's picture.
        geo = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True).stdout
        m = re.search(r"Position: (-?\d+),(-?\d+)", geo)
        base = (org[0] - int(m.group(1)), org[1] - int(m.group(2))) if m else (0, 0)
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", *at(40, 50))
        xdo("click", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        band((8, 8), (42, 15))
        xdo("key", "--clearmodifiers", "--window", wid, "Next")
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        time.sleep(0.5)
        xdo("mousemove", *at(50, 40))
        xdo("click", 1)  # nothing selected
        plain = away()

        # The connector under the mouse: A's output.
        xdo("mousemove", *at(16, 11))
        got = wait_for(lambda: (lambda p: p and ring_points(p, plain, 128, 88) >= 5)(grab(env, wid)), timeout=15)
        check(bool(got), "a ring round the connector under the mouse")

        # A link drag from A's output held over B's input: the target is ringed; the release
        # makes the link.
        x0, y0 = at(16, 11)
        x1, y1 = at(24, 11)
        xdo("mousemove", x0, y0)
        xdo("mousedown", 1)
        xm, ym = at(20, 16)
        for step in range(1, 5):
            xdo("mousemove", x0 + (xm - x0) * step // 4, y0 + (ym - y0) * step // 4)

        def line_points(p):
            # The dashed line from the output's centre (128, 88) to the mouse (160, 128).
            return sum(1 for k in range(2, 9) if sum(px(p, 128 + 32 * k // 10, 88 + 40 * k // 10)) <=
                       sum(px(plain, 128 + 32 * k // 10, 88 + 40 * k // 10)) - 30)
        got = wait_for(lambda: (lambda p: p and line_points(p) >= 3)(grab(env, wid)), timeout=15)
        check(bool(got), "the line of a link drag follows the mouse")
        # One jump back towards the output: the line's old far end leaves no trail.
        xb, yb = at(18, 12)
        xdo("mousemove", xb, yb)

        def trail(p):
            return sum(1 for k in range(6, 10) if abs(sum(px(p, 128 + 32 * k // 10, 88 + 40 * k // 10)) -
                                                      sum(px(plain, 128 + 32 * k // 10, 88 + 40 * k // 10))) > 6)
        got = wait_for(lambda: (lambda p: p and trail(p) == 0)(grab(env, wid)), timeout=15)
        check(bool(got), "no trail of the line where its end was")
        for step in range(1, 9):
            xdo("mousemove", xb + (x1 - xb) * step // 8, yb + (y1 - yb) * step // 8)
        got = wait_for(lambda: (lambda p: p and ring_points(p, plain, 192, 88) >= 5)(grab(env, wid)), timeout=15)
        check(bool(got), "a ring round the input a link drag's end snapped to")
        xdo("mouseup", 1)
        check(wait_for(lambda: links() == [(1, 2)], timeout=30), "the drag made the link: %r" % links())

        # A alone selected: its bar holds Delete, Set Name, Make Module; Set Name's box
        # (44, 105, 16, 16) is drawn while the mouse rests on it.
        band((2, 8), (19, 14))
        one = away()
        xdo("mousemove", org[0] + 51, org[1] + 112)
        xdo("mousemove", org[0] + 52, org[1] + 113)
        got = wait_for(lambda: (lambda p: p and darker(p, one, 44, 105, 60, 121) >= 80)(grab(env, wid)), timeout=15)
        check(bool(got), "the action button under the mouse in its box")

        # A and the module selected: the bar is Delete, Make Module, Link Selected, Add to
        # Toolbox from (28, 185); over Add to Toolbox A is dimmed, the module stays blue.
        band((2, 8), (19, 26))
        two = away()
        check(blue(two, 24, 72, 136, 104) >= 100 and blue(two, 72, 160, 128, 184) >= 20,
              "A and the module in their blue highlight: %d, %d" % (blue(two, 24, 72, 136, 104),
                                                                  blue(two, 72, 160, 128, 184)))
        xdo("mousemove", org[0] + 83, org[1] + 192)
        xdo("mousemove", org[0] + 84, org[1] + 193)
        got = wait_for(lambda: (lambda p: p and blue(p, 24, 72, 136, 104) <= 10 and p)(grab(env, wid)), timeout=15)
        check(bool(got), "over Add to Toolbox the Float is dimmed")
        if got:
            check(blue(got, 72, 160, 128, 184) >= 20, "the module keeps its highlight: %d" % blue(got, 72, 160, 128, 184))
finally:
    prog.stop()
finish()
