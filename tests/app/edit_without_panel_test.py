"""`quorvane --edit FILE` of a schematic whose root has no Module GUI (no front panel), under
Xvfb: the editing view draws the schematic (the window is not the bare no-panel picture: the
root module's components show) and takes presses and keys (F inserts a Float, recorded in the
action log; a press and drag on it moves it, recorded too).

usage: edit_without_panel_test.py QUORVANE WORKDIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)

# A root of a Float linked to a Float Out, and no Module GUI.
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Comp(3, 4, 4, "in"), sw.Comp(5, 20, 4, "out")], links=[sw.Link(0, 0, 1, 0)])
path = os.path.join(WORK, "nopanel.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="NoPanel")))


def colours(picture):
    return set(v for row in picture[2] for v in row) if picture else set()


prog = Program(QUORVANE, WORK, path, "NoPanel")
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "window 'NoPanel'")
    if wid:
        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True)

        # The load runs 200 ms after the first update: the view is drawn once it is over.
        drawn = wait_for(lambda: len(colours(grab(env, wid))) > 8, timeout=30)
        picture = grab(env, wid)
        check(bool(drawn), "the editing view draws the schematic (%d colours)" % len(colours(picture)))
        # F inserts a Float at the mouse (the schematic window has the keys).
        for attempt in range(3):
            xdo("windowfocus", "--sync", wid)
            xdo("mousemove", "--window", wid, 300, 300, "click", 1)
            time.sleep(0.3)
            xdo("key", "--clearmodifiers", "--window", wid, "f")
            if wait_for(lambda: prog.log_size() > 0, timeout=20):
                break
        inserted = prog.log_size()
        check(inserted > 0, "F inserted a Float (the view takes keys and presses)")
        # A press on the new Float and a drag move it: one more action.
        xdo("mousemove", "--window", wid, 304, 304)
        time.sleep(0.3)
        xdo("mousedown", 1)
        for step in range(1, 9):
            xdo("mousemove", "--window", wid, 304 + 4 * step, 304 + 4 * step)
            time.sleep(0.1)
        xdo("mouseup", 1)
        check(bool(wait_for(lambda: prog.log_size() > inserted, timeout=20)), "the drag was recorded")
finally:
    prog.stop()
finish()
