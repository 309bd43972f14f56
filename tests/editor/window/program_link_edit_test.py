"""Links edited with the mouse in the program under Xvfb (xdotool), `quorvane --edit FILE`, the
results read from the edit snapshot:
- a move drag keeps the links between the moved components inside the level: two linked
  Floats whose link bends at (250, 20), selected with a module and dragged 15 squares right,
  stop where the link's right edge meets square 255, as the Right key stops them (Ctrl+Z
  between the two), and the bend point moves with them (it never wraps round to the left); to
  the left a bend point at (2, 20) stops the drag at square 0 likewise;
- a press on a link puts the new bend point in its place along the drawn path: between the
  bend points that the path passes before and after the press, whatever control segment lies
  nearest; Ctrl+Z takes it back and Ctrl+Y puts it there again;
- a press at the right edge of a bend point's square (half a square each way) makes a new bend
  point beside it, one at its left edge drags it.

usage: program_link_edit_test.py QUORVANE QVTOOL WORKDIR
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
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)


def dump(path):
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True)
    return json.loads(r.stdout)["root"] if r.returncode == 0 else None


def fixture(name, ops):
    """The root's schematic with the components and links `ops` (qvtool edit) make."""
    root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                     children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
    seed = os.path.join(WORK, name + "_seed.zte")
    with open(seed, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Links")))
    path = os.path.join(WORK, name + ".zte")
    r = subprocess.run([QVTOOL, "edit", seed, "--do", "; ".join(ops), "--out", path], capture_output=True, text=True)
    check(r.returncode == 0, "fixture %s: %s" % (name, r.stderr))
    return path


class Session:
    """The program on a file, the pointer aimed in level squares (zoom 8, view origin 0)."""

    def __init__(self, name, path):
        self.prog = Program(QUORVANE, os.path.join(WORK, name), path, name, trace=True)
        self.org = None
        if self.prog.wid:
            self.org = wait_for(self.origin, timeout=90)
        check(self.org is not None, "%s: the program's schematic window" % name)

    def origin(self):
        m = re.search(r"startup: schematic window at (-?\d+),(-?\d+)", self.prog.stderr())
        return (int(m.group(1)), int(m.group(2))) if m else None

    def at(self, gx, gy):
        return self.org[0] + int(round(gx * 8)), self.org[1] + int(round(gy * 8))

    def xdo(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.prog.env)
        time.sleep(0.1)

    def key(self, k):
        self.xdo("key", "--clearmodifiers", "--window", self.prog.wid, k)

    def drag(self, a, b, steps=8):
        (x0, y0), (x1, y1) = self.at(*a), self.at(*b)
        self.xdo("mousemove", x0, y0)
        self.xdo("mousedown", 1)
        for step in range(1, steps + 1):
            self.xdo("mousemove", x0 + (x1 - x0) * step // steps, y0 + (y1 - y0) * step // steps)
        self.xdo("mouseup", 1)

    def snapshot(self):
        return dump(self.prog.snap) if os.path.exists(self.prog.snap) else None

    def stop(self):
        self.prog.stop()


def placed(s):
    """(x of Float 1, x of Float 2, x of the module, the link's bend points) of a snapshot."""
    if not s:
        return None
    kids = s["children"]
    bends = [l["bends"] for l in s["links"]]
    return kids[1]["x"], kids[2]["x"], kids[3]["x"], bends


# ---- A move drag and the Right key stop at the level's edge with the link's bend point.
# Float 2's input stands under Float 1's output: the curve leaves its bend point upright, so
# the link's right edge is the bend point's.
path = fixture("move", ["add 11 at 4,10", "add 11 at 16,20", "add 1 at 6,30", "link 1:o0 > 2:i0",
                        "bend 1:o0 > 2:i0 250,20"])
d = dump(path)
check(d is not None and placed(d) == (4, 16, 6, [[[250, 20]]]), "move fixture: %r" % ((d and placed(d)),))
s = Session("move", path)
try:
    if s.org:
        s.xdo("windowfocus", "--sync", s.prog.wid)
        dragged = None
        for attempt in range(3):  # a loaded machine may still be loading the schematic
            s.drag((2, 7), (45, 36))  # a band around the two Floats and the module
            s.drag((8, 31), (8 + 15, 31), steps=15)  # the module pressed, dragged 15 squares right
            dragged = wait_for(lambda: placed(s.snapshot()) if placed(s.snapshot()) and
                               placed(s.snapshot())[2] != 6 else None, timeout=15)
            if dragged:
                break
        check(dragged is not None, "the drag moved the selection")
        if dragged:
            f1, f2, m, bends = dragged
            dx = f1 - 4
            check(dx >= 1 and (f2 - 16, m - 6) == (dx, dx), "the selection moved together: %r" % (dragged,))
            check(bends == [[[255, 20]]] and dx == 5, "the bend point moved with it up to the level's edge: %r"
                  % (dragged,))
            # Ctrl+Z puts it back; the Right key, 15 times, stops at the same place.
            s.key("ctrl+z")
            back = wait_for(lambda: placed(s.snapshot()) if placed(s.snapshot()) == (4, 16, 6, [[[250, 20]]])
                            else None, timeout=15)
            check(back is not None, "Ctrl+Z took the drag back: %r" % (placed(s.snapshot()),))
            for _ in range(15):
                s.key("Right")
            keyed = wait_for(lambda: placed(s.snapshot()) if placed(s.snapshot()) == dragged else None, timeout=15)
            check(keyed is not None, "the Right key stops where the drag stopped: %r, the drag %r"
                  % (placed(s.snapshot()), dragged))
finally:
    s.stop()

# ---- The same to the left: the bend point at (2, 20) stops the drag at square 0.
path = fixture("left", ["add 11 at 6,10", "add 11 at 18,20", "add 1 at 8,30", "link 1:o0 > 2:i0",
                        "bend 1:o0 > 2:i0 2,20"])
d = dump(path)
check(d is not None and placed(d) == (6, 18, 8, [[[2, 20]]]), "left fixture: %r" % ((d and placed(d)),))
s = Session("left", path)
try:
    if s.org:
        s.xdo("windowfocus", "--sync", s.prog.wid)
        dragged = None
        for attempt in range(3):
            s.drag((4, 7), (45, 36))  # a band around the two Floats and the module
            s.drag((10, 31), (10 - 8, 31), steps=8)  # the module pressed, dragged 8 squares left
            dragged = wait_for(lambda: placed(s.snapshot()) if placed(s.snapshot()) and
                               placed(s.snapshot())[2] != 8 else None, timeout=15)
            if dragged:
                break
        check(dragged == (4, 16, 6, [[[0, 20]]]), "the drag left stopped with the bend point at square 0: %r"
              % (dragged,))
finally:
    s.stop()

# ---- A new bend point takes its place along the drawn path. The link runs from Float 1's
# output (16, 11) right and a little down to (30, 12), up to (30, 6), left to (20, 6), down to
# (20, 12) and right along row 12 to Float 2's input (40, 12): its last stretch passes under its
# first one. The point (23, 12) lies on the last stretch (its control segment is the nearest),
# but the first stretch passes half a square from it (its curve and its chord alike, flattened
# at one square or finer): along the path the point comes before the first bend point.
BENDS = [[30, 12], [30, 6], [20, 6], [20, 12]]
path = fixture("bend", ["add 11 at 4,10", "add 11 at 40,11", "link 1:o0 > 2:i0",
                        "bend 1:o0 > 2:i0 " + " ".join("%d,%d" % tuple(b) for b in BENDS)])
d = dump(path)
check(d is not None and [l["bends"] for l in d["links"]] == [BENDS], "bend fixture: %r" % (d and d["links"],))
s = Session("bend", path)
try:
    if s.org:
        s.xdo("windowfocus", "--sync", s.prog.wid)
        bent = None
        for attempt in range(3):
            s.xdo("mousemove", *s.at(60, 40))
            s.xdo("mousemove", *s.at(23, 12))  # the link hovered
            time.sleep(0.3)
            s.drag((23, 12), (23, 15), steps=3)  # pressed there, the new point dragged 3 squares down
            bent = wait_for(lambda: [l["bends"] for l in s.snapshot()["links"]] if s.snapshot() else None, timeout=15)
            if bent:
                break
        check(bent == [[[23, 15]] + BENDS], "the new bend point comes first along the path: %r" % (bent,))
        if bent:
            # Ctrl+Z takes the new point back, Ctrl+Y puts it in the same place again.
            s.key("ctrl+z")
            undone = wait_for(lambda: [l["bends"] for l in s.snapshot()["links"]] == [BENDS], timeout=15)
            check(bool(undone), "Ctrl+Z: %r" % ([l["bends"] for l in s.snapshot()["links"]],))
            s.key("ctrl+y")
            redone = wait_for(lambda: [l["bends"] for l in s.snapshot()["links"]] == bent, timeout=15)
            check(bool(redone), "Ctrl+Y: %r" % ([l["bends"] for l in s.snapshot()["links"]],))
            # A bend point's square is half a square each way, its left and top edges in, its
            # right and bottom ones out: a press at the right edge of (20, 6) puts a new point
            # beside it, one at the left edge takes it.
            s.key("ctrl+z")
            check(bool(wait_for(lambda: [l["bends"] for l in s.snapshot()["links"]] == [BENDS], timeout=15)),
                  "Ctrl+Z before the edges")
            for what, press, want in (
                    ("the right edge", (20.5, 6), [[30, 12], [30, 6], [21, 4], [20, 6], [20, 12]]),
                    ("the left edge", (19.5, 6), [[30, 12], [30, 6], [20, 4], [20, 12]])):
                s.xdo("mousemove", *s.at(60, 40))
                s.xdo("mousemove", *s.at(*press))
                time.sleep(0.3)
                s.drag(press, (press[0], 4), steps=2)
                got = wait_for(lambda: [l["bends"] for l in s.snapshot()["links"]] == [want], timeout=15)
                check(bool(got), "a press at %s of the bend point (20, 6), dragged to row 4: %r, not %r"
                      % (what, [l["bends"] for l in s.snapshot()["links"]], [want]))
                s.key("ctrl+z")
                wait_for(lambda: [l["bends"] for l in s.snapshot()["links"]] == [BENDS], timeout=15)
finally:
    s.stop()

finish()
