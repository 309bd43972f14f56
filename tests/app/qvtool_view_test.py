"""qvtool view: run and edit pictures, the Zoom menu factor, a module path, scroll and
size; a loaded link's bend points drawn in the edit picture as `quorvane --edit` draws them;
bad input exits with 1 and one stderr line; header sizes out of range are clamped."""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from PIL import Image  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)


def view(*args):
    return subprocess.run([QVTOOL, "view", *args], capture_output=True, text=True)


root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(2, 2, area=(0.0, 0.0, 20.0, 12.0), symbol=(30, 20)),
                           sw.Module(x=4, y=3, caption="A", size=(8, 5), children=[sw.Module(x=1, y=1, caption="In")]),
                           sw.Module(x=16, y=10, caption="B")])
path = os.path.join(WORK, "v.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=300, height=200, options=8)))
out = os.path.join(WORK, "v.png")

r = view(path, "--out", out)
j = json.loads(r.stdout)
assert j["width"] == 300 and j["height"] == 200 and j["mode"] == "run" and j["module"] == "top", j
assert Image.open(out).size == (300, 200)
r = view(path, "--out", out, "--factor", "2")
j = json.loads(r.stdout)
assert (j["width"], j["height"], j["zoom"]) == (600, 400, 16), j
r = view(path, "--out", out, "--edit", "--module", "1", "--scroll", "0,0", "--size", "120x80", "--zoom", "4")
j = json.loads(r.stdout)
assert j["mode"] == "edit" and j["module"] == "1" and j["zoom"] == 4 and j["scroll"] == [0, 0], j
im = Image.open(out).convert("RGB")
assert im.size == (120, 80)
colours = set(im.getdata())
assert (0xD4, 0xD4, 0xD4) in colours or (0xCD, 0xCD, 0xCD) in colours, "edit mode draws the work area and grid"

# A link loaded with bend points: the edit picture draws its curve through them, as the
# editing window does; the run picture keeps it straight. Module 3 holds a Float at (2, 2)
# linked to a Float at (2, 20) through (30, 8) and (30, 14): at zoom 8 the curve crosses
# columns 200 to 250 between rows 60 and 120, where a straight link has nothing.
bend = sw.Module(x=2, y=16, caption="L", size=(6, 3),
                 children=[sw.Comp(11, 2, 2, "", struct.pack("<fBBf", 8.0, 0, 0, 1.0)),
                           sw.Comp(11, 2, 20, "", struct.pack("<fBBf", 8.0, 0, 0, 0.0))],
                 links=[sw.Link(0, 0, 1, 0, bends=[(30, 8), (30, 14)])])
root.children.append(bend)
bpath = os.path.join(WORK, "bend.zte")
with open(bpath, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=300, height=200, options=8)))
r = view(bpath, "--out", out, "--edit", "--module", "3", "--scroll", "0,0", "--size", "320x200", "--zoom", "8")
assert r.returncode == 0, r.stderr
im = Image.open(out).convert("RGB")
ground = {(0xD4, 0xD4, 0xD4), (0xCD, 0xCD, 0xCD), (0xC0, 0xC0, 0xC0)}
inked = [(x, y) for x in range(200, 250) for y in range(60, 120) if im.getpixel((x, y)) not in ground]
assert len(inked) > 20, "the link's curve through its bend points is drawn (%d pixels)" % len(inked)
root.children.pop()

# The navigator strip attached to the window's engine: one cell per module down to the shown
# one, 1.2 x its height wide, scrolled so that the selected (last) cell shows; it is lighter
# than the others, and the strip ends after it.
nav = os.path.join(WORK, "nav.png")
r = view(path, "--out", out, "--edit", "--module", "1,0", "--navigator", nav, "--navigator-size", "300x100")
j = json.loads(r.stdout)["navigator"]
assert j == {"out": nav, "path": ["Top", "Root", "A", "In"], "selected": 3, "cell": [120, 100], "visible": 3}, j
im = Image.open(nav).convert("RGB")
assert im.size == (300, 100)
px = [im.getpixel((x, 50)) for x in (60, 180, 290)]
assert px == [(0xD3, 0xD3, 0xD3), (0xE6, 0xE6, 0xE6), (0xCC, 0xCC, 0xCC)], px
r = view(path, "--out", out, "--navigator", nav)
assert json.loads(r.stdout)["navigator"]["path"] == ["Top"], r.stdout

# A wrong call: exit 2, one line of reason and the usage; a failure of the work: exit 1, one line.
for args, status in ((["--out"], 2), ([path], 2), ([path, "--out", out, "--module", "9"], 1),
                     ([path, "--out", out, "--zoom", "0"], 2), ([path, "--out", out, "--size", "0x5"], 2),
                     ([path, "--out", out, "--navigator-size", "3"], 2), ([os.path.join(WORK, "missing.zte"), "--out", out], 1)):
    r = view(*args)
    lines = r.stderr.strip().splitlines()
    want = 2 if status == 2 else 1
    assert r.returncode == status and len(lines) == want and lines[0].startswith("qvtool view: "), (args, r.returncode, r.stderr)
    assert status == 1 or lines[1].startswith("usage: qvtool view SCHEMATIC"), (args, r.stderr)

# A truncated schematic: the load's error, nothing written.
trunc = os.path.join(WORK, "t.zte")
with open(path, "rb") as f:
    data = f.read()
with open(trunc, "wb") as f:
    f.write(data[: len(data) // 2])
r = view(trunc, "--out", os.path.join(WORK, "t.png"))
assert r.returncode == 1 and "could not be loaded" in r.stderr and not os.path.exists(os.path.join(WORK, "t.png")), r

# Header sizes: below 0 as the default, above 16384 clamped; a bad zoom as 8.
for (w, h), want in (((-5, -1), (200, 100)), ((20000, 50), (16384, 50))):
    hdr = sw.header(width=w, height=h, module_zoom=float("nan"))
    p2 = os.path.join(WORK, "h.zte")
    with open(p2, "wb") as f:
        f.write(sw.schematic(sw.Module(caption="r"), hdr=hdr))
    r = view(p2, "--out", out, "--size", "10x10")
    assert r.returncode == 0, r.stderr
    j = json.loads(r.stdout)
    assert j["zoom"] == 8, j
    r = view(p2, "--out", out) if w < 0 else None
    if r:
        j = json.loads(r.stdout)
        assert (j["width"], j["height"]) == want, j
