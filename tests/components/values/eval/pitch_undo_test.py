"""Pitch to Frequency keeps following the sample rate after its deletion is undone, in the
program (`quorvane --edit FILE` under Xvfb, real pointer and keys through xdotool).

The schematic: a Text box holding "4800" feeds Set Sample Rate (its Rate and its Set trigger);
a Float box of 69 feeds Pitch to Frequency, whose output goes into a second Text box. The
Pitch to Frequency is clicked, deleted with the Delete key and put back with Ctrl+Z; then a
"0" typed at the end of the first Text box asks for 48000 Hz. The rate notice makes Pitch to
Frequency send again, so the second Text box holds 880 / 48000 (read from the edit snapshot).

usage: pitch_undo_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)


def text_box(x, y, text, w=10.0, h=3.0):
    """Text (236): width and height in squares, then the text."""
    return sw.Comp(236, x, y, "", struct.pack("<ff", w, h) + sw.text(text))


def float_box(x, y, v):
    return sw.Comp(11, x, y, "", struct.pack("<fBBf", 8.0, 0, 0, v))


# Children: 0 the rate's Text box, 1 Set Sample Rate, 2 the Float box, 3 Pitch to Frequency,
# 4 the Text box that shows the frequency.
kids = [text_box(2, 2, "4800"), sw.Comp(556, 20, 2), float_box(2, 14, 69.0), sw.Comp(283, 20, 14),
        text_box(40, 14, "none")]
links = [sw.Link(0, 0, 1, 0), sw.Link(0, 0, 1, 1), sw.Link(2, 0, 3, 0), sw.Link(3, 0, 4, 0)]
path = os.path.join(WORK, "pitchundo.qvs")
with open(path, "wb") as f:
    f.write(sw.schematic(sw.Module(children=kids, links=links)))


def snapshot():
    """(types of the root's children, the shown text) as the last edit snapshot holds them."""
    if not os.path.exists(prog.snap):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", prog.snap], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    types = [c["type"] for c in json.loads(r.stdout)["root"]["children"]]
    r = subprocess.run([QVTOOL, "eval", prog.snap, "--get", "%d:0:String" % (len(types) - 1)], capture_output=True,
                       text=True)
    if r.returncode != 0:
        return None
    return types, json.loads(r.stdout)["results"][0]["value"]


def frequency(snap):
    try:
        return float(snap[1]) if snap else None
    except ValueError:
        return None


prog = Program(QUORVANE, WORK, path, "pitchundo", trace=True)
try:
    check(prog.wid is not None, "the program's window")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if prog.wid and m:
        ox, oy = int(m.group(1)), int(m.group(2))

        def at(gx, gy):
            return ox + int(gx * 8), oy + int(gy * 8)

        prog.xdo("windowfocus", "--sync", prog.wid)
        # Pitch to Frequency selected by a click on its body, deleted, then put back.
        prog.xdo("mousemove", *at(24, 17.5))
        prog.xdo("click", 1)
        prog.xdo("key", "--clearmodifiers", "Delete")
        gone = wait_for(lambda: (snapshot() or [[283]])[0].count(283) == 0, timeout=30)
        check(gone, "the deletion reached the snapshot: %r" % (snapshot(),))
        prog.xdo("key", "--clearmodifiers", "ctrl+z")
        back = wait_for(lambda: (snapshot() or [[]])[0].count(283) == 1, timeout=30)
        check(back, "the undo reached the snapshot: %r" % (snapshot(),))
        # "0" typed at the end of the rate's text: Set Sample Rate asks for 48000 Hz.
        prog.xdo("mousemove", *at(7, 3))
        prog.xdo("click", 1)
        time.sleep(0.5)
        prog.xdo("key", "--clearmodifiers", "ctrl+End")
        prog.xdo("type", "--delay", "60", "0")
        prog.xdo("mousemove", *at(60, 40))
        prog.xdo("click", 1)
        want = 880.0 / 48000.0
        ok = wait_for(lambda: frequency(snapshot()) is not None and abs(frequency(snapshot()) - want) < 1e-6,
                      timeout=30)
        check(ok, "the frequency after the rate change: %r, want %g" % (snapshot(), want))
finally:
    prog.stop()
finish()
