"""The program's schematic window under Xvfb with real pointer input (xdotool), with
`quorvane --edit FILE` on a file whose root module ("Root", shown inside the top level) holds
three linked pairs of Floats: a rubber band around Root selects it and Page Down enters it;
there Ctrl+click on a link deletes it, a drag on a link bends it at the snapped point and
Shift+click straightens it again, and a rubber band around the third pair selects it, which
Delete then deletes (one ActDeleteSelected record of two components); a link drawn again
between two linked connectors makes no second link, one drawn where there is none is made; no drawing on the way
is refused because another held the window's picture. The pointer is aimed
with the schematic window's screen origin that QV_TRACE_STARTUP prints.

usage: program_links_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import struct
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


def snapshot():
    """Root (the document's schematic) as the last snapshot holds it, or None."""
    return dump(prog.snap) if os.path.exists(prog.snap) else None


def links():
    s = snapshot()
    return {(l["from"][0], l["to"][0]): l["bends"] for l in s["links"]} if s else None


# Where the links run: a Float's output and the next Float's input share a row, LINK_DY
# squares below the Float's top; LINK_X is a column half-way between them.
LINK_X, LINK_DY = 20, 1
# The columns of the left Float's output and the right Float's input.
OUT_X, IN_X = 16, 24


def origin():
    m = re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr())
    return (int(m.group(1)), int(m.group(2))) if m else None


# Three pairs of Floats on rows 10, 25 and 40, output 0 of the left one linked to input 0 of
# the right one (straight: a program drops bend points when it loads).
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Links")))
path = os.path.join(WORK, "links.zte")
ops = []
for row, (a, b) in ((10, (1, 2)), (25, (3, 4)), (40, (5, 6))):
    ops += ["add 11 at 4,%d" % row, "add 11 at 24,%d" % row]
for row, (a, b) in ((10, (1, 2)), (25, (3, 4)), (40, (5, 6))):
    ops += ["link %d:o0 > %d:i0" % (a, b)]
r = subprocess.run([QVTOOL, "edit", seed, "--do", "; ".join(ops), "--out", path], capture_output=True, text=True)
check(r.returncode == 0, "fixture: %s" % r.stderr)
check(len(dump(path)["links"]) == 3, "fixture links")

prog = Program(QUORVANE, WORK, path, "links", trace=True)
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "window 'links'")
    org = wait_for(origin, timeout=90) if wid else None
    check(org is not None, "the schematic window's origin was traced")
    if wid and org:
        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env)
            time.sleep(0.15)

        def at(gx, gy):
            """Screen point of a level point in squares (zoom 8, view origin 0)."""
            return org[0] + int(gx * 8), org[1] + int(gy * 8)

        def click(gx, gy, mod=None):
            x, y = at(gx, gy)
            xdo("mousemove", x, y)
            if mod:
                xdo("keydown", mod)
            xdo("click", 1)
            if mod:
                xdo("keyup", mod)
            time.sleep(0.3)

        def drag(a, b, steps=8):
            (x0, y0), (x1, y1) = at(*a), at(*b)
            xdo("mousemove", x0, y0)
            xdo("mousedown", 1)
            for step in range(1, steps + 1):
                xdo("mousemove", x0 + (x1 - x0) * step // steps, y0 + (y1 - y0) * step // steps)
            xdo("mouseup", 1)
            time.sleep(0.3)

        def key(k):
            xdo("key", "--clearmodifiers", "--window", wid, k)
            time.sleep(0.3)

        # Focus and the view reset: a click on empty space, then Home. A band around Root
        # (at 10, 10, 30 x 3 squares) selects it, Page Down enters it, Home resets its view.
        xdo("windowfocus", "--sync", wid)
        click(40, 50)
        key("Home")
        drag((8, 8), (42, 15))
        key("Next")
        key("Home")
        # Ctrl+click on the first link: it goes.
        click(LINK_X, 10 + LINK_DY, "ctrl")
        got = wait_for(lambda: links() is not None and (1, 2) not in links() and links())
        check(bool(got) and len(got) == 2, "Ctrl+click deleted the first link: %r" % links())
        # A drag on the second link, 3 squares down: a bend point where the drag ends.
        drag((LINK_X, 25 + LINK_DY), (LINK_X, 28 + LINK_DY))
        bent = wait_for(lambda: (links() or {}).get((3, 4)))
        check(bent == [[round(LINK_X), 28 + LINK_DY]], "the drag bent the second link: %r" % links())
        # Shift+click on its bend point: straight again.
        click(LINK_X, 28 + LINK_DY, "shift")
        got = wait_for(lambda: (links() or {}).get((3, 4)) == [] and links())
        check(bool(got), "Shift+click straightened the second link: %r" % links())
        # A band around the third pair, then Delete.
        before = prog.log_size()
        drag((1, 37), (45, 47))
        key("Delete")
        got = wait_for(lambda: snapshot() and len(snapshot()["children"]) == 5 and snapshot())
        kids = [(c["type"], c["x"], c["y"]) for c in (got or {}).get("children", [])]
        check(bool(got) and not [k for k in kids if k[2] == 40], "band and Delete removed the third pair: %r" % kids)
        with open(prog.log, "rb") as f:
            data = f.read()[before:]
        check(len(data) > 10 and data[1] == 4 and struct.unpack_from("<i", data, 6 + 4 * struct.unpack_from(
            "<i", data, 2)[0])[0] == 2, "one ActDeleteSelected record of two components: %r" % data[:16])
        # A link drawn from an output to an input it already feeds makes no second link
        # between the same two connectors; a drawn link where there is none is made. (The
        # first pair's link went above; the second pair's is there.)
        drag((OUT_X, 25 + LINK_DY), (IN_X, 25 + LINK_DY))
        drag((OUT_X, 10 + LINK_DY), (IN_X, 10 + LINK_DY))
        got = wait_for(lambda: (links() or {}).get((1, 2)) is not None and snapshot())
        pairs = [(l["from"][0], l["to"][0]) for l in (got or {}).get("links", [])]
        check(pairs.count((1, 2)) == 1, "a drawn link where there was none: %r" % pairs)
        check(pairs.count((3, 4)) == 1, "no second link between the same two connectors: %r" % pairs)
        # Every immediate drawing reached the window's picture: none was refused because
        # another drawing held it.
        refused = [l for l in prog.stderr().splitlines() if "painted by one painter" in l]
        check(not refused, "no drawing refused by a busy window picture: %d" % len(refused))
finally:
    prog.stop()
finish()
