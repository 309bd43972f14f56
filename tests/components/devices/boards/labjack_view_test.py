"""The LabJack boards as the schematic window draws them (`qvtool view`): on both boards every
channel number 0-19 stands centred across the box in its channel's row, in the room that the
row's pin labels leave, with no label under it or beside it within the number's cell."""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import read_png  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []

ZOOM = 24          # pixels per grid square
BOX_WIDTH = 10     # the boards' box, grid squares
INK = 0x8C         # the numbers' grey
BODY = 0x60        # the box's grey
# (type id, grid x, first channel row): the U3-HV's channels 0-3 stand in rows 7-10 beside its
# AIN0-3 outputs, the U3-LV's channel 0 in row 11.
BOARDS = [(1013, 2, 7), (1014, 20, 11)]
TOP = 2

root = sw.Module(children=[sw.Module(x=2, y=2, caption="Boards",
                                     children=[sw.Comp(t, x, TOP) for t, x, _ in BOARDS])])
path = os.path.join(WORK, "labjacks.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(root))
out = os.path.join(WORK, "view.png")
env = dict(os.environ, QV_CONFIG_DIR=os.path.join(WORK, "config"))
r = subprocess.run([QVTOOL, "view", path, "--out", out, "--edit", "--module", "0", "--zoom", str(ZOOM),
                    "--size", "%dx%d" % (34 * ZOOM, 72 * ZOOM)], env=env, capture_output=True, text=True,
                   timeout=120)
if r.returncode != 0:
    print("qvtool view: %d %s" % (r.returncode, r.stderr))
    sys.exit(1)
width, height, rows = read_png(out)


def grey(v, level, tol):
    r, g, b = (v >> 16) & 255, (v >> 8) & 255, v & 255
    return all(abs(c - level) <= tol for c in (r, g, b))


for type_id, gx, first_row in BOARDS:
    for c in range(20):
        row = first_row + c
        cx = int((gx + BOX_WIDTH / 2) * ZOOM)   # centred across the box
        cy = int((TOP + 2 * row + 3) * ZOOM)    # the channel's pin row
        half_w, half_h = int(0.75 * ZOOM), int(0.55 * ZOOM)
        cell = [(x, y) for y in range(cy - half_h, cy + half_h + 1) for x in range(cx - half_w, cx + half_w + 1)]
        ink = sum(1 for x, y in cell if grey(rows[y][x], INK, 6))
        # The cell's outer columns: the box's own grey from top to bottom, no label reaching in.
        edges = [rows[y][x] for y in range(cy - half_h, cy + half_h + 1) for x in (cx - half_w, cx + half_w)]
        covered = sum(1 for v in edges if not grey(v, BODY, 4))
        if ink < 20 or covered:
            failures.append("%d channel %d: %d number pixels, %d of %d cell-edge pixels not the box's grey"
                            % (type_id, c, ink, covered, len(edges)))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
