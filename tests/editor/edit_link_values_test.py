"""qvtool edit: a link into an edit box (Float, Int, String, Boolean, multi-line edit) gives the
box the value of the link's source; undone, the box shows its own value again; redone, the
source's value once more, as after the link was first made (and so on, through a second undo).
The same for a link moved from one box's input to another's. A String box fed by three links
("a", "b", "c") reads their joined texts again when one of them goes (unlinked, dropped, moved
to another box, its source deleted) or they are reordered: undone, it holds "abc" again; redone,
what the edit gave it.
Each state is read back from the saved file with qvtool eval.

usage: edit_link_values_test.py QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edittool import check, edit, w  # noqa: E402
import edittool  # noqa: E402

edittool.setup(sys.argv)
QV = edittool.QV

with open(w("empty.tqs"), "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 50), children=[], links=[])))


def value(path, comp):
    p = subprocess.run([QV, "eval", path, "--get", f"{comp}:0"], capture_output=True, text=True, timeout=60)
    check(p.returncode == 0, f"eval {path}: exit {p.returncode} {p.stderr.strip()}")
    try:
        return json.loads(p.stdout)["results"][0]["value"]
    except (ValueError, KeyError, IndexError) as e:
        check(False, f"eval {path}: {e}: {p.stdout!r}")
        return None


# (type id, name, the source's text and value, the box's own text and value)
BOXES = [(11, "Float", "7", 7, "5", 5), (29, "Int", "7", 7, "5", 5), (88, "String", "abc", "abc", "xyz", "xyz"),
         (406, "Boolean", "True", True, "False", False), (236, "multi-line edit", "abc", "abc", "xyz", "xyz")]
for tid, name, src_text, src_value, own_text, own_value in BOXES:
    steps = [("linked", src_value), ("undone", own_value), ("redone", src_value), ("undone again", own_value)]
    outs = [w(f"{tid}_{n}.tqs") for n in range(len(steps))]
    ops = (f'add {tid} at 2,2; add {tid} at 2,12; text 0 "{src_text}"; text 1 "{own_text}"; link 0:o0 > 1:i0; '
           f"save {outs[0]}; undo; save {outs[1]}; redo; save {outs[2]}; undo; save {outs[3]}")
    edit(w("empty.tqs"), ops)
    for (what, want), out in zip(steps, outs):
        got = value(out, 1)
        check(got == want, f"{name}: the box {what} holds {got!r}, want {want!r}")

# The link moved from one box's input to another's: the box it reaches takes the source's
# value; undone, that box shows its own value again; redone, the source's once more.
for tid, name, src_text, src_value, own_text, own_value in BOXES:
    steps = [("reached", src_value), ("left again", own_value), ("reached again", src_value)]
    outs = [w(f"{tid}_move{n}.tqs") for n in range(len(steps))]
    ops = (f'add {tid} at 2,2; add {tid} at 30,2; add {tid} at 30,12; text 0 "{src_text}"; text 2 "{own_text}"; '
           f"link 0:o0 > 1:i0; movelink 1:i0 > 2:i0; save {outs[0]}; undo; save {outs[1]}; redo; save {outs[2]}")
    edit(w("empty.tqs"), ops)
    for (what, want), out in zip(steps, outs):
        got = value(out, 2)
        check(got == want, f"{name}: the box the moved link {what} holds {got!r}, want {want!r}")

# Three links into one String box: an edit that takes one away or reorders them makes the box
# read its joined input again; undo and redo (which put links back quietly) give it the value it
# had before and after the edit. Boxes: 0 "a", 1 "b", 2 "c" linked in this order into 3; 4 a
# spare String box.
JOINED = ('add 88 at 2,2; add 88 at 2,8; add 88 at 2,14; add 88 at 30,8; add 88 at 30,20; text 0 "a"; '
          'text 1 "b"; text 2 "c"; link 0:o0 > 3:i0; link 1:o0 > 3:i0; link 2:o0 > 3:i0')
# (edit, what the box holds after it, the box's index after the edit, after undo)
EDITS = [("unlink 1:o0 > 3:i0", "ac", 3, 3), ("droplink 3:i0", "ab", 3, 3), ("tofront 3:i0", "cab", 3, 3),
         ("movelink 3:i0 > 4:i0", "ab", 3, 3), ("select 1; delete", "ac", 2, 3)]
for op, done_value, at_done, at_undone in EDITS:
    outs = [w(f"joined_{n}_{op.split()[0]}.tqs") for n in range(4)]
    edit(w("empty.tqs"), f"{JOINED}; save {outs[0]}; {op}; save {outs[1]}; undo; save {outs[2]}; redo; save {outs[3]}")
    for what, out, at, want in (("linked", outs[0], 3, "abc"), ("after " + op, outs[1], at_done, done_value),
                                ("undone", outs[2], at_undone, "abc"), ("redone", outs[3], at_done, done_value)):
        got = value(out, at)
        check(got == want, f"{op}: the joined box {what} holds {got!r}, want {want!r}")

edittool.finish()
