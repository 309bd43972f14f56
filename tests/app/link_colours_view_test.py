"""A poly path drawn in one colour by `quorvane --edit`, under Xvfb: MIDI to Poly -> Sawtooth ->
Biquad -> Poly to Mono, where the Sawtooth and the Biquad are generic stream components. Each of
the three links is drawn lighter than the editor's ground (the Poly colour, as the link leaving
MIDI to Poly's Poly output), in the file opened, and again in the edit snapshot
(QV_EDIT_SNAPSHOT) of that session opened anew.

usage: link_colours_view_test.py QUORVANE WORKDIR
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

# At the editing view's zoom 8 (a square is 8 pixels, the view opens at the level's corner) the
# components stand on row 4; the links cross the gaps between squares 10 and 16, 26 and 32, and
# 42 and 48 (the last one rising to the Poly to Mono's input).
root = sw.Module(x=10, y=10, caption="Root",
                 children=[sw.Comp(13, 2, 4), sw.Comp(27, 18, 4), sw.Comp(47, 34, 4), sw.Comp(8, 50, 4)],
                 links=[sw.Link(0, 0, 1, 0), sw.Link(1, 0, 2, 0), sw.Link(2, 0, 3, 0)])
path = os.path.join(WORK, "colours.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root))
# The editor's ground and grid.
GROUND = {0xD4D4D4, 0xCDCDCD, 0xC0C0C0}
GAPS = {"MIDI to Poly -> Sawtooth": (11, 16), "Sawtooth -> Biquad": (27, 32), "Biquad -> Poly to Mono": (43, 47)}


def lum(v):
    return ((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)


def drawn(env, wid):
    pic = window_shot(env, wid)
    return pic if pic and len(set(v for row in pic[2][::8] for v in row[::8])) > 6 else None


def link_shades(pic):
    """Per link: whether the pixels that differ most from the ground across its gap (rows 2 to
    10) are lighter than the ground (None: no link found there)."""
    w, h, rows = pic
    ground = lum(0xD4D4D4)
    out = {}
    for name, (s0, s1) in GAPS.items():
        lighter = darker = 0
        for x in range(s0 * 8 + 2, s1 * 8 - 2, 2):
            col = [rows[y][x] for y in range(2 * 8, min(h, 10 * 8)) if rows[y][x] not in GROUND]
            if not col:
                continue
            far = max(col, key=lambda v: abs(lum(v) - ground))
            if abs(lum(far) - ground) < 30:
                continue
            if lum(far) > ground:
                lighter += 1
            else:
                darker += 1
        out[name] = None if lighter + darker < 3 else lighter > darker and darker == 0
    return out


def session(file, what, edit=False):
    work = os.path.join(WORK, what)
    os.makedirs(work, exist_ok=True)
    prog = Program(QUORVANE, work, file, "colours")
    try:
        check(prog.wid is not None, "%s: the window opens" % what)
        pic = wait_for(lambda: drawn(prog.env, prog.wid), timeout=30) if prog.wid else None
        check(pic is not None, "%s: the schematic is drawn" % what)
        if pic:
            shades = link_shades(pic)
            for name, light in shades.items():
                check(light is True, "%s: the link %s is drawn in the Poly colour (%r)" % (what, name, shades))
        if prog.wid and edit:
            # An edit away from the path (F inserts a Float at the pointer) has the session kept.
            prog.xdo("windowfocus", "--sync", prog.wid)
            prog.xdo("mousemove", "--window", prog.wid, 200, 300)
            prog.xdo("click", 1)
            prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "f")
            wait_for(lambda: os.path.exists(prog.snap), 15)
    finally:
        prog.stop()
    return prog.snap


kept = session(path, "opened", edit=True)
check(os.path.exists(kept), "the edit snapshot is kept")
if os.path.exists(kept):
    again = os.path.join(WORK, "colours-kept", "colours.zte")
    os.makedirs(os.path.dirname(again), exist_ok=True)
    shutil.copy(kept, again)
    session(again, "kept and opened again")
finish()
