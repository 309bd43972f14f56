"""Undo and redo keys draw again what changed on faces beside the edit, as a full repaint draws
it: under Xvfb, `quorvane --edit FILE` shows a case's items; one is clicked and deleted, then
Ctrl+Z, Ctrl+Y and Ctrl+Z take the delete back and do it again, and after each key the window's
picture equals the picture after a full repaint of the same state (Home, the view already
reset). The files are made by `qvtool edit`. Cases:
- an XMidi (it holds the PC keyboard) beside a MIDI In: the MIDI In's PC Keyboard row turns
  free and greyed again as the XMidi goes and comes back;
- a Poly Display fed by a poly source: its trace (100 samples a pixel apart) stays inside its
  symbol, where the repaint of its area reaches.
- three String boxes ("a", "b", "c") linked into a fourth, which shows "abc": the "b" box,
  selected by a rubber band, goes and comes back, and the fourth box shows "ac" and "abc" again
  (the edit snapshot holds these texts too; only the fourth box's face, right of its input, is compared: the links' anti-aliased pixels
  where they converge are compared by the repaint oracle tests).

usage: program_undo_faces_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot as shot  # noqa: E402

QUORVANE, QV, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
XMIDI, MIDI_IN, POLY_DISPLAY, POLY, STRING = 6, 144, 21, 19, 88

# name, qvtool edit ops that build the level, the window point clicked to select the item deleted
# (or the corners of a rubber band), the leftmost window column compared, and for each key the
# (component, text) of an edit box that the edit snapshot holds after it
CASES = [
    ("selector", "an XMidi beside a MIDI In", f"add {XMIDI} at 10,10; add {MIDI_IN} at 10,20", (10 * 8 + 30, 10 * 8 + 4), 0, None),
    ("display", "a Poly Display fed by a poly source",
     f"add {POLY} at 2,10; add {POLY_DISPLAY} at 20,10; link 0:o0 > 1:i0", (20 * 8 + 30, 10 * 8 + 4), 0, None),
    # A rubber band (from one corner to the other) around the "b" box at squares (2, 8).
    ("joined", "three String boxes joined into a fourth",
     f'add {STRING} at 2,2; add {STRING} at 2,8; add {STRING} at 2,14; add {STRING} at 30,8; text 0 "a"; text 1 "b"; '
     'text 2 "c"; link 0:o0 > 3:i0; link 1:o0 > 3:i0; link 2:o0 > 3:i0', (2, 50, 150, 96), 30 * 8,
     [("3", "abc"), ("2", "ac"), ("3", "abc")]),
]


def differing(a, b, x0=0):
    if a is None or b is None or a[:2] != b[:2]:
        return None
    return [(x, y) for y in range(a[1]) for x in range(x0, a[0]) if a[2][y][x] != b[2][y][x]]


base = os.path.join(WORK, "base.zte")
with open(base, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(30, 20)),
                         hdr=sw.header(width=640, height=480, options=1 | 2, app="UndoFaces")))


def box_text(snap, comp):
    p = subprocess.run([QV, "eval", snap, "--get", comp + ":0"], capture_output=True, text=True, timeout=60)
    try:
        return json.loads(p.stdout)["results"][0]["value"]
    except (ValueError, KeyError, IndexError):
        return None


for name, what, build, at, x0, values in CASES:
    path = os.path.join(WORK, name + ".zte")
    p = subprocess.run([QV, "edit", base, "--do", build + "; select none", "--out", path, "--plain"],
                       capture_output=True, text=True, timeout=120)
    check(p.returncode == 0, f"{what}: qvtool edit made the file: {p.stdout[-300:]} {p.stderr[-300:]}")
    prog = Program(QUORVANE, os.path.join(WORK, name), path, name)
    env, wid = prog.env, prog.wid
    try:
        check(wid is not None, f"window '{name}'")
        if not wid:
            continue

        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True)

        def settle():
            # The picture stands when two shots a moment apart agree.
            last = [None]

            def same():
                now = shot(env, wid)
                ok = now is not None and last[0] is not None and now[2] == last[0][2]
                last[0] = now
                return ok
            wait_for(same, timeout=20, step=0.3)
            return last[0]

        wait_for(lambda: shot(env, wid) is not None, timeout=30)
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", "--window", wid, 400, 400, "click", "1")
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        settle()
        # The item selected by a click on its title (or a rubber band), deleted with the key.
        if len(at) == 2:
            xdo("mousemove", "--window", wid, at[0], at[1], "click", "1")
        else:
            for step in (("mousemove", "--window", wid, at[0], at[1]), ("mousedown", "1"),
                         ("mousemove", "--window", wid, (at[0] + at[2]) // 2, (at[1] + at[3]) // 2),
                         ("mousemove", "--window", wid, at[2], at[3]), ("mouseup", "1")):
                xdo(*step)
                settle()
        settle()
        size = prog.log_size()
        xdo("key", "--clearmodifiers", "--window", wid, "Delete")
        check(bool(wait_for(lambda: prog.log_size() > size, timeout=20)), f"{what}: Delete was recorded")
        xdo("mousemove", "--window", wid, 600, 440)
        before = settle()
        for n, k in enumerate(("ctrl+z", "ctrl+y", "ctrl+z")):
            xdo("key", "--clearmodifiers", "--window", wid, k)
            # The key changes the picture (the item comes or goes), then it stands.
            check(bool(wait_for(lambda: (lambda s: s is not None and before is not None and s[2] != before[2])(
                shot(env, wid)), timeout=20)), f"{what}: the picture changed after {k}")
            after = settle()
            xdo("key", "--clearmodifiers", "--window", wid, "Home")
            fresh = settle()
            diff = differing(after, fresh, x0)
            if diff is None:
                check(False, f"{what}: screenshots after {k}")
            elif diff:
                xs = [q[0] for q in diff]
                ys = [q[1] for q in diff]
                check(False, "%s: %d pixels after %s differ from a full repaint, within x %d..%d y %d..%d"
                      % (what, len(diff), k, min(xs), max(xs), min(ys), max(ys)))
            before = fresh
            if values:
                comp, want = values[n]
                got = wait_for(lambda: box_text(prog.snap, comp) == want, timeout=20, step=0.5)
                check(bool(got), f"{what}: after {k} the snapshot's box {comp} holds {box_text(prog.snap, comp)!r}, "
                                 f"want {want!r}")
        check(prog.p.poll() is None, f"{what}: the program runs on")
    finally:
        prog.stop()
finish()
