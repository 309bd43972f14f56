"""The run view's panel against the panel renderer, under Xvfb: a root panel holding each shape
(rectangles, round rectangles, ellipses, an arc, a line drawn right to left, the two gradient
fills) and text (the default centred face, and a left/top string format) drawn by `quorvane`
equals what `qvtool panel` draws for the same file on the same background, to within one step of
a colour channel. A Ticker 40 through a Redraw Limiter steps a Counter shown as text, with a
Redraw on each step: the program's window repaints the count while it runs.

usage: program_shapes_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import Checks, start_xvfb, find_window, window_shot, read_png, wait_for, end_program  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)
check = Checks()

ch, links = [], []


def add(c):
    ch.append(c)
    return len(ch) - 1


def link(a, o, b, i):
    links.append(sw.Link(a, o, b, i))


def colour(argb):
    return add(sw.Comp(403, 0, 0, "", b"\x00\x00" + struct.pack(">I", argb)))


def flt(v):
    return add(sw.Comp(11, 0, 0, "", struct.pack("<fBBf", 6.0, 0, 0, v)))


def string(s):
    return add(sw.Comp(88, 0, 0, "", struct.pack("<fBB", 10.0, 0, 0) + sw.text(s)))


def area(x, y, w, h):
    a = add(sw.Comp(54, 0, 0))  # Float To Area
    for i, v in enumerate((x, y, w, h)):
        link(flt(v), 0, a, i)
    return a


gui = add(sw.module_gui(2, 2, area=(0.0, 0.0, 40.0, 30.0), symbol=(40, 30)))
red, blue = colour(0xFFFF0000), colour(0xFF0000FF)
pen = add(sw.Comp(214, 0, 0))
link(blue, 0, pen, 0)


def prim(tid, ar, *ins):
    c = add(sw.Comp(tid, 0, 0))
    link(gui, 0, c, 0)
    link(ar, 0, c, 1)
    for i, s in ins:
        link(s, 0, c, i)
    return c


prim(218, area(1, 1, 8, 6), (2, red))
prim(219, area(11, 1, 8, 6), (2, pen))
prim(98, area(21, 1, 8, 6), (2, pen))
prim(53, area(31, 1, 8, 6), (2, red), (3, flt(3)))
prim(221, area(1, 9, 8, 6), (2, pen))
prim(220, area(11, 9, 8, 6), (2, red))
prim(109, area(21, 9, 8, 6), (2, pen), (3, flt(0)), (4, flt(90)))
prim(62, area(38, 9, -7, 6), (2, pen))
prim(446, area(1, 17, 8, 6), (2, string("Ellipse")), (3, red), (4, blue), (5, flt(0)))
prim(447, area(11, 17, 8, 6), (2, string("")), (3, red), (4, blue))
prim(96, area(21, 17, 18, 6), (2, blue), (3, string("Hi")))
fmt = add(sw.Comp(216, 0, 0))
link(string("left"), 0, fmt, 1)
link(string("top"), 0, fmt, 2)
prim(96, area(1, 24, 18, 5), (2, red), (3, string("Left")), (5, fmt))
tick, limit, count = add(sw.Comp(459, 0, 0)), add(sw.Comp(478, 0, 0)), add(sw.Comp(326, 0, 0, "", struct.pack("<i", 0)))
link(tick, 0, limit, 0)
link(limit, 0, count, 0)
prim(96, area(21, 24, 18, 5), (2, blue), (3, count))
redraw = add(sw.Comp(132, 0, 0))
link(gui, 0, redraw, 0)
link(count, 0, redraw, 1)
root = sw.Module(caption="Root", size=(40, 30), children=ch, links=links, panel_kind=2)
path = os.path.join(WORK, "shapes.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=320, height=240, options=1, app="Shapes")))

png = os.path.join(WORK, "tool.png")
r = subprocess.run([QVTOOL, "panel", path, "--out", png, "--background", "FF000000", "--size", "320x240"],
                   capture_output=True, text=True, timeout=120)
check(r.returncode == 0, "qvtool panel: %s" % r.stderr[-300:])
want = read_png(png) if r.returncode == 0 else None
COUNT = (168, 192, 312, 232)  # the counter's text, which changes while the program runs


def region(rows, x0, y0, x1, y1):
    return [row[x0:x1] for row in rows[y0:y1]]


def differing(a, b):
    """Pixels outside the counter's text whose channels differ by more than one step."""
    bad = []
    for y in range(240):
        for x in range(320):
            if COUNT[0] <= x < COUNT[2] and COUNT[1] <= y < COUNT[3]:
                continue
            p, q = a[y][x], b[y][x]
            if any(abs(((p >> s) & 255) - ((q >> s) & 255)) > 1 for s in (16, 8, 0)):
                bad.append((x, y, "%06x" % p, "%06x" % q))
    return bad


xvfb, display = start_xvfb("1024x768x24")
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=os.path.join(WORK, "config"))
env.pop("QV_HEADLESS", None)
p = None
try:
    with open(os.path.join(WORK, "stderr.txt"), "wb") as err:
        p = subprocess.Popen([QUORVANE, path], env=env, stdout=subprocess.DEVNULL, stderr=err)
    wid = find_window(env, "shapes", timeout=120, proc=p)
    check(wid is not None, "the program's window appears")
    if wid and want:
        def shot():
            s = window_shot(env, wid)
            return s if s and s[0] >= 320 and s[1] >= 240 else None

        # The shapes settle to the renderer's picture (the count goes on changing).
        last = [None]

        def agrees():
            s = shot()
            last[0] = s
            return s is not None and not differing(s[2], want[2])
        check(wait_for(agrees, timeout=60, step=0.3), "program draws as qvtool panel: %s" %
              (differing(last[0][2], want[2])[:12] if last[0] else "no picture"))
        # The count is drawn and keeps being redrawn.
        first = shot()
        check(first is not None and any(v & 0xFF for row in region(first[2], *COUNT) for v in row),
              "the count is drawn")
        check(first is not None and wait_for(lambda: (lambda s: s is not None and region(s[2], *COUNT) !=
                                                       region(first[2], *COUNT))(shot()), timeout=60, step=0.2),
              "the count is redrawn as the ticker steps it")
finally:
    if p:
        end_program(p)
    xvfb.terminate()
    xvfb.wait()
check.finish()
