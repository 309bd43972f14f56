"""The demo's root front panel shows its sub-module's panel (the adder's, reached through the
root's To Child MGUIs and the adder's To Parent MGUI): `qvtool view` of the demo is not
black, and holds the adder panel's background colour."""
import json
import subprocess
import sys

from PIL import Image

QVTOOL, DEMO, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
r = subprocess.run([QVTOOL, "view", DEMO, "--out", OUT], capture_output=True, text=True)
assert r.returncode == 0, r.stderr
info = json.loads(r.stdout)
im = Image.open(OUT).convert("RGB")
assert im.size == (info["width"], info["height"]), (im.size, info)
px = list(im.getdata())
panel = sum(1 for p in px if p == (0xDC, 0xE6, 0xF0))
assert panel > len(px) // 10, "the adder's panel background covers %d of %d pixels" % (panel, len(px))
# The panel starts at the view's top-left corner.
assert im.getpixel((40, 60)) == (0xDC, 0xE6, 0xF0), im.getpixel((40, 60))
print("ok")
