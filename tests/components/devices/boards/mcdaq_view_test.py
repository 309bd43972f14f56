"""The MC-1208FS board as the schematic window draws it (`qvtool view`): in each of its 25 rows
from AIN0 to the counter, the board's connector pin number (1, 2, 4, 5, 7, 8, 10, 11 for
AIN0-AIN7, 21-28 and 32-39 for the ports, 20 for the counter) stands in grey centred across the
box, in its row."""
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

ZOOM = 24          # pixels per grid square
BOX_WIDTH = 10     # the board's box, grid squares
INK = 0x8C         # the numbers' grey
GX, TOP = 2, 2
# (output index whose row holds the number, the number): AIN0-AIN7, A0-A7, B0-B7, the counter.
ROWS = ([(1 + k, p) for k, p in enumerate((1, 2, 4, 5, 7, 8, 10, 11))] +
        [(9 + k, 21 + k) for k in range(8)] + [(17 + k, 32 + k) for k in range(8)] + [(25, 20)])

root = sw.Module(children=[sw.Module(x=2, y=2, caption="Boards", children=[sw.Comp(1025, GX, TOP)])])
path = os.path.join(WORK, "mcdaq.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(root))
out = os.path.join(WORK, "view.png")
env = dict(os.environ, QV_CONFIG_DIR=os.path.join(WORK, "config"))
r = subprocess.run([QVTOOL, "view", path, "--out", out, "--edit", "--module", "0", "--zoom", str(ZOOM),
                    "--size", "%dx%d" % (20 * ZOOM, 62 * ZOOM)], env=env, capture_output=True, text=True,
                   timeout=120)
if r.returncode != 0:
    print("qvtool view: %d %s" % (r.returncode, r.stderr))
    sys.exit(1)
width, height, rows = read_png(out)


def grey(v, level, tol):
    r, g, b = (v >> 16) & 255, (v >> 8) & 255, v & 255
    return all(abs(c - level) <= tol for c in (r, g, b))


failures = []
for out_index, pin in ROWS:
    cx = int((GX + BOX_WIDTH / 2) * ZOOM)       # the box's centre
    cy = int((TOP + 2 * out_index + 3) * ZOOM)  # the output's pin row
    half_w, half_h = int(0.3 * ZOOM), int(0.55 * ZOOM)
    ink = sum(1 for y in range(cy - half_h, cy + half_h + 1) for x in range(cx - half_w, cx + half_w + 1)
              if grey(rows[y][x], INK, 6))
    if ink < 25:
        failures.append("pin %d (output %d's row): %d number pixels at the box's centre" % (pin, out_index, ink))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
