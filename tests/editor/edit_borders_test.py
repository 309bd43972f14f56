"""qvtool edit on module borders linked from outside: every sequence taken back to the start
saves the loaded bytes, and replayed to its end saves the bytes of the done file.

The fixture's root holds a module M (0) with a template In border (0/0), a Float In border
(0/1) and a template Out border (0/2) linked inside; outside, Floats feed both of M's inputs
(two links into input 0, added between other links of the root) and read its output; an Add
(6) gets two links into its input 0, from 4 and from 8.

usage: edit_borders_test.py QVTOOL WORKDIR
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edittool import check, edit, read, w  # noqa: E402
import edittool  # noqa: E402

edittool.setup(sys.argv)

M = sw.Module(x=20, y=10, caption="M", size=(6, 6),
              children=[sw.general_input_border(2, 2, 20, 0), sw.general_input_border(2, 10, 2, 1),
                        sw.general_output_border(14, 2, 20, 0)],
              links=[sw.Link(0, 0, 2, 0)])
with open(w("seed.tqs"), "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30), children=[M])))
# 1, 2: Floats feeding M; 3: a Float M's output feeds; 4, 8: Floats feeding the Add 6; 5, 7
# spare Floats. The links to M are made between the others so that their order in the
# root's list matters.
edit(w("seed.tqs"),
     "add 11 at 2,2; add 11 at 2,8; add 11 at 40,10; add 11 at 2,20; add 11 at 2,40; add 59 at 14,22; "
     "add 11 at 2,46; add 11 at 2,26; "
     "link 4:o0 > 6:i0; link 1:o0 > 0:i0; link 8:o0 > 6:i0; link 2:o0 > 0:i1; link 0:o0 > 3:i0; "
     "link 2:o0 > 0:i0; link 5:o0 > 6:i1", out=w("base.tqs"), plain=True)
BASE = w("base.tqs")
edit(BASE, "select none", out=w("load.tqs"))
LOAD = read(w("load.tqs"))

# Each sequence is done whole, then taken back one undo per action.
SEQUENCES = [
    ["show 0", "select 0/0", "delete"],
    ["show 0", "select 0/1", "delete"],
    ["show 0", "select 0/2", "delete"],
    ["show 0", "select 0/0,0/1", "makemodule"],
    ["show 0", "select 0/0,0/2", "makemodule"],
    ["select 4,8", "makemodule"],  # the Add's input 0 keeps the order of the module's outputs
    ["select 0", "delete"],
    ["select 1,2", "delete"],
    ["select 0,4", "makemodule"],
    ["show 0", "type 0/0:o0 2"],
    ["show 0", "type 0/2:i0 1"],
    ["show 0", "type 0/1:o0 3"],
    ["show 0", "add 138 at 2,18"],
    ["show 0", "add 139 at 14,18"],
    ["show 0", "select 0/1", "move 0,-7"],
    ["show 0", "select 0/0", "move 0,12"],
    ["select 0", "move 3,2"],
    ["link 7:o0 > 0:i1", "link 7:o0 > 6:i0"],
    ["movelink 6:i0 > 0:i1"],
    ["movelink 0:i0 > 6:i1"],
    ["droplink 0:i0", "droplink 6:i0"],
    ["unlink 1:o0 > 0:i0"],
    ["tofront 0:i0", "tofront 6:i0"],
    ["show 0", "select 0/0", "delete", "add 138 at 2,18", "type 0/0:o0 3", "up", "select 4,8", "makemodule"],
    ["select 0,1,2,3", "makemodule", "show 5", "select 5/1", "delete", "up", "select 5", "move 2,0"],
]
ACTIONS = ("delete", "makemodule", "type", "add", "move", "link", "unlink", "movelink", "droplink", "tofront")


def actions_in(seq):
    return sum(1 for op in seq if op.split()[0] in ACTIONS)


def run_table(base, load, sequences, tag, replicas=None):
    """Each sequence done, then taken back with one undo per action (the loaded bytes), then
    replayed with one redo per action (the bytes of the done file)."""
    for i, seq in enumerate(sequences):
        ops = "; ".join(seq)
        n = actions_in(seq)
        p = edit(base, ops, out=w(f"{tag}d{i}.tqs"))
        if p.returncode:
            continue
        done = read(w(f"{tag}d{i}.tqs"))
        check(done != load, f"{ops}: changed nothing")
        if replicas is not None:
            check(json.loads(p.stdout)["ops"][-1]["replicas"] == replicas, f"{ops}: {replicas} replica(s)")
        undo, redo = "; ".join(["undo"] * n), "; ".join(["redo"] * n)
        p = edit(base, f"{ops}; {undo}", out=w(f"{tag}u{i}.tqs"))
        if p.returncode == 0:
            check(read(w(f"{tag}u{i}.tqs")) == load, f"{ops}: undo of everything does not save the loaded bytes")
            check(json.loads(p.stdout)["ops"][-1]["modified"] is False, f"{ops}: modified after undoing all")
        edit(base, f"{ops}; {undo}; {redo}", out=w(f"{tag}r{i}.tqs"))
        check(read(w(f"{tag}r{i}.tqs")) == done, f"{ops}: redo of everything does not save the done bytes")


run_table(BASE, LOAD, SEQUENCES, "m")


# The same module twice, synchronised (id 5), each fed from the root: an edit inside the
# first reaches the copy through a replica, whose borders also take links of the root with
# them. Root: 0 and 1 the copies, 2 and 3 Floats feeding both, 4 a Float reading both.
def synced(y):
    return sw.Module(x=20, y=y, caption="S", size=(6, 6), sync_id=5,
                     children=[sw.general_input_border(2, 2, 20, 0), sw.general_input_border(2, 10, 2, 1),
                               sw.general_output_border(14, 2, 20, 0)],
                     links=[sw.Link(0, 0, 2, 0)])


with open(w("seed2.tqs"), "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30), children=[synced(10), synced(40)])))
edit(w("seed2.tqs"),
     "add 11 at 2,2; add 11 at 2,30; add 11 at 60,10; link 2:o0 > 0:i0; link 3:o0 > 1:i0; link 2:o0 > 1:i1; "
     "link 0:o0 > 4:i0; link 3:o0 > 0:i0; link 1:o0 > 4:i0; link 2:o0 > 0:i1", out=w("base2.tqs"), plain=True)
edit(w("base2.tqs"), "select none", out=w("load2.tqs"))
LOAD2 = read(w("load2.tqs"))
run_table(w("base2.tqs"), LOAD2,
          [["show 0", "select 0/0", "delete"], ["show 0", "select 0/1,0/2", "delete"], ["show 0", "type 0/0:o0 2"],
           ["show 0", "type 0/2:i0 1"], ["show 0", "add 138 at 2,18"], ["show 0", "select 0/1", "move 0,-7"],
           ["show 0", "select 0/0,0/1", "makemodule"]], "s", replicas=1)



# The links into M written in the file itself: a loaded template border keeps its declared type
# 20 (template) although linked, where a link made in the editor makes it take the linked type.
# Undo must give back the type the load gave, redo the type the action left. Root: 0 M, 1 and
# 2 Floats (2 feeds both of M's inputs), 3 a Float M's output feeds; all values 0, so that no
# value flows into a Float (the bytes stay those of the file).
def float_at(x, y):
    return sw.Comp(11, x, y, "", struct.pack("<fBBf", 8.0, 0, 0, 0.0))


LOADED_SEQUENCES = [
    ["unlink 2:o0 > 0:i0"],
    ["unlink 2:o0 > 0:i1"],
    ["show 0", "select 0/0", "delete"],
    ["show 0", "select 0/1", "delete"],
    ["show 0", "select 0/0,0/1", "makemodule"],
    ["select 2", "makemodule"],
    ["select 1,2", "makemodule"],
    ["movelink 0:i0 > 0:i1"],
    ["movelink 0:i1 > 0:i0"],
    ["movelink 0:i0 > 3:i0"],
    ["select 2", "delete"],
    ["droplink 0:i0"],
    ["droplink 0:i1"],
    ["select 1,2", "delete"],
]
for tag, second, links in (
        ("lf", 2, [sw.Link(2, 0, 0, 0), sw.Link(2, 0, 0, 1), sw.Link(0, 0, 3, 0)]),
        ("lt", 20, [sw.Link(2, 0, 0, 0), sw.Link(2, 0, 0, 1), sw.Link(0, 0, 3, 0)]),
        ("l2", 2, [sw.Link(1, 0, 0, 0), sw.Link(2, 0, 0, 1), sw.Link(2, 0, 0, 0), sw.Link(0, 0, 3, 0)])):
    module = sw.Module(x=20, y=10, caption="M", size=(6, 6),
                       children=[sw.general_input_border(2, 2, 20, 0), sw.general_input_border(2, 10, second, 1),
                                 sw.general_output_border(14, 2, 20, 0)],
                       links=[sw.Link(0, 0, 2, 0)])
    base = w(tag + "base.tqs")
    with open(base, "wb") as f:
        f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                                       children=[module, float_at(2, 2), float_at(2, 8), float_at(40, 10)],
                                       links=links)))
    edit(base, "select none", out=w(tag + "load.tqs"))
    run_table(base, read(w(tag + "load.tqs")), LOADED_SEQUENCES, tag)

edittool.finish()
