"""The frozen-link tip's text lies line under line, as tall as the tip was measured: under Xvfb,
`quorvane --edit FILE` on two Floats linked in a ring; a value typed into one runs round the
ring until the loop guard freezes its links; the pointer rests on a frozen link and its tip
comes up (a bold title, then two paragraphs that wrap). In the tip's picture the rows of ink
form bands one line apart, none of them two lines drawn over each other, and below the last
one less than a line is left empty (a line drawn over another leaves a line's room unused).

usage: program_frozen_tip_test.py QUORVANE QVTOOL WORKDIR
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

root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Frozen")))
path = os.path.join(WORK, "frozen.zte")
# Float 1's output feeds Float 2 along row 11; Float 2's output comes back round below.
ops = ["add 11 at 4,10", "add 11 at 30,10", "link 1:o0 > 2:i0", "link 2:o0 > 1:i0", "bend 2:o0 > 1:i0 46,20 2,20"]
r = subprocess.run([QVTOOL, "edit", seed, "--do", "; ".join(ops), "--out", path], capture_output=True, text=True)
check(r.returncode == 0, "fixture: %s" % r.stderr)


def dark(v):
    return sum((v >> s) & 255 for s in (16, 8, 0)) <= 3 * 100


def bands(picture):
    """The runs of rows holding ink, inside the tip's frame: (first row, last row)."""
    w, h, rows = picture
    inked = [any(dark(v) for v in row[3:w - 3]) for row in rows[3:h - 3]]
    out, start = [], None
    for y, on in enumerate(inked + [False]):
        if on and start is None:
            start = y
        elif not on and start is not None:
            out.append((start + 3, y + 2))
            start = None
    return out


prog = Program(QUORVANE, WORK, path, "frozen", trace=True)
try:
    check(prog.wid is not None, "window 'frozen'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90) \
        if prog.wid else None
    check(m is not None, "the schematic window's origin was traced")
    if m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * 8), org[1] + int(gy * 8)

        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=prog.env)
            time.sleep(0.2)

        def others():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(prog.p.pid)], env=prog.env,
                               capture_output=True, text=True)
            return [w for w in r.stdout.split() if w != prog.wid]

        def tip_shot():
            # The tip: the program's other visible window narrower than the main one (xwd of it).
            for w in others():
                s = window_shot(prog.env, w)
                if s and 100 < s[0] < 500 and bands(s):
                    return s
            return None

        def frozen():
            # The ring's links drawn frozen: red dashes where the returning link runs along row 20.
            s = window_shot(prog.env, prog.wid)
            if not s:
                return False
            y0 = org[1] + 20 * 8
            return any(((v >> 16) & 255) > 180 and ((v >> 8) & 255) < 140 for row in s[2][y0 - 3:y0 + 4]
                       for v in row[org[0] + 80:org[0] + 300])

        shot = None
        for attempt in range(3):  # the schematic may still be loading; a stray event may take the tip down
            xdo("windowfocus", "--sync", prog.wid)
            xdo("mousemove", *at(10, 11))
            xdo("click", 1)
            xdo("type", str(3 + attempt))
            xdo("key", "Return")
            wait_for(frozen, timeout=10)
            xdo("mousemove", *at(60, 40))
            for x in (22, 23, 24):
                xdo("mousemove", *at(x, 11))
            xdo("mousemove", at(24, 11)[0] + 1, at(24, 11)[1])  # a move inside the tip's spot
            shot = wait_for(tip_shot, timeout=10)
            if shot:
                break
        check(shot is not None, "the frozen link's tip came up")
        if shot:  # kept for a look when it fails
            from PIL import Image
            im = Image.new("RGB", shot[:2])
            im.putdata([(v >> 16, (v >> 8) & 255, v & 255) for row in shot[2] for v in row])
            im.save(os.path.join(WORK, "tip.png"))
            b = bands(shot)
            tops = [t for t, _ in b]
            pitch = sorted(tops[k + 1] - tops[k] for k in range(len(tops) - 1))[len(tops) // 2 - 1] \
                if len(tops) >= 3 else 0
            tall = [x for x in b if x[1] - x[0] + 1 > 1.4 * pitch]
            check(len(b) >= 8 and pitch > 0, "the tip's lines: %r" % (b,))
            check(not tall, "no band of ink taller than a line (lines drawn over each other): %r, "
                  "a line every %d pixels" % (tall, pitch))
            below = shot[1] - 1 - b[-1][1]
            check(below < pitch, "below the last line %d pixels are empty, less than a line (%d)"
                  % (below, pitch))
finally:
    prog.stop()
finish()
