"""qvtool edit on a Reference and on Template borders.

A Reference (root child 1) shows module T (root child 0) through T's Pointer output: `enter 1`
shows T's inside as the window's Page Down does, `up` comes back to the root with the Reference
selected, and a text typed into T's Edit String while entered that way goes to the Reference's
own copy (no undoable change, T's own text saved as it was); entered directly, the same text is
T's own.

A Template Module Input linked inside to a typed input takes that input's type, on its border
and on the module's connector, and is saved so; unlinked it is Template again.

usage: edit_refs_test.py QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edittool import check, edit, finish, w  # noqa: E402
import edittool  # noqa: E402

edittool.setup(sys.argv)
TEMPLATE, STRING, FLOAT, INT = 20, 1, 2, 3


def edit_string(x, y, words):
    """Edit String (117): width, two flags, the text."""
    return sw.Comp(117, x, y, "", struct.pack("<fBB", 10.0, 0, 0) + sw.text(words))


def dump(path):
    p = subprocess.run([edittool.QV, "dump", "--json", path], capture_output=True, text=True, timeout=60)
    check(p.returncode == 0, "dump %s: %s" % (path, p.stderr))
    return json.loads(p.stdout)["root"] if p.returncode == 0 else None


# --- The Reference.
T = sw.Module(x=10, y=10, caption="T", size=(6, 3),
              children=[edit_string(4, 4, "own words"), sw.Comp(121, 4, 12, ""), sw.Comp(123, 20, 12, "")],
              links=[sw.Link(1, 0, 2, 0)])
REFS = w("refs.tqs")
with open(REFS, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                                   children=[T, sw.reference(10, 30, [], [TEMPLATE])],
                                   links=[sw.Link(0, 0, 1, 0)])))

# (ops, shown module, selection, the text op's recorded actions or None, T's own text saved)
CASES = [
    ("enter 1", "0", [], None, "own words"),
    ("enter 1; up", "/", ["1"], None, "own words"),
    ("enter 1; up; select 1", "/", ["1"], None, "own words"),
    ('enter 1; text 0/0 "copy words"', "0", [], [], "own words"),
    ('enter 0; text 0/0 "new words"', "0", [], ["ActChangeEdit"], "new words"),
    ('enter 1; up; enter 0; text 0/0 "new words"', "0", [], ["ActChangeEdit"], "new words"),
]
for ops, shown, selection, text_actions, saved_text in CASES:
    out = w("refs_out.tqs")
    if os.path.exists(out):
        os.remove(out)
    p = edit(REFS, ops, out=out, plain=True)
    if p.returncode != 0:
        continue
    r = json.loads(p.stdout)
    check(r["shown"] == shown, "%s: shows %r (want %r)" % (ops, r["shown"], shown))
    check(r["selection"] == selection, "%s: selection %r (want %r)" % (ops, r["selection"], selection))
    if text_actions is not None:
        got = [o["actions"] for o in r["ops"] if o["op"].startswith("text")][0]
        check(got == text_actions, "%s: the text records %r (want %r)" % (ops, got, text_actions))
    data = open(out, "rb").read()
    check(saved_text.encode() in data, "%s: T's own text saved as %r" % (ops, saved_text))
    check(b"copy words" not in data, "%s: the Reference's copy is not saved" % ops)

# A Reference without a module shows nothing to enter; a Float is neither.
NOMOD = w("nomod.tqs")
with open(NOMOD, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                                   children=[sw.reference(10, 30, [], [TEMPLATE]),
                                             sw.Comp(11, 2, 2, "", struct.pack("<fBBf", 8.0, 0, 0, 1.0))])))
for ops in ("enter 0", "enter 1"):
    p = edit(NOMOD, ops, expect=1)
    check("error" in p.stdout, "%s: refused with its error: %s" % (ops, p.stdout))

# --- Template borders take the type of the input they are linked to. Module M (root child 0)
# holds a Template Module Input (0/0) and a target (0/1) whose input 0 is linked to it.
# (name, target, the type the border takes): a typed input gives its type; a general Add's
# Template input gives none; a module's Template input gives what its own inside is linked to.
N = sw.Module(x=14, y=2, caption="N", size=(6, 3),
              children=[sw.general_input_border(2, 2, TEMPLATE, 0), sw.Comp(59, 14, 2)], links=[sw.Link(0, 0, 1, 0)])
TYPED = [("Float Add", sw.Comp(59, 14, 2), FLOAT), ("Int Add", sw.Comp(292, 14, 2), INT),
         ("String Add", sw.Comp(128, 14, 2), STRING), ("general Add", sw.Comp(127, 14, 2), TEMPLATE),
         ("module through its border", N, FLOAT)]
for i, (name, target, want) in enumerate(TYPED):
    M = sw.Module(x=20, y=10, caption="M", size=(6, 6), children=[sw.general_input_border(2, 2, TEMPLATE, 0), target])
    src = w("tmpl_%d.tqs" % i)
    with open(src, "wb") as f:
        f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30), children=[M])))
    linked, unlinked = w("tmpl_%d_linked.tqs" % i), w("tmpl_%d_unlinked.tqs" % i)
    for ops, out, border_type in (("show 0; link 0/0:o0 > 0/1:i0", linked, want),
                                  ("show 0; link 0/0:o0 > 0/1:i0; unlink 0/0:o0 > 0/1:i0", unlinked, TEMPLATE)):
        p = edit(src, ops, out=out, plain=True)
        if p.returncode != 0:
            continue
        m = dump(out)
        if m is None:
            continue
        m = m["children"][0]
        check(m["children"][0]["outputs"] == [border_type],
              "%s, %s: the border's output is %r (want [%d])" % (name, ops, m["children"][0]["outputs"], border_type))
        check(m["inputs"] == [border_type],
              "%s, %s: the module's connector is %r (want [%d])" % (name, ops, m["inputs"], border_type))

finish()
