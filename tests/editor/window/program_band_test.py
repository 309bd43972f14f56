"""A level of 1,000 captioned modules in the program under Xvfb (`quorvane --edit FILE`, zoom
3): a rubber band over all of them, then an arrow key: the edit snapshot that `qvtool dump`
reads has every module one square to the right, and a second arrow key one square down.

usage: program_band_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
N, W, H = 1000, 800, 700

# 31 columns of modules 8 squares apart, rows 6 squares apart, each with its own name.
places = [(6 + (i % 31) * 8, 6 + (i // 31) * 6) for i in range(N)]
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Module(x=x, y=y, caption=f"Voice {i}") for i, (x, y) in enumerate(places)])
path = os.path.join(WORK, "band.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=W, height=H, options=1 | 2, app="Band", module_zoom=3.0,
                                             default_zoom=3.0)))


def shown():
    """(x, y) of the root's children in the last edit snapshot, [] while there is none."""
    if not os.path.exists(prog.snap):
        return []
    r = subprocess.run([QVTOOL, "dump", "--json", prog.snap], capture_output=True, text=True)
    if r.returncode:
        return []
    return [(c["x"], c["y"]) for c in json.loads(r.stdout)["root"]["children"]]


prog = Program(QUORVANE, WORK, path, "band")
env, wid = prog.env, prog.wid
try:
    check(wid is not None, "window 'band'")
    if wid:
        time.sleep(2.0)  # the load timer and the first paint

        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True)

        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", "--window", wid, 2, 2)
        xdo("mousedown", 1)
        for step in range(1, 9):
            xdo("mousemove", "--window", wid, 2 + (W - 12) * step // 8, 2 + (H - 40) * step // 8)
            time.sleep(0.05)
        xdo("mouseup", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "Right")
        right = [(x + 1, y) for x, y in places]
        check(wait_for(lambda: shown() == right, timeout=240), "an arrow key moves all %d modules right" % N)
        xdo("key", "--clearmodifiers", "--window", wid, "Down")
        down = [(x + 1, y + 1) for x, y in places]
        check(wait_for(lambda: shown() == down, timeout=240), "a second arrow key moves them down")
        check(prog.p.poll() is None, "the program runs on")
finally:
    prog.stop()
finish()
