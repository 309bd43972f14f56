"""A Custom Dialog in `quorvane --edit` under Xvfb with xdotool: the schematic is wired by
`qvtool edit` (a Trigger button into the dialog's Show, a filled rectangle at squares 1, 1,
10 x 6 below its View output); a click on the button opens the dialog window, which shows the
rectangle at 8 pixels a square; Esc closes it and the program runs on.

usage: program_dialog_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)
Z = 8

empty = os.path.join(WORK, "empty.tqs")
with open(empty, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(40, 30)),
                         hdr=sw.header(width=640, height=480, options=1 | 2, app="Dialog")))
path = os.path.join(WORK, "dialog.zte")
if os.path.exists(path):
    os.remove(path)
# 0 button, 1 Custom Dialog, 2 FRect, 3 Float to Area, 4-7 its x, y, width, height, 8 Colour.
OPS = ["add 17 at 4,4", "add 285 at 20,4", "add 218 at 44,4", "add 54 at 30,20", "add 11 at 4,16",
       "add 11 at 4,22", "add 11 at 4,28", "add 11 at 4,34", "add 403 at 44,30",
       'text 4 "1"', 'text 5 "1"', 'text 6 "10"', 'text 7 "6"',
       "link 1:o0 > 2:i0", "link 3:o0 > 2:i1", "link 8:o0 > 2:i2",
       "link 4:o0 > 3:i0", "link 5:o0 > 3:i1", "link 6:o0 > 3:i2", "link 7:o0 > 3:i3",
       "link 0:o0 > 1:i3"]  # wiring into Show opens the dialog (headless: shown and closed at once)
try:
    p = subprocess.run([QVTOOL, "edit", empty, "--do", "; ".join(OPS), "--out", path], capture_output=True,
                       text=True, timeout=60, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check(p.returncode == 0 and json.loads(p.stdout).get("error") is None,
          "qvtool edit wired the schematic: %d %s" % (p.returncode, p.stderr.strip()[-300:]))
except subprocess.TimeoutExpired:
    check(False, "qvtool edit: still running after 60 s (the dialog opened by the wiring never closed)")
if not os.path.exists(path):
    finish()


def dark(px):
    return max(px) < 60


def light(px):
    return min(px) > 180


prog = Program(QUORVANE, WORK, path, "dialog")
try:
    check(prog.wid is not None, "the program's window")
    if prog.wid:
        xdo = prog.xdo
        xdo("windowfocus", "--sync", prog.wid)
        xdo("mousemove", "--window", prog.wid, 7 * Z, 7 * Z)  # the button's body
        xdo("click", 1)
        shown = wait_for(lambda: prog.visible("Custom Dialog"), timeout=30)
        check(bool(shown), "a click on the button opens the dialog window")
        if shown:
            dlg = prog.visible("Custom Dialog")[0]
            picture = [None]

            def drawn():
                picture[0] = grab(prog.env, dlg)
                if not picture[0]:
                    return False
                w, h, rows = picture[0]
                return w > 100 and h > 60 and dark(rows[4 * Z][5 * Z]) and light(rows[8 * Z][14 * Z])

            check(wait_for(drawn, timeout=30), "the dialog shows the rectangle at squares 1, 1, 10 x 6")
            xdo("key", "--window", dlg, "Escape")
            check(wait_for(lambda: not prog.visible("Custom Dialog"), timeout=30), "Esc closes the dialog")
            check(prog.p.poll() is None, "the program runs on after the dialog")
finally:
    prog.stop()
finish()
