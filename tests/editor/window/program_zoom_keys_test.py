"""The zoom keys in the program's editing view follow the file's default zoom: under Xvfb,
`quorvane --edit FILE` opens a file whose header gives the default zoom 12 (the user's settings
keep 8) at zoom 12, with a Float (type 11) far from the origin. A rubber band selects it; each
"-" lowers the zoom by one. A step from a zoom at or above the default zoom recentres the view
on the selection; a step from a zoom below it keeps the view's origin. So 12 -> 11 brings the
box to the middle of the window, and 11 -> 10 leaves the origin where it was: every schematic
point at window position p (view offset ox) moves to p * 10 / 11 - ox / 11.

A zoom key pressed during a pan (space held, the left button down) at zoom 20, where the pan
draws from a picture of the whole level, takes the zoom to 21: the pan goes on at the new zoom
and ends with the release; Home then shows the level afresh at zoom 12, the box where it was
at the start (not the zoom-20 picture kept from the pan).

usage: program_zoom_keys_test.py QUORVANE WORKDIR
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)

box = sw.Comp(11, 36, 26, "", struct.pack("<fBBf", 8.0, 0, 0, 0.5))
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[box])
path = os.path.join(WORK, "zoomkeys.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, default_zoom=12.0, app="ZoomKeys")))


def field(picture):
    """The value box's white field as (left, top, right, bottom); None when there is none."""
    if not picture:
        return None
    w, h, rows = picture
    xs, ys = [], []
    for y in range(h):
        row = rows[y]
        hit = [x for x in range(w) if row[x] & 0xFFFFFF == 0xFFFFFF]
        if len(hit) >= 6:
            xs += (hit[0], hit[-1])
            ys.append(y)
    if not ys:
        return None
    return min(xs), min(ys), max(xs), max(ys)


def shot_until(prog, cond, timeout=20):
    got = [None]
    wait_for(lambda: (got.__setitem__(0, window_shot(prog.env, prog.wid)) or True) and cond(field(got[0])),
             timeout=timeout)
    return field(got[0]), got[0]


def near(a, b, tol=3):
    return a is not None and b is not None and all(abs(x - y) <= tol for x, y in zip(a, b))


prog = Program(QUORVANE, os.path.join(WORK, "edit"), path, "ZoomKeys")
try:
    check(prog.wid is not None, "the program's window")
    if prog.wid:
        f12, pic = shot_until(prog, lambda f: f is not None and f[2] - f[0] >= 12)
        check(f12 is not None, "the value box shows")
        if f12:
            w, h = pic[0], pic[1]
            # At zoom 12 with offset 0 the window shows schematic pixels as they are.
            prog.xdo("windowfocus", "--sync", prog.wid)
            x0, y0, x1, y1 = f12[0] - 60, f12[1] - 40, min(w - 2, f12[2] + 60), min(h - 2, f12[3] + 40)
            prog.xdo("mousemove", "--window", prog.wid, x0, y0)
            prog.xdo("mousedown", 1)
            for s in range(1, 9):
                prog.xdo("mousemove", "--window", prog.wid, x0 + (x1 - x0) * s // 8, y0 + (y1 - y0) * s // 8)
            prog.xdo("mouseup", 1)
            time.sleep(0.5)

            # 12 -> 11: from the default zoom, the selection comes to the middle.
            prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "minus")
            mid = lambda f: f is not None and abs((f[0] + f[2]) / 2 - w / 2) <= 8 and abs((f[1] + f[3]) / 2 - h / 2) <= 8
            f11, _ = shot_until(prog, mid)
            check(f11 is not None, "12 -> 11 recentres the view on the selected box (%r)" % (field(_),))
            if f11:
                # The offset the first step chose: the box's left and top at zoom 11 less their
                # places in the window.
                ox = f12[0] * 11 / 12 - f11[0]
                oy = f12[1] * 11 / 12 - f11[1]
                check(ox > 40 and oy > 40, "the view was moved (offset %.0f, %.0f)" % (ox, oy))
                # 11 -> 10: below the default zoom the origin stays.
                want = (f11[0] * 10 / 11 - ox / 11, f11[1] * 10 / 11 - oy / 11)
                prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "minus")
                f10, _ = shot_until(prog, lambda f: near(f and f[:2], want))
                check(near(f10 and f10[:2], want),
                      "11 -> 10 keeps the view's origin: the box's field at %s, not %r (recentred: %s)" % (
                          tuple(round(v) for v in want), f10 and f10[:2], mid(f10)))

            # Home (the selected box as a full repaint shows it), to zoom 20, then a pan with "+"
            # pressed half way, then Home again.
            prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "Home")
            home, _ = shot_until(prog, lambda f: f is not None and f != f10)
            for key in ["minus"] * 12 + ["plus"] * 19:  # to zoom 1, the least, then to 20
                prog.xdo("key", "--clearmodifiers", "--window", prog.wid, key)
            prog.xdo("mousemove", "--window", prog.wid, w // 2, h // 2)
            prog.xdo("keydown", "space")
            prog.xdo("mousedown", 1)
            for k in range(1, 7):
                if k == 4:
                    prog.xdo("key", "plus")
                prog.xdo("mousemove", "--window", prog.wid, w // 2 - 8 * k, h // 2 - 6 * k)
            prog.xdo("mouseup", 1)
            prog.xdo("keyup", "space")
            prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "Home")
            fh, _ = shot_until(prog, lambda f: near(f, home))
            check(home is not None and near(fh, home),
                  "Home after a zoom key pressed during a pan shows the box afresh at %r, not %r" % (home, fh))
finally:
    prog.stop()
finish()
