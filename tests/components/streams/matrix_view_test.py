"""The Matrix as the schematic window draws it (`qvtool view --edit`): wired by `qvtool edit`
(three Counters on its data inputs, a String with the connection text "1,0,2,0,0,1", two outputs
to an Add), each route is a line over the grey body from the data input's row on the left edge,
(y + 2k + 5) squares, to the output's row on the right edge, (y + 2j + 3) squares: the pixels
along it are not the body's grey. With the text emptied the same places show the body.

usage: matrix_view_test.py QVTOOL WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import read_png  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QV_CONFIG_DIR=os.path.join(WORK, "config"))
failures = []
MX, MY = 20, 4  # the Matrix's grid place
BODY = 0x606060
ROUTES = [(1, 0), (2, 0), (0, 1)]  # (data input, output) as the text gives them

empty = os.path.join(WORK, "empty.tqs")
with open(empty, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30))))


def wired(text, name):
    out = os.path.join(WORK, name + ".tqs")
    ops = ["add 541 at %d,%d" % (MX, MY), "add 343 at 4,4", "add 343 at 4,12", "add 343 at 4,20",
           "add 88 at 4,30", 'text 4 "%s"' % text, "link 1:o0 > 0:i1", "link 2:o0 > 0:i2",
           "link 3:o0 > 0:i3", "link 4:o0 > 0:i0", "add 15 at 40,4", "link 0:o0 > 5:i0", "link 0:o1 > 5:i1"]
    p = subprocess.run([QVTOOL, "edit", empty, "--do", "; ".join(ops), "--out", out], capture_output=True,
                       text=True, env=env, timeout=120)
    if p.returncode or json.loads(p.stdout).get("error"):
        failures.append("qvtool edit %s: %d %s %s" % (name, p.returncode, p.stdout[-300:], p.stderr[-300:]))
    return out


def route_pixels(path, z):
    """Per route, the share of points along its line's middle part that are not the body's grey."""
    png = path + ".z%d.png" % z
    p = subprocess.run([QVTOOL, "view", path, "--out", png, "--edit", "--module", "/", "--zoom", str(z),
                        "--size", "%dx%d" % (40 * z, 24 * z)], capture_output=True, text=True, env=env,
                       timeout=120)
    if p.returncode:
        failures.append("qvtool view %s: %d %s" % (png, p.returncode, p.stderr[-300:]))
        return None
    _, _, rows = read_png(png)
    shares = []
    for k, j in ROUTES:
        x0, y0, x1, y1 = MX * z, (MY + 2 * k + 5) * z, (MX + 6) * z, (MY + 2 * j + 3) * z
        pts = [(round(x0 + (x1 - x0) * t / 20), round(y0 + (y1 - y0) * t / 20)) for t in range(6, 15)]
        shares.append(sum(1 for x, y in pts if rows[y][x] != BODY) / len(pts))
    return shares


routed, bare = wired("1,0,2,0,0,1", "routed"), wired("", "bare")
for z in (8, 16):
    got = route_pixels(routed, z)
    if got is not None and min(got) < 0.7:
        failures.append("zoom %d: routes (input, output) %r drawn at %r of their points, not over the body"
                        % (z, ROUTES, got))
    got = route_pixels(bare, z)
    if got is not None and max(got) > 0:
        failures.append("zoom %d: with no connection text the routes' places show %r non-body points" % (z, got))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
