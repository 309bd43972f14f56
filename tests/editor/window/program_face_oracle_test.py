"""Every catalogue entry whose face shows the text of its value (the edit boxes) shows that
text after every road that changes the value, in the program under Xvfb with real input
(xdotool): `quorvane --edit FILE` with QV_FACE_LOG, which keeps the texts each component of
the shown level drew last and the text of an edit window open over it.

The oracle compares what the face drew with the text of the component's value as the box
formats it (Int as a whole number, Float as "%g", String as it stands, Boolean "True" or
"False"), the value read from the program's own edit snapshot (`qvtool eval`) and, step by
step, from a model of what each road does. Roads: the load; texts typed into every box in
turn, each ended by Tab; Shift+Tab back through the boxes; a value arriving while the box's
edit is open (a Ticker through a Counter); undo and redo (Ctrl+Z, Ctrl+Y); a preset change
through a Preset Manager's program input (an Int box) and a Preset Parameter into a Float box;
the edited schematic loaded in a fresh program. Entries that cannot take part are in
EXCEPTIONS with the reason.

usage: program_face_oracle_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import re
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
started = time.time()

# Catalogue entries with a face that shows a value's text, by class; the rest of the entries
# that draw text are in EXCEPTIONS. The front-panel controls and the displays take part in
# program_panel_face_oracle_test.py.
FACES = {"CInstEditBool", "CInstEditInt", "CInstEditFloat", "CInstEditString"}
EXCEPTIONS = {
    "CInstCodeEdit": "its face shows code, not a value (its editor's roads: editor.program_faces, program_code_lines)",
    "CInstEditML": "a multi-line window over its symbol, not a drawn face: the window holds the text itself",
    "CInstMultiLineEdit": "a multi-line text window; its lines are not one value's text",
}
cat = json.loads(subprocess.run([QVTOOL, "catalogue", "--json"], capture_output=True, text=True, check=True).stdout)
entries = [e for e in cat if e.get("class") in FACES]
left_out = [e for e in cat if e.get("class") in EXCEPTIONS]
check(sorted(e["id"] for e in entries) == [11, 29, 88, 117, 118, 119, 406],
      "the entries with a value face: %r" % sorted(e["id"] for e in entries))


def box(type_id, x, y, rest, width=8):
    return sw.Comp(type_id, x, y, "", struct.pack("<fBB", float(width), 0, 0) + rest)


KIND = {406: "bool", 29: "int", 119: "int", 11: "float", 118: "float", 88: "str", 117: "str"}
# One box of every entry, in Tab's order: (type, record after the edit base, value).
BOXES = [(406, struct.pack("<B", 0), False), (29, struct.pack("<i", 3), 3), (11, struct.pack("<f", 0.5), 0.5),
         (88, sw.text("start"), "start"), (117, sw.text("v"), "v"), (118, struct.pack("<f", 1.5), 1.5),
         (119, struct.pack("<i", 4), 4)]
COUNTED, PRESET_FLOAT, PROGRAM = 7, 8, 9  # the Int a counter feeds, the preset's Float, the program Int
PLACES = dict(enumerate([(10, 2 + 4 * k) for k in range(len(BOXES))] + [(40, 4), (40, 10), (40, 16)]))
comps = [box(t, *PLACES[k], rest) for k, (t, rest, _) in enumerate(BOXES)]
comps += [box(29, *PLACES[COUNTED], struct.pack("<i", 0)), box(11, *PLACES[PRESET_FLOAT], struct.pack("<f", 0.25)),
          box(29, *PLACES[PROGRAM], struct.pack("<i", 0))]
comps += [sw.preset_manager(60, 16, names=["One", "Two"], programs=2), sw.preset_parameter(60, 8, [0.25, 0.75]),
          sw.Comp(181, 26, 2), sw.Comp(326, 32, 2, "", struct.pack("<i", 0))]
# A Float and a String the counter feeds too (its Int converted on the link). A Boolean's
# edit cannot be reached while a source feeds it: a press flips it, and Tab from the box
# before moves on only after a changed text, which the arriving values put back.
FED = {14: 11, 15: 88}
PLACES.update({14: (60, 24), 15: (60, 28)})
comps += [box(11, *PLACES[14], struct.pack("<f", 0)), box(88, *PLACES[15], sw.text(""))]
links = [sw.Link(12, 0, 13, 0), sw.Link(13, 0, COUNTED, 0), sw.Link(PROGRAM, 0, 10, 1), sw.Link(10, 0, 11, 0),
         sw.Link(11, 0, PRESET_FLOAT, 0)] + [sw.Link(13, 0, i, 0) for i in FED]
TYPES = [t for t, _, _ in BOXES] + [29, 11, 29, 190, 189, 181, 326] + list(FED.values())
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=comps, links=links)
path = os.path.join(WORK, "faces.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=800, height=600, options=1 | 2, app="FaceOracle")))
BOX_IDS = list(range(10))


def text_of(type_id, value):
    """The text a box shows for its value."""
    kind = KIND[type_id]
    if kind == "bool":
        return "True" if value else "False"
    if kind == "int":
        return "%d" % value
    if kind == "float":
        return "%g" % value
    return value


def read_value(type_id, typed, old):
    """What a box reads from a typed text (the model of its edit)."""
    kind = KIND[type_id]
    if kind == "bool":
        return typed == "True"
    if kind == "int":
        n = 0
        t = typed.strip()
        sign = -1 if t.startswith("-") else 1
        t = t.lstrip("+-")
        digits = ""
        for ch in t:
            if not ch.isdigit():
                break
            digits += ch
        return sign * int(digits) if digits else n
    if kind == "float":
        import re
        m = re.match(r"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", typed)
        return struct.unpack("<f", struct.pack("<f", float(m.group(0)) if m else 0.0))[0]
    return typed


stats = {"roads": 0, "comparisons": 0}


def faces(log):
    try:
        with open(log) as f:
            return {e["index"]: e for e in json.load(f)["faces"]}
    except (OSError, ValueError, KeyError):
        return None


def face_text(entry):
    """The value text the face drew: its first text (the caption tag's follows; a box whose
    text is empty draws the tag's alone); None when it was never drawn."""
    return entry["texts"][0] if entry and entry["texts"] else None


def snapshot_values(snap):
    r = subprocess.run([QVTOOL, "eval", snap] + [a for i in BOX_IDS for a in ("--get", "%d:0" % i)],
                       capture_output=True, text=True)
    try:
        return [res.get("value") for res in json.loads(r.stdout)["results"]]
    except (ValueError, KeyError):
        return None


def same(i, shown, value):
    """The text shown is the text of the value (qvtool's JSON writes a negative zero as 0)."""
    text = text_of(TYPES[i], value)
    return shown == text or (KIND[TYPES[i]] == "float" and shown == "-0" and text == "0")


def compare(prog, road, model, ids=None, snapshot=True, timeout=10):
    """After a road: every face shows the model's text and, from the snapshot, its value's."""
    stats["roads"] += 1
    ids = [i for i in (ids or BOX_IDS) if i != COUNTED]
    want = {i: text_of(TYPES[i], model[i]) for i in ids}
    got = wait_for(lambda: (lambda fs: fs if fs and all(face_text(fs.get(i)) == want[i] for i in ids) else None)(
        faces(prog.log_file)), timeout=timeout)
    shown = faces(prog.log_file) or {}
    stats["comparisons"] += len(ids)
    for i in ids:
        check(bool(got) or face_text(shown.get(i)) == want[i], "%s: box %d (type %d) shows %r, its value's text is %r"
              % (road, i, TYPES[i], face_text(shown.get(i)), want[i]))
    if not snapshot:
        return
    vals = wait_for(lambda: (lambda v: v if v and all(same(i, want[i], v[i]) for i in ids) else None)(
        snapshot_values(prog.snap) if os.path.exists(prog.snap) else None), timeout=timeout)
    stats["comparisons"] += len(ids)
    if not vals:
        vals = snapshot_values(prog.snap) if os.path.exists(prog.snap) else None
        check(False, "%s: the snapshot's values %r, the model's %r" % (road, vals, [model[i] for i in BOX_IDS]))
        return
    shown = faces(prog.log_file) or {}
    for i in ids:
        check(same(i, face_text(shown.get(i)), vals[i]),
              "%s: box %d shows %r, the snapshot's value %r" % (road, i, face_text(shown.get(i)), vals[i]))


def start(file, name, window):
    log = os.path.join(WORK, name + "_faces.json")
    if os.path.exists(log):
        os.remove(log)
    prog = Program(QUORVANE, os.path.join(WORK, name), file, window, trace=True,
                   extra_env={"QV_FACE_LOG": log})
    prog.log_file = log
    return prog


def edit_open(prog, i):
    """The edit window is open over box i."""
    return wait_for(lambda: (lambda fs: fs and fs.get(i, {}).get("edit") is not None)(faces(prog.log_file)), timeout=10)


def opened(prog):
    """The box whose edit is open, None when none is."""
    return next((i for i, e in (faces(prog.log_file) or {}).items() if e.get("edit") is not None), None)


for d in ("run1", "run2"):
    if os.path.isdir(os.path.join(WORK, d)):
        shutil.rmtree(os.path.join(WORK, d))
    os.makedirs(os.path.join(WORK, d))
model = [v for _, _, v in BOXES] + [0, 0.25, 0]
prog = start(path, "run1", "faces")
try:
    check(prog.wid is not None, "the program's window")
    if prog.wid:
        wid = prog.wid

        def key(*keys):
            for k in keys:
                prog.xdo("key", "--clearmodifiers", "--window", wid, k)

        def typed(text):
            prog.xdo("type", "--delay", "30", "--window", wid, "--", text)

        m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
        check(m is not None, "the schematic window's origin was traced")
        org = (int(m.group(1)), int(m.group(2))) if m else (0, 0)

        def press_box(i):
            """A press on box i's field (zoom 8, the view at the level's origin) opens its edit."""
            x, y = PLACES[i]
            prog.xdo("mousemove", org[0] + (x + 1) * 8 + 12, org[1] + y * 8 + 8)
            prog.xdo("click", 1)
            return edit_open(prog, i)

        compare(prog, "the load", model, snapshot=False)
        # A press on empty ground gives the window the keyboard; Tab opens the first box.
        prog.xdo("mousemove", "--window", wid, 700, 500)
        prog.xdo("click", 1)
        key("Tab")
        check(bool(edit_open(prog, 0)), "Tab opens the first box's edit")
        TEXTS = ["hello", "12abc", "2.50", "words", "x,y", "1e2", "-7x"]
        for i, t in enumerate(TEXTS):
            typed(t)
            key("Tab")
            model[i] = read_value(TYPES[i], t, model[i])
            edit_open(prog, i + 1)
            compare(prog, "%r typed into box %d and Tab" % (t, i), model, ids=[i], snapshot=False)
        # The edit is open over the counted Int: the values arriving show in it.
        seen = set()

        def arriving():
            e = (faces(prog.log_file) or {}).get(COUNTED, {}).get("edit")
            if e is not None:
                seen.add(e)
            return len(seen) >= 3

        check(bool(wait_for(arriving, timeout=20)), "the counted box's open edit shows the values arriving: %r"
              % sorted(seen))
        check(all(s.lstrip("-").isdigit() for s in seen), "the arriving values show as whole numbers: %r" % sorted(seen))
        stats["roads"] += 1
        stats["comparisons"] += len(seen)
        key("Escape")
        # The same into the open edits of a Float, a String and a Boolean the counter feeds.
        for i, t in FED.items():
            check(bool(press_box(i)), "a press on box %d (type %d) opens its edit" % (i, t))
            got = set()

            def more(i=i, got=got):
                e = (faces(prog.log_file) or {}).get(i, {}).get("edit")
                if e is not None:
                    got.add(e)
                return len(got) >= 3

            check(bool(wait_for(more, timeout=20)), "box %d's open edit shows the values arriving: %r" % (i, sorted(got)))
            form = str.isdigit
            check(all(form(e) for e in got), "box %d shows the arriving values as its value's text: %r" % (i, sorted(got)))
            key("Escape")
            # Closed, its face goes on showing the values: a text of its own form.
            later = wait_for(lambda i=i: (lambda e: e if e and e["texts"] and form(e["texts"][0])
                                          else None)((faces(prog.log_file) or {}).get(i)), timeout=10)
            check(bool(later), "box %d's face after its edit closed: %r" % (i, (faces(prog.log_file) or {}).get(i)))
            stats["roads"] += 1
            stats["comparisons"] += len(got) + 1
        compare(prog, "typing and Tab through every box", model)
        # Shift+Tab back: from the IntVar's edit to the FloatVar's.
        check(bool(press_box(6)), "a press on box 6 opens its edit")
        typed("9")
        key("shift+Tab")
        model[6] = 9
        check(bool(edit_open(prog, 5)), "Shift+Tab opens the box before")
        compare(prog, "'9' typed into box 6 and Shift+Tab", model, ids=[6], snapshot=False)
        typed("0.125")
        key("Return")
        model[5] = 0.125
        compare(prog, "Shift+Tab back through the boxes", model)
        # Undo and redo.
        key("ctrl+z")
        model[5] = 100.0
        compare(prog, "Ctrl+Z", model)
        key("ctrl+z")
        model[6] = -7
        compare(prog, "Ctrl+Z again", model)
        key("ctrl+y", "ctrl+y")
        model[5], model[6] = 0.125, 9
        compare(prog, "Ctrl+Y twice", model)
        # A second round of texts, from a press on the first box: each changed value is an
        # edit; then every edit undone one by one and redone.
        # A press on the Boolean flips it (an edit too); Tab then opens its edit.
        edits = [(0, model[0], not model[0])]
        prog.xdo("mousemove", org[0] + (PLACES[0][0] + 1) * 8 + 12, org[1] + PLACES[0][1] * 8 + 8)
        prog.xdo("click", 1)
        model[0] = not model[0]
        compare(prog, "a press on the Boolean", model)
        check(bool(press_box(1)), "a press on box 1 opens its edit")
        for i, t in enumerate([" 42", "1e-7", "  padded ", "\b", "-0", "0x10"], 1):
            if t == "\b":
                key("BackSpace")
            else:
                typed(t)
            key("Tab")
            new = read_value(TYPES[i], "" if t == "\b" else t, model[i])
            if text_of(TYPES[i], new) != text_of(TYPES[i], model[i]):
                edits.append((i, model[i], new))
            model[i] = new
            compare(prog, "%r typed into box %d and Tab" % (t, i), model, ids=[i], snapshot=False)
        key("Escape")
        compare(prog, "the second round of texts", model)
        for i, old_value, _ in reversed(edits):
            key("ctrl+z")
            model[i] = old_value
            compare(prog, "Ctrl+Z of box %d's edit" % i, model)
        for i, _, new_value in edits:
            key("ctrl+y")
            model[i] = new_value
            compare(prog, "Ctrl+Y of box %d's edit" % i, model)
        # A preset change: the program number typed into the Manager's program input.
        check(bool(press_box(PROGRAM)), "a press on the program box opens its edit")
        typed("1")
        key("Return")
        model[PROGRAM], model[PRESET_FLOAT] = 1, 0.75
        compare(prog, "preset program 1 chosen", model)
        check(bool(press_box(PROGRAM)), "a press on the program box opens its edit")
        typed("0")
        key("Return")
        model[PROGRAM], model[PRESET_FLOAT] = 0, 0.25
        compare(prog, "preset program 0 chosen", model)
        saved = os.path.join(WORK, "edited.zte")
        shutil.copy(prog.snap, saved)
finally:
    prog.stop()
if os.path.exists(os.path.join(WORK, "edited.zte")):
    # The edited schematic in a fresh program: the load.
    prog = start(os.path.join(WORK, "edited.zte"), "run2", "edited")
    try:
        check(prog.wid is not None, "the program's window on the edited file")
        if prog.wid:
            compare(prog, "the edited file loaded", model, snapshot=False)
    finally:
        prog.stop()
print("%d catalogue entries, %d with a value face taking part (%s), %d left out (%s); %d roads, %d comparisons, "
      "%.1f s" % (len(cat), len(entries), ", ".join(str(e["id"]) for e in entries), len(left_out),
                  ", ".join("%d %s" % (e["id"], e["class"]) for e in left_out), stats["roads"], stats["comparisons"],
                  time.time() - started))
finish()
