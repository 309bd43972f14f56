"""What `quorvane --edit FILE` keeps in its edit snapshot (QV_EDIT_SNAPSHOT), under Xvfb with real
input (xdotool), on a file whose root holds a Slider and an envelope editor:
- each control dragged in the root's schematic reaches the snapshot while the program runs on
  (no undoable edit is made: the value alone changes);
- above the file's root (Page Up from the root, where the view opens), an insert (F, M) and the
  root's deletion are either kept or refused: nothing is made there that the snapshot leaves out;
- after the root was selected there, deleted and the deletion undone, an insert inside the root
  reaches the snapshot, which still holds the file's root (with its Slider), not another module;
- with --run-mode, whose view is the level above the root, an insert there is kept or refused too.

usage: program_root_keep_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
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
Z = 8  # pixels a square at the file's zoom
BOUND = 30  # seconds: a generous bound for "about a second" on a loaded machine

# The controls as (name, type, place, record format, index of the value dragged, value loaded,
# press and release in squares of the root's level, the value the drag leaves).
# Slider (71): width, height, value; its handle at x = 1 + 18 v squares, y = 2 inside it.
# Envelope editor (50): width, height, A, D, S, R; the attack handle at x = 1 + 12 A / 4, y = 2.5.
CONTROLS = [
    ("a Slider", 71, (10, 10), "<3f", 2, (18.0, 2.0, 0.3), (11 + 18 * 0.3, 12), (60, 12), 1.0),
    ("an envelope editor", 50, (10, 20), "<6f", 2, (12.0, 7.0, 0.5, 0.3, 0.6, 0.2), (11 + 12 * 0.125, 22.5),
     (11 + 12 * 0.1875, 22.5), 0.75),
]

root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))]
                 + [sw.Comp(t, at[0], at[1], "", struct.pack(fmt, *loaded))
                    for _, t, at, fmt, _, loaded, _, _, _ in CONTROLS])
path = os.path.join(WORK, "rootkeep.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="RootKeep")))


def snapshot():
    if not os.path.exists(prog.snap):
        return b""
    with open(prog.snap, "rb") as f:
        return f.read()


def value(data, type_id, at, fmt, index):
    """A control's value in a schematic's bytes (its record: type, place, empty caption, fields)."""
    i = data.find(struct.pack("<hBBB", type_id, at[0], at[1], 0))
    if i < 0:
        return None
    return struct.unpack_from(fmt, data, i + 5)[index]


def kept_root():
    """The snapshot's root as qvtool reads it, None while there is none."""
    if not os.path.exists(prog.snap):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", prog.snap], capture_output=True, text=True)
    try:
        return json.loads(r.stdout)["root"]
    except (ValueError, KeyError):
        return None


prog = Program(QUORVANE, WORK, path, "rootkeep", trace=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo
try:
    check(wid is not None, "window 'rootkeep'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            """Screen point of a level point in squares (zoom 8, view origin 0)."""
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        def key(k):
            xdo("key", "--clearmodifiers", "--window", wid, k)

        def boxes():
            return prog.visible("Quorvane")

        def dismiss_boxes():
            for _ in range(10):
                shown = boxes()
                if not shown:
                    return
                xdo("windowactivate", "--sync", shown[-1])
                xdo("key", "Return")
                time.sleep(0.3)
            xdo("windowactivate", "--sync", wid)

        xdo("windowfocus", "--sync", wid)
        # ---- Each control dragged in the root's schematic, where the view opens.
        for name, type_id, place, fmt, index, loaded, press, release, want in CONTROLS:
            xdo("mousemove", *at(*press))
            xdo("mousedown", 1)
            for step in range(1, 9):
                x0, y0 = at(*press)
                x1, y1 = at(*release)
                xdo("mousemove", x0 + (x1 - x0) * step // 8, y0 + (y1 - y0) * step // 8)
            xdo("mouseup", 1)
            xdo("mousemove", *at(50, 45))
            got = wait_for(lambda: (lambda v: v if v is not None and abs(v - want) < 1e-3 else None)(
                value(snapshot(), type_id, place, fmt, index)), timeout=BOUND)
            check(got is not None, "%s dragged from %g to %g reaches the snapshot while the program runs (%r)"
                  % (name, loaded[index], want, value(snapshot(), type_id, place, fmt, index)))
        check(prog.log_size() == 0, "the drags made no undoable edit")

        # ---- Above the file's root: an insert there is kept or refused, never made and left out.
        key("Prior")
        key("Home")
        time.sleep(0.5)
        for k, spot in (("f", (60, 40)), ("m", (60, 55))):
            before, kept = prog.log_size(), snapshot()
            xdo("mousemove", *at(*spot))
            key(k)
            wait_for(lambda: boxes() or prog.log_size() > before, timeout=BOUND)
            time.sleep(0.5)
            check(prog.log_size() == before or snapshot() != kept,
                  "%s above the root: nothing made there that the snapshot leaves out" % k.upper())
            dismiss_boxes()
        # The root selected there (a band over its top) and deleted, then Ctrl+Z.
        x0, y0 = at(8, 8)
        x1, y1 = at(42, 15)
        xdo("mousemove", x0, y0)
        xdo("mousedown", 1)
        for step in range(1, 9):
            xdo("mousemove", x0 + (x1 - x0) * step // 8, y0 + (y1 - y0) * step // 8)
        xdo("mouseup", 1)
        time.sleep(0.3)
        key("Delete")
        wait_for(lambda: boxes() or kept_root() is None or kept_root().get("caption") != "Root", timeout=5)
        dismiss_boxes()
        key("ctrl+z")
        time.sleep(0.5)
        dismiss_boxes()
        # Into the root again; F inserts a Float there.
        prog.enter_module(at)
        xdo("mousemove", *at(40, 40))
        key("f")

        def holds_root_and_float():
            r = kept_root()
            kids = r.get("children", []) if r else []
            types = [c.get("type") for c in kids]
            return r if 71 in types and 50 in types and 11 in types else None

        kept = wait_for(holds_root_and_float, timeout=BOUND)
        r = kept_root()
        check(kept is not None, "the Float inserted inside the root after the undo reaches the snapshot, which holds "
              "the file's root with its Slider and envelope editor: %r" % (
                  [(c.get("type"), c.get("caption")) for c in (r or {}).get("children", [])],))
        check(r is not None and r.get("caption") == "Root", "the snapshot's root is the file's root (%r)"
              % ((r or {}).get("caption"),))
finally:
    prog.stop()

# ---- The run-time view with editing allowed (--edit --run-mode) shows the level above the root
# from the start: an insert there is kept or refused as well (a letter key there inserts nothing,
# without a box, so that the keys stay the schematic's).
prog = Program(QUORVANE, os.path.join(WORK, "run"), path, "rootkeep", run_mode=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo
try:
    check(wid is not None, "window 'rootkeep' (--run-mode)")
    if wid:
        time.sleep(2.0)  # the load timer and the first paint
        refused = False
        for attempt in range(3):  # on a loaded machine the schematic may still be loading
            xdo("windowfocus", "--sync", wid)
            xdo("mousemove", "--window", wid, 40, 300, "click", 1)
            xdo("key", "--clearmodifiers", "--window", wid, "Home")
            kept = snapshot()
            xdo("key", "--clearmodifiers", "--window", wid, "f")
            wait_for(lambda: prog.visible("Quorvane") or prog.log_size() > 0, timeout=5)
            time.sleep(0.5)
            refused = prog.log_size() == 0 or snapshot() != kept
            check(not prog.visible("Quorvane"), "--run-mode: F above the root opens no box")
            break
        check(refused, "--run-mode: F above the root makes nothing that the snapshot leaves out")
finally:
    prog.stop()
finish()
