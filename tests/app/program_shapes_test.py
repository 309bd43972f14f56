"""The run view's panel against the panel renderer, under Xvfb: a root panel holding each shape
(rectangles, round rectangles, ellipses, an arc, a line drawn right to left, the two gradient
fills) and text (the default centred face, and a left/top string format) drawn by `quorvane`
equals what `qvtool panel` draws for the same file on the same background, to within three steps
of a colour channel. A Ticker 40 through a Redraw Limiter steps a Counter shown as text, with a
Redraw on each step: the program's window repaints the count while it runs. A second panel
draws a 16 x 16 picture (loaded by Bitmap Load on the load's own trigger, After Load) through
Bitmap Draw at its own size, scaled, half transparent, and a quarter of it through Bitmap Area,
plain and through a Colour Matrix made from its text when the file loaded: both programs show
it. A third holds the graph primitives and a Scale.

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


gui = add(sw.module_gui(2, 2, area=(0.0, 0.0, 40.0, 30.0), symbol=(44, 32)))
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


def write(name):
    root = sw.Module(caption="Root", size=(40, 30), children=ch, links=links, panel_kind=2)
    path = os.path.join(WORK, name + ".zte")
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=320, height=240, options=1, app=name)))
    return path


shapes = write("shapes")

# The picture: red, green, blue and white quarters.
picture = os.path.join(WORK, "quarters.bmp")
with open(picture, "wb") as f:
    rows = b""
    for y in range(15, -1, -1):  # bottom-up rows of blue, green, red bytes
        rows += b"".join(bytes([(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)][(y // 8) * 2 + x // 8][::-1])
                         for x in range(16))
    f.write(b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, 16, 16, 1, 24, 0, len(rows), 2835, 2835, 0, 0) + rows)
del ch[:], links[:]
gui = add(sw.module_gui(2, 2, area=(0.0, 0.0, 40.0, 30.0), symbol=(44, 32)))
loaded, load = add(sw.Comp(258, 0, 0)), add(sw.Comp(276, 0, 0))
link(string(picture), 0, load, 0)
link(loaded, 0, load, 1)
repaint = add(sw.Comp(132, 0, 0))
link(gui, 0, repaint, 0)
link(load, 1, repaint, 1)
own = add(sw.Comp(106, 0, 0))  # no area: at the view's origin, its own size at zoom 8
link(gui, 0, own, 0)
link(load, 0, own, 2)
prim(106, area(1, 3, 8, 8), (2, load))
prim(106, area(11, 3, 8, 8), (2, load), (3, add(sw.Comp(29, 0, 0, "", struct.pack("<fBBi", 6.0, 0, 0, 128)))))
quarter = add(sw.Comp(172, 0, 0))  # source (8, 8, 8, 8) in the picture's pixels: the white quarter
link(gui, 0, quarter, 0)
link(load, 0, quarter, 1)
link(area(8, 8, 8, 8), 0, quarter, 2)
link(area(21, 3, 4, 4), 0, quarter, 3)
# The red quarter again through a Colour Matrix that swaps red and blue and adds half of green:
# its matrix is made from its text when the file has loaded.
swap = add(sw.Comp(373, 0, 0))
link(string("0,0,1,0,0, 0,1,0,0,0, 1,0,0,0,0, 0,0,0,1,0, 0,0.5,0,0,1"), 0, swap, 0)
matrixed = add(sw.Comp(172, 0, 0))
link(gui, 0, matrixed, 0)
link(load, 0, matrixed, 1)
link(area(0, 0, 8, 8), 0, matrixed, 2)
link(area(26, 3, 4, 4), 0, matrixed, 3)
link(swap, 0, matrixed, 4)
bitmaps = write("bitmaps")

# Graphs: Graph Lines through four values; the richer Graph Lines filled (mode 1), and centred,
# curved and gradient-filled (mode 2); Point Array Lines through Graph To Point Array; a Scale
# (1, 0.5) before a filled rectangle.
del ch[:], links[:]
gui = add(sw.module_gui(2, 2, area=(0.0, 0.0, 40.0, 30.0), symbol=(44, 32)))
blue = colour(0xFF0000FF)
pen = add(sw.Comp(214, 0, 0))
link(blue, 0, pen, 0)


def values(vals):
    return add(sw.Comp(350, 0, 0, "", struct.pack("<i%df" % len(vals), len(vals), *vals)))


def switch(v, tid=406, fmt="<fBBB"):
    return add(sw.Comp(tid, 0, 0, "", struct.pack(fmt, 6.0, 0, 0, v)))


prim(163, values([0, 1, -1, 0.5]), (2, area(1, 1, 18, 8)), (3, pen))
prim(230, values([0, 1, 0.25, 0.5]), (2, area(21, 1, 17, 8)), (3, pen), (7, switch(1, 29, "<fBBi")))
prim(230, values([0, 1, -1, 0.5]), (2, area(1, 11, 18, 8)), (3, pen), (4, switch(1)), (6, switch(1)),
     (7, switch(2, 29, "<fBBi")))
points = add(sw.Comp(242, 0, 0))
link(values([0, 0.5, 1]), 0, points, 0)
link(values([0, 1, 0]), 0, points, 1)
prim(241, area(21, 11, 17, 8), (2, points), (3, pen))
scale = add(sw.Comp(162, 0, 0))
link(gui, 0, scale, 0)
link(flt(1), 0, scale, 1)
link(flt(0.5), 0, scale, 2)
scaled = add(sw.Comp(218, 0, 0))
link(scale, 0, scaled, 0)
link(area(2, 42, 4, 4), 0, scaled, 1)
link(colour(0xFFFF0000), 0, scaled, 2)
graphs = write("graphs")

COUNT = (168, 192, 312, 232)  # the counter's text, which changes while the program runs
NONE = (0, 0, 0, 0)


def region(rows, x0, y0, x1, y1):
    return [row[x0:x1] for row in rows[y0:y1]]


def differing(a, b, skip):
    """Pixels outside `skip` whose channels differ by more than three steps (smoothing and
    scaling round a little differently on the screen and in an image)."""
    bad = []
    for y in range(240):
        for x in range(320):
            if skip[0] <= x < skip[2] and skip[1] <= y < skip[3]:
                continue
            p, q = a[y][x], b[y][x]
            if any(abs(((p >> s) & 255) - ((q >> s) & 255)) > 3 for s in (16, 8, 0)):
                bad.append((x, y, "%06x" % p, "%06x" % q))
    return bad


def rendered(path):
    png = os.path.splitext(path)[0] + ".png"
    r = subprocess.run([QVTOOL, "panel", path, "--out", png, "--background", "FF000000", "--size", "320x240"],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "qvtool panel %s: %s" % (path, r.stderr[-300:]))
    return read_png(png) if r.returncode == 0 else None


# The bitmaps as their components place them (window pixels, 0xRRGGBB): the picture at its own
# size at the origin, scaled four times, half transparent over black, and its white quarter.
BITMAP_POINTS = [((3, 3), 0xFF0000), ((12, 3), 0x00FF00), ((3, 12), 0x0000FF), ((12, 12), 0xFFFFFF),
                 ((20, 36), 0xFF0000), ((60, 36), 0x00FF00), ((20, 76), 0x0000FF), ((60, 76), 0xFFFFFF),
                 ((100, 36), 0x800000), ((140, 76), 0x808080), ((184, 40), 0xFFFFFF), ((184, 60), 0x000000),
                 ((224, 40), 0x0080FF)]

# The graphs' places: Graph Lines' peak and trough (x = left + i / n of the width), the filled
# graph's inside and the area above it, Point Array Lines' apex, the scaled rectangle's halved height.
GRAPH_POINTS = [((44, 10), 0x0000FF), ((80, 71), 0x0000FF), ((220, 60), 0x0000FF), ((290, 20), 0x000000),
                ((236, 89), 0x0000FF), ((30, 175), 0xFF0000), ((30, 190), 0x000000)]


def near(v, want):
    return all(abs(((v >> s) & 255) - ((want >> s) & 255)) <= 2 for s in (16, 8, 0))


xvfb, display = start_xvfb("1024x768x24")
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=os.path.join(WORK, "config"))
env.pop("QV_HEADLESS", None)
try:
    for path, name, skip in ((shapes, "shapes", COUNT), (bitmaps, "bitmaps", NONE), (graphs, "graphs", NONE)):
        want = rendered(path)
        for (x, y), v in {"bitmaps": BITMAP_POINTS, "graphs": GRAPH_POINTS}.get(name, []) if want else []:
            # A thin line's centre falls between pixels: one of the pixels around the place will do.
            check(any(near(want[2][y + dy][x + dx], v) for dx in (-1, 0, 1) for dy in (-1, 0, 1)),
                  "qvtool panel: %s pixel %d,%d is %06x, not %06x" % (name, x, y, want[2][y][x], v))
        p = None
        try:
            with open(os.path.join(WORK, name + ".err"), "wb") as err:
                p = subprocess.Popen([QUORVANE, path], env=env, stdout=subprocess.DEVNULL, stderr=err)
            wid = find_window(env, name, timeout=120, proc=p)
            check(wid is not None, "the program's window appears (%s)" % name)
            if not (wid and want):
                continue

            def shot():
                s = window_shot(env, wid)
                return s if s and s[0] >= 320 and s[1] >= 240 else None

            # The window settles to the renderer's picture (a count goes on changing).
            last = [None]

            def agrees():
                s = shot()
                last[0] = s
                return s is not None and not differing(s[2], want[2], skip)
            check(wait_for(agrees, timeout=60, step=0.3), "%s: the program draws as qvtool panel: %s" %
                  (name, differing(last[0][2], want[2], skip)[:12] if last[0] else "no picture"))
            if name == "shapes":
                # The count is drawn and keeps being redrawn.
                first = shot()
                check(first is not None and any(v & 0xFF for row in region(first[2], *COUNT) for v in row),
                      "the count is drawn")
                check(first is not None and wait_for(lambda: (lambda s: s is not None and region(s[2], *COUNT) !=
                                                               region(first[2], *COUNT))(shot()), timeout=60,
                                                     step=0.2), "the count is redrawn as the ticker steps it")
        finally:
            if p:
                end_program(p)
finally:
    xvfb.terminate()
    xvfb.wait()
check.finish()
