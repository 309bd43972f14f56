"""qvtool edit: a link made, moved or taken back acts on the input it reaches once. A Float
Array's Insert and Delete, an Int Array's and a String Array's Assign act when a link reaches
them; each change they fire (their "changed" output) is counted by an observing Float Array
whose Insert that output feeds, so every firing adds one element to it.

usage: edit_link_once_test.py QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edittool import check, edit, w  # noqa: E402
import edittool  # noqa: E402

edittool.setup(sys.argv)
QV = edittool.QV


def float_array(x, y, values=()):
    return sw.Comp(350, x, y, "", struct.pack("<i", len(values)) + sw.floats(values))


def int_array(x, y, values=()):
    return sw.Comp(336, x, y, "", struct.pack("<i", len(values)) + b"".join(struct.pack("<i", v) for v in values))


def string_array(x, y, texts=()):
    return sw.Comp(338, x, y, "", struct.pack("<i", len(texts)) + b"".join(sw.text(t) for t in texts))


def int_box(x, y, v):
    return sw.Comp(29, x, y, "", struct.pack("<fBBi", 8.0, 0, 0, v))


# 0 Float Array (1, 2, 3), 1 and 2 Int boxes holding 0, 3 its observer; 4 Int Array, 5 its
# observer, 6 an Int Array (7, 8) to assign from; 7 String Array, 8 a String Array (a, b) to
# assign from, 9 its observer.
children = [float_array(20, 2, [1, 2, 3]), int_box(2, 2, 0), int_box(2, 8, 0), float_array(34, 2),
            int_array(20, 16), float_array(34, 16), int_array(2, 16, [7, 8]),
            string_array(20, 30), string_array(2, 30, ["a", "b"]), float_array(34, 30)]
links = [sw.Link(0, 1, 3, 5), sw.Link(4, 1, 5, 5), sw.Link(7, 1, 9, 5)]
with open(w("fixture.tqs"), "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 50), children=children, links=links)))
FIX = w("fixture.tqs")


def values(path, gets):
    cmd = [QV, "eval", path] + [a for g in gets for a in ("--get", f"{g}:0")]
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    check(p.returncode == 0, f"eval {path}: exit {p.returncode} {p.stderr.strip()}")
    try:
        return {r["get"].rsplit(":", 1)[0]: r["value"] for r in json.loads(p.stdout)["results"]}
    except (ValueError, KeyError) as e:
        check(False, f"eval {path}: {e}: {p.stdout!r}")
        return {}


# (what, ops, {component: array after the ops}); an observer's length is the number of times
# the array it watches fired its change.
CASES = [
    ("a link into Insert", "link 1:o0 > 0:i5", {"0": [0, 1, 2, 3], "3": [0]}),
    ("a link into Delete", "link 1:o0 > 0:i6", {"0": [2, 3], "3": [0]}),
    ("two links into Insert, one at a time", "link 1:o0 > 0:i5; link 2:o0 > 0:i5",
     {"0": [0, 0, 1, 2, 3], "3": [0, 0]}),
    ("a link moved from Insert to Delete", "link 1:o0 > 0:i5; movelink 0:i5 > 0:i6", {"0": [1, 2, 3], "3": [0, 0]}),
    ("a link made, undone and redone", "link 1:o0 > 0:i5; undo; redo", {"0": [0, 1, 2, 3], "3": [0]}),
    ("a link into an Int Array's Assign", "link 6:o0 > 4:i4", {"4": [7, 8], "5": [0]}),
    ("a link into a String Array's Assign", "link 8:o0 > 7:i4", {"7": ["a", "b"], "9": [0]}),
    # A second link into Insert from the same Int box, then that box deleted: Insert still has
    # the other box's link and hears the change once.
    ("a box with a link into Insert deleted", "link 2:o0 > 0:i5; link 1:o0 > 0:i5; select 1; delete",
     {"0": [0, 0, 0, 1, 2, 3], "2": [0, 0, 0]}),
]
for n, (what, ops, want) in enumerate(CASES):
    out = w(f"case{n}.tqs")
    edit(FIX, ops, out=out, plain=True)
    got = values(out, sorted(want))
    for k, v in want.items():
        check(got.get(k) == v, f"{what}: component {k} holds {got.get(k)}, want {v}")

edittool.finish()
