"""qvtool edit: every undoable action taken back gives the saved bytes of the load again,
undo then redo gives the bytes of the action, one undo takes back the action with its
replicas on synchronised copies, and bad input gets its exit code and message.

usage: edit_script_test.py QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from edittool import check, edit, failures, read, w  # noqa: E402,F401
import edittool  # noqa: E402

edittool.setup(sys.argv)
QV, WORK = edittool.QV, edittool.WORK


# A root with three Key Down components (210), a Timer (327) whose first input holds three
# links and whose second input loops its output, an empty module, and three synchronised
# copies (sync id 7) each holding a module input, a module output linked to it and a module.
def synced(x):
    return sw.Module(x=x, y=20, caption="S", size=(6, 3), sync_id=7,
                     children=[sw.general_input_border(2, 2, 20, 0), sw.general_output_border(12, 2, 20, 0),
                               sw.Module(x=6, y=8, caption="Inner")],
                     links=[sw.Link(0, 0, 1, 0)])


root = sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                 children=[synced(2), synced(12), synced(22)])
with open(w("seed.tqs"), "wb") as f:
    f.write(sw.schematic(root))
edit(w("seed.tqs"), "add 210 at 2,2; add 210 at 2,8; add 210 at 2,14; add 327 at 14,4; add 1 at 24,4; "
     "link 3:o0 > 6:i0; link 4:o1 > 6:i0; link 5:o2 > 6:i0; link 6:o0 > 6:i1", out=w("base.tqs"), plain=True)
BASE = w("base.tqs")
edit(BASE, "select none", out=w("load.tqs"))
LOAD = read(w("load.tqs"))

# Each case: ops before the action (view, selection), the action itself.
CASES = [
    ("select 3", "move 2,1"),
    ("select 3,4,6", "move -1,2"),
    ("select 7", "resize 7,5"),
    ("select 6", "resize 1,1"),
    ("select 3", "delete"),
    ("select 6", "delete"),
    ("select 4,6", "delete"),
    ("select 0", "delete"),
    ("select none", "rename 6 \"Tick\""),
    ("select none", "link 3:o1 > 6:i1"),
    ("select none", "unlink 4:o1 > 6:i0"),
    ("select none", "unlink 3:o0 > 6:i0"),
    ("select none", "droplink 6:i0"),
    ("select none", "tofront 6:i0"),
    ("select none", "movelink 6:i0 > 6:i1"),
    ("select none", "add 211 at 30,2"),
    ("select none", "add 1 at 30,12"),
    ("select none", "sync 7 3"),
    ("select none", "autogui 7"),
    ("select none", "panelarea 7 1,1,4,2"),
    ("show 0", "select 0/2; move 1,1"),
    ("show 0", "select 0/2; delete"),
    ("show 0", "select 0/0,0/2; delete"),
    ("show 0", "rename 0/2 \"Deep\""),
    ("show 0", "unlink 0/0:o0 > 0/1:i0"),
    ("show 0", "droplink 0/1:i0"),
    ("show 0", "add 1 at 20,2"),
    ("show 0", "add 211 at 20,12"),
    ("show 0", "select 0/2; resize 5,4"),
    ("show 1", "select 1/0; move 0,3"),
    ("select 4,6", "makemodule"),
    ("select none", "bend 3:o0 > 6:i0 8,3 10,6"),
    ("select none", "bend 6:o0 > 6:i1 20,1"),
    ("show 0", "bend 0/0:o0 > 0/1:i0 7,7"),
    ("show 0", "type 0/0:o0 2"),
    ("select 3,4,5,6", "makemodule"),
    ("select 7", "makemodule"),
    ("show 0", "select 0/0,0/1; makemodule"),
]

for i, (pre, action) in enumerate(CASES):
    # The action then undo saves what the load saves.
    p = edit(BASE, f"{pre}; {action}; undo", out=w(f"u{i}.tqs"))
    if p.returncode:
        continue
    check(read(w(f"u{i}.tqs")) == LOAD, f"{pre}; {action}: undo does not give the loaded bytes back")
    rep = json.loads(p.stdout)
    last = rep["ops"][-1]
    check(last["modified"] is False, f"{action}: modified after undoing to the load")
    # do, undo, redo saves what do saves.
    edit(BASE, f"{pre}; {action}", out=w(f"d{i}.tqs"))
    edit(BASE, f"{pre}; {action}; undo; redo", out=w(f"r{i}.tqs"))
    check(read(w(f"d{i}.tqs")) == read(w(f"r{i}.tqs")), f"{pre}; {action}: redo differs from do")
    check(read(w(f"d{i}.tqs")) != LOAD or "resize 1,1" in action or "sync" in action or "autogui" in action
          or "panelarea" in action, f"{pre}; {action}: the action changed nothing")

# --count-triggers counts what a value's wave reaches through links: a value typed into the
# first of three chained Int boxes triggers each box after it once.
p = subprocess.run([QV, "edit", w("seed.tqs"), "--plain", "--count-triggers", "--do",
                    'add 119 at 2,2; add 119 at 12,2; add 119 at 22,2; link 3:o0 > 4:i0; link 4:o0 > 5:i0; '
                    'text 3 "5"'], capture_output=True, text=True, timeout=60)
op = json.loads(p.stdout)["ops"][-1] if p.returncode == 0 else {}
check(op.get("triggers") == [["4:i0", 1], ["5:i0", 1]], f"a typed value's wave: {op.get('triggers')} {p.stderr}")

# A Wireless In linked into a Float Array's Insert inserts once: the link's own trigger, and the
# Wireless In's refresh sends to its other links only.
edit(w("seed.tqs"), "add 350 at 20,2; add 402 at 2,2; link 4:o0 > 3:i5", out=w("wins.tqs"))
p = subprocess.run([QV, "eval", w("wins.tqs"), "--get", "3:0:FloatArray"], capture_output=True, text=True,
                   timeout=60)
got = json.loads(p.stdout)["results"][0]["value"] if p.returncode == 0 else p.stderr
check(got == [0], f"a Wireless In linked into Insert: {got}")

# Inside a synchronised module the action reaches both copies; one undo takes all back.
p = edit(BASE, "show 0; select 0/2; move 1,1")
rep = json.loads(p.stdout)
op = rep["ops"][-1]
check(op["replicas"] == 2, f"replicas {op['replicas']}")
check(sorted(m[0] for m in op["moved"]) == ["0/2", "1/2", "2/2"], f"moved {op['moved']}")
p = edit(BASE, "show 0; select 0/2; move 1,1; undo")
op = json.loads(p.stdout)["ops"][-1]
check(op["actions"] == ["ActOffsetSelected"] * 3 and op["undo"] == 0 and op["redo"] == 1, f"undo group {op}")
check(len(op["moved"]) == 3, f"undo moved {op['moved']}")
# A drop inside a synchronised module: the copies get their own duplicates, the report
# names all three, and one undo takes the drop and both replicas back.
for drop in ("add 211 at 20,2", "add 1 at 20,12"):
    op = json.loads(edit(BASE, f"show 0; {drop}").stdout)["ops"][-1]
    check(op["actions"] == ["ActDropItems"] and op["replicas"] == 2, f"{drop}: {op}")
    check(sorted(op["added"]) == ["0/3", "1/3", "2/3"], f"{drop}: added {op['added']}")
    op = json.loads(edit(BASE, f"show 0; {drop}; undo").stdout)["ops"][-1]
    check(op["actions"] == ["ActDropItems"] * 3 and op["undo"] == 0 and op["redo"] == 1, f"{drop} undo {op}")
    check(sorted(op["removed"]) == ["0/3", "1/3", "2/3"], f"{drop}: undo removed {op['removed']}")
# ActChangeSync is never replicated and keeps no group of more than one.
op = json.loads(edit(BASE, "show 0; sync 0/2 9").stdout)["ops"][-1]
check(op["replicas"] == 0, "sync replicated")

# Deleting the middle of three links into an input and taking it back keeps the order.
p = edit(BASE, "unlink 4:o1 > 6:i0; undo; select 6; delete; undo", out=w("mid.tqs"))
check(read(w("mid.tqs")) == LOAD, "middle link order")

# The top link of an input dropped and taken back: the loaded bytes, the link in its place
# again; a second undo finds nothing to take back and saves nothing.
edit(BASE, "droplink 6:i0; undo", out=w("dropback.tqs"))
check(read(w("dropback.tqs")) == LOAD, "droplink then undo does not give the loaded bytes")
if os.path.exists(w("dropnone.tqs")):
    os.remove(w("dropnone.tqs"))
p = edit(BASE, "droplink 6:i0; undo; undo", out=w("dropnone.tqs"), expect=1)
check('"error":"op 3: nothing to undo"' in p.stdout, p.stdout)
check(not os.path.exists(w("dropnone.tqs")), "a failed script saved a file")

# Make module: one module input per link entering the set, the copies linked inside.
op = json.loads(edit(BASE, "select 6; makemodule").stdout)["ops"][-1]
check(op["actions"] == ["ActmakeModule"] and op["removed"] == ["6"], f"makemodule {op}")
check(sorted(op["added"]) == ["7", "7/0", "7/1", "7/2", "7/3"], f"makemodule added {op['added']}")
rep = json.loads(edit(BASE, "select 6; makemodule").stdout)
check(rep["selection"] == ["7"], f"makemodule selection {rep['selection']}")

# Bends: the report names the link; inside a synchronised module every copy is bent.
op = json.loads(edit(BASE, "bend 3:o0 > 6:i0 8,3").stdout)["ops"][-1]
check(op["bent"] == ["3:o0>6:i0"], f"bent {op['bent']}")
op = json.loads(edit(BASE, "show 0; bend 0/0:o0 > 0/1:i0 7,7").stdout)["ops"][-1]
check(sorted(op["bent"]) == ["0/0:o0>0/1:i0", "1/0:o0>1/1:i0", "2/0:o0>2/1:i0"] and op["replicas"] == 2,
      f"bent copies {op}")

# Moves at zoom 8: whole squares; report in squares.
op = json.loads(edit(BASE, "select 3; move 3,-1").stdout)["ops"][-1]
check(op["moved"] == [["3", 3, -1]], f"moved {op['moved']}")
# Undo after a zoom change moves back by the same squares (construction zoom).
edit(BASE, "select 3; move 3,1; zoom 3; undo; zoom 8", out=w("zoom.tqs"))
check(read(w("zoom.tqs")) == LOAD, "undo after a zoom change")

# Output form: keys in order; shown and selection after the ops.
rep = json.loads(edit(BASE, "show 1; select 1/0,1/2").stdout)
check(list(rep.keys()) == ["ops", "shown", "selection"], f"keys {list(rep.keys())}")
check(rep["shown"] == "1" and rep["selection"] == ["1/0", "1/2"], f"{rep['shown']} {rep['selection']}")
keys = ["op", "actions", "replicas", "added", "removed", "moved", "renamed", "links_added", "links_removed",
        "bent", "undo", "redo", "modified", "boxes"]
check(list(rep["ops"][0].keys()) == keys, f"op keys {list(rep['ops'][0].keys())}")
op = json.loads(edit(BASE, "select 3; delete").stdout)["ops"][-1]
check(op["removed"] == ["3"] and op["links_removed"] == ["3:o0>6:i0"], f"delete report {op}")
op = json.loads(edit(BASE, 'rename 6 "A \\"q\\" \\\\"').stdout)["ops"][-1]
check(op["renamed"] == [["6", "", 'A "q" \\']], f"rename report {op['renamed']}")
# Texts beyond ASCII: the schematic keeps captions and box texts in its 8-bit code page, so a
# caption and a String box's text typed as "héllo €" read back the same from the file (dump,
# eval) and in the report.
out = w("latin.tqs")
op = json.loads(edit(BASE, 'add 88 at 2,40; rename 8 "héllo €"; text 8 "déjà €"', out=out).stdout)["ops"][1]
check(op["renamed"] == [["8", "", "héllo €"]], f"rename report {op['renamed']}")
kids = json.loads(subprocess.run([QV, "dump", "--json", out], capture_output=True, text=True, timeout=60).stdout)["root"]["children"]
check(kids[8]["caption"] == "héllo €", f"caption read back {kids[8]['caption']!r}")
got = json.loads(subprocess.run([QV, "eval", out, "--get", "8:0"], capture_output=True, text=True, timeout=60).stdout)
check(got["results"][0]["value"] == "déjà €", f"box text read back {got['results'][0]['value']!r}")
check(b"h\xe9llo \x80" in read(out), "caption stored in the code page")

# The text op ends each kind of component's edit as the window does. A code component and a
# multi-line text box (236) record ActChangeCode with the text they held before, so undo puts
# that text back; a Multi-line Edit (25) takes the text as its window does, without an undo
# record. Each: type, texts set in turn, the last op, its actions, the text read back.
def source_of(path, index):
    p = subprocess.run([QV, "code", path, str(index)], capture_output=True, text=True, timeout=60)
    return json.loads(p.stdout)["source"] if p.returncode == 0 else None


def output_of(path, index):
    p = subprocess.run([QV, "eval", path, "--get", f"{index}:0"], capture_output=True, text=True, timeout=60)
    return json.loads(p.stdout)["results"][0]["value"] if p.returncode == 0 else None


for kind, texts, last, actions, read_back in [
    (154, ["monoout o;\r\no = 0.5;", "monoout o; o = 0.25;"], "undo", ["ActChangeCode"], source_of),
    (154, ["monoout o; o = 0.5;"], "redo", ["ActChangeCode"], source_of),
    (236, ["first", "second"], "undo", ["ActChangeCode"], output_of),
    (25, ["typed"], None, [], output_of),
]:
    out = w(f"text_{kind}.tqs")
    ops = f"add {kind} at 2,40; " + "; ".join(f'text 8 "{t}"' for t in texts)
    if last == "redo":
        ops += "; undo; redo"
    elif last:
        ops += "; " + last
    p = edit(BASE, ops, out=out)
    rep = json.loads(p.stdout)["ops"]
    want = texts[-2] if last == "undo" else texts[-1]
    what = f"text op on type {kind} then {last}"
    check(all(r["actions"] == actions for r in rep[1:]), f"{what}: actions {[r['actions'] for r in rep]}")
    check("GetData" not in p.stderr, f"{what}: stderr {p.stderr!r}")
    check(read_back(out, 8) == want, f"{what}: read back {read_back(out, 8)!r}, want {want!r}")

# wait lets time pass for the timers: a Counter (326) fed by a Ticker 100 (460) counts.
out = w("ticked.tqs")
edit(BASE, "add 460 at 2,40; add 326 at 10,40; link 8:o0 > 9:i0; wait 500", out=out)
count = output_of(out, 9)
check(isinstance(count, (int, float)) and count > 0, f"Counter after wait 500: {count!r}")

# Bad input.
for ops, code, text in [
    ("move 1", 2, "op 1: expected DX,DY"),
    ("select none; frobnicate", 2, "op 2: expected an op"),
    ('rename 6 "open', 2, "op 1: expected closing quote"),
    ("link 3:x0 > 6:i0", 2, "op 1: expected CONN"),
]:
    p = edit(BASE, ops, expect=code)
    check(text in p.stderr, f"{ops}: stderr {p.stderr!r}")
for ops, text in [
    ("select 99", "op 1: no such path 99"),
    ("move 1,1", "op 1: empty selection"),
    ("select 3; move -9,0", "op 2: move leaves the level"),
    ("link 3:o0 > 6:i9", "op 1: no such connector 6:i9"),
    ("show 0; select 3", "op 2: 3 is not in the shown module"),
    ("add 190 at 1,1; add 190 at 9,1", "op 2: type 190 is not insertable here"),  # one Preset Manager a module
    ("undo", "op 1: nothing to undo"),
]:
    p = edit(BASE, ops, out=w("never.tqs"), expect=1)
    rep = json.loads(p.stdout)
    check(rep.get("error") == text and list(rep.keys())[-1] == "error", f"{ops}: {rep.get('error')}")
check(not os.path.exists(w("never.tqs")), "an op that failed wrote OUT")
# One keyboard MIDI source an engine: an XMIDI In (6) is refused while a MIDI In (144) has "PC
# Keyboard" (option 0) ticked, and allowed when the MIDI In has only a device ticked.
for ticked, code in (([0], 1), ([1], 0)):
    sel = struct.pack("<ffi", 12.0, 8.0, len(ticked)) + b"".join(struct.pack("<i", i) for i in ticked)
    with open(w("pck.tqs"), "wb") as f:
        f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                                       children=[sw.Comp(144, 2, 2, "in", sel)])))
    p = edit(w("pck.tqs"), "add 6 at 20,2", out=w("pck_out.tqs"), expect=code)
    if code:
        check(json.loads(p.stdout).get("error") == "op 1: type 6 is not insertable here",
              f"XMIDI In beside a PC Keyboard MIDI In: {p.stdout}")
with open(w("trunc.tqs"), "wb") as f:
    f.write(read(BASE)[:40])
p = edit(w("trunc.tqs"), "select none", expect=1)
check(p.stderr.strip() != "" and p.stdout == "", "truncated schematic")

# The action log: one entry per action, a zero byte then the record.
log = w("actions.log")
if os.path.exists(log):
    os.remove(log)
env = dict(os.environ, QV_ACTION_LOG=log)
subprocess.run([QV, "edit", BASE, "--do", "droplink 6:i0; select 3; move 1,0; show 0; select 0/2; delete"],
               env=env, capture_output=True, timeout=60)
import struct  # noqa: E402
data = read(log)
# Paths run from the program's top module, whose child 0 is the file's root; component
# references list their indices leaf first.
# droplink (no record of its own): 0, n=1 [0]; move: 0, tag 1, n=1 [0], dx, dy, count 1, ref [3,0];
# delete inside 0 with two replicas: only the action itself is recorded: 0, tag 4, n=2 [0,0], 1, ref [2,0,0].
want = (b"\x00" + struct.pack("<ii", 1, 0)
        + b"\x00\x01" + struct.pack("<iiffii", 1, 0, 8.0, 0.0, 1, 2) + struct.pack("<ii", 3, 0)
        + b"\x00\x04" + struct.pack("<iii", 2, 0, 0) + struct.pack("<iiiii", 1, 3, 2, 0, 0))
check(data[:len(want) - 12] == want[:len(want) - 12], f"action log {data.hex()}")
# A new link (tag 2) and a drop (tag 0: the entry starts with two zero bytes) at the root.
os.remove(log)
subprocess.run([QV, "edit", BASE, "--do", "link 3:o1 > 6:i1; add 211 at 30,2"], env=env, capture_output=True,
               timeout=60)
data = read(log)
check(data[:2] == b"\x00\x02" and len(data) > 68, f"link entry {data.hex()}")
if len(data) > 68:
    n, p0, inp, outc, en, e0, e1, sn, s0, s1 = struct.unpack_from("<iiiiiiiiii", data, 2)
    check((n, p0, inp, en, e0, e1, sn, s0, s1, data[42]) == (1, 0, 1, 2, 6, 0, 2, 3, 0, 0) and outc >= 1,
          f"link record {(n, p0, inp, outc, en, e0, e1, sn, s0, s1, data[42])}")
    check(data[43:45] == b"\x00\x00", f"drop entry {data[43:].hex()}")
    n, p0, x, y, count = struct.unpack_from("<iiiii", data, 45)
    (tid,) = struct.unpack_from("<h", data, 65)
    check((n, p0, x, y, count, tid, data[67], data[68]) == (1, 0, 0, 0, 1, 211, 30, 2),
          f"drop record {(n, p0, x, y, count, tid, data[67], data[68])}")
# A log that cannot be written: reported once, the edits go on.
env = dict(os.environ, QV_ACTION_LOG="/dev/full")
p = subprocess.run([QV, "edit", BASE, "--do", "select 3; move 1,0; move 1,0"], env=env, capture_output=True,
                   text=True, timeout=60)
check(p.returncode == 0 and p.stderr.count("recording stopped") == 1, f"full disk: {p.returncode} {p.stderr!r}")

# Panel items moved and taken back (a GUI item inside module 7).
edit(BASE, "show 7; add 146 at 2,2", out=w("gui.tqs"))
edit(w("gui.tqs"), "select none", out=w("gui0.tqs"))
edit(w("gui.tqs"), "show 7; panelmove 7 7/0 2,1; panelmove 7 7/0 -1,3; undo; undo", out=w("gui1.tqs"))
edit(w("gui.tqs"), "show 7; panelmove 7 7/0 2,1", out=w("gui2.tqs"))
edit(w("gui.tqs"), "show 7; panelmove 7 7/0 2,1; undo; redo", out=w("gui3.tqs"))
check(read(w("gui1.tqs")) == read(w("gui0.tqs")), "panel move undo")
check(read(w("gui2.tqs")) == read(w("gui3.tqs")) != read(w("gui0.tqs")), "panel move redo")
p = edit(w("gui.tqs"), "panelmove 7 3 1,1", expect=1)
check(json.loads(p.stdout).get("error") == "op 1: 3 is no panel item of 7", p.stdout)

# qvtool dump --json names each module's sync id, size, zoom and panel.
d = json.loads(subprocess.run([QV, "dump", "--json", BASE], capture_output=True, text=True, timeout=60).stdout)
top = d["root"] if "root" in d else d
kids = top["children"]
check(kids[0]["sync"] == 7 and kids[7]["sync"] == 0 and kids[0]["zoom"] == 8 and len(kids[0]["size"]) == 2
      and kids[0]["panel"] is None, f"dump modules {kids[0]}")

# QV_EDIT_SNAPSHOT: the plain schematic after every action, undo and redo.
snap = w("snap.tqs")
env = dict(os.environ, QV_EDIT_SNAPSHOT=snap)
subprocess.run([QV, "edit", BASE, "--do", "select 3; delete"], env=env, capture_output=True, timeout=60)
edit(BASE, "select 3; delete", out=w("deleted_plain.tqs"), plain=True)
check(os.path.exists(snap) and read(snap) == read(w("deleted_plain.tqs")), "snapshot after an action")
subprocess.run([QV, "edit", BASE, "--do", "select 3; delete; undo"], env=env, capture_output=True, timeout=60)
edit(BASE, "select none", out=w("load_plain.tqs"), plain=True)
check(read(snap) == read(w("load_plain.tqs")) and not os.path.exists(snap + ".tmp"), "snapshot after undo")

edittool.finish()
