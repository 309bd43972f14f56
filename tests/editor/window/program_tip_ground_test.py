"""The schematic window's tip shows only its own text, whatever it showed before: under Xvfb,
`quorvane --edit FILE` on two modules, "Adder" and one with a long name. The pointer rests on
Adder (its tip comes up, a picture of the tip window is taken), then on the other module (its
longer tip), then on Adder again: the second picture of Adder's tip equals the first, pixel for
pixel (no trace of the longer text under its translucent ground).

usage: program_tip_ground_test.py QUORVANE WORKDIR
"""
import os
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

# Adder at squares (20, 12) and the long-named module at (20, 30), each 6 x 3 squares: at the
# opening zoom of 8 their bodies lie at pixels (160, 96)-(208, 120) and (160, 240)-(208, 264).
LONG = "Mixer Mixer Mixer Mixer Mixer"
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Module(x=20, y=12, caption="Adder"), sw.Module(x=20, y=30, caption=LONG)])
path = os.path.join(WORK, "tipground.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="TipGround")))


def others(prog):
    """The program's visible windows other than its main one (the tip when it is up)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(prog.p.pid)], env=prog.env,
                       capture_output=True, text=True)
    return [w for w in r.stdout.split() if w != prog.wid]


def tip_over(prog, y):
    """The tip's picture once the pointer rests on the module at pixel row y (None when no tip
    came up), then the pointer taken away until the tip is down."""
    for attempt in range(3):  # a tip that a stray event took down is asked for again
        prog.xdo("mousemove", "--window", prog.wid, 400, 400)
        wait_for(lambda: not others(prog), timeout=10)
        for x in range(172, 188, 4):
            prog.xdo("mousemove", "--window", prog.wid, x, y)
        tip = wait_for(lambda: others(prog), timeout=15)
        if not tip:
            continue
        time.sleep(0.5)  # painted
        shot = window_shot(prog.env, tip[0])
        prog.xdo("mousemove", "--window", prog.wid, 400, 400)
        wait_for(lambda: not others(prog), timeout=10)
        if shot and shot[0] >= 20 and shot[1] >= 10:
            return shot
    return None


prog = Program(QUORVANE, WORK, path, "TipGround")
try:
    check(prog.wid is not None, "the program's window")
    if prog.wid:
        time.sleep(2)  # the first paint
        prog.xdo("windowactivate", "--sync", prog.wid)
        first = tip_over(prog, 108)
        longer = tip_over(prog, 252)
        again = tip_over(prog, 108)
        check(first is not None and longer is not None and again is not None, "the three tips came up")
        if first and longer and again:
            check(longer[0] > first[0], "the long name's tip is wider: %d against %d" % (longer[0], first[0]))
            check(again[:2] == first[:2], "Adder's tip keeps its size: %r, %r" % (again[:2], first[:2]))
            if again[:2] == first[:2]:
                diff = sum(a != b for ra, rb in zip(first[2], again[2]) for a, b in zip(ra, rb))
                check(diff == 0, "Adder's tip after the longer one shows as it did at first: %d pixels differ" % diff)
finally:
    prog.stop()
finish()
