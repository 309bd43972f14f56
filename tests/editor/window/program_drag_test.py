"""A move drag in the program leaves no trail: under Xvfb, `quorvane --edit FILE` gets a Float
(F at the mouse, selected), which a press on a module drags by three squares in small steps;
the window's picture then equals the picture after a full repaint of the same state (Home,
with the view already reset): no pixel of the old outline, tags or action bar stays. Also at
the desktop scale 2 (QT_SCALE_FACTOR), where the pictures copied have the screen's pixels.

usage: program_drag_test.py QUORVANE WORKDIR
"""
import os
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


def save(picture, name):
    from PIL import Image
    w, h, rows = picture
    im = Image.new("RGB", (w, h))
    im.putdata([(v >> 16, (v >> 8) & 255, v & 255) for row in rows for v in row])
    im.save(os.path.join(WORK, name))


def differing(a, b):
    if a is None or b is None or a[:2] != b[:2]:
        return None
    return [(x, y) for y in range(a[1]) for x in range(a[0]) if a[2][y][x] != b[2][y][x]]


# The edits are made in the root's schematic, where the editing view opens (the level above the
# file's root takes none): a module there stands where the root stands on the level above.
inner = sw.Module(x=10, y=10, caption="Inner", size=(30, 20),
                  children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)), inner])
path = os.path.join(WORK, "drag.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Drag")))


def run(scale):
    """The drag at a desktop scale (window coordinates times the scale)."""
    S = scale
    tag = "" if scale == 1 else " at scale %d" % scale
    prog = Program(QUORVANE, os.path.join(WORK, "scale%d" % scale), path, "drag",
                   screen="2048x1536x24", extra_env={"QT_SCALE_FACTOR": str(scale)} if scale != 1 else None)
    env, wid = prog.env, prog.wid
    try:
        check(wid is not None, "window 'drag'" + tag)
        if wid:
            time.sleep(2.0)  # the load timer and the first paint

            def xdo(*args):
                subprocess.run(["xdotool", *args], env=env, capture_output=True)

            def key(k):
                xdo("key", "--clearmodifiers", "--window", wid, k)
                time.sleep(0.3)

            # F inserts a Float whose top left corner is at the mouse, and selects it. On a loaded
            # machine the schematic may still be loading: try again while nothing was recorded.
            fx, fy = 200 * S, 240 * S
            for attempt in range(3):
                xdo("windowfocus", "--sync", wid)
                xdo("mousemove", "--window", wid, str(fx), str(fy), "click", "1")
                time.sleep(0.3)
                key("Home")
                key("f")
                if wait_for(lambda: prog.log_size() > 0, timeout=20):
                    break
            inserted = prog.log_size()
            check(inserted > 0, "F inserted a Float" + tag)
            # A press on the module "Inner" outside its panel drags the selection, the Float, by
            # three squares (24 pixels at zoom 8) in steps of 3 pixels.
            px, py = 192 * S, 92 * S
            xdo("mousemove", "--window", wid, str(px), str(py))
            time.sleep(0.3)
            xdo("mousedown", "1")
            for step in range(1, 9):
                xdo("mousemove", "--window", wid, str(px + 3 * S * step), str(py + S * (step % 2)))
                time.sleep(0.1)
            xdo("mouseup", "1")
            check(bool(wait_for(lambda: prog.log_size() > inserted, timeout=20)), "the drag was recorded" + tag)
            # The mouse away over empty space, the picture settled.
            xdo("mousemove", "--window", wid, str(600 * S), str(440 * S))
            time.sleep(1.5)
            after = shot(env, wid)
            key("Home")  # the view is reset already: Home only paints the whole window again
            time.sleep(1.5)
            fresh = shot(env, wid)
            check(after is not None and fresh is not None, "screenshots of the window")
            diff = differing(after, fresh)
            if diff is None:
                check(False, "the screenshots differ in size" + tag)
            elif diff:
                save(after, "after_drag%d.png" % scale)
                save(fresh, "fresh%d.png" % scale)
                xs = [p[0] for p in diff]
                ys = [p[1] for p in diff]
                check(False, "%d pixels differ from a fresh render after the drag%s, within x %d..%d y %d..%d"
                      % (len(diff), tag, min(xs), max(xs), min(ys), max(ys)))
    finally:
        prog.stop()


for scale in (1, 2):
    run(scale)
finish()
