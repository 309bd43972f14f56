"""The demo's root front panel shows its sub-modules' panels (the adder's and the controls',
reached through the root's To Child MGUIs and their To Parent MGUIs): `qvtool view` of the
demo holds both panels' background colours."""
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
# The adder's panel (16 x 10 squares) and the controls' panel (16 x 12) both show in the
# demo's panel, side by side.
adder = sum(1 for p in px if p == (0xDC, 0xE6, 0xF0))
controls = sum(1 for p in px if p == (0xF0, 0xEE, 0xE0))
assert adder > 16 * 10 * 64 // 2, "the adder's panel background covers %d of %d pixels" % (adder, len(px))
assert controls > 16 * 12 * 64 // 4, "the controls' panel background covers %d of %d pixels" % (controls, len(px))
assert im.getpixel((60, 60)) == (0xDC, 0xE6, 0xF0), im.getpixel((60, 60))
print("ok")
