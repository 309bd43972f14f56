"""A module's infinite-loop mark follows the frozen links inside it: under Xvfb, `quorvane --edit
FILE` on a module Q whose input feeds a ring of two Floats inside it, fed from a Float of the
root. A value typed into the root's Float runs round the ring until the loop guard freezes its
links, and Q's face turns red. Then, inside Q, each way of taking the ring's frozen links out of
it (deleting the second Float, or the first, which takes Q's input link too) clears the mark:
back at the root Q's face is grey again; Ctrl+Z puts the Float back with its frozen links and
the face is red again.

usage: program_loop_mark_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import re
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

# Q at squares (20, 12), 6 x 4 (one input): its body spans pixels (152, 96) to (200, 128) at
# zoom 8. Inside: In (0) at (2, 2), Float 1 at (10, 2), Float 2 at (10, 10) in a ring.
Q = sw.Module(x=20, y=12, caption="Q", size=(6, 3))
seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[Q]),
                         hdr=sw.header(width=640, height=480, options=1 | 2, app="Loop")))
path = os.path.join(WORK, "loop.zte")
ops = ["show 0", "add 138 at 2,2", "add 11 at 10,2", "add 11 at 10,10", "link 0/0:o0 > 0/1:i0",
       "link 0/1:o0 > 0/2:i0", "link 0/2:o0 > 0/1:i0", "up", "add 11 at 4,4", "link 1:o0 > 0:i0"]
r = subprocess.run([QVTOOL, "edit", seed, "--do", "; ".join(ops), "--out", path], capture_output=True, text=True)
check(r.returncode == 0, "fixture: %s" % r.stderr)

# The Float to delete inside Q: a rubber band from one square to another around it.
CASES = [("the second Float", (6, 8), (28, 15)), ("the first Float", (6, 0), (28, 6))]


def face(prog, org):
    """'red', 'grey' or None: the colour of Q's body between its pins and its outline."""
    s = window_shot(prog.env, prog.wid)
    if not s:
        return None
    px = [s[2][org[1] + y][org[0] + x] for y in range(106, 120) for x in range(166, 186)]
    r = sum((v >> 16) & 255 for v in px) / len(px)
    g = sum((v >> 8) & 255 for v in px) / len(px)
    return "red" if r - g > 25 else "grey" if abs(r - g) < 8 else None


for name, band0, band1 in CASES:
    work = os.path.join(WORK, name.replace(" ", "_"))
    os.makedirs(work, exist_ok=True)
    prog = Program(QUORVANE, work, path, "loop", trace=True)
    try:
        check(prog.wid is not None, "window 'loop'")
        m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90) \
            if prog.wid else None
        check(m is not None, "the schematic window's origin was traced")
        if not m:
            continue
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * 8), org[1] + int(gy * 8)

        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=prog.env)
            time.sleep(0.2)

        red = None
        for attempt in range(3):  # the schematic may still be loading
            xdo("windowfocus", "--sync", prog.wid)
            xdo("mousemove", *at(6, 5))
            xdo("click", 1)
            xdo("type", str(3 + attempt))
            xdo("key", "Return")
            red = wait_for(lambda: face(prog, org) == "red", timeout=10)
            if red:
                break
        check(red, "%s: the ring froze and Q's face turned red" % name)
        if not red:
            continue
        def enter_q():  # a press on empty ground, one on Q's body, Page Down
            xdo("mousemove", *at(60, 50))
            xdo("click", 1)
            xdo("mousemove", *at(22, 15))
            xdo("click", 1)
            xdo("key", "--clearmodifiers", "--window", prog.wid, "Next")
            time.sleep(0.5)

        def up():  # Page Up, then a press on empty ground (nothing selected)
            xdo("key", "--clearmodifiers", "--window", prog.wid, "Prior")
            xdo("mousemove", *at(60, 50))
            xdo("click", 1)

        enter_q()
        xdo("mousemove", *at(*band0))
        xdo("mousedown", 1)
        for step in range(1, 7):
            xdo("mousemove", *at(band0[0] + (band1[0] - band0[0]) * step / 6,
                                 band0[1] + (band1[1] - band0[1]) * step / 6))
        xdo("mouseup", 1)
        xdo("key", "--clearmodifiers", "--window", prog.wid, "Delete")
        up()
        check(wait_for(lambda: face(prog, org) == "grey", timeout=10),
              "%s deleted: Q's face is grey (%s)" % (name, face(prog, org)))
        enter_q()
        xdo("key", "--clearmodifiers", "--window", prog.wid, "ctrl+z")
        up()
        check(wait_for(lambda: face(prog, org) == "red", timeout=10),
              "%s put back by undo: Q's face is red again (%s)" % (name, face(prog, org)))
    finally:
        prog.stop()
finish()
