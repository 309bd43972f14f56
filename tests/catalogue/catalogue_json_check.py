"""Runs `qvtool catalogue --json` and checks the shape and a few entries of the output."""
import json
import os
import subprocess
import sys

out = subprocess.run([sys.argv[1], "catalogue", "--json"], check=True, capture_output=True).stdout
entries = json.loads(out)
ids = [e["id"] for e in entries]
assert len(entries) == 637, len(entries)
assert ids == sorted(ids)
assert not any(381 <= i <= 399 for i in ids)
assert 542 not in ids and 543 not in ids
keys = {"id", "name", "category", "tags", "form", "area", "inputs", "outputs", "texts", "class"}
for e in entries:
    assert set(e) == keys, e
    assert len(e["area"]) == 4
    for p in e["inputs"] + e["outputs"]:
        assert set(p) == {"type", "label", "help", "at"} and 1 <= p["type"] <= 50, p
    if e["tags"]:
        assert e["category"] in ("", e["tags"][-1])
by_id = {e["id"]: e for e in entries}
m = by_id[13]
assert m["name"] == "M to P" and m["form"] == "standard box" and m["tags"] == ["rel", "low", "Audio"]
assert [p["type"] for p in m["outputs"]] == [5, 5, 5, 25]
assert m["inputs"] == [{"type": 4, "label": "MIDI", "help": "", "at": [0, 3]}]
assert by_id[1]["area"] == [-1, -2, 9, 4]
assert by_id[6]["outputs"][0]["type"] == 4

# Standard boxes as the window draws them: every text on one line and inside its own rectangle;
# the pin labels inside the box, clear of the pins on both edges (0.7 squares), and the two
# labels of a row apart. Checked for the pure-function components with labelled pins and for
# the boxes whose title strip shows a sign in place of the name, with that sign.
SIGNS = {95: "==", 208: "<", 90: "T", 100: "T", 104: "T", 93: "L", 97: "L", 125: "L",
         94: "S", 101: "S", 293: "S", 259: ">>", 67: ">>>"}
bad = []
for i in (66, 99, 283) + tuple(SIGNS):
    e = by_id[i]
    w = e["area"][2] - 2
    title, labels = e["texts"][0], e["texts"][1:]
    if i in SIGNS and (title["text"] != SIGNS[i] or e["name"] == SIGNS[i]):
        bad.append("%d shows the title %r, named %r" % (i, title["text"], e["name"]))
    for t in e["texts"]:
        if t["lines"] != 1 or t["width"] > t["rect"][2]:
            bad.append("%d %r takes %d lines, %.2f squares in %.2f" % (i, t["text"], t["lines"], t["width"], t["rect"][2]))
    rows = {}
    for t in labels:
        x, y, lw, _ = t["rect"]
        if x < 0.7 - 1e-6 or x + lw > w - 0.7 + 1e-6:
            bad.append("%d label %r at %.2f..%.2f in a box %g wide" % (i, t["text"], x, x + lw, w))
        rows.setdefault(round(y, 3), []).append((x, x + lw, t["text"]))
    for row in rows.values():
        row.sort()
        for a, b in zip(row, row[1:]):
            if a[1] > b[0] + 1e-6:
                bad.append("%d labels %r and %r overlap" % (i, a[2], b[2]))
# Every standard box: its title on one line (but in the six boxes whose width is fixed:
# MsgBox, Sawtooth, SamplePos, Unpack, CParser, KeyDown), the two labels of a row apart, and each label's text on
# one line inside it (texts over 8 squares, wider than any label of the default widths, aside).
for e in entries:
    if e["form"] != "standard box":
        continue
    if e["texts"][0]["lines"] != 1 and e["id"] not in (18, 27, 180, 206, 210, 243):
        bad.append("%d title %r takes %d lines" % (e["id"], e["texts"][0]["text"], e["texts"][0]["lines"]))
    rows = {}
    for t in e["texts"][1:]:
        rows.setdefault(round(t["rect"][1], 3), []).append(t)
    for row in rows.values():
        row.sort(key=lambda t: t["rect"][0])
        for a, b in zip(row, row[1:]):
            if a["rect"][0] + a["rect"][2] > b["rect"][0] + 1e-6:
                bad.append("%d labels %r and %r overlap" % (e["id"], a["text"], b["text"]))
        for t in row:
            if t["width"] <= 8 and (t["lines"] != 1 or t["width"] > t["rect"][2] + 1e-6):
                bad.append("%d label %r: %d lines, %.2f squares in %.2f" % (e["id"], t["text"], t["lines"], t["width"],
                                                                           t["rect"][2]))

# Every entry's name and category as the table lists them; a standard box shows its name as
# title (but the boxes that show a sign).
table = {}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "entry_names.tsv")) as f:
    for line in f:
        if not line.startswith("#"):
            i, name, category = line.rstrip("\n").split("\t")
            table[int(i)] = (name, category)
if sorted(table) != ids:
    bad.append("ids differ from the table: %r" % sorted(set(table) ^ set(ids)))
for i, (name, category) in sorted(table.items()):
    e = by_id.get(i)
    if e is None:
        continue
    if (e["name"], e["category"]) != (name, category):
        bad.append("%d is %r in %r, the table says %r in %r" % (i, e["name"], e["category"], name, category))
    if e["form"] == "standard box" and i not in SIGNS and e["texts"][0]["text"] != name:
        bad.append("%d shows the title %r, named %r" % (i, e["texts"][0]["text"], name))
assert not bad, "\n".join(bad)
print("catalogue json: %d entries" % len(entries))

# Every entry is built by the factory but those whose components this program does not make;
# the types that share a class with a twin (Stream Divide 294 with 296, the four-source Mono
# to Graph 554 with 233, 553 and 555) are inserted in the editor, saved and loaded back.
UNBUILT = {14, 39, 429, 430, 462, 463, 610, 611, 646, 647, 651, 652, 654, 655, 656, 658, 659, 1018}
unbuilt = {e["id"] for e in entries if not e["class"]}
assert unbuilt == UNBUILT, "built %r, not built %r" % (sorted(UNBUILT - unbuilt), sorted(unbuilt - UNBUILT))
assert by_id[294]["class"] == by_id[296]["class"] == "CInstDynDiv", (by_id[294]["class"], by_id[296]["class"])
assert {by_id[i]["class"] for i in (233, 553, 554, 555)} == {"CInstMonoToGraph2"}
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402
import tempfile  # noqa: E402
with tempfile.TemporaryDirectory() as work:
    base, out = os.path.join(work, "base.zte"), os.path.join(work, "twins.zte")
    with open(base, "wb") as f:
        f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(30, 20)), hdr=sw.header(app="Twins")))
    r = subprocess.run([sys.argv[1], "edit", base, "--do", "add 294 at 4,4;add 554 at 20,4", "--out", out],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stdout[-400:] + r.stderr
    r = subprocess.run([sys.argv[1], "dump", "--json", out], capture_output=True, text=True)
    kids = json.loads(r.stdout)["root"]["children"]
    got = [(c["type"], c["inputs"], c["outputs"]) for c in kids]
    assert got == [(294, [39, 39], [39]), (554, [6, 6, 6, 6, 3, 9], [23, 23, 23, 23])], got
    assert not json.loads(r.stdout).get("messages"), r.stdout[-400:]
print("catalogue json: every built type has its class; the shared classes' twins load")
