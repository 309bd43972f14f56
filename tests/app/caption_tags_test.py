"""Caption tags in the schematic window: components of every drawing family, added and named
through the editor's actions, show the same grey tag for the same short caption, and none at
all when the caption is empty (qvtool edit, then qvtool view --edit)."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from PIL import Image  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")

# One type of each family that draws its own caption: the plain component, a double stream,
# the selector, the smooth selector, the multiplexer, the matrix, the array builder, both bus
# ends and (widest, so last) a display.
FAMILIES = {15: "Add", 522: "Double Stream Add", 137: "Selector", 444: "Smooth selector", 149: "Multiplexer",
            541: "Matrix", 1007: "Array Builder", 134: "Bus Create", 200: "Bus Extract", 26: "FFT display"}
ZOOM = 8
STEP = 20           # grid squares between columns: the background's grid repeats alike under each
NAMED_ROW, BLANK_ROW, EMPTY_ROW = 10, 40, 70

holder = sw.Module(x=4, y=4, caption="Holder")
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[holder])
base = os.path.join(WORK, "base.zte")
with open(base, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=800, height=600, options=8)))

ops, n = ["enter 0"], 0
for k, t in enumerate(FAMILIES):
    ops += [f"add {t} at {STEP * k + 2},{NAMED_ROW}", f'rename 0/{n} "Tag"', f"add {t} at {STEP * k + 2},{BLANK_ROW}"]
    n += 2
made = os.path.join(WORK, "families.zte")
r = subprocess.run([QVTOOL, "edit", base, "--do", "; ".join(ops), "--out", made], capture_output=True, text=True,
                   env=ENV)
assert r.returncode == 0, r.stdout + r.stderr
assert "error" not in json.loads(r.stdout), r.stdout

out = os.path.join(WORK, "families.png")
width = STEP * len(FAMILIES) * ZOOM
r = subprocess.run([QVTOOL, "view", made, "--out", out, "--edit", "--module", "0", "--zoom", str(ZOOM),
                    "--scroll", "0,0", "--size", f"{width}x{(EMPTY_ROW + 4) * ZOOM}"],
                   capture_output=True, text=True, env=ENV)
assert r.returncode == 0, r.stdout + r.stderr
im = Image.open(out).convert("RGBA")


def band(column, row):
    """The pixels where a caption tag stands: 2 squares above the component's top, from one
    square left of it to 7 squares right of it."""
    x, y = (STEP * column + 2) * ZOOM, row * ZOOM
    return im.crop((x - ZOOM, y - 2 * ZOOM, x + 7 * ZOOM, y - ZOOM // 4)).tobytes()


background = band(0, EMPTY_ROW)
named = {name: band(k, NAMED_ROW) for k, name in enumerate(FAMILIES.values())}
blank = {name: band(k, BLANK_ROW) for k, name in enumerate(FAMILIES.values())}
first = named["Add"]
assert first != background, "a named component shows its caption tag"
different = [name for name, px in named.items() if px != first]
assert not different, f"caption tags unlike the plain component's: {different}"
tagged = [name for name, px in blank.items() if px != background]
assert not tagged, f"a tag drawn without a caption: {tagged}"
print(f"{len(FAMILIES)} families: one tag for one caption, none without")
