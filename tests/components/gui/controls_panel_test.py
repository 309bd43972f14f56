"""qvtool panel on the demo's Controls module: the edit control, pop-up list and drop list
through typed text, keys, pointer events on their native windows and menu answers; a file
dialog answered with a path.

usage: controls_panel_test.py QVTOOL DEMO_SCHEMATIC WORKDIR
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

qvtool, demo, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
failures = []
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

EDIT, POPUP, DROP = "13,14", "13,15", "13,19"


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def panel(*args, schematic=None, expect=0):
    out = os.path.join(work, "c.png")
    r = subprocess.run([qvtool, "panel", schematic or demo, "--out", out, *args], capture_output=True, text=True,
                       timeout=120, env=env)
    check(r.returncode == expect, "exit %d for %s (stderr: %s)" % (r.returncode, args, r.stderr[-300:]))
    rep = json.loads(r.stdout) if r.returncode == 0 else None
    # Every change the script made reached the tool's kept picture (the window's road).
    check(rep is None or rep.get("stale") == [], "nothing stale after %s: %s" % (args, rep and rep.get("stale")))
    return rep


def values(rep):
    return rep["values"] if rep else {}


# Edit control: a press opens the window inset by one pixel over the area (1, 1, 14, 2.5)
# at zoom 8; typed text replaces the selected text; Tab ends the edit.
rep = panel("--module", "13", "--mouse", "down 20 20; type Bye", "--value", EDIT + ":1", "--value", EDIT + ":2")
check(rep["controls"] == [{"path": EDIT, "kind": "edit", "rect": [9, 9, 119, 27], "text": "Bye", "focus": True}],
      "open edit %s" % rep["controls"])
check(values(rep) == {EDIT + ":1": "Bye", EDIT + ":2": True}, "editing values %s" % values(rep))
check([e["handled"] for e in rep["events"]] == [True, True], "events %s" % rep["events"])

for script, text in (("down 20 20; type Bye; key Tab", "Bye"),
                     ("down 20 20; type Bye; key Return", "Bye"),
                     ("down 20 20; type Bye; key Escape", "Hello"),
                     ("down 20 20; type Zed; down 60 90", "Zed"),
                     ("down 20 20; up 20 20; type Q; key Delete; key Return", "Q")):
    rep = panel("--module", "13", "--mouse", script, "--value", EDIT + ":1", "--value", EDIT + ":2")
    check(rep["controls"] == [], "closed after %s: %s" % (script, rep["controls"]))
    check(values(rep) == {EDIT + ":1": text, EDIT + ":2": False}, "%s: %s" % (script, values(rep)))

# Pop-up list: ten items, eight rows of 20 pixels, "three" (index 2) over the field.
rep = panel("--module", "13", "--mouse", "down 20 44")
check(len(rep["controls"]) == 1 and rep["controls"][0]["kind"] == "list", "list open %s" % rep["controls"])
if rep["controls"]:
    c = rep["controls"][0]
    check(c["path"] == POPUP and c["text"] == "three", "list %s" % c)
    check(c["rect"][0] == 8 and c["rect"][1] == 36 - 2 * 20 and c["rect"][3] - c["rect"][1] == 8 * 20 + 2,
          "list rect %s" % c["rect"])
rep = panel("--module", "13", "--mouse", "down 20 44; move 20 60; move 20 80; up 20 80",
            "--value", POPUP + ":1", "--value", POPUP + ":2")
check(values(rep) == {POPUP + ":1": "five", POPUP + ":2": 4}, "chosen %s" % values(rep))
check(rep["controls"] == [], "list closed")
rep = panel("--module", "13", "--mouse", "down 20 44; move 20 60; move 150 60; up 150 60", "--value", POPUP + ":1")
check(values(rep) == {POPUP + ":1": "three"}, "released outside %s" % values(rep))

# Drop list: a click on the Mouse Area opens the menu; the answer picks the fifth command.
rep = panel("--module", "13", "--mouse", "down 20 72; up 20 72", "--answer", "menu 4",
            "--value", DROP + ":0", "--value", DROP + ":1", "--value", DROP + ":2")
check(values(rep) == {DROP + ":0": "White", DROP + ":1": 4, DROP + ":2": 6}, "menu choice %s" % values(rep))
menus = [q for q in rep["questions"] if q["kind"] == "menu"]
check(len(menus) == 1, "one menu %s" % rep["questions"])
if menus:
    items = menus[0]["items"]
    check([i["text"] for i in items] == ["Red", "Green", "Blue", "White"], "menu texts %s" % items)
    check([i["id"] for i in items] == [64000, 64001, 0, 64004], "menu ids %s" % items)
    check([i["id"] for i in items[2]["items"]] == [64002, 64003], "submenu %s" % items[2])
    check(all(i["column"] == 0 and not i["checked"] for i in items), "columns and marks %s" % items)
rep = panel("--module", "13", "--mouse", "down 20 72; up 20 72", "--answer", "menu cancel", "--value", DROP + ":0")
check(values(rep) == {DROP + ":0": "Red"}, "menu cancelled %s" % values(rep))

# A drop list's check input set from a loaded file, before anything has read the list: the
# index is taken (within the list: 2 of A, B, C, D; 9 changes nothing).
for index, want in ((2, {"0,1:0": "C", "0,1:1": 2}), (9, {"0,1:0": "A", "0,1:1": 0})):
    root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[
        sw.Module(x=4, y=3, caption="M", size=(8, 5), panel_kind=2, children=[
            sw.module_gui(2, 2, area=(1.0, 1.0, 10.0, 6.0), symbol=(8, 5)),
            sw.Comp(237, 20, 2, "", struct.pack("<i", 0)),
            sw.Comp(88, 2, 10, "", struct.pack("<fBB", 10.0, 0, 0) + sw.text("A,B,C,D")),
            sw.Comp(29, 2, 14, "", struct.pack("<fBBi", 8.0, 0, 0, index)),
        ], links=[sw.Link(0, 0, 1, 0), sw.Link(2, 0, 1, 3), sw.Link(3, 0, 1, 5)])])
    fixture = os.path.join(work, "droplist_check.tqz")
    with open(fixture, "wb") as f:
        f.write(sw.schematic(root))
    rep = panel("--module", "0", "--mouse", "trigger 0,1 5", "--value", "0,1:0", "--value", "0,1:1", schematic=fixture)
    check(values(rep) == want, "check %d after the load: %s" % (index, values(rep)))

# Bad answers and keys.
panel("--module", "13", "--answer", "menu x", expect=2)
panel("--module", "13", "--mouse", "key Space", expect=2)

# A file dialog answered with a path: the question as asked, the path through the window's
# edit (listed under "edits") and on the dialog's output.
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[
    sw.Module(x=4, y=3, caption="M", size=(8, 5), panel_kind=2, children=[
        sw.module_gui(2, 2, area=(1.0, 1.0, 10.0, 6.0), symbol=(8, 5)),
        sw.Comp(103, 10, 2),
    ])])
fixture = os.path.join(work, "filedialog.tqz")
with open(fixture, "wb") as f:
    f.write(sw.schematic(root))
rep = panel("--module", "0", "--mouse", "trigger 0,1 0", "--answer", "file /tmp/take.wav", "--value", "0,1:0",
            schematic=fixture)
if rep:
    files = [q for q in rep["questions"] if q["kind"] == "file"]
    check(len(files) == 1 and set(files[0]) == {"kind", "save", "title", "filter", "folder", "name", "ext"},
          "file question %s" % rep["questions"])
    check(values(rep) == {"0,1:0": "/tmp/take.wav"}, "file path %s" % values(rep))
    check([e["new"] for e in rep["edits"]] == ["/tmp/take.wav"], "file edit %s" % rep["edits"])

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
