"""The demo's root front panel shows its sub-modules' panels (the adder's and the controls',
reached through the root's To Child MGUIs and their To Parent MGUIs): `qvtool view` of the
demo holds both panels' background colours and the Sound panel's; `qvtool panel` finds
nothing stale after knob drags."""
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
# The Sound panel (70 x 40 squares, less its knobs, scope and buttons) below them.
sound = sum(1 for p in px if p == (0xE4, 0xE8, 0xDC))
assert sound > 70 * 40 * 64 // 4, "the Sound panel's background covers %d pixels" % sound
print("ok")

# The panel tool on the demo, by the window's repaint road: drags on the adder's knob and on
# the Sound panel's Cutoff and Sustain knobs leave nothing stale, and each knob asked for its
# repaint.
PANEL = OUT.replace(".png", "-panel.png")
r = subprocess.run([QVTOOL, "panel", DEMO, "--out", PANEL,
                    "--mouse", "down 24 21; move 40 21; move 60 21; up 60 21",
                    "--mouse", "down 40 184; move 60 184; move 90 184; up 90 184",
                    "--mouse", "down 376 184; move 350 184; up 350 184"], capture_output=True, text=True)
assert r.returncode == 0, r.stderr
report = json.loads(r.stdout)
assert report["stale"] == [], report["stale"]
assert all(e["handled"] for e in report["events"]), report["events"]
rects = [i["rect"] for i in report["invalidations"] if "rect" in i]
assert len({tuple(x) for x in rects}) == 3, rects
print("panel ok")
