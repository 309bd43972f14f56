"""Undo and redo from the keyboard in the program's editor view, under Xvfb with real keys
(xdotool): `quorvane --edit FILE` enters Root; Ctrl held with a letter inserts nothing; F
inserts a Float and Right nudges it; Ctrl+Z takes each edit back and Ctrl+Y and
Ctrl+Shift+Z do it again. After each key the program's edit snapshot (QV_EDIT_SNAPSHOT) holds
exactly the bytes of that state: the loaded file as `qvtool edit` saves it, or the snapshot
written right after the edit.

usage: program_undo_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
Z = 8  # the modules' zoom

inner = sw.Module(x=10, y=10, caption="Inner", size=(30, 3))
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)), inner])
path = os.path.join(WORK, "undo.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Undo")))
# The document's schematic as the editor saves it untouched: what every undo back to the start
# must give.
loaded_path = os.path.join(WORK, "loaded.tqs")
r = subprocess.run([QVTOOL, "edit", path, "--do", "select none", "--out", loaded_path, "--plain"],
                   capture_output=True, text=True)
check(r.returncode == 0, "qvtool edit saved the loaded file: " + r.stderr)
with open(loaded_path, "rb") as f:
    LOADED = f.read()

prog = Program(QUORVANE, WORK, path, "undo", trace=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo


def snapshot():
    try:
        with open(prog.snap, "rb") as f:
            return f.read()
    except OSError:
        return None


def stamp():
    return os.stat(prog.snap).st_mtime_ns if os.path.exists(prog.snap) else None


kept = 0


def key_then_snapshot(k, what):
    """Presses `k` and waits for the snapshot the key writes; its bytes (None when none came)."""
    was = stamp()
    xdo("key", "--clearmodifiers", "--window", wid, k)
    if not wait_for(lambda: stamp() not in (None, was), timeout=30):
        check(False, "%s: no snapshot was written" % what)
        return None
    time.sleep(0.5)  # a snapshot is renamed over the old one whole; let a late one land
    data = snapshot()
    global kept
    kept += 1
    with open(os.path.join(WORK, "step%d.tqs" % kept), "wb") as f:  # kept for a look after a failure
        f.write(data or b"")
    return data


try:
    check(wid is not None, "window 'undo'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        prog.enter_module(at)
        xdo("mousemove", *at(4, 30))
        xdo("click", 1)
        time.sleep(0.5)
        # Letters with Ctrl held insert nothing (Ctrl+S, Ctrl+M, Ctrl+T, Ctrl+A would insert
        # a component without Ctrl), and Ctrl+Z and Ctrl+Y with nothing done do nothing.
        for k in ("ctrl+s", "ctrl+m", "ctrl+t", "ctrl+a", "ctrl+z", "ctrl+y"):
            xdo("key", "--clearmodifiers", "--window", wid, k)
        time.sleep(1.0)
        check(prog.log_size() == 0 and snapshot() is None,
              "letters with Ctrl held edited nothing (log %d bytes)" % prog.log_size())

        inserted = key_then_snapshot("f", "F")
        check(inserted is not None and inserted != LOADED, "F inserted a Float")
        nudged = key_then_snapshot("Right", "Right")
        check(nudged is not None and nudged not in (LOADED, inserted), "Right nudged the Float")
        steps = [("ctrl+z", inserted, "Ctrl+Z after the nudge gives the Float back where it was made"),
                 ("ctrl+z", LOADED, "Ctrl+Z after the insertion gives the loaded bytes"),
                 ("ctrl+y", inserted, "Ctrl+Y redoes the insertion"),
                 ("ctrl+shift+z", nudged, "Ctrl+Shift+Z redoes the nudge"),
                 ("ctrl+z", inserted, "Ctrl+Z once more takes the nudge back"),
                 ("ctrl+z", LOADED, "and the insertion: the loaded bytes again")]
        for k, want, what in steps:
            got = key_then_snapshot(k, what)
            check(got is not None and got == want, what)
        # Nothing is left to undo: Ctrl+Z writes nothing and changes nothing.
        was = stamp()
        xdo("key", "--clearmodifiers", "--window", wid, "ctrl+z")
        time.sleep(1.0)
        check(stamp() == was and snapshot() == LOADED, "Ctrl+Z with nothing left to undo changes nothing")
finally:
    prog.stop()
finish()
