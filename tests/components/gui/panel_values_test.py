"""qvtool panel --value hands OUT to the pull as given: Bitmap Get At answers its image's
width on pull 1 and its height on pull 2 (past its outputs), the envelope editor its
settings on pulls 0 to 3. Past the last output KIND must be given.

usage: panel_values_test.py QVTOOL WORKDIR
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


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def write(name, children, links=()):
    # A Module GUI last, so that the root has a panel to draw.
    path = os.path.join(work, name)
    kids = list(children) + [sw.module_gui(30, 2)]
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(caption="Root", children=kids, links=list(links), panel_kind=2)))
    return path


def panel(schematic, *args, expect=0):
    r = subprocess.run([qvtool, "panel", schematic, "--out", os.path.join(work, "p.png"), *args],
                       capture_output=True, text=True, timeout=120, env=env)
    check(r.returncode == expect, "exit %d for %s (stderr: %s)" % (r.returncode, args, r.stderr[-300:]))
    return json.loads(r.stdout) if r.returncode == 0 else r


# A 7 by 5 image loaded into a Bitmap Array from File (path from a String box), then taken
# out by Bitmap Get At.
png = os.path.join(work, "seven_by_five.png")
Image.new("RGBA", (7, 5), (10, 20, 30, 255)).save(png)
string_box = sw.Comp(88, 2, 2, "", struct.pack("<fBB", 10.0, 0, 0) + sw.text(png))
array = sw.Comp(269, 2, 10, "", struct.pack("<i", 0))
get_at = sw.Comp(270, 12, 10, "")
bmp = write("bitmaps.qvs", [string_box, array, get_at], [sw.Link(0, 0, 1, 0), sw.Link(1, 0, 2, 0)])
rep = panel(bmp, "--mouse", "trigger 1 2; trigger 2 2", "--value", "2:1:int", "--value", "2:2:int")
if isinstance(rep, dict):
    check(rep["values"] == {"2:1": 7, "2:2": 5}, "Bitmap Get At width and height %r" % rep.get("values"))
r = panel(bmp, "--value", "2:2", expect=1)
check("KIND" in r.stderr, "past the outputs without a KIND: %r" % r.stderr)

# The envelope editor: A 0, D 0.5, S 0.25, R 1 (each time from 1 to 100001 samples).
adsr = write("adsr.qvs", [sw.Comp(50, 2, 2, "", struct.pack("<6f", 12, 7, 0.0, 0.5, 0.25, 1.0))])
rep = panel(adsr, "--value", "0:0:int", "--value", "0:1:int", "--value", "0:2:float",
            "--value", "0:3:int", "--value", "0:4:int")
if isinstance(rep, dict):
    check(rep["values"] == {"0:0": 1, "0:1": 991, "0:2": 0.25, "0:3": 100001, "0:4": 1},
          "envelope settings %r" % rep.get("values"))

if failures:
    sys.exit(1)
print("ok")
