"""`quorvane --edit FILE` of a schematic whose header gives no panel size, under Xvfb
(1024 x 768): the editing view opens at a usable size (at least 640 x 480, within the screen)
and shows the schematic across it; sized to 900 x 640, then Full Screen and Close Full Screen
from the view's context menu (a right press on empty space, the editor's level menu left with
Escape, then the view's menu that follows it, the items chosen with the keys): in
full screen the schematic covers the screen from its corner, and back in the window it fills the
whole window again, as it does after a plain resize. Components placed far out show where the
schematic reaches (pixels that are neither the editor's ground and grid nor black).

usage: edit_window_test.py QUORVANE WORKDIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402
from xsession import read_xwd, window_picture  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)

# A root of a Float linked to a Float Out near its top left corner, and three Floats far out:
# at squares (70, 50), (100, 68) and (118, 85), window pixels (560, 400), (800, 544) and (944,
# 680) at the editing view's zoom 8: inside 640 x 480, inside 900 x 640, inside the screen only.
# The header gives no size (0 x 0), a menu bar and the context menu.
FAR = {"opened": (70, 50), "sized": (100, 68), "screen": (118, 85)}
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Comp(3, 4, 4, "in"), sw.Comp(5, 20, 4, "out")] +
                 [sw.Comp(3, x, y, k) for k, (x, y) in FAR.items()], links=[sw.Link(0, 0, 1, 0)])
path = os.path.join(WORK, "nosize.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=0, height=0, options=0, app="NoSize")))


def shows(picture, name):
    """Whether the far Float `name` is drawn in a picture of the window (or of the screen): a
    few hundred pixels that are not black about its place (the menu bar may push it down)."""
    if not picture:
        return False
    w, h, rows = picture
    gx, gy = FAR[name]
    x0, y0 = gx * 8 - 8, gy * 8 - 8
    return sum(1 for y in range(max(0, y0), min(h, y0 + 72)) for x in range(max(0, x0), min(w, x0 + 64))
               if rows[y][x] not in GROUND) > 200


# The editor's ground and grid, and black (the view's own ground beyond the level).
GROUND = {0x000000, 0xD4D4D4, 0xD8D8D8, 0xCDCDCD, 0xC0C0C0}


def colours(picture):
    return set(v for row in picture[2] for v in row) if picture else set()


def root_shot(env):
    r = subprocess.run(["xwd", "-silent", "-root"], env=env, capture_output=True, timeout=60)
    return read_xwd(r.stdout) if r.returncode == 0 and len(r.stdout) > 100 else None


def size(env, wid):
    r = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if "Geometry:" in line:
            return tuple(int(v) for v in line.split(":")[1].strip().split("x"))
    return None


prog = Program(QUORVANE, WORK, path, "NoSize")
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "window NoSize")
    if wid:
        def seen(name, picture=None):
            return shows(picture or window_picture(env, wid, on_screen=True), name)

        drawn = wait_for(lambda: len(colours(grab(env, wid))) > 8, timeout=30)
        check(bool(drawn), "the editing view draws the schematic")
        opened = size(env, wid)
        check(opened is not None and 640 <= opened[0] <= 1024 and 480 <= opened[1] <= 768,
              "the editing view opens at a usable size within the screen: %r" % (opened,))
        check(bool(wait_for(lambda: seen("opened"), timeout=20)), "the schematic reaches across the opened window")

        # Sized by the user.
        prog.xdo("windowsize", wid, 900, 640)
        sized = wait_for(lambda: size(env, wid) if size(env, wid) == (900, 640) else None, timeout=20)
        check(sized is not None, "the window takes 900 x 640 (%r)" % (size(env, wid),))
        check(bool(wait_for(lambda: seen("sized"), timeout=20)), "the schematic fills the sized window")

        def context_item(downs):
            """A right press on empty space opens the editor's level menu; left with Escape,
            the view's context menu follows; the item `downs` rows down is chosen with the keys."""
            prog.xdo("mousemove", 300, 500)
            prog.xdo("click", 3)
            time.sleep(1.0)
            prog.xdo("key", "Escape")
            time.sleep(1.0)
            for _ in range(downs):
                prog.xdo("key", "Down")
            prog.xdo("key", "Return")

        def full_screen():
            return seen("screen", root_shot(env))

        # "Std": seven zoom items, a separator, "Full Screen".
        full = None
        for attempt in range(3):
            prog.xdo("windowfocus", "--sync", wid)
            context_item(8)
            full = wait_for(full_screen, timeout=15)
            if full:
                break
            prog.xdo("key", "Escape")
        check(bool(full), "Full Screen: the schematic covers the screen from its corner")

        # "Full": seven zoom items, "Fit Screen", a separator, "Close Full Screen".
        back = None
        if full:
            for attempt in range(3):
                context_item(9)
                back = wait_for(lambda: not full_screen(), timeout=15)
                if back:
                    break
                prog.xdo("key", "Escape")
        check(bool(back), "Close Full Screen: the window is back")
        check(size(env, wid) == (900, 640), "the window keeps its size: %r" % (size(env, wid),))
        check(bool(wait_for(lambda: seen("sized") and seen("opened"), timeout=20)),
              "after full screen the schematic fills the window again")
        check(prog.p.poll() is None, "the program runs on (%r)" % (prog.p.poll(),))
finally:
    prog.stop()
finish()
