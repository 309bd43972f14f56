"""The keyboard goes back to the schematic window when a value box ends, under Xvfb with real
input (xdotool): `quorvane --edit FILE` shows a Float (type 11) and a module; Tab opens the
Float's value box (and selects the Float), a number typed and Enter end it (the edit reaches
the edit snapshot). Right after, with no click, Esc clears the selection (its blue highlight
goes) and `+` zooms (the value box's white field grows).

usage: program_valuebox_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)

box = sw.Comp(11, 10, 10, "", struct.pack("<fBBf", 8.0, 0, 0, 0.5))
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[box, sw.Module(x=10, y=24, caption="A", size=(8, 5))])
path = os.path.join(WORK, "valuebox.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Values")))


def field(picture):
    """The value box's white field: (top row, leftmost, rightmost x, rows) of the first white
    run of 20 pixels or more, and how many rows hold one; None when there is none."""
    if not picture:
        return None
    w, h, rows = picture
    top = span = None
    count = 0
    for y in range(h):
        white = [x for x in range(w) if rows[y][x] & 0xFFFFFF == 0xFFFFFF]
        if len(white) >= 20:
            if top is None:
                top, span = y, (min(white), max(white))
            count += 1
    return None if top is None else (top, span[0], span[1], count)


def blue(picture):
    """Pixels of the selection's blue highlight."""
    if not picture:
        return 0
    w, h, rows = picture
    return sum(1 for y in range(0, h, 2) for x in range(0, w, 2)
               if (rows[y][x] & 255) > ((rows[y][x] >> 16) & 255) + 60)


def save(picture, name):
    if not picture or not os.environ.get("VB_DEBUG"):
        return
    from PIL import Image
    w, h, rows = picture
    im = Image.new("RGB", (w, h))
    im.putdata([((v >> 16) & 255, (v >> 8) & 255, v & 255) for row in rows for v in row])
    im.save(os.path.join(WORK, name + ".png"))


prog = Program(QUORVANE, WORK, path, "valuebox")
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "the program's window")
    if wid:
        shot = [None]

        def look():
            shot[0] = window_shot(env, wid)
            return shot[0]

        wait_for(lambda: field(look()) is not None)
        start = field(shot[0])
        save(shot[0], "0start")
        check(start is not None, "the value box shows")
        if start:
            _, x0, x1, _ = start
            # A press on empty ground gives the window the keyboard; Tab opens the Float's
            # value box and selects the Float.
            prog.xdo("mousemove", "--window", wid, 400, 300)
            prog.xdo("click", 1)
            prog.xdo("key", "--clearmodifiers", "--window", wid, "Tab")
            time.sleep(0.5)
            save(look(), "1tab")
            prog.xdo("type", "--window", wid, "7")
            time.sleep(0.3)
            prog.xdo("key", "--clearmodifiers", "--window", wid, "Return")
            edited = wait_for(lambda: os.path.exists(prog.snap), timeout=20)
            check(bool(edited), "the value typed and Enter made an edit")
            selected = wait_for(lambda: blue(look()) > 20, timeout=20)
            save(shot[0], "2entered")
            n = blue(shot[0])
            check(bool(selected), "the Float is selected once its box ended")
            prog.xdo("key", "--clearmodifiers", "--window", wid, "plus")
            wide = x1 - x0
            zoomed = wait_for(lambda: (lambda f: f and f[2] - f[1] > wide + 4)(field(look())), timeout=10)
            save(shot[0], "4plus")
            check(bool(zoomed), "+ right after zooms: the value box grows (%r, %r before)" % (field(shot[0]), start))
            prog.xdo("key", "--clearmodifiers", "--window", wid, "Escape")
            cleared = wait_for(lambda: blue(look()) < max(1, n // 4), timeout=10)
            save(shot[0], "3esc")
            check(bool(cleared), "Esc right after the box ended clears the selection (%d blue pixels, %d before)" % (
                blue(shot[0]), n))
finally:
    prog.stop()
finish()
