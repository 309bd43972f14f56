"""The drag zone of a number box in the program's editor view, under Xvfb with real input
(xdotool): `quorvane --edit FILE` shows an Int box (type 29) holding 5 and a Float box (type 11)
holding 0.5. Each shows its drag zone, a raised grey square with arrows at the right end of its
white field, and a press there with a drag upwards changes the value instead of opening the
text editor: four squares up give 9 for the Int; for the Float, two squares to the right make
the step 2, so four squares up give 8.5. The values reach the program's edit snapshot.

usage: program_dragzone_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import struct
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

int_box = sw.Comp(29, 10, 10, "", struct.pack("<fBBi", 8.0, 0, 0, 5))
float_box = sw.Comp(11, 10, 18, "", struct.pack("<fBBf", 8.0, 0, 0, 0.5))
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[int_box, float_box])
path = os.path.join(WORK, "dragzone.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Values")))


def fields(picture):
    """The boxes' white fields from the top: (top row, left x, rows) of each run of rows that
    hold a white run of 20 pixels or more."""
    if not picture:
        return []
    w, h, rows = picture
    found, current = [], None
    for y in range(h):
        white = [x for x in range(w) if rows[y][x] & 0xFFFFFF == 0xFFFFFF]
        if len(white) >= 20:
            if current is None:
                current = [y, min(white), 0]
                found.append(current)
            current[2] += 1
        else:
            current = None
    return [tuple(f) for f in found]


def zone_pixels(picture, field):
    """Grey pixels (neither white nor coloured) in the right quarter of a box's edit area,
    where the drag zone lies: the text is at the left, the field is white."""
    w, h, rows = picture
    top, left, count = field
    z = (count + 2) / 2.0  # the edit area is two squares high
    n = 0
    for y in range(top, top + count):
        for x in range(int(left + 6.5 * z), int(left + 7.8 * z)):
            v = rows[y][x]
            r, g, b = (v >> 16) & 255, (v >> 8) & 255, v & 255
            if r == g == b and r < 0xF0:
                n += 1
    return n


def drag(prog, field, dx_squares, dy_squares):
    top, left, count = field
    z = (count + 2) / 2.0
    x, y = int(left + 7.5 * z - 1), int(top + count / 2)
    prog.xdo("mousemove", "--window", prog.wid, x, y)
    prog.xdo("mousedown", 1)
    for step in range(1, 9):
        prog.xdo("mousemove", "--window", prog.wid, int(x + dx_squares * z * step / 8),
                 int(y - (dy_squares + 0.5) * z * step / 8))
    prog.xdo("mouseup", 1)
    time.sleep(0.3)


prog = Program(QUORVANE, WORK, path, "dragzone")
env, wid = prog.env, prog.wid
ended = False
try:
    check(wid is not None, "the program's window")
    if wid:
        shot = [None]

        def look():
            shot[0] = window_shot(env, wid)
            return shot[0]

        wait_for(lambda: len(fields(look())) == 2)
        boxes = fields(shot[0])
        check(len(boxes) == 2, "both number boxes show (%r)" % (boxes,))
        if len(boxes) == 2:
            for name, box in zip(("Int", "Float"), boxes):
                check(zone_pixels(shot[0], box) > 10, "the %s box shows its drag zone" % name)
            prog.xdo("mousemove", "--window", wid, 400, 400)
            prog.xdo("click", 1)
            drag(prog, boxes[0], 0, 4)
            drag(prog, boxes[1], 2, 4)
            prog.stop()  # the program writes its snapshot as it ends
            ended = True
            r = subprocess.run([QVTOOL, "eval", prog.snap, "--get", "0:0", "--get", "1:0"], capture_output=True,
                               text=True, timeout=60)
            values = [x["value"] for x in json.loads(r.stdout)["results"]] if r.returncode == 0 else r.stderr
            check(values == [9, 8.5], "the drags set the Int to 9 and the Float to 8.5: %r" % (values,))
finally:
    if not ended:
        prog.stop()
finish()
