"""qvtool panel on the demo schematic: render, mouse scripts, values, answers, save and reload.

usage: panel_script_test.py QVTOOL DEMO_SCHEMATIC WORKDIR
"""
import json
import os
import subprocess
import sys

from PIL import Image

qvtool, demo, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def panel(*args, expect=0):
    out = os.path.join(work, "p.png")
    r = subprocess.run([qvtool, "panel", demo, "--out", out, *args], capture_output=True, text=True, timeout=120)
    check(r.returncode == expect, "exit %d for %s (stderr: %s)" % (r.returncode, args, r.stderr[-300:]))
    rep = json.loads(r.stdout) if r.returncode == 0 else None
    # Every change the script made reached the tool's kept picture (the window's road).
    check(rep is None or rep.get("stale") == [], "nothing stale after %s: %s" % (args, rep and rep.get("stale")))
    return rep, out


# The Adder module's panel (16 x 10 grid squares) at zoom 8 with a press, a drag and a release
# on the hot spot: the knob moves 2 grid squares (2 per square) and the click reads X.
rep, png = panel("--module", "2", "--mouse", "down 4 4; move 20 4; up 20 4",
                 "--value", "2,14:0", "--value", "2,13:0", "--value", "2,9:0:colour", "--value", "2,4:0")
check(rep["size"] == [129, 81], "default size trunc(w*Z)+1: %s" % rep["size"])
check(rep["zoom"] == 8, "zoom")
types = [d["type"] for d in rep["drawn"]]
for t in (53, 96, 65, 84, 220):
    check(t in types, "type %d drawn" % t)
check(all(d["calls"] == 1 for d in rep["drawn"]), "one call each")
check([e["kinds"] for e in rep["events"]] == [[0], [4], [2, 1]], "kinds %s" % rep["events"])
check(all(e["handled"] for e in rep["events"]), "handled")
check(rep["values"]["2,14:0"] == 4, "knob value %s" % rep["values"])
check(rep["values"]["2,13:0"] == 0.5, "click x %s" % rep["values"])
check(rep["values"]["2,9:0"] == "FF203040", "ink colour")
check(rep["values"]["2,4:0"] == [0, 0, 16, 10], "view area")
img = Image.open(png).convert("RGBA")
check(img.size == (129, 81), "png size")
check(img.getpixel((64, 70)) == (0xDC, 0xE6, 0xF0, 255), "background pixel %s" % (img.getpixel((64, 70)),))
# The disc sits 4 squares (32 px) to the right after the drag.
check(img.getpixel((40, 5))[:3] == (0x20, 0x30, 0x40), "disc pixel %s" % (img.getpixel((40, 5)),))

# Double click, leave, wait and a trigger into the knob's Set input (unlinked: 0).
rep, _ = panel("--module", "2", "--mouse", "down 4 4; move 36 4; up 36 4; dbl 4 4; leave; wait 50; trigger 2,14 4",
               "--value", "2,14:0")
check([e["kinds"] for e in rep["events"]][3:6] == [[0, 2, 1, 0, 7, 2, 1], [3, 3], []], "dbl/leave/wait %s" % rep["events"])
check(rep["events"][6]["do"] == "trigger", "trigger step")
check(rep["values"]["2,14:0"] == 0, "set trigger value %s" % rep["values"])

# A press outside the hot spot is not claimed; a background colour and a size.
rep, png = panel("--module", "2", "--mouse", "down 100 70", "--size", "40x30", "--background", "FF00FF00",
                 "--zoom", "4")
check(rep["events"][0]["kinds"] == [] and rep["events"][0]["handled"] is False, "press outside")
check(Image.open(png).size == (40, 30), "explicit size")

# Item mode: the "back" Colour component; a click on its swatch opens the colour dialog,
# answered from --answer, recorded as an edit and a question.
rep, png = panel("--item", "2,8", "--mouse", "down 380 40", "--answer", "colour FF112233", "--value", "2,8:0")
check(rep["values"]["2,8:0"] == "FF112233", "chosen colour %s" % rep["values"])
check(rep["questions"] == [{"kind": "colour", "initial": "FFDCE6F0", "answer": "FF112233"}],
      "questions %s" % rep["questions"])
check(len(rep["edits"]) == 1 and rep["edits"][0]["new"] == "FF112233", "edits %s" % rep["edits"])
rep, _ = panel("--item", "2,8", "--mouse", "down 380 40", "--value", "2,8:0")
check(rep["values"]["2,8:0"] == "FFDCE6F0", "cancelled dialog keeps the colour")

# Save after a drag, then load the saved file: the accumulated value was kept.
saved = os.path.join(work, "saved.zte")
panel("--module", "2", "--mouse", "down 4 4; move 36 4; up 36 4", "--save", saved)
r = subprocess.run([qvtool, "panel", saved, "--module", "2", "--out", os.path.join(work, "q.png"), "--value",
                    "2,14:0"], capture_output=True, text=True, timeout=120)
check(r.returncode == 0 and json.loads(r.stdout)["values"]["2,14:0"] == 8, "saved value: %s" % r.stdout[-200:])

# Errors: usage 2, bad path / no panel / no file 1.
panel("--module", "2", "--zoom", "0", expect=2)
panel("--module", "2", "--mouse", "jump 1 2", expect=2)
panel("--module", "9,9", expect=1)
panel("--module", "2,4", expect=1)
r = subprocess.run([qvtool, "panel", os.path.join(work, "missing.zte"), "--out", os.path.join(work, "x.png")],
                   capture_output=True, text=True)
check(r.returncode == 1 and r.stderr, "missing file")

sys.exit(1 if failures else 0)
