"""A component's name tag is at least as wide as its symbol, as the schematic window draws it
(`qvtool view --edit` at zoom 16): a module (6 squares wide), an Add (a standard box) and a
Float (a value box), each named "M", a one-letter name far narrower than any of them. The tag is
found as the pixels that differ from the same level with the names left empty; its width is
compared with the symbol's width from the catalogue (`qvtool catalogue --json`, the module's
from its record).

usage: caption_tag_test.py QVTOOL WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import read_png  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []
Z = 16
# (what, type id, grid x, the window's columns that hold it and its tag)
ITEMS = [("a module", 1, 4, (0, 300)), ("an Add", 128, 20, (300, 500)), ("a Float", 11, 32, (500, 900))]

catalogue = {e["id"]: e for e in json.loads(subprocess.run([QVTOOL, "catalogue", "--json"], capture_output=True,
                                                            text=True).stdout)}
widths = {1: 6, 128: catalogue[128]["area"][2], 11: catalogue[11]["area"][2]}  # grid squares

seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                                   children=[sw.Module(x=2, y=2, caption="Level")])))
env = dict(os.environ, QV_CONFIG_DIR=os.path.join(WORK, "config"))


def render(name):
    path = os.path.join(WORK, "named_%s.zte" % (name or "none"))
    ops = ["enter 0"] + ["add %d at %d,6" % (t, x) for _, t, x, _ in ITEMS]
    ops += ['rename 0/%d "%s"' % (i, name) for i in range(len(ITEMS))] if name else []
    r = subprocess.run([QVTOOL, "edit", seed, "--do", "; ".join(ops), "--out", path], capture_output=True, text=True)
    if r.returncode != 0:
        failures.append("qvtool edit: %s" % r.stderr)
        return None
    out = path + ".png"
    r = subprocess.run([QVTOOL, "view", path, "--out", out, "--edit", "--module", "0", "--zoom", str(Z),
                        "--size", "900x300"], env=env, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        failures.append("qvtool view: %s" % r.stderr)
        return None
    return read_png(out)


named, bare = render("M"), render("")
if named and bare:
    w, h, a = named
    b = bare[2]
    for what, t, _, (x0, x1) in ITEMS:
        cols = [x for x in range(x0, min(x1, w)) if any(a[y][x] != b[y][x] for y in range(h))]
        span = cols[-1] - cols[0] + 1 if cols else 0
        if span < widths[t] * Z:
            failures.append("%s named M: its tag is %d pixels wide, its symbol %d squares (%d pixels)"
                            % (what, span, widths[t], widths[t] * Z))
for f in failures:
    print("FAIL:", f)
print("%d failure(s)" % len(failures) if failures else "ok")
sys.exit(1 if failures else 0)
