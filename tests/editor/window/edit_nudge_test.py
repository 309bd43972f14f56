"""qvtool edit: arrow-key nudges: taken back they give the loaded bytes again, redone the bytes of the action; inside a synchronised module they reach every
copy as one group; at the level's edge a nudge records nothing.

usage: edit_nudge_test.py QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from edittool import check, edit, failures, read, w  # noqa: E402,F401
import edittool  # noqa: E402

edittool.setup(sys.argv)
QV, WORK = edittool.QV, edittool.WORK


# Three synchronised modules (sync id 7), each with a module input linked to a module output
# and a front panel (Module GUI); Key Down components (210) at the top level.
def synced(x):
    return sw.Module(x=x, y=20, caption="S", size=(6, 3), sync_id=7,
                     children=[sw.general_input_border(2, 2, 20, 0), sw.general_output_border(12, 2, 20, 0),
                               sw.Module(x=6, y=8, caption="Inner"), sw.module_gui(20, 4, area=(1.0, 1.0, 3.0, 2.0))],
                     links=[sw.Link(0, 0, 1, 0)])


root = sw.Module(x=10, y=10, caption="Root", size=(40, 30), children=[synced(2), synced(12), synced(22)])
with open(w("seed.tqs"), "wb") as f:
    f.write(sw.schematic(root))
edit(w("seed.tqs"), "add 210 at 30,30; add 210 at 0,40", out=w("base.tqs"))
BASE = w("base.tqs")
edit(BASE, "select none", out=w("load.tqs"))
LOAD = read(w("load.tqs"))

CASES = [
    "select 3; nudge right",
    "select 3; nudge up",
    "select 3,4; nudge down",
    "show 0; select 0/2; nudge left",
]
for i, ops in enumerate(CASES):
    p = edit(BASE, f"{ops}; undo", out=w(f"u{i}.tqs"))
    if p.returncode:
        continue
    check(read(w(f"u{i}.tqs")) == LOAD, f"{ops}: undo does not give the loaded bytes back")
    check(json.loads(p.stdout)["ops"][-1]["modified"] is False, f"{ops}: modified after undo")
    edit(BASE, ops, out=w(f"d{i}.tqs"))
    edit(BASE, f"{ops}; undo; redo", out=w(f"r{i}.tqs"))
    check(read(w(f"d{i}.tqs")) == read(w(f"r{i}.tqs")), f"{ops}: redo differs from do")
    check(read(w(f"d{i}.tqs")) != LOAD, f"{ops}: changed nothing")

# A nudge moves one grid square; inside a synchronised module every copy moves.
op = json.loads(edit(BASE, "select 3; nudge right").stdout)["ops"][-1]
check(op["actions"] == ["ActOffsetSelected"] and op["moved"] == [["3", 1, 0]], f"nudge right: {op}")
op = json.loads(edit(BASE, "show 0; select 0/2; nudge down").stdout)["ops"][-1]
check(op["replicas"] == 2 and sorted(m[0] for m in op["moved"]) == ["0/2", "1/2", "2/2"], f"synced nudge: {op}")
# At the level's left edge a left nudge records nothing.
op = json.loads(edit(BASE, "select 4; nudge left").stdout)["ops"][-1]
check(op["actions"] == [] and op["undo"] == 0, f"edge nudge: {op}")

# A component added at the level's far corner is moved back inside it.
edit(BASE, "add 11 at 254,254", out=w("corner.tqs"))
dump = json.loads(subprocess.run([QV, "dump", "--json", w("corner.tqs")], capture_output=True, text=True).stdout)
floats = [c for c in dump["root"]["children"] if c["type"] == 11]
check(len(floats) == 1 and 240 < floats[0]["x"] < 255 and 240 < floats[0]["y"] < 255, f"corner add: {floats}")

# Bad input.
p = edit(BASE, "select 3; nudge sideways", expect=2)
check("op 2: expected left|right|up|down" in p.stderr, p.stderr)
p = edit(BASE, "select none; nudge left", expect=1)
check(json.loads(p.stdout).get("error") == "op 2: empty selection", p.stdout)

edittool.finish()
