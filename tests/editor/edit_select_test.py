"""qvtool edit: band selection (enclosed and touched) and moves that carry the bend points of
the links between the moved components, undone to the saved bytes.

usage: edit_select_test.py QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from edittool import check, edit, failures, read, w  # noqa: E402,F401
import edittool  # noqa: E402

edittool.setup(sys.argv)
QV, WORK = edittool.QV, edittool.WORK


# Two Key Down components (210), a Timer (327) and an empty module.
with open(w("seed.tqs"), "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30))))
edit(w("seed.tqs"), "add 210 at 2,2; add 210 at 2,14; add 327 at 14,4; add 1 at 30,4; "
     "link 0:o0 > 2:i0; link 1:o0 > 2:i1", out=w("base.tqs"))
BASE = w("base.tqs")
edit(BASE, "select none", out=w("load.tqs"))
LOAD = read(w("load.tqs"))

# Bands: a small band inside the first component touches it but encloses nothing; a band
# round everything encloses all; the points may come in any order.
for ops, want in [("band 3,3 4,4 touch", ["0"]), ("band 3,3 4,4", []), ("band 4,4 3,3 touch", ["0"]),
                  ("band 0,0 250,250", ["0", "1", "2", "3"]), ("select 3; band 1,1 1,1", [])]:
    rep = json.loads(edit(BASE, ops).stdout)
    check(rep["selection"] == want, f"{ops}: selection {rep['selection']}")
    check(all(op["actions"] == [] for op in rep["ops"]), f"{ops}: a band is no action")
# A band over 20,000 components: the report names each selected path once, in list order
# (from one walk of the tree, not one per item: within the run's time limit).
N = 20000
with open(w("many.tqs"), "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                                   children=[sw.Comp(59, 2 + (i % 40) * 6, 2 + (i // 40) % 60 * 4) for i in range(N)])))
try:
    rep = json.loads(edit(w("many.tqs"), "band 0,0 255,255").stdout)
    check(rep["selection"] == [str(i) for i in range(N)], f"band over {N}: {len(rep['selection'])} paths")
except subprocess.TimeoutExpired:
    check(False, f"band over {N}: no report within the time limit")
p = edit(BASE, "band 1,1 2", expect=2)
check("op 1: expected P" in p.stderr, p.stderr)
p = edit(BASE, "band 1,1 2,2 inside", expect=2)
check("op 1: expected band P P [touch]" in p.stderr, p.stderr)

# A move of both ends carries the link's bend points; a move of one end leaves them.
edit(BASE, "bend 0:o0 > 2:i0 8,3 10,6", out=w("bent.tqs"))
op = json.loads(edit(BASE, "bend 0:o0 > 2:i0 8,3 10,6; select 0,2; move 2,1").stdout)["ops"][-1]
check(op["bent"] == ["0:o0>2:i0"], f"both ends: bent {op['bent']}")
op = json.loads(edit(BASE, "bend 0:o0 > 2:i0 8,3 10,6; select 0; move 2,1").stdout)["ops"][-1]
check(op["bent"] == [], f"one end: bent {op['bent']}")
# Undone: the bytes of the bend; redone: the bytes of the move.
edit(BASE, "bend 0:o0 > 2:i0 8,3 10,6; select 0,2; move 2,1; undo", out=w("mu.tqs"))
check(read(w("mu.tqs")) == read(w("bent.tqs")), "move with bends: undo differs from before")
edit(BASE, "bend 0:o0 > 2:i0 8,3 10,6; select 0,2; move 2,1", out=w("md.tqs"))
edit(BASE, "bend 0:o0 > 2:i0 8,3 10,6; select 0,2; move 2,1; undo; redo", out=w("mr.tqs"))
check(read(w("md.tqs")) == read(w("mr.tqs")), "move with bends: redo differs from do")
edit(BASE, "bend 0:o0 > 2:i0 8,3 10,6; select 0,2; move 2,1; undo; undo", out=w("m0.tqs"))
check(read(w("m0.tqs")) == LOAD, "move with bends: two undos differ from the load")
d = json.loads(subprocess.run([QV, "dump", "--json", w("md.tqs")], capture_output=True, text=True).stdout)
bends = [l["bends"] for l in d["root"]["links"] if l["bends"]]
check(bends == [[[10, 4], [12, 7]]], f"bends after the move {bends}")

edittool.finish()
