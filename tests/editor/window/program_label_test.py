"""A selected item's name label stays whole: under Xvfb, `quorvane --edit FILE` shows a value
box (Float, type 11) named "Voice name", whose label hangs into the box's own rectangle. A
rubber band selects it: the highlight and the frame appear round the box, and the label's
pixels are those of the unselected picture (neither the blue fill nor the white outline
crosses it).

usage: program_label_test.py QUORVANE WORKDIR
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

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)

box = sw.Comp(11, 10, 10, "Voice name", struct.pack("<fBBf", 8.0, 0, 0, 0.5))
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[box])
path = os.path.join(WORK, "label.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Label")))


def tag_box(picture):
    """The label tag's box (x0, y0, x1, y1): the value box's white field gives its bottom, the
    light grey rows just above it (lighter than the ground and its grid) its
    top and sides; None when either is missing."""
    if not picture:  # xwd gave nothing (the window not yet shown)
        return None
    w, h, rows = picture
    counts = {}
    for y in range(0, h, 4):
        for x in range(0, w, 4):
            counts[rows[y][x] & 0xFFFFFF] = counts.get(rows[y][x] & 0xFFFFFF, 0) + 1
    ground = max(counts, key=counts.get)

    def grey(v):
        r, g, b = (v >> 16) & 255, (v >> 8) & 255, v & 255
        return (all(0xB0 <= c <= 0xF5 for c in (r, g, b)) and abs(r - b) < 10 and abs(r - g) < 10
                and r > ((ground >> 16) & 255) + 6)

    field = None
    for y in range(h // 2):
        white = [x for x in range(w // 2) if rows[y][x] & 0xFFFFFF == 0xFFFFFF]
        if len(white) >= 20:
            field, span = y, range(max(0, min(white) - 16), min(w, max(white) + 17))
            break
    if field is None:
        return None
    top = None
    for y in range(field - 1, max(-1, field - 60), -1):
        # The longest run of such pixels on the row (grid lines cross it only for a pixel).
        runs, start = [], None
        for x in list(span) + [span.stop]:
            if x < span.stop and grey(rows[y][x]):
                start = x if start is None else start
            elif start is not None:
                runs.append((x - start, start, x - 1))
                start = None
        xs = max(runs) if runs else (0, 0, 0)
        if xs[0] >= 20:
            top = (y, xs[1], xs[2])
        elif top is not None:
            break
    if top is None:
        return None
    y0, x0, x1 = top
    return (x0, y0, x1, field - 3) if field - 3 > y0 + 4 else None


def changed(a, b, area):
    x0, y0, x1, y1 = area
    n = 0
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            p, q = a[2][y][x], b[2][y][x]
            if any(abs(((p >> s) & 255) - ((q >> s) & 255)) > 48 for s in (16, 8, 0)):
                n += 1
    return n


def blue(picture, area):
    if not picture:
        return 0
    x0, y0, x1, y1 = area
    return sum(1 for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)
               if (picture[2][y][x] & 255) > ((picture[2][y][x] >> 16) & 255) + 60)


prog = Program(QUORVANE, WORK, path, "Label")
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "the program's window")
    if wid:
        before = [None]
        wait_for(lambda: (before.__setitem__(0, window_shot(env, wid)) or True) and tag_box(before[0]) is not None)
        tag = tag_box(before[0]) if before[0] else None
        check(tag is not None, "the label shows before the selection")
        if tag:
            x0, y0, x1, y1 = tag
            prog.xdo("windowfocus", "--sync", wid)
            # A rubber band from the empty ground above left of the label to below right of the box.
            prog.xdo("mousemove", "--window", wid, max(2, x0 - 30), max(2, y0 - 12))
            prog.xdo("mousedown", 1)
            for step in range(1, 7):
                prog.xdo("mousemove", "--window", wid, max(2, x0 - 30) + (x1 + 90 - max(2, x0 - 30)) * step // 6,
                         max(2, y0 - 12) + (y1 + 60 - max(2, y0 - 12)) * step // 6)
            prog.xdo("mouseup", 1)
            prog.xdo("mousemove", "--window", wid, x1 + 300, y1 + 300)
            below = (x0, y1 + 2, x1, y1 + 30)
            after = [None]
            wait_for(lambda: (after.__setitem__(0, window_shot(env, wid)) or True) and blue(after[0], below) > 50)
            check(after[0] is not None and blue(after[0], below) > 50, "the selection's highlight shows round the box")
            if after[0]:
                n = changed(before[0], after[0], tag)
                check(n <= 2, "the selected item's label is drawn whole: %d of its pixels changed" % n)
finally:
    prog.stop()
finish()
