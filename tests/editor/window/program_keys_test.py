"""The program's schematic window under Xvfb with real input (xdotool), on an unlocked root
opened with `quorvane --edit --run-mode FILE` (run mode: only modules are hit) and entered from the program's top level: Home resets the view, a letter key inserts its component
where the mouse is, Shift+Ctrl+Alt+T edits nothing, a press on a module outside its panel
drags the selection, an arrow key nudges it and Delete deletes it; each edit leaves one
QV_ACTION_LOG entry and a QV_EDIT_SNAPSHOT schematic that `qvtool dump` reads; M inserts a
module, Page Down enters it, Page Up leaves it and Shift+D saves a clipping of it as a PNG; Esc
clears the selection (Delete then deletes nothing); a right press during a move links facing
connectors at once.

usage: program_keys_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, find_window, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
LOG = os.path.join(WORK, "actions.log")
SNAP = os.path.join(WORK, "snapshot.tqs")


def log_size():
    return os.path.getsize(LOG) if os.path.exists(LOG) else 0


def tree():
    """The top level's children in the last snapshot, [] when there is none yet."""
    if not os.path.exists(SNAP):
        return []
    r = subprocess.run([QVTOOL, "dump", "--json", SNAP], capture_output=True, text=True)
    if r.returncode:
        return []
    return json.loads(r.stdout)["root"]["children"]


def log_entry(start):
    """The log entry written at byte `start`: its tag and its fields after the module
    reference (a zero byte, the tag, int32 count and count int32 path indices, the fields)."""
    with open(LOG, "rb") as f:
        data = f.read()[start:]
    if len(data) < 6 or data[0] != 0:
        return None, b""
    n = struct.unpack_from("<i", data, 2)[0]
    return data[1], data[6 + 4 * max(0, n):]


def floats():
    return [c for c in tree() if c["type"] == 11]


root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)),
                           sw.Module(x=20, y=10, caption="A", size=(8, 5)),
                           sw.Module(x=40, y=30, caption="B")])
path = os.path.join(WORK, "keys.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Keys")))
prog = Program(QUORVANE, WORK, path, "keys", run_mode=True)
env, wid, HOME = prog.env, prog.wid, prog.home
try:
    check(wid is not None, "window 'keys'")
    if wid:
        time.sleep(2.0)  # the load timer and the first paint

        def key(k):
            subprocess.run(["xdotool", "key", "--clearmodifiers", "--window", wid, k], env=env)
            time.sleep(0.3)

        def click(x, y):
            subprocess.run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1"], env=env)
            time.sleep(0.3)

        # The program shows its engine's top level, which holds the document's root module
        # "Root" (and the devices): a rubber band selects Root and Page Down enters it, so that
        # the edits below change the document. Focus by a press on empty space, the view back
        # to zoom 8 at offset 0, then F. On a loaded machine the schematic may still be
        # loading: try again while nothing came.
        made = []
        for attempt in range(3):
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, capture_output=True)
            click(40, 300)
            key("Home")
            if attempt == 0:
                subprocess.run(["xdotool", "mousemove", "--window", wid, "40", "40", "mousedown", "1"], env=env)
                for step in range(1, 11):
                    subprocess.run(["xdotool", "mousemove", "--window", wid, str(40 + 30 * step), str(40 + 9 * step)],
                                   env=env)
                    time.sleep(0.05)
                subprocess.run(["xdotool", "mouseup", "1"], env=env)
                time.sleep(0.3)
                key("Next")
                key("Home")
            click(40, 300)
            check(log_size() == 0 or attempt > 0, "no edit before the first key")
            key("f")
            made = wait_for(floats, timeout=20)
            if made:
                break
        check(len(made) == 1, "F inserted one Float: %r" % tree())
        size1 = log_size()
        check(size1 > 0, "the insertion was recorded")
        tag, rest = log_entry(0)
        check(tag == 0 and struct.unpack_from("<iiih", rest) == (0, 0, 1, 11),
              "ActDropItems record: offset 0, 0, one Float: %r %r" % (tag, rest[:14]))
        if made:
            fx, fy = made[0]["x"], made[0]["y"]
            check(abs(fx * 8 - 40) <= 8, "the Float stands where the mouse was: x %d" % fx)
            dy = 300 - fy * 8  # the schematic window's place in the frame, within a square
            # Shift+Ctrl+Alt+T: the trigger-limit dialog, closed with Esc; nothing recorded.
            key("shift+ctrl+alt+t")
            dlg = find_window(env, "Trigger Limit")
            check(dlg is not None, "Shift+Ctrl+Alt+T opened the trigger-limit dialog")
            if dlg:
                subprocess.run(["xdotool", "windowfocus", "--sync", dlg], env=env, capture_output=True)
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], env=env)
                end = time.time() + 20
                while time.time() < end and find_window(env, "Trigger Limit", timeout=0.5):
                    time.sleep(0.2)
                check(find_window(env, "Trigger Limit", timeout=0.5) is None, "Esc closed the trigger-limit dialog")
                subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, capture_output=True)
            time.sleep(0.5)
            check(log_size() == size1 and not any(c["type"] == 401 for c in tree()), "Shift+Ctrl+Alt+T edits nothing")
            # A drag on a module outside its panel (A, inside Root) moves the selection, the
            # new Float, by 3 squares.
            ax, ay = 20 * 8 + 32, 10 * 8 + 20 + max(0, dy - 4)
            subprocess.run(["xdotool", "mousemove", "--window", wid, str(ax), str(ay), "mousedown", "1"], env=env)
            for step in range(1, 7):
                subprocess.run(["xdotool", "mousemove", "--window", wid, str(ax + 4 * step), str(ay)], env=env)
                time.sleep(0.05)
            subprocess.run(["xdotool", "mouseup", "1"], env=env)
            moved = wait_for(lambda: [c for c in floats() if c["x"] == fx + 3])
            check(bool(moved), "the drag moved the Float by 3 squares: %r" % floats())
            size2 = log_size()
            check(size2 > size1, "the move was recorded")
            tag, rest = log_entry(size1)
            check(tag == 1 and struct.unpack_from("<ffi", rest) == (24.0, 0.0, 1),
                  "ActOffsetSelected record of 24 pixels: %r %r" % (tag, rest[:12]))
            key("Right")
            nudged = wait_for(lambda: [c for c in floats() if c["x"] == fx + 4])
            check(bool(nudged), "Right nudged the Float one square: %r" % floats())
            size3 = log_size()
            check(size3 > size2, "the nudge was recorded")
            tag, rest = log_entry(size2)
            check(tag == 1 and struct.unpack_from("<ff", rest) == (8.0, 0.0), "nudge record: %r %r" % (tag, rest[:8]))
            key("Delete")
            gone = wait_for(lambda: os.path.exists(SNAP) and not floats() and len(tree()) > 0)
            check(bool(gone), "Delete removed the Float: %r" % tree())
            # The snapshot is the document's schematic as `qvtool edit` writes it: with the
            # Float gone, the loaded file's bytes.
            loaded = os.path.join(WORK, "loaded.tqs")
            subprocess.run([QVTOOL, "edit", path, "--do", "select none", "--out", loaded, "--plain"],
                           capture_output=True)
            with open(SNAP, "rb") as a, open(loaded, "rb") as b:
                check(a.read() == b.read(), "the snapshot after Delete equals qvtool edit's save of the file")
            check(log_size() > size3, "the deletion was recorded")
            tag, rest = log_entry(size3)
            check(tag == 4 and struct.unpack_from("<i", rest)[0] == 1, "ActDeleteSelected record: %r" % tag)
            # M inserts a module (selected), Page Down enters it, F inserts inside it.
            key("m")
            mods = wait_for(lambda: [c for c in tree() if c["type"] == 1 and not c.get("caption")])
            check(len(mods) == 1, "M inserted one module: %r" % tree())
            key("Next")
            key("f")
            inner = wait_for(lambda: [c for c in tree() if c["type"] == 1 and not c.get("caption")
                                      and any(k["type"] == 11 for k in c.get("children", []))])
            check(bool(inner), "Page Down entered the new module and F inserted inside it: %r" % tree())
            # Page Up goes back (the module left is selected); Shift+D saves a clipping of it.
            key("Prior")
            key("shift+d")
            clip = os.path.join(HOME, "Documents", "Quorvane", "Clippings", "keys clip.png")
            check(bool(wait_for(lambda: os.path.exists(clip))), "Shift+D wrote " + clip)
            if os.path.exists(clip):
                with open(clip, "rb") as f:
                    check(f.read(8) == b"\x89PNG\r\n\x1a\n", "the clipping is a PNG file")
            # Esc reaches the schematic window before the frame (whose Esc does nothing without
            # option 8): it clears the selection, the module left, so Delete deletes nothing.
            key("Escape")
            key("Delete")
            # Two Floats three squares apart on one row; moving the second a little and pressing
            # the right button links the first's output to its input at once.
            key("Home")
            # Shift+C (a clipping of the items, to the clipboard) leaves nothing selected, so that F
            # places at the mouse and not below the selection.
            key("shift+c")
            click(40, 400 + dy - 4)
            key("f")
            key("shift+c")
            click(40 + 16 * 8, 400 + dy - 4)
            key("f")
            pair = wait_for(lambda: len(floats()) == 2 and floats())
            check(bool(pair), "two Floats: %r" % floats())
            check(any(c["type"] == 1 and not c.get("caption") for c in tree()),
                  "Esc cleared the selection: Delete left the module: %r" % tree())
            before = log_size()
            subprocess.run(["xdotool", "mousemove", "--window", wid, str(ax), str(ay), "mousedown", "1"], env=env)
            subprocess.run(["xdotool", "mousemove", "--window", wid, str(ax + 2), str(ay)], env=env)
            time.sleep(0.1)
            subprocess.run(["xdotool", "mousemove", "--window", wid, str(ax + 3), str(ay)], env=env)
            time.sleep(0.1)
            subprocess.run(["xdotool", "click", "3"], env=env)
            time.sleep(0.2)
            subprocess.run(["xdotool", "mouseup", "1"], env=env)

            def linked():
                top = tree()
                idx = [i for i, c in enumerate(top) if c["type"] == 11]
                snap = json.loads(subprocess.run([QVTOOL, "dump", "--json", SNAP], capture_output=True,
                                                 text=True).stdout)["root"]
                return len(idx) == 2 and [l for l in snap.get("links", []) if l["from"][0] in idx and l["to"][0] in idx]
            check(bool(wait_for(linked)), "the right press during the move linked the two Floats: %r" % floats())
            # The move's offset first (3 pixels), then the link made during it.
            tag, rest = log_entry(before)
            check(tag == 1 and struct.unpack_from("<ff", rest) == (3.0, 0.0), "offset record first: %r" % tag)
            if tag == 1:
                count = struct.unpack_from("<i", rest, 8)[0]
                pos = 12
                for _ in range(count):  # the moved components' references
                    pos += 4 + 4 * struct.unpack_from("<i", rest, pos)[0]
                start = log_size() - (len(rest) - pos)
                tag, rest = log_entry(start)
                check(tag == 2 and rest[-1:] == b"\x01",
                      "then ActCreateNewLink with its output as an index: %r %r" % (tag, rest[-1:]))
finally:
    prog.stop()
finish()
