"""A value box shows the text of its value after every road that changes it, under Xvfb with
real input (xdotool): `quorvane --edit FILE` shows a Boolean, an Int, a Float and a String box,
and a second Int that a Ticker 25 through a Counter keeps counting. Tab opens the Boolean's
in-place box; texts typed into each box in turn, each ended by Tab: "hello" into the Boolean
(which reads as False), "12abc" into the Int (12), "2.50" into the Float (2.5), "words" into the
String. After each road (typing, undo, redo) every box's field on screen equals the same field
in `qvtool view` of the program's own edit snapshot (a fresh render of the values the program
holds), and `qvtool eval` of the snapshot reads the values typed. The counting Int's in-place
box, opened by Tab and left open, shows the count as it arrives. A Float box linked to a second
Float keeps the number typed, not its shorter display text ("%g" shows 1234567 as 1.23457e+06
and 0.333333343 as 0.333333): the box, the Float it sends to and the snapshot (the saved file)
hold the number typed after the edit, its undo and its redo.

usage: program_value_text_test.py QUORVANE QVTOOL WORKDIR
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
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
Z = 8  # the root's zoom
# (type, place, record after the edit base's width and two flag bytes, field width): the
# boxes in the root's order, which Tab follows.
BOXES = [
    (406, (10, 10), struct.pack("<B", 0), 6),            # Boolean, False
    (29, (10, 16), struct.pack("<i", 3), 8),             # Int 3
    (11, (10, 22), struct.pack("<f", 0.5), 8),           # Float 0.5
    (88, (10, 28), sw.text("start"), 10),                # String "start"
    (29, (40, 10), struct.pack("<i", 0), 8),             # Int counted by the ticker
]
comps = [sw.Comp(t, x, y, "", struct.pack("<fBB", float(w), 0, 0) + rest) for t, (x, y), rest, w in BOXES]
comps += [sw.Comp(181, 26, 4), sw.Comp(326, 30, 10, "", struct.pack("<i", 0))]  # Ticker 25, Counter
comps += [sw.Comp(11, 40, 22, "", struct.pack("<fBBf", 8.0, 0, 0, 0.0))]  # the Float box 2 sends to
LINKED = len(comps) - 1
links = [sw.Link(5, 0, 6, 0), sw.Link(6, 0, 4, 0), sw.Link(2, 0, LINKED, 0)]
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=comps, links=links)
path = os.path.join(WORK, "valuetext.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Values")))


def field_rect(i):
    """Box i's text field in level pixels (view origin 0), inside its frame and shadow."""
    _, (x, y), _, w = BOXES[i]
    return (x + 1) * Z + 2, y * Z + 2, w * Z - 4, 2 * Z - 4


def crop(rows, rect, dx=0, dy=0):
    x, y, w, h = rect
    return [[tuple(p) for p in row[x + dx:x + dx + w]] for row in rows[y + dy:y + dy + h]]


def fresh_fields(snapshot):
    """Every box's field in qvtool's render of `snapshot` (None when it failed)."""
    png = os.path.join(WORK, "fresh.png")
    if os.path.exists(png):
        os.remove(png)
    r = subprocess.run([QVTOOL, "view", snapshot, "--out", png, "--edit", "--module", "/", "--scroll", "0,0"],
                       capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(png):
        print(r.stdout, r.stderr)
        return None
    from PIL import Image
    im = Image.open(png).convert("RGB")
    w, h = im.size
    px = im.load()
    rows = [[px[x, y] for x in range(w)] for y in range(h)]
    return [crop(rows, field_rect(i)) for i in range(4)]


def f32(v):
    """A number as the 32-bit float a box holds; other values as they are."""
    return struct.unpack("<f", struct.pack("<f", v))[0] if isinstance(v, float) else v


def values(snapshot, boxes=range(4)):
    r = subprocess.run([QVTOOL, "eval", snapshot] + [a for i in boxes for a in ("--get", "%d:0" % i)],
                       capture_output=True, text=True)
    try:
        return [f32(res.get("value")) for res in json.loads(r.stdout)["results"]]
    except (ValueError, KeyError):
        print(r.stdout, r.stderr)
        return None


prog = Program(QUORVANE, WORK, path, "valuetext", trace=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo
try:
    check(wid is not None, "window 'valuetext'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def shown_fields():
            pic = grab(env, wid)
            return None if not pic else [crop(pic[2], field_rect(i), org[0], org[1]) for i in range(4)]

        def keep_shot(name):
            pic = grab(env, wid)
            if pic:
                from PIL import Image
                im = Image.new("RGB", (pic[0], pic[1]))
                im.putdata([tuple(p) for row in pic[2] for p in row])
                im.save(os.path.join(WORK, re.sub(r"\W+", "-", name) + ".png"))

        stamp = lambda: os.stat(prog.snap).st_mtime_ns if os.path.exists(prog.snap) else None

        def settled(name, expected, linked=None):
            """The snapshot holds `expected` (and `linked` in the Float box 2 sends to) and every
            field on screen equals its fresh render."""
            boxes = list(range(4)) + ([LINKED] if linked is not None else [])
            expected = [f32(v) for v in expected] + ([f32(linked)] if linked is not None else [])
            got = wait_for(lambda: (lambda v: v if v == expected else None)(values(prog.snap, boxes)), timeout=30)
            check(got == expected, "%s: the snapshot holds %r (%r)" % (name, expected, values(prog.snap, boxes)))
            fresh = fresh_fields(prog.snap)
            same = wait_for(lambda: fresh is not None and shown_fields() == fresh, timeout=20)
            if not same:
                now = shown_fields()
                diff = [i for i in range(4) if not now or not fresh or now[i] != fresh[i]]
                print("%s: the fields of boxes %r differ from a fresh render" % (name, diff))
                keep_shot(name)
            check(bool(same), "%s: every box shows the text of its value, as a fresh render of the snapshot" % name)

        # A press on empty ground gives the window the keyboard; Tab opens the Boolean's box.
        xdo("mousemove", org[0] + 400, org[1] + 300)
        xdo("click", 1)
        was = stamp()
        xdo("key", "--clearmodifiers", "--window", wid, "Tab")
        time.sleep(0.5)
        for text in ("hello", "12abc", "2.50", "words"):
            xdo("type", "--delay", "40", "--window", wid, text)
            xdo("key", "--clearmodifiers", "--window", wid, "Tab")
            time.sleep(0.3)
        # The Tab after the String opened the counting Int's box: it shows the count arriving.
        # Inside the in-place box only, which ends a square short of the field's right edge.
        x, y, w, h = field_rect(4)
        w -= Z

        def counted():
            pic = grab(env, wid)
            return None if not pic else crop(pic[2], (x, y, w, h), org[0], org[1])

        def new_digits(a, b):
            """The two pictures differ in more columns than a blinking caret covers."""
            if a is None or b is None:
                return False
            cols = {x for ra, rb in zip(a, b) for x, (pa, pb) in enumerate(zip(ra, rb)) if pa != pb}
            return len(cols) > 3

        first = counted()
        moved = wait_for(lambda: new_digits(first, counted()), timeout=20)
        check(bool(moved), "the counting Int's open box shows the values that arrive")
        xdo("key", "--clearmodifiers", "--window", wid, "Escape")
        check(wait_for(lambda: stamp() not in (None, was), timeout=30), "the edits reach the snapshot")
        typed = [False, 12, 2.5, "words"]
        settled("typed", typed)
        # Undo the String's and the Float's edits, then redo them.
        for _ in range(2):
            xdo("key", "--clearmodifiers", "--window", wid, "ctrl+z")
        settled("undone", [False, 12, 0.5, "start"])
        for _ in range(2):
            xdo("key", "--clearmodifiers", "--window", wid, "ctrl+y")
        settled("redone", typed)
        # "True" typed into the Boolean is True.
        xdo("mousemove", org[0] + 400, org[1] + 300)
        xdo("click", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "Tab")
        time.sleep(0.5)
        xdo("type", "--delay", "40", "--window", wid, "True")
        xdo("key", "--clearmodifiers", "--window", wid, "Return")
        settled("True typed", [True, 12, 2.5, "words"], 2.5)
        # Numbers the Float's display text rounds, typed into its box (opened by a press on its
        # field), then undone and redone.
        fx, fy, _, fh = field_rect(2)
        before = 2.5
        for text in ("1234567", "0.333333343"):
            typed = float(text)
            xdo("mousemove", org[0] + fx + 20, org[1] + fy + fh // 2)
            xdo("click", 1)
            time.sleep(0.5)
            xdo("key", "--clearmodifiers", "--window", wid, "ctrl+a")
            xdo("type", "--delay", "40", "--window", wid, text)
            xdo("key", "--clearmodifiers", "--window", wid, "Return")
            settled(text + " typed", [True, 12, typed, "words"], typed)
            xdo("key", "--clearmodifiers", "--window", wid, "ctrl+z")
            settled(text + " undone", [True, 12, before, "words"], before)
            xdo("key", "--clearmodifiers", "--window", wid, "ctrl+y")
            settled(text + " redone", [True, 12, typed, "words"], typed)
            before = typed
finally:
    prog.stop()
finish()
