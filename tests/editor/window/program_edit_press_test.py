"""A press outside an open edit box ends the edit, in `quorvane --edit` under Xvfb with xdotool.
After a one-line box (a Float) the press goes on to what lies under it: a module pressed is
selected, and Delete then deletes it. After a multi-line box (a Text) the press only ends the
edit: the module pressed is not selected, and Delete leaves it. Either way the typed text is
recorded. Escape in the one-line box puts its text back and records nothing: the closed window
leaves the box showing its value, the picture a full repaint (Home) gives.

usage: program_edit_press_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)

root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Module(x=40, y=30, caption="B1"), sw.Module(x=60, y=30, caption="B2")])
path = os.path.join(WORK, "press.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=800, height=600, options=1 | 2, app="Press")))


def captions(snap):
    if not os.path.exists(snap):
        return []
    r = subprocess.run([QVTOOL, "dump", "--json", snap], capture_output=True, text=True)
    try:
        return [c.get("caption") for c in json.loads(r.stdout)["root"]["children"]]
    except (ValueError, KeyError):
        return []


# (the key inserting the box, where, the press into the box, the module pressed after typing,
#  whether that module is then deleted by Delete)
CASES = [
    ("f", (100, 400), (150, 407), ("B1", (335, 252)), True),
    ("a", (420, 420), (470, 470), ("B2", (495, 252)), False),
]

prog = Program(QUORVANE, WORK, path, "press", trace=True)
xdo, wid = prog.xdo, prog.wid
try:
    check(wid is not None, "window 'press'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(px, py):
            return org[0] + px, org[1] + py

        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", *at(700, 560))
        xdo("click", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        for key, place, box, (module, press), deleted in CASES:
            count = len(captions(prog.snap)) or 2  # no snapshot before the first edit
            xdo("mousemove", *at(*place))
            xdo("key", "--clearmodifiers", "--window", wid, key)
            xdo("key", "--clearmodifiers", "--window", wid, "Escape")
            check(bool(wait_for(lambda: len(captions(prog.snap)) == count + 1, timeout=20)), key + " inserted a box")
            xdo("mousemove", *at(*box))
            xdo("click", 1)
            size = prog.log_size()
            xdo("type", "3")
            xdo("mousemove", *at(*press))
            xdo("click", 1)
            check(bool(wait_for(lambda: prog.log_size() > size, timeout=15)), key + ": the typed text is recorded")
            size = prog.log_size()
            xdo("key", "--clearmodifiers", "--window", wid, "Delete")
            if deleted:
                check(bool(wait_for(lambda: module not in captions(prog.snap), timeout=15)),
                      "%s: the press went on and selected %s, which Delete deleted" % (key, module))
            else:
                wait_for(lambda: prog.log_size() > size, timeout=3)  # a deletion would show by now
                kept = wait_for(lambda: captions(prog.snap), timeout=15)  # read between two writes
                check(module in (kept or []), "%s: the press only ended the edit; %s is kept: %r" % (key, module, kept))
            xdo("key", "--clearmodifiers", "--window", wid, "Escape")

        # Escape in a new Float box's first edit: once the window closes the box shows its value
        # again, as a full repaint draws it.
        def box_pixels():
            pic = grab(prog.env, wid)
            return None if not pic else [row[90:230] for row in pic[2][492:524]]

        ink = lambda p: sum(1 for row in p or [] for q in row[24:60] if sum(q) < 300)
        count = len(captions(prog.snap))
        xdo("mousemove", *at(100, 500))
        xdo("key", "--clearmodifiers", "--window", wid, "f")
        xdo("key", "--clearmodifiers", "--window", wid, "Escape")
        check(bool(wait_for(lambda: len(captions(prog.snap)) == count + 1, timeout=20)), "a second Float box")
        xdo("mousemove", *at(150, 507))
        xdo("click", 1)
        size = prog.log_size()
        xdo("type", "37")
        xdo("key", "Escape")
        shown = wait_for(lambda: (lambda p: p if ink(p) > 5 else None)(box_pixels()), timeout=15)
        check(shown is not None, "after Escape the box shows its value")
        check(prog.log_size() == size, "Escape recorded nothing")
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        check(bool(wait_for(lambda: box_pixels() == shown, timeout=10)), "a full repaint draws the box the same")
finally:
    prog.stop()
finish()
