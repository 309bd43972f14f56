"""A text that changes in the program's editor view shows its new letters, under Xvfb with real
input (xdotool): `quorvane --edit FILE` enters Root, then Inner, whose Text component shows
"old words". A press on the text opens its editor; typed letters and Tab end the edit. The
component's text box on screen then equals the same box in `qvtool view` of the program's own edit
snapshot (a fresh render of the state the program holds), and differs from the box before.
The same is checked once more after a second edit back to a text drawn before (a kept layout
of the old text must not come back for the new one, nor the other way round).

usage: program_text_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
Z = 8  # the modules' zoom
TEXT_AT, TEXT_W, TEXT_H = (4, 4), 24.0, 8.0
# The level rectangle (squares) inside the Text component's frame where its text is drawn (the
# view's background around it follows the user's settings, which qvtool does not read).
FACE = (TEXT_AT[0] + 1, TEXT_AT[1], int(TEXT_W), int(TEXT_H))


def text_component(words):
    """Text (236): width, height, text."""
    return sw.Comp(236, TEXT_AT[0], TEXT_AT[1], "", struct.pack("<ff", TEXT_W, TEXT_H) + sw.text(words))


inner = sw.Module(x=10, y=10, caption="Inner", size=(30, 3), children=[text_component("old words")])
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)), inner])
path = os.path.join(WORK, "texts.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Texts")))


def fresh_face(snapshot):
    """The text box in qvtool's render of Inner (Root's second child; view origin 0) from `snapshot`."""
    png = os.path.join(WORK, "fresh.png")
    if os.path.exists(png):
        os.remove(png)
    r = subprocess.run([QVTOOL, "view", snapshot, "--out", png, "--edit", "--module", "1", "--scroll", "0,0"],
                       capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(png):
        print(r.stdout, r.stderr)
        return None
    from PIL import Image
    im = Image.open(png).convert("RGB")
    px = im.load()
    x0, y0, w, h = FACE[0] * Z, FACE[1] * Z, FACE[2] * Z, FACE[3] * Z
    return [[px[x, y] for x in range(x0, x0 + w)] for y in range(y0, y0 + h)]


prog = Program(QUORVANE, WORK, path, "texts", trace=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo
try:
    check(wid is not None, "window 'texts'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            """Screen point of a level point in squares (view origin 0)."""
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        def face():
            pic = grab(env, wid)
            if not pic:
                return None
            x0, y0 = at(FACE[0], FACE[1])
            x0, y0 = x0 - org[0], y0 - org[1]
            return [row[x0:x0 + FACE[2] * Z] for row in pic[2][y0:y0 + FACE[3] * Z]]

        def differing(a, b):
            if a is None or b is None or len(a) != len(b):
                return -1
            return sum(1 for ra, rb in zip(a, b) for pa, pb in zip(ra, rb) if tuple(pa) != tuple(pb))

        def keep_shot(name):
            """The window's picture, kept for a look when a comparison fails."""
            pic = grab(env, wid)
            if pic:
                from PIL import Image
                im = Image.new("RGB", (pic[0], pic[1]))
                im.putdata([tuple(p) for row in pic[2] for p in row])
                im.save(os.path.join(WORK, re.sub(r"\W+", "-", name) + ".png"))

        prog.enter_module(at)
        prog.enter_module(at, from_top=False)
        before = wait_for(lambda: (lambda f: f if differing(f, fresh_face(path)) == 0 else None)(face()), timeout=30)
        check(before is not None, "Inner's Text component shows its loaded text as qvtool renders it")
        if before is None:
            keep_shot("loaded")

        def edit(keys, name):
            """Opens the editor with a press on the text, selects all of it, types `keys`, Tab."""
            stamp = lambda: os.stat(prog.snap).st_mtime_ns if os.path.exists(prog.snap) else None
            was = stamp()
            xdo("mousemove", *at(TEXT_AT[0] + 8, TEXT_AT[1] + 2))
            xdo("click", 1)
            time.sleep(1.0)
            xdo("key", "--clearmodifiers", "ctrl+a")
            xdo("type", "--delay", "40", keys)
            xdo("key", "--clearmodifiers", "Tab")
            saved = wait_for(lambda: stamp() not in (None, was), timeout=30)
            check(saved, "%s: the edit snapshot records the edit" % name)
            time.sleep(1.0)
            fresh = fresh_face(prog.snap)
            shown = wait_for(lambda: (lambda f: f if differing(f, fresh) == 0 else None)(face()), timeout=20)
            if shown is None:
                print("%s: %d pixels differ" % (name, differing(face(), fresh)))
                keep_shot(name)
            check(fresh is not None and shown is not None,
                  "%s: the text box on screen equals qvtool's fresh render of the snapshot" % name)
            return shown

        typed = edit("new words here", "typed text")
        check(typed is not None and differing(typed, before) > 20, "typed text: the new text is on screen")
        back = edit("old words", "text typed back")
        check(back is not None and differing(back, before) == 0, "text typed back: the old text shows again")
finally:
    prog.stop()
finish()
