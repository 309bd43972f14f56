"""The wheel in the program's editing view zooms about the pointer on the editor's logarithmic
scale: under Xvfb, `quorvane --edit FILE` shows a Float (type 11) on an empty level; the pointer
rests on the empty canvas left of it and wheel clicks (xdotool buttons 4 and 5) zoom in twice
and out once. The scale position t = 200 ln(z 99 / 200 + 1) / ln 100 moves 5 a click; after
each click the value box is as wide as the new zoom says, and it stands where the zoom about
the pointer puts it (the schematic point under the pointer brought to the middle of the
window). The zoom is kept whole, so where a click of the scale is less than that (in from 1,
out from 2) it takes one whole step; out from 1 nothing changes. With --run-mode (the program's
own view) the wheel leaves the picture alone.

usage: program_wheel_test.py QUORVANE WORKDIR
"""
import math
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_reader as sr  # noqa: E402
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
WIDTH, HEIGHT = 640, 480



def schematic(zoom, x, y):
    """A Float at (x, y) on a level shown at `zoom`, written to its own file."""
    box = sw.Comp(11, x, y, "", struct.pack("<fBBf", 8.0, 0, 0, 0.5))
    root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[box], zoom=zoom)
    folder = os.path.join(WORK, "zoom%g" % zoom)  # the window is named after the file
    os.makedirs(folder, exist_ok=True)
    name = os.path.join(folder, "wheel.zte")
    with open(name, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Wheel", module_zoom=zoom,
                                                 default_zoom=zoom)))
    return name


path = schematic(8.0, 55, 18)


def step(z, up):
    """The next zoom on the wheel's scale; None when the click changes nothing."""
    t = 200 * math.log(z * 99 / 200 + 1) / math.log(100) + (5 if up else -5)
    nz = (100 ** (t / 200) - 1) / 99 * 200
    nz = max(nz, 3.0) if up and z == 2.0 else nz
    if max(1, math.floor(nz + 0.5)) == z:  # less than a whole zoom: one whole step
        return z + 1 if up else (z - 1 if z >= 2 else None)
    return nz


def field(picture):
    """The value box's white field as (left, right, row): its widest white run in the top
    half; None when there is none."""
    if not picture:
        return None
    w, h, rows = picture
    best = None
    for y in range(h // 2):
        xs = [x for x in range(w) if rows[y][x] & 0xFFFFFF == 0xFFFFFF]
        if len(xs) < 12:
            continue
        # The longest run of white pixels on the row.
        run, start, prev = None, xs[0], xs[0]
        for x in xs[1:] + [None]:
            if x is None or x != prev + 1:
                if run is None or prev - start > run[1] - run[0]:
                    run = (start, prev)
                start = x
            prev = x if x is not None else prev
        if best is None or run[1] - run[0] > best[1] - best[0]:
            best = (run[0], run[1], y)
    return best


def shot_until(prog, cond, timeout=30):
    got = [None]
    wait_for(lambda: (got.__setitem__(0, window_shot(prog.env, prog.wid)) or True) and cond(field(got[0])),
             timeout=timeout)
    return field(got[0]), got[0]


# The editing view: two clicks in, one out. The view keeps a whole zoom (the modifier rounds
# it); the new offset is the pointer's client x plus the old offset, times the unrounded new
# zoom over the old, rounded, less half the client width, and at least 0.
def zoom_session(name, path, z, clicks):
    """Wheel clicks (True in, False out) with the pointer left of the box; after each the box
    is as wide and stands where the model says."""
    prog = Program(QUORVANE, os.path.join(WORK, name), path, "Wheel")
    try:
        check(prog.wid is not None, "%s: the program's window" % name)
        if not prog.wid:
            return
        f0, pic = shot_until(prog, lambda f: f is not None and f[1] - f[0] >= 12 * z / 8.0)
        check(f0 is not None, "%s: the value box shows" % name)
        if not f0:
            return
        w = pic[0]
        prog.xdo("windowfocus", "--sync", prog.wid)
        ox = 0.0  # the view opens at the level's zoom, offset 0
        left, width0, z0 = f0[0], f0[1] - f0[0] + 1, z
        for n, up in enumerate(clicks):
            px = max(2, left - 40)  # the empty canvas left of the box
            prog.xdo("mousemove", "--window", prog.wid, px, f0[2])
            time.sleep(0.3)
            prog.xdo("click", 4 if up else 5)
            nz = step(z, up)
            what = "%s: wheel click %d (%s, zoom %g to %s)" % (name, n + 1, "in" if up else "out", z, nz)
            if nz is None:  # nothing changes: the same picture after the click is handled
                time.sleep(1.5)
                f, _ = shot_until(prog, lambda f: f is not None, timeout=20)
                check(f is not None and f[0] == left and f[1] - f[0] + 1 == round(width0 * z / z0),
                      "%s: the picture stays (%r, left %d)" % (what, f, left))
                continue
            kept = float(max(1, math.floor(nz + 0.5)))
            nox = max(0.0, math.floor((px + ox) * nz / z + 0.5) - w / 2)
            want_left = (left + ox) * kept / z - nox
            want_width = width0 * kept / z0
            f, _ = shot_until(prog, lambda f: f is not None and abs(f[0] - want_left) <= 2
                              and abs(f[1] - f[0] + 1 - want_width) <= 2, timeout=20)
            check(f is not None and abs(f[1] - f[0] + 1 - want_width) <= 2,
                  "%s: the box is %.1f pixels wide (%r)" % (what, want_width, f and f[1] - f[0] + 1))
            check(f is not None and abs(f[0] - want_left) <= 2,
                  "%s: zoomed about the pointer at %d: the box's left edge at %.1f (%r)" % (
                      what, px, want_left, f and f[0]))
            if not f:
                break
            z, ox, left = kept, nox, f[0]
    finally:
        prog.stop()


zoom_session("edit", path, 8.0, (True, True, False))


def root_view(prog):
    """(zoom, offset x, offset y) of the root in the edit snapshot; None while there is none."""
    try:
        with open(prog.snap, "rb") as f:
            stream, _ = sr.container_stream(f.read())
        _, pos = sr.read_header(stream)
        (bitmaps,) = struct.unpack_from("<i", stream, pos)
        if bitmaps:
            return None
        _, zoom, ox, oy = struct.unpack_from("<hfff", stream, pos + 4)
        return zoom, ox, oy
    except (OSError, struct.error, ValueError):
        return None


# At zoom 2 a click out reaches 1, a second leaves the view alone, and clicks in go to 2 and 3:
# the zoom and the offset the edit snapshot keeps, against the model's.
prog = Program(QUORVANE, os.path.join(WORK, "small"), schematic(2.0, 160, 60), "Wheel")
try:
    check(prog.wid is not None, "small: the program's window")
    if prog.wid:
        shot = [None]
        wait_for(lambda: (shot.__setitem__(0, window_shot(prog.env, prog.wid)) or True) and shot[0] is not None)
        w, h = shot[0][0], shot[0][1]
        prog.xdo("windowfocus", "--sync", prog.wid)
        z, ox, oy, px, py = 2.0, 0.0, 0.0, 300, 200
        prog.xdo("mousemove", "--window", prog.wid, px, py)
        time.sleep(0.3)
        for n, up in enumerate((False, False, True, True)):
            before = os.path.getmtime(prog.snap) if os.path.exists(prog.snap) else None
            prog.xdo("click", 4 if up else 5)
            nz = step(z, up)
            what = "small: wheel click %d (%s, zoom %g to %s)" % (n + 1, "in" if up else "out", z, nz)
            if nz is None:
                time.sleep(1.5)
                check(root_view(prog) == (z, ox, oy), "%s: the view stays %r (%r)" % (what, (z, ox, oy), root_view(prog)))
                continue
            want = (float(max(1, math.floor(nz + 0.5))),
                    max(0.0, math.floor((px + ox) * nz / z + 0.5) - w / 2),
                    max(0.0, math.floor((py + oy) * nz / z + 0.5) - h / 2))
            want = (want[0], math.floor(want[1] + 0.5), math.floor(want[2] + 0.5))
            check(wait_for(lambda: root_view(prog) == want, timeout=20),
                  "%s: the view is %r (%r)" % (what, want, root_view(prog)))
            z, ox, oy = want
            # The pointer keeps its place on the window; the next click zooms about it again.
finally:
    prog.stop()

prog = Program(QUORVANE, os.path.join(WORK, "run"), path, "Wheel", run_mode=True)
try:
    check(prog.wid is not None, "the program's window (--run-mode)")
    if prog.wid:
        prog.xdo("windowsize", prog.wid, WIDTH, HEIGHT)
        time.sleep(2)
        before = [None]
        wait_for(lambda: (before.__setitem__(0, window_shot(prog.env, prog.wid)) or True) and before[0] is not None)
        prog.xdo("mousemove", "--window", prog.wid, WIDTH // 2, HEIGHT // 2)
        for _ in range(3):
            prog.xdo("click", 4)
        time.sleep(1.5)
        after = window_shot(prog.env, prog.wid)
        check(before[0] is not None and after == before[0], "--run-mode: the wheel leaves the picture alone")
finally:
    prog.stop()
finish()
