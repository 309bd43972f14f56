"""The schematic window's tip shows its text: under Xvfb with a window manager (openbox),
`quorvane --edit FILE` shows a module (with a window manager, openbox, and without one); the pointer rests on it and the editor's tip window
comes up. Every picture of the tip taken while it is up (xwd of its window, xwd of the whole
screen and ImageMagick's import of the screen over it) shows its text
on its ground: a light ground that covers most of it and dark ink, several colours (not one
colour, not black).

usage: program_tip_test.py QUORVANE WORKDIR
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_picture, window_shot  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)

# A module named Adder at squares (20, 12), 6 x 3 squares: at the opening zoom of 8 its body
# lies at pixels (160, 96) to (208, 120) of the canvas.
adder = sw.Module(x=20, y=12, caption="Adder")
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[adder])
path = os.path.join(WORK, "tip.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Tip")))


def screen_over(prog, wid):
    """The screen's pixels over a window's rectangle through ImageMagick's import of the root
    window (width, height, rows of 0xRRGGBB), None when it failed."""
    info = subprocess.run(["xwininfo", "-id", str(wid)], env=prog.env, capture_output=True, text=True).stdout
    geo = {}
    for line in info.splitlines():
        k, _, v = line.strip().partition(":")
        if k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            geo[k] = int(v)
    if len(geo) < 4:
        return None
    x, y, w, h = geo["Absolute upper-left X"], geo["Absolute upper-left Y"], geo["Width"], geo["Height"]
    data = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "ppm:-"],
                          env=prog.env, capture_output=True).stdout
    return ppm_rows(data)


def ppm_rows(data):
    # P6 header: magic, width, height, maximum, then the pixels.
    parts = data.split(maxsplit=4)
    if len(parts) < 5 or parts[0] != b"P6":
        return None
    pw, ph, px = int(parts[1]), int(parts[2]), parts[4]
    if len(px) < pw * ph * 3:
        return None
    rows = [[int.from_bytes(px[(r * pw + c) * 3:(r * pw + c) * 3 + 3], "big") for c in range(pw)] for r in range(ph)]
    return pw, ph, rows


def others(prog):
    """The program's visible windows other than its main one (the tip when it is up)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(prog.p.pid)], env=prog.env,
                       capture_output=True, text=True)
    return [w for w in r.stdout.split() if w != prog.wid]


def light(v):
    return sum((v >> s) & 255 for s in (16, 8, 0)) >= 3 * 200


def dark(v):
    return sum((v >> s) & 255 for s in (16, 8, 0)) <= 3 * 100


def judged(picture):
    """(colours, share of light pixels, dark pixels) of a picture."""
    w, h, rows = picture
    colours, lights, darks = set(), 0, 0
    for row in rows:
        for v in row:
            colours.add(v & 0xFFFFFF)
            lights += light(v)
            darks += dark(v)
    return len(colours), lights / max(1, w * h), darks


def tip_shots(managed):
    prog = Program(QUORVANE, os.path.join(WORK, "managed" if managed else "bare"), path, "Tip",
                   window_manager=managed)
    shots = []
    try:
        check(prog.wid is not None, "the program's window")
        if not prog.wid:
            return shots
        time.sleep(2)  # the first paint
        for attempt in range(3):  # a tip that a stray event took down is asked for again
            if shots:
                break
            prog.xdo("windowactivate", "--sync", prog.wid)
            for x in range(172, 188, 4):
                prog.xdo("mousemove", "--window", prog.wid, x, 108)
            tip = wait_for(lambda: others(prog), timeout=15)
            end = time.time() + 1.5
            while tip and time.time() < end:
                for t in tip:
                    for tool, p in (("xwd", window_shot(prog.env, t)), ("import", screen_over(prog, t)),
                                    ("xwd -root", window_picture(prog.env, t, on_screen=True))):
                        if p and p[0] >= 20 and p[1] >= 10:
                            shots.append((tool, p))
                time.sleep(0.1)
                tip = others(prog)
    finally:
        prog.stop()
    return shots


for managed in (True, False):
    where = "with a window manager" if managed else "without a window manager"
    shots = tip_shots(managed)
    check(len(shots) > 0, "the tip comes up over the module (%s)" % where)
    check({tool for tool, _ in shots} >= {"xwd", "import", "xwd -root"}, "every tool took a picture (%s)" % where)
    for n, (tool, p) in enumerate(shots):
        colours, lights, darks = judged(p)
        check(colours >= 3 and lights >= 0.5 and darks >= 10,
              "picture %d of the tip (%s, %d x %d, %s) shows its text on its ground: %d colours, %.0f %% light, "
              "%d dark pixels" % (n + 1, tool, p[0], p[1], where, colours, 100 * lights, darks))
finish()
