"""The front-panel controls and the value displays show the text of their values after every
road that changes them, in the program under Xvfb with real input (xdotool): `quorvane --edit
FILE` with QV_FACE_LOG, whose "panel" list keeps the texts each item of a module's front panel
drew on the module's symbol, and the text of a window open over it.

One module's panel holds an Edit Control typed into, an Edit Control whose Set text arrives
from a counter, one fed by a Preset String, a Popup List Control chosen from, one whose list
arrives from the counter, and Text items showing the value of a Drop List Control (opened by
a button on the level), of an Index Selector on the level (chosen by a press on its row) and
of the counter. What each face shows comes from a model of the controls: an edit control and
a pop-up list draw their current text (nothing when empty); a pop-up list's current text
becomes the first item of a list that lacks it; a drop list's selected text is its entry at
the selected index; an Index Selector's string output is its selected option; a Text item
draws its String input. The model's texts are checked against the edit snapshot's values
(`qvtool eval`). Roads: the load; a press and a choice in each list; typing into an edit and
Return, Tab; values arriving through links while shown; undo and redo (a value set on the
panel is no edit of the schematic: they leave it; the module deleted, brought back, deleted
and brought back again shows the values it had); a preset program chosen; the edited
schematic loaded in a fresh program. Entries that cannot take part are in EXCEPTIONS with
the reason.

usage: program_panel_face_oracle_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
started = time.time()

# Entries whose value shows as a text on a front panel, by class, and the displays that draw a
# value's text; the other panel controls and displays are in EXCEPTIONS.
FACES = {"CInstGuiEdit", "CInstGuiPopupList", "CInstGuiDropList", "CInstIndexSelector", "CInstDrawText"}
EXCEPTIONS = {
    "CInstPolyDisplay": "draws its stream's curve, no text of a value",
    "CInstDispWave": "draws a curve, no text of a value",
    "CInstDispFFT": "draws a spectrum, no text of a value",
    "CInstDispEnvelope": "draws an envelope, no text of a value",
    "CInstDispFFTLog2": "its labels are a scale and the spectrum's peak and range, not one value's text",
}
cat = json.loads(subprocess.run([QVTOOL, "catalogue", "--json"], capture_output=True, text=True, check=True).stdout)
entries = [e for e in cat if e.get("class") in FACES]
left_out = [e for e in cat if e.get("class") in EXCEPTIONS]
check(sorted(e["id"] for e in entries) == [96, 193, 194, 237, 408],
      "the entries taking part: %r" % sorted(e["id"] for e in entries))


def fbox(x, y, v):
    return sw.Comp(11, x, y, "", struct.pack("<fBBf", 6.0, 0, 0, v))


def sbox(x, y, s, type_id=88):
    return sw.Comp(type_id, x, y, "", struct.pack("<fBB", 10.0, 0, 0) + sw.text(s))


def ibox(x, y, v):
    return sw.Comp(29, x, y, "", struct.pack("<fBBi", 6.0, 0, 0, v))


# ---- The module "Panel": its Module GUI, the items, their areas and sources. ----
inner, links = [], []


def add(c):
    inner.append(c)
    return len(inner) - 1


GUI = add(sw.module_gui(2, 2, area=(1.0, 1.0, 30.0, 20.0), symbol=(32, 22)))
# Module inputs, in the order of their tops: the Index Selector's string, the drop list's
# open trigger, the preset program.
IN_STR = add(sw.general_input_border(2, 10, 1, 0))
IN_TRIG = add(sw.general_input_border(2, 14, 9, 0))
IN_PROG = add(sw.general_input_border(2, 18, 3, 0))
floats = {}


def fl(v):
    if v not in floats:
        floats[v] = add(fbox(100 + 8 * (len(floats) % 6), 2 + 4 * (len(floats) // 6), float(v)))
    return floats[v]


def area(x, y, w=12, h=2):
    """A Float To Area fed by Float boxes: the item's area in squares of the panel."""
    a = add(sw.Comp(54, 90, 2 + 6 * len([c for c in inner if c.type_id == 54])))
    for k, v in enumerate((x, y, w, h)):
        links.append(sw.Link(fl(v), 0, a, k))
    return a


BLACK = add(sw.Comp(403, 80, 2, "", struct.pack("<BBBBBB", 0, 0, 255, 0, 0, 0)))


AREAS = {}


def item(type_id, x, y, props=b""):
    i = add(sw.Comp(type_id, 20 + 12 * (len(inner) % 4), 30 + 20 * (len(inner) // 4), "", props))
    AREAS[i] = (x, y, 12, 2)
    links.append(sw.Link(GUI, 0, i, 0))
    links.append(sw.Link(area(x, y), 0, i, 1))
    return i


def redraw_of(i, source):
    """A Redraw Area over item i's area, asked for by each value from `source` (a Text item
    draws what it pulls when drawn: it does not redraw itself)."""
    r = add(sw.Comp(131, 110, 30 + 6 * len([c for c in inner if c.type_id == 131])))
    links.extend([sw.Link(GUI, 0, r, 0), sw.Link(area(*AREAS[i][:2]), 0, r, 1), sw.Link(source, 0, r, 2)])


# Edit Controls: typed into; Set from the counter; Set from a Preset String.
EDIT = item(193, 1, 1, sw.text("hello"))
EDIT_FED = item(193, 1, 4, sw.text(""))
EDIT_PRESET = item(193, 1, 16, sw.text("first"))
# Pop-up lists: chosen from; the list from the counter.
POPUP = item(194, 1, 7, sw.text("Green"))
POPUP_FED = item(194, 15, 4, sw.text(""))
# Text items showing the drop list's, the Index Selector's and the counter's value.
SHOW_DROP = item(96, 1, 10)
SHOW_INDEX = item(96, 1, 13)
SHOW_COUNT = item(96, 15, 1)
for t in (SHOW_DROP, SHOW_INDEX, SHOW_COUNT):
    links.append(sw.Link(BLACK, 0, t, 2))
POPUP_LIST = ["Red", "Green", "Blue"]
links.append(sw.Link(add(sbox(60, 2, ",".join(POPUP_LIST))), 0, POPUP, 5))
DROP_LIST = ["One", "Two", "Three"]
DROP = add(sw.Comp(237, 60, 10, "", struct.pack("<i", 1)))
links += [sw.Link(GUI, 0, DROP, 0), sw.Link(add(sbox(60, 6, ",".join(DROP_LIST))), 0, DROP, 3), sw.Link(IN_TRIG, 0, DROP, 4),
          sw.Link(fl(5), 0, DROP, 1), sw.Link(fl(12), 0, DROP, 2), sw.Link(DROP, 0, SHOW_DROP, 3)]
links.append(sw.Link(IN_STR, 0, SHOW_INDEX, 3))
TICK = add(sw.Comp(181, 70, 30))
COUNTER = add(sw.Comp(326, 70, 34, "", struct.pack("<i", 0)))
links += [sw.Link(TICK, 0, COUNTER, 0), sw.Link(COUNTER, 0, EDIT_FED, 5), sw.Link(COUNTER, 0, SHOW_COUNT, 3),
          sw.Link(COUNTER, 0, POPUP_FED, 5)]
redraw_of(SHOW_COUNT, COUNTER)
redraw_of(SHOW_INDEX, IN_STR)
PRESETS = ["first", "second"]
MANAGER = add(sw.preset_manager(80, 30, names=["One", "Two"], programs=2))
PSTRING = add(sw.preset_string(80, 40, PRESETS, current="first"))
links += [sw.Link(IN_PROG, 0, MANAGER, 1), sw.Link(MANAGER, 0, PSTRING, 0), sw.Link(PSTRING, 0, EDIT_PRESET, 5)]

# ---- The level: the module, the Index Selector with its list, the button, the program box. ----
INDEX_LIST = ["Alpha", "Beta", "Gamma"]
PANEL, INDEX, INDEX_TEXT, BUTTON, PROGRAM = range(5)
panel_module = sw.Module(x=30, y=4, caption="Panel", size=(32, 22), children=inner, links=links, panel_kind=2)
index_sel = sw.Comp(408, 4, 14, "", struct.pack("<ffiBB", 8.0, 0.0, 1, 0, 0))
top = [panel_module, index_sel, sbox(4, 4, ",".join(INDEX_LIST)),
       sw.Comp(17, 4, 30, "", struct.pack("<BB", 0, 0)), ibox(4, 38, 0)]
top_links = [sw.Link(INDEX_TEXT, 0, INDEX, 0), sw.Link(INDEX, 1, PANEL, 0), sw.Link(BUTTON, 0, PANEL, 1),
             sw.Link(PROGRAM, 0, PANEL, 2)]
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=top, links=top_links)
path = os.path.join(WORK, "panel_faces.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=1000, height=700, options=1 | 2, app="PanelFaceOracle")))

# ---- The model: what each panel item shows, and where the snapshot keeps the value. ----
# item -> (the value's place for `qvtool eval`, the text the model expects)
SOURCES = {EDIT: "0/%d:1" % EDIT, EDIT_PRESET: "0/%d:1" % EDIT_PRESET, POPUP: "0/%d:1" % POPUP,
           SHOW_DROP: "0/%d:0" % DROP, SHOW_INDEX: "%d:1" % INDEX}
NAMES = {EDIT: "the edit control", EDIT_PRESET: "the preset-fed edit control", POPUP: "the pop-up list",
         SHOW_DROP: "the drop list's Text", SHOW_INDEX: "the Index Selector's Text"}
model = {EDIT: "hello", EDIT_PRESET: "first", POPUP: "Green", SHOW_DROP: DROP_LIST[1], SHOW_INDEX: INDEX_LIST[1]}
stats = {"roads": 0, "comparisons": 0}


def panel(log):
    try:
        with open(log) as f:
            faces = json.load(f)["faces"]
        return {tuple(p["path"]): p for p in faces[PANEL]["panel"]}
    except (OSError, ValueError, KeyError, IndexError):
        return None


def faces_of(log):
    try:
        with open(log) as f:
            return json.load(f)["faces"]
    except (OSError, ValueError, KeyError):
        return None


def shown(p, i):
    """The text item i drew last: an empty text draws nothing."""
    e = (p or {}).get((i,))
    if e is None:
        return None
    return e["texts"][0] if e["texts"] else ""


def snapshot_values(snap):
    ids = list(SOURCES)
    r = subprocess.run([QVTOOL, "eval", snap] + [a for i in ids for a in ("--get", SOURCES[i])],
                       capture_output=True, text=True)
    try:
        return dict(zip(ids, [res.get("value") for res in json.loads(r.stdout)["results"]]))
    except (ValueError, KeyError):
        return None


def compare(prog, road, snapshot=True):
    """After a road: every item shows the model's text and the text of the snapshot's value."""
    stats["roads"] += 1
    got = wait_for(lambda: (lambda p: p if p and all(shown(p, i) == model[i] for i in model) else None)(
        panel(prog.log_file)), timeout=10)
    p = panel(prog.log_file)
    stats["comparisons"] += len(model)
    for i in model:
        check(bool(got) or shown(p, i) == model[i], "%s: %s shows %r, the model's text is %r"
              % (road, NAMES[i], shown(p, i), model[i]))
    if not snapshot:
        return
    vals = wait_for(lambda: (lambda v: v if v and all(v[i] == model[i] for i in model) else None)(
        snapshot_values(prog.snap) if os.path.exists(prog.snap) else None), timeout=10)
    stats["comparisons"] += len(model)
    check(bool(vals), "%s: the snapshot's values %r, the model's %r" % (
        road, snapshot_values(prog.snap) if os.path.exists(prog.snap) else None, model))


def consistent(prog, road):
    """Faces and the snapshot agree (a road whose outcome the model does not fix)."""
    stats["roads"] += 1

    def agree():
        v = snapshot_values(prog.snap) if os.path.exists(prog.snap) else None
        p = panel(prog.log_file)
        return (v, p) if v and p and all(shown(p, i) == v[i] for i in model) else None
    got = wait_for(agree, timeout=10)
    stats["comparisons"] += len(model)
    check(bool(got), "%s: the faces %r and the snapshot's values %r" % (
        road, {i: shown(panel(prog.log_file), i) for i in model}, snapshot_values(prog.snap)))
    if got:
        model.update(got[0])


def start(file, name):
    log = os.path.join(WORK, name + "_faces.json")
    if os.path.exists(log):
        os.remove(log)
    work = os.path.join(WORK, name)
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)
    prog = Program(QUORVANE, work, file, os.path.splitext(os.path.basename(file))[0], trace=True,
                   extra_env={"QV_FACE_LOG": log})
    prog.log_file = log
    return prog


prog = start(path, "run1")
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

        def at(px, py):
            prog.xdo("mousemove", org[0] + px, org[1] + py)

        def field(i):
            """Window pixels of the middle of item i's area (zoom 8; the module at (30, 4),
            its panel one square in)."""
            x, y, w, h = AREAS[i]
            return (30 + 1 + x) * 8 + w * 4, (4 + 1 + y) * 8 + h * 4

        def opened(i):
            return wait_for(lambda: (lambda p: p and (p.get((i,)) or {}).get("edit") is not None)(
                panel(prog.log_file)), timeout=10)

        compare(prog, "the load", snapshot=False)
        # Typing into the panel's edit control: a press opens its edit window over the field
        # with the text selected; Return ends it, and then Tab.
        for text, end in (("world", "Return"), ("again", "Tab")):
            at(*field(EDIT))
            prog.xdo("click", 1)
            check(bool(opened(EDIT)), "a press on the edit control opens its edit window")
            typed(text)
            key(end)
            model[EDIT] = text
            compare(prog, "%r typed into the edit control and %s" % (text, end))
        # The pop-up list: a press opens the list with the current item over the field; the
        # pointer moves down with the button held until the list marks "Blue"; the release chooses it.
        x, y = field(POPUP)
        at(x, y)
        prog.xdo("mousedown", 1)
        check(bool(opened(POPUP)), "a press on the pop-up list opens its list")
        hover = None
        for dy in range(0, 80, 2):
            at(x, y + dy)
            hover = wait_for(lambda: (lambda p: (p.get((POPUP,)) or {}).get("edit") if p else None)(
                panel(prog.log_file)), timeout=5)
            if hover == "Blue":
                break
        check(hover == "Blue", "moving down the open list reaches 'Blue': %r" % hover)
        prog.xdo("mouseup", 1)
        model[POPUP] = "Blue"
        compare(prog, "'Blue' chosen in the pop-up list")
        # The drop list: the button on the level opens its menu at its point of the panel.
        # Opening re-reads the list and takes the selection from the "check" input (none
        # linked: the first entry); Down three times and Return choose the third entry.
        at(56, 265)
        prog.xdo("click", 1)
        model[SHOW_DROP] = DROP_LIST[0]
        compare(prog, "the drop list's menu opened", snapshot=False)
        key("Down", "Down", "Down", "Return")
        model[SHOW_DROP] = DROP_LIST[2]
        compare(prog, "'Three' chosen in the drop list's menu")
        # The Index Selector: a press on its third row selects it; its string reaches the
        # panel's Text through the module's input.
        at(55, 168)
        prog.xdo("click", 1)
        model[SHOW_INDEX] = INDEX_LIST[2]
        compare(prog, "'Gamma' pressed in the Index Selector")
        at(55, 136)
        prog.xdo("click", 1)
        model[SHOW_INDEX] = INDEX_LIST[0]
        compare(prog, "'Alpha' pressed in the Index Selector")
        # Values arriving through links while shown: the counter's Int as the Set text of an
        # edit control, as the list of a pop-up list (its current text becomes the one item)
        # and as the text of a Text item; each face shows several values, all the counter's.
        for i in (EDIT_FED, POPUP_FED, SHOW_COUNT):
            seen = set()

            def more(i=i, seen=seen):
                t = shown(panel(prog.log_file), i)
                if t:
                    seen.add(t)
                return len(seen) >= 3
            check(bool(wait_for(more, timeout=20)), "item %d shows the values arriving: %r" % (i, sorted(seen)))
            check(all(t.isdigit() for t in seen), "item %d shows the counter's values: %r" % (i, sorted(seen)))
            stats["roads"] += 1
            stats["comparisons"] += len(seen)
        # A Set text arriving while the fed control's edit window is open replaces its current
        # text (its face under the window) but not the window's text; closed, the face goes
        # on showing the values arriving.
        at(*field(EDIT_FED))
        prog.xdo("click", 1)
        check(bool(opened(EDIT_FED)), "a press on the fed edit control opens its edit window")
        under, windows = set(), set()

        def both():
            e = (panel(prog.log_file) or {}).get((EDIT_FED,)) or {}
            if e.get("edit") is not None:
                windows.add(e["edit"])
                if e["texts"]:
                    under.add(e["texts"][0])
            return len(under) >= 3
        check(bool(wait_for(both, timeout=20)), "values arrive under the open edit window: %r" % sorted(under))
        check(len(windows) == 1 and all(t.isdigit() for t in under),
              "the open window keeps its text %r while the current text takes %r" % (sorted(windows), sorted(under)))
        key("Escape")
        after = set()

        def later():
            e = (panel(prog.log_file) or {}).get((EDIT_FED,)) or {}
            if e.get("edit") is None and e.get("texts") and e["texts"][0].isdigit():
                after.add(e["texts"][0])
            return len(after) >= 3
        check(bool(wait_for(later, timeout=20)), "closed, the fed edit control shows the values: %r" % sorted(after))
        stats["roads"] += 2
        stats["comparisons"] += len(under) + len(windows) + len(after)
        # Undo and redo. A control's value set on the panel is not an edit of the schematic:
        # Ctrl+Z and Ctrl+Y leave it (the faces and the snapshot agree and keep the values).
        prog.xdo("mousemove", org[0] + 700, org[1] + 600)
        prog.xdo("click", 1)
        for k in ("ctrl+z", "ctrl+y"):
            key(k)
            compare(prog, k + " after the panel's choices")
        # The module deleted and brought back by Ctrl+Z, deleted again by Ctrl+Y, back again:
        # its panel shows the values it had.
        at(492, 120)  # the module's frame beside its panel
        prog.xdo("click", 1)
        key("Delete")
        gone = wait_for(lambda: (lambda f: f if f is not None and not f else None)(
            (lambda fs: fs and [e for e in fs if e.get("type") == 1])(faces_of(prog.log_file))), timeout=10)
        check(gone is not None, "Delete removes the selected module")
        for k in ("ctrl+z", "ctrl+y", "ctrl+z"):
            key(k)
            if k == "ctrl+y":
                check(wait_for(lambda: (lambda fs: fs is not None and not [e for e in fs if e.get("type") == 1])(
                    faces_of(prog.log_file)), timeout=10), "Ctrl+Y deletes the module again")
                continue
            compare(prog, k + " of the module's deletion")
        # A preset change: program 1 typed into the level's Int box reaches the module's
        # Preset Manager; the Preset String's second text arrives as the edit control's Set.
        at(60, 312)
        prog.xdo("click", 1)
        typed("1")
        key("Return")
        model[EDIT_PRESET] = PRESETS[1]
        compare(prog, "preset program 1 chosen")
        at(60, 312)
        prog.xdo("click", 1)
        typed("0")
        key("Return")
        model[EDIT_PRESET] = PRESETS[0]
        compare(prog, "preset program 0 chosen")
        saved = os.path.join(WORK, "edited.zte")
        shutil.copy(prog.snap, saved)
finally:
    prog.stop()
if os.path.exists(os.path.join(WORK, "edited.zte")):
    prog = start(os.path.join(WORK, "edited.zte"), "run2")
    try:
        check(prog.wid is not None, "the program's window on the edited file")
        if prog.wid:
            compare(prog, "the edited file loaded", snapshot=False)
    finally:
        prog.stop()
print("%d catalogue entries, %d on a front panel or showing a value taking part (%s), %d left out (%s); %d roads, "
      "%d comparisons, %.1f s" % (len(cat), len(entries), ", ".join(str(e["id"]) for e in entries), len(left_out),
                                  ", ".join("%d %s" % (e["id"], e["class"]) for e in left_out), stats["roads"],
                                  stats["comparisons"], time.time() - started))
finish()
