"""qvtool panel on a Boolean box shown as a property: its properties panel is the built-in
check box. It draws the box's value, a click flips the box, the box's own changes redraw
the panel without being taken for clicks, and the flipped value is saved.

usage: checkbox_panel_test.py QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

qvtool, work = sys.argv[1:3]
os.makedirs(work, exist_ok=True)
failures = []
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
CLICK = "down 12 12; up 12 12"
WHITE, BLACK = (255, 255, 255, 255), (0, 0, 0, 255)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def boolean_box(value, shown=1):
    # Edit width, shown as a property, a binding with no stored geometry, the value byte.
    return sw.Comp(406, 2, 2, "", struct.pack("<fBBiiB", 6.0, shown, 1, 0, 0, value))


def write(name, value, shown=1):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(caption="Root", children=[boolean_box(value, shown)])))
    return path


def panel(schematic, *args, expect=0):
    out = os.path.join(work, "p.png")
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([qvtool, "panel", schematic, "--out", out, *args], capture_output=True, text=True,
                       timeout=120, env=env)
    check(r.returncode == expect, "exit %d for %s (stderr: %s)" % (r.returncode, args, r.stderr[-300:]))
    if r.returncode != 0:
        return None, None
    rep = json.loads(r.stdout)
    # Every change the script made reached the tool's kept picture (the window's road).
    check(rep.get("stale") == [], "nothing stale after %s: %s" % (args, rep.get("stale")))
    return rep, Image.open(out).convert("RGBA")


off = write("off.qvs", 0)
on = write("on.qvs", 1)

# Loading: a 3 by 3 box at zoom 8, white with a dark frame when false, filled when true.
rep, img = panel(off, "--module", "0", "--value", "0:0")
check(rep["size"] == [25, 25], "size %s" % rep["size"])
check(rep["values"] == {"0:0": False}, "loaded false %s" % rep["values"])
check(img.getpixel((12, 12)) == WHITE, "unchecked centre %s" % (img.getpixel((12, 12)),))
check(img.getpixel((0, 12))[:3] < (128, 128, 128), "frame %s" % (img.getpixel((0, 12)),))
types = [d["type"] for d in rep["drawn"]]
for t in (420, 218, 219, 65):
    check(t in types, "type %d drawn %s" % (t, types))
rep, img = panel(on, "--module", "0", "--value", "0:0")
check(rep["values"] == {"0:0": True} and img.getpixel((12, 12)) == BLACK, "loaded true %s" % rep["values"])

# Clicks flip the box each time; the box asks for its repaint and the panel for a redraw.
for clicks, expected in ((1, True), (2, False), (3, True)):
    rep, img = panel(off, "--module", "0", "--mouse", "; ".join([CLICK] * clicks), "--value", "0:0")
    check(rep["values"] == {"0:0": expected}, "%d clicks: %s" % (clicks, rep["values"]))
    check(img.getpixel((12, 12)) == (BLACK if expected else WHITE), "%d clicks drawn" % clicks)
    check([e["handled"] for e in rep["events"]] == [True, False] * clicks, "events %s" % rep["events"])
    check(rep["invalidations"] == [{"item": "0"}] * clicks, "box repaints %s" % rep["invalidations"])
    check(len(rep["redraws"]) == clicks, "panel redraws %s" % rep["redraws"])

# A press outside the box does nothing.
rep, img = panel(off, "--module", "0", "--size", "40x40", "--mouse", "down 35 35; up 35 35", "--value", "0:0")
check(rep["values"] == {"0:0": False} and rep["events"][0]["handled"] is False, "outside %s" % rep)

# The box's own change (a trigger with input 0 unlinked sets false) reaches the panel, which
# redraws; it is not taken for a click.
rep, img = panel(on, "--module", "0", "--mouse", "trigger 0 0", "--value", "0:0")
check(rep["values"] == {"0:0": False}, "trigger %s" % rep["values"])
check(img.getpixel((12, 12)) == WHITE and len(rep["redraws"]) == 1, "trigger redraw %s" % rep["redraws"])

# The clicked value is the box's: it is saved and loads back; the panel's inside is not saved.
saved = os.path.join(work, "saved.qvs")
rep, img = panel(off, "--module", "0", "--mouse", CLICK, "--save", saved)
rep, img = panel(saved, "--module", "0", "--value", "0:0")
check(rep is not None and rep["values"] == {"0:0": True}, "saved value %s" % (rep and rep["values"]))
check(os.path.getsize(saved) < os.path.getsize(off) + 64, "saved size %d" % os.path.getsize(saved))

# Paths into the panel reach its components; a box not shown as a property has no panel.
# (The panel's border components move to the end when bound: child 1 is its Not.)
rep, img = panel(off, "--module", "0", "--value", "0,1:0", "--value", "0:0")
check(rep is not None and rep["values"] == {"0,1:0": True, "0:0": False}, "panel's Not %s" % (rep and rep["values"]))
panel(write("hidden.qvs", 0, shown=0), "--module", "0", expect=1)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
