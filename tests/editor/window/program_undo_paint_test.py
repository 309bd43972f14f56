"""Undo and redo keys in the program paint what they changed, and the picture is right: under
Xvfb, `quorvane --edit FILE` gets a Float (F at the mouse), two arrow keys nudge it and Delete
takes it out; Ctrl+Z and Ctrl+Y then take these back and do them again, and after each key the
window's picture equals the picture after a full repaint of the same state (Home, with the
view already reset). A Ctrl-drag copy in a level that holds 65,535 components is refused with
the record's message, and nothing is made or recorded.

usage: program_undo_paint_test.py QUORVANE WORKDIR
"""
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot as shot  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)


def differing(a, b):
    if a is None or b is None or a[:2] != b[:2]:
        return None
    return [(x, y) for y in range(a[1]) for x in range(a[0]) if a[2][y][x] != b[2][y][x]]


def xdo_in(env):
    def xdo(*args):
        subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True)
    return xdo


# ---- Undo and redo keys: each picture as a full repaint gives it.
# The edits are made in the root's schematic, where the editing view opens (the level above the
# file's root takes none): a module there stands where the root stands on the level above.
inner = sw.Module(x=10, y=10, caption="Inner", size=(30, 20),
                  children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)), inner])
path = os.path.join(WORK, "undo_paint.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="UndoPaint")))

prog = Program(QUORVANE, os.path.join(WORK, "keys"), path, "undo_paint")
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "window 'undo_paint'")
    if wid:
        time.sleep(2.0)  # the load timer and the first paint
        xdo = xdo_in(env)

        def key(k, settle=0.3):
            xdo("key", "--clearmodifiers", "--window", wid, k)
            time.sleep(settle)

        for attempt in range(3):
            xdo("windowfocus", "--sync", wid)
            xdo("mousemove", "--window", wid, 200, 240, "click", "1")
            time.sleep(0.3)
            key("Home")
            key("f")
            if wait_for(lambda: prog.log_size() > 0, timeout=20):
                break
        check(prog.log_size() > 0, "F inserted a Float")
        for k in ("Right", "Down", "Delete"):
            size = prog.log_size()
            key(k)
            check(bool(wait_for(lambda: prog.log_size() > size, timeout=20)), k + " was recorded")
        # The mouse away over empty space; each key's picture against a full repaint.
        xdo("mousemove", "--window", wid, 600, 440)
        time.sleep(0.5)
        for k in ("ctrl+z", "ctrl+z", "ctrl+y", "ctrl+z", "ctrl+z", "ctrl+y", "ctrl+y", "ctrl+y"):
            key(k, settle=1.0)
            after = shot(env, wid)
            key("Home", settle=1.0)  # the view is reset already: Home only paints the whole window again
            fresh = shot(env, wid)
            diff = differing(after, fresh)
            if diff is None:
                check(False, "screenshots after %s" % k)
            elif diff:
                xs = [p[0] for p in diff]
                ys = [p[1] for p in diff]
                check(False, "%d pixels after %s differ from a full repaint, within x %d..%d y %d..%d"
                      % (len(diff), k, min(xs), max(xs), min(ys), max(ys)))
        check(prog.p.poll() is None, "the program runs on")
finally:
    prog.stop()

# ---- A Ctrl-drag copy past the level's 65,535 components: the box, nothing made. The
# fillers (After Load) lie off the window; a Float at (10, 10) is dragged with Ctrl held.
FLOAT, FILLER = 11, 258
# (The Float with its box's record: a bare one made the file fail to load.)
children = [sw.Comp(FLOAT, 10, 10, "", struct.pack("<fBBf", 8.0, 0, 0, 0.5))] + \
    [sw.Comp(FILLER, 120 + i % 120, 100 + (i // 120) % 150) for i in range(65534)]
full = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=children)
path = os.path.join(WORK, "refuse.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(full, hdr=sw.header(width=640, height=480, options=1 | 2, app="Refuse")))
prog = Program(QUORVANE, os.path.join(WORK, "refuse"), path, "refuse")
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "window 'refuse'")
    if wid:
        time.sleep(3.0)
        xdo = xdo_in(env)
        xdo("windowfocus", "--sync", wid)
        px, py = 10 * 8 + 4, 10 * 8 + 4
        xdo("mousemove", "--window", wid, px, py, "click", "1")
        time.sleep(0.5)
        xdo("keydown", "ctrl")
        xdo("mousedown", "1")
        for step in range(1, 9):
            xdo("mousemove", "--window", wid, px + 4 * step, py + 2 * step)
            time.sleep(0.1)
        xdo("mouseup", "1")
        xdo("keyup", "ctrl")
        box = wait_for(lambda: prog.visible("Quorvane"), timeout=60)
        check(bool(box), "the refusal's box is shown")
        time.sleep(0.5)
        if box:
            shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Quorvane"], env=env,
                                   capture_output=True, text=True).stdout.split()
            for w in shown:
                xdo("key", "--window", w, "Return")
        time.sleep(1.0)
        check(prog.log_size() == 0, "nothing was recorded")
        check(not os.path.exists(prog.snap), "no edit snapshot was written")
        check(prog.p.poll() is None, "the program runs on")
finally:
    prog.stop()
finish()
