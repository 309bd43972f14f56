"""Caption tags in the schematic window: components of every drawing family, added and named
through the editor's actions, show the same grey tag for the same short caption (starting at
the same place, at the same height, at least 6 squares wide as each symbol is), and none at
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


def band(column, row, wide=False):
    """The pixels where a caption tag stands: 2 squares above the component's top, from one
    square left of it to 7 squares right of it (wide: up to the next column)."""
    x, y = (STEP * column + 2) * ZOOM, row * ZOOM
    right = x + (STEP - 2) * ZOOM if wide else x + 7 * ZOOM
    return im.crop((x - ZOOM, y - 2 * ZOOM, min(im.width, right), y - ZOOM // 4))


def extent(column, row):
    """(left, top, right, bottom) of what differs from the empty row's background in the wide
    band, None when nothing does."""
    a, b = band(column, row, True), band(0, EMPTY_ROW, True)
    w, h = min(a.width, b.width), a.height
    pa, pb = a.load(), b.load()
    pts = [(x, y) for y in range(h) for x in range(w) if pa[x, y] != pb[x, y]]
    if not pts:
        return None
    return min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts)


background = band(0, EMPTY_ROW).tobytes()
named = {name: extent(k, NAMED_ROW) for k, name in enumerate(FAMILIES.values())}
blank = {name: band(k, BLANK_ROW).tobytes() for k, name in enumerate(FAMILIES.values())}
first = named["Add"]
assert first is not None, "a named component shows its caption tag"
# Each family's tag starts where the plain component's does, at the same height, and is at
# least its symbol wide (6 squares or more for all of these).
different = [name for name, e in named.items() if e is None or (e[0], e[1], e[3]) != (first[0], first[1], first[3])]
assert not different, f"caption tags unlike the plain component's: {different} {named}"
narrow = [name for name, e in named.items() if e[2] - e[0] + 1 < 6 * ZOOM]
assert not narrow, f"caption tags narrower than their symbols: {narrow} {named}"
tagged = [name for name, px in blank.items() if px != background]
assert not tagged, f"a tag drawn without a caption: {tagged}"
print(f"{len(FAMILIES)} families: one tag for one caption, none without")
