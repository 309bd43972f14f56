"""`quorvane --edit FILE` draws and hits as the editor, under Xvfb with xdotool: the editor's
light ground with its grid, a module's connector pins, a link leaving a generic stream output
(drawn in the Stream colour) visible on that ground; a module's input and output linked by
mouse drags from the pins; the tip of an item under the resting pointer; a loaded link's bend
kept in the edit snapshot. `--edit --run-mode` keeps the run-time look (black, no grid).

usage: edit_view_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)

# The root's schematic at the editing view's zoom 8 (a square is 8 pixels, the view opens at
# the level's corner): a Float (a), a module M with a Float input and a Float output (its pins
# at squares (19, 12) and (25, 12)), a Float Out (b), none linked; a Sawtooth linked to a stream
# Mult along row 25 (the link crosses squares 14 to 27 alone); a Float linked to a Float Out
# through one bend point.
M = sw.Module(x=20, y=10, caption="M", size=(6, 6),
              children=[sw.general_input_border(2, 4, 2, 0), sw.general_output_border(20, 4, 2, 0)])
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Comp(3, 4, 10, "a"), M, sw.Comp(5, 40, 10, "b"), sw.Comp(27, 4, 24, "saw"),
                           sw.Comp(20, 30, 24, "mult"), sw.Comp(3, 4, 44, "c"), sw.Comp(5, 40, 44, "d")],
                 links=[sw.Link(3, 0, 4, 0), sw.Link(5, 0, 6, 0, bends=[(24, 52)])])
path = os.path.join(WORK, "editview.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="EditView")))

# The editor's ground and grid (the level's area, its light and dark lines).
GROUND = {0xD4D4D4, 0xCDCDCD, 0xC0C0C0}
M_IN, M_OUT = (19 * 8, 12 * 8), (25 * 8, 12 * 8)


def picture(env, wid):
    return wait_for(lambda: window_shot(env, wid), timeout=20)


def count(pic, box, pred):
    w, h, rows = pic
    x0, y0, x1, y1 = box
    return sum(1 for y in range(max(0, y0), min(h, y1)) for x in range(max(0, x0), min(w, x1)) if pred(rows[y][x]))


def share(pic, colour):
    return count(pic, (0, 0, pic[0], pic[1]), lambda v: v == colour) / float(pic[0] * pic[1])


def most_common(pic):
    seen = {}
    for row in pic[2]:
        for v in row:
            seen[v] = seen.get(v, 0) + 1
    return max(seen, key=seen.get)


def drawn(env, wid):
    pic = window_shot(env, wid)
    return pic if pic and len(set(v for row in pic[2][::8] for v in row[::8])) > 6 else None


def shown_popups(env):
    """The viewable windows named "Quorvane" wider than a pixel (the tip's popup has no name
    xdotool finds)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        parts = line.split()
        if len(parts) > 1 and parts[1] == '"Quorvane":':
            info = subprocess.run(["xwininfo", "-id", parts[0]], env=env, capture_output=True, text=True).stdout
            if "IsViewable" in info and "Width: 1\n" not in info:
                found.append(parts[0])
    return found


def links(snapshot):
    r = subprocess.run([QVTOOL, "dump", snapshot], capture_output=True, text=True)
    return [l.strip() for l in r.stdout.splitlines() if l.strip().startswith("link ")] if r.returncode == 0 else []


prog = Program(QUORVANE, WORK, path, "editview")
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "window editview")
    if wid:
        pic = wait_for(lambda: drawn(env, wid), timeout=30)
        check(pic is not None, "the editing view draws the schematic")
        if pic:
            check(share(pic, 0xD4D4D4) > 0.5, "the editor's light ground (%.2f of the window)" % share(pic, 0xD4D4D4))
            check(count(pic, (0, 0, pic[0], pic[1]), lambda v: v in (0xCDCDCD, 0xC0C0C0)) > 5000, "the editor's grid")
            # A Float pin is a green disc; the module's body about it is grey.
            def green(v):
                r, g, b = v >> 16, (v >> 8) & 255, v & 255
                return g > r + 30 and g > b + 30

            for name, (cx, cy) in (("input", M_IN), ("output", M_OUT)):
                n = count(pic, (cx - 6, cy - 6, cx + 6, cy + 6), green)
                check(n > 20, "module M's %s pin is drawn (%d pixels)" % (name, n))
            back = GROUND | {most_common(pic)}
            n = count(pic, (15 * 8, 23 * 8, 27 * 8, 34 * 8), lambda v: v not in back)
            check(n > 60, "the link from the Sawtooth's stream output shows on the ground (%d pixels)" % n)

        # A pointer resting on M's body shows its tip (a window of its own).
        def tip():
            prog.xdo("mousemove", "--window", wid, 300, 400)
            time.sleep(0.5)
            prog.xdo("mousemove", "--window", wid, 176, 104)
            prog.xdo("mousemove", "--window", wid, 177, 105)
            return wait_for(lambda: shown_popups(env), timeout=5)

        prog.xdo("windowfocus", "--sync", wid)
        shown = None
        for attempt in range(4):
            shown = tip()
            if shown:
                break
        check(bool(shown), "the tip of module M shows under the resting pointer")
        # The pins take link drags: a's output to M's input, M's output to b's input.
        def drag(x0, y0, x1, y1):
            prog.xdo("mousemove", "--window", wid, x0, y0)
            prog.xdo("mousedown", 1)
            for step in range(1, 9):
                prog.xdo("mousemove", "--window", wid, x0 + (x1 - x0) * step // 8, y0 + (y1 - y0) * step // 8)
            prog.xdo("mouseup", 1)

        drag(11 * 8, 11 * 8, *M_IN)
        wanted = {"link 0.0 -> 1.0 (0 bend points)", "link 1.0 -> 2.0 (0 bend points)"}
        drag(*M_OUT, 40 * 8, 11 * 8)
        got = wait_for(lambda: (lambda l: l if wanted <= set(l) else None)(links(prog.snap)), timeout=30)
        check(got is not None, "both of M's connectors linked by mouse: %r" % (links(prog.snap),))
        check("link 5.0 -> 6.0 (1 bend points)" in links(prog.snap),
              "the loaded link keeps its bend in the kept file: %r" % (links(prog.snap),))

        check(prog.p.poll() is None, "the program runs on")
finally:
    prog.stop()

# --edit --run-mode: the run-time view's look.
prog = Program(QUORVANE, WORK, path, "editview", run_mode=True)
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "window editview (--run-mode)")
    if wid:
        time.sleep(1.0)
        pic = wait_for(lambda: (lambda p: p if p and share(p, 0) > 0.9 else None)(picture(env, wid)), timeout=30)
        check(pic is not None, "--run-mode keeps the black ground without grid")
        if pic:
            check(count(pic, (0, 0, pic[0], pic[1]), lambda v: v in GROUND) == 0, "--run-mode draws no grid")
finally:
    prog.stop()
finish()
