"""A value typed into a Float box in the program (`quorvane --edit FILE` under Xvfb, real
pointer and keys through xdotool, Root entered) goes down a chain of 300 Float Adds, each with
a Float box into its input 1, to the Float box at the chain's end: the edit snapshot holds the
sum in the end box (read back by `qvtool eval`), and the window shows the end box's text
pixel for pixel as the program shows it after a fresh load of a file that holds that sum.

usage: values_program_test.py QUORVANE QVTOOL WORKDIR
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
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
N = 300


def box(x, y, v):
    return sw.Comp(11, x, y, "", struct.pack("<fBBf", 10.0, 0, 0, v))


# Inside Root: the head box at (4, 10), the end box at (40, 10), the Adds stacked at (22, 20)
# and their boxes at (22, 30). Children: 0 the Module GUI, 1 head, 2 end, 3.. Adds, then boxes.
ones = [float(k % 5) * 0.5 for k in range(N)]
kids = [sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)), box(4, 10, 0.0), box(40, 10, 0.0)]
kids += [sw.Comp(59, 22, 20) for _ in range(N)]
kids += [box(22, 30, v) for v in ones]
ADD0, BOX0 = 3, 3 + N
links = [sw.Link(1, 0, ADD0, 0)] + [sw.Link(ADD0 + k - 1, 0, ADD0 + k, 0) for k in range(1, N)]
links += [sw.Link(BOX0 + k, 0, ADD0 + k, 1) for k in range(N)] + [sw.Link(ADD0 + N - 1, 0, 2, 0)]
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=kids, links=links)
path = os.path.join(WORK, "chain.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Chain")))


def origin():
    m = re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr())
    return (int(m.group(1)), int(m.group(2))) if m else None


def saved_values():
    """The head's and the end box's values as the last edit snapshot holds them, or None."""
    if not os.path.exists(prog.snap):
        return None
    r = subprocess.run([QVTOOL, "eval", prog.snap, "--get", "1:0", "--get", "2:0"], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return [x["value"] for x in json.loads(r.stdout)["results"]]


def run(schematic, work, edit):
    """The program on the file, Root entered; with `edit` the head box's text pressed, 2.5
    typed and Return. Answers the window's pixels of the end box's text field (None when the
    window or its origin did not come) and the values the edit snapshot saved."""
    global prog
    os.makedirs(work, exist_ok=True)
    name = os.path.basename(schematic).split(".")[0]
    prog = Program(QUORVANE, work, schematic, name, trace=True)
    env, wid = prog.env, prog.wid
    field, saved = None, None
    try:
        check(wid is not None, "window %r" % name)
        org = wait_for(origin, timeout=90) if wid else None
        check(org is not None, "the schematic window's origin was traced")
        if wid and org:
            def at(gx, gy):
                return org[0] + int(gx * 8), org[1] + int(gy * 8)

            prog.enter_module(at)
            if edit:
                # A press on the head box's text opens its edit; its text selected, 2.5 typed.
                prog.xdo("mousemove", *at(7, 10.5))
                prog.xdo("click", 1)
                time.sleep(0.5)
                prog.xdo("key", "--clearmodifiers", "ctrl+a")
                prog.xdo("type", "--delay", "60", "2.5")
                prog.xdo("key", "--clearmodifiers", "Return")
                saved = wait_for(lambda: saved_values() == WANT and WANT, timeout=30) or saved_values()
            # The end box's text field (squares 41 to 51 across, 10 to 12 down), once it
            # shows the fresh picture or after 10 s.
            x0, y0 = at(41, 10)
            x1, y1 = at(51, 12)
            for _ in range(20):
                time.sleep(0.5)
                pic = grab(env, wid)
                if pic:
                    field = [row[x0 - org[0]:x1 - org[0]] for row in pic[2][y0 - org[1]:y1 - org[1]]]
                if not edit or field == FRESH:
                    break
    finally:
        prog.stop()
    return field, saved


WANT = [2.5, 2.5 + sum(ones)]
# The fresh picture: the same chain saved with the head at 2.5 and the end box at the sum.
kids[1], kids[2] = box(4, 10, WANT[0]), box(40, 10, WANT[1])
fresh_path = os.path.join(WORK, "fresh.zte")
with open(fresh_path, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=kids, links=links),
                         hdr=sw.header(width=640, height=480, options=1 | 2, app="Chain")))
FRESH = None
FRESH, _ = run(fresh_path, os.path.join(WORK, "fresh"), edit=False)
check(FRESH is not None, "the fresh window's picture")
field, saved = run(path, os.path.join(WORK, "edit"), edit=True)
check(saved == WANT, "the edit snapshot: head and end box %r, want %r" % (saved, WANT))
check(field is not None and FRESH is not None and field == FRESH,
      "the end box shows what a fresh load of the sum shows")
finish()
