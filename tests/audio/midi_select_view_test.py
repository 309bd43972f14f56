"""MIDI In Select and MIDI Out Select as a user meets them: dropped from the catalogue into a
module (`qvtool edit`, saved) and drawn by the schematic window (`qvtool view` of the saved
file). Each is an ordinary box whose outputs stand on the box's right edge, in their rows; no
pin stands off the box where an option list's right edge would be.

usage: midi_select_view_test.py QVTOOL"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import read_png  # noqa: E402

QVTOOL = sys.argv[1]
ZOOM = 12
# (type id, grid x, grid y, box width in squares, output count)
BOXES = [(512, 2, 2, 8, 3), (513, 20, 2, 6, 2)]
work = tempfile.mkdtemp(prefix="qv_midisel_")
env = dict(os.environ, QV_CONFIG_DIR=os.path.join(work, "config"))
empty = os.path.join(work, "empty.tqz")
with open(empty, "wb") as f:
    f.write(sw.schematic(sw.Module(children=[sw.Module(x=2, y=2, caption="M", children=[])])))
added = os.path.join(work, "added.tqz")
ops = "enter 0; " + "; ".join("add %d at %d,%d" % (t, x, y) for t, x, y, _, _ in BOXES)
r = subprocess.run([QVTOOL, "edit", empty, "--do", ops, "--out", added], env=env, capture_output=True, text=True,
                   timeout=120)
if r.returncode != 0:
    print("qvtool edit: %d %s" % (r.returncode, r.stderr))
    sys.exit(1)
png = os.path.join(work, "view.png")
r = subprocess.run([QVTOOL, "view", added, "--out", png, "--edit", "--module", "0", "--zoom", str(ZOOM),
                    "--size", "500x300"], env=env, capture_output=True, text=True, timeout=120)
if r.returncode != 0:
    print("qvtool view: %d %s" % (r.returncode, r.stderr))
    sys.exit(1)
width, height, rows = read_png(png)


def coloured(gx, gy):
    """Pixels of a pin's colour (not the greys of grid, box and labels) within half a square."""
    cx, cy, h = int(gx * ZOOM), int(gy * ZOOM), ZOOM // 2
    n = 0
    for y in range(cy - h, cy + h + 1):
        for x in range(cx - h, cx + h + 1):
            v = rows[y][x]
            c = ((v >> 16) & 255, (v >> 8) & 255, v & 255)
            n += max(c) - min(c) > 60
    return n


failures = []
for type_id, x, y, box, outputs in BOXES:
    for k in range(outputs):
        row = y + 2 * k + 3
        on_edge, stray = coloured(x + box, row), coloured(x + 12, row)
        if on_edge < 20 or stray:
            failures.append("%d output %d: %d pin pixels on the box's edge (square %d), %d off the box (square %d)"
                            % (type_id, k, on_edge, x + box, stray, x + 12))
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
