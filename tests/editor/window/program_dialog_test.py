"""A Custom Dialog in `quorvane --edit` under Xvfb with xdotool: the schematic is wired by
`qvtool edit` (a Trigger button into the dialog's Show; below its View output a filled
rectangle at squares 1, 1, 10 x 6 and an Edit Control at 2, 10, 20 x 3); a click on the button
opens the dialog window, which shows the rectangle at 8 pixels a square. A click on the Edit
Control opens its edit field in the dialog (not in the schematic window the modal dialog holds
off); text typed and Enter reach the control, which shows it. A press on the rectangle (a
Mouse Area and a Left Down there) opens a Drop List at squares 20, 20 of the panel: its menu
stands at those pixels of the dialog, not of the schematic window. Esc closes the dialog and
the program runs on. A File Dialog with a relative start folder in the schematic's form opens
in that folder beside the file.

usage: program_dialog_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys
import time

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
# 0 button, 1 Custom Dialog, 2 FRect, 3 Float to Area, 4-7 its x, y, width, height, 8 Colour;
# 9 Edit Control, 10 Float to Area, 11-14 its x, y, width, height; 15 Mouse Area over the
# rectangle, 16 Left Down, 17 Drop List opened by it, 18-19 its x and y, 20 its list.
OPS = ["add 17 at 4,4", "add 285 at 20,4", "add 218 at 44,4", "add 54 at 30,20", "add 11 at 4,16",
       "add 11 at 4,22", "add 11 at 4,28", "add 11 at 4,34", "add 403 at 44,30",
       "add 193 at 60,4", "add 54 at 50,40", "add 11 at 30,40", "add 11 at 30,46", "add 11 at 30,52",
       "add 11 at 30,58", "add 65 at 60,20", "add 89 at 70,20", "add 237 at 84,4", "add 11 at 70,30",
       "add 11 at 70,36", "add 88 at 70,42",
       'text 4 "1"', 'text 5 "1"', 'text 6 "10"', 'text 7 "6"',
       'text 11 "2"', 'text 12 "10"', 'text 13 "20"', 'text 14 "3"',
       'text 18 "20"', 'text 19 "20"', 'text 20 "one,two,three"',
       "link 1:o0 > 2:i0", "link 3:o0 > 2:i1", "link 8:o0 > 2:i2",
       "link 4:o0 > 3:i0", "link 5:o0 > 3:i1", "link 6:o0 > 3:i2", "link 7:o0 > 3:i3",
       "link 1:o0 > 9:i0", "link 10:o0 > 9:i1",
       "link 1:o0 > 15:i0", "link 3:o0 > 15:i1", "link 15:o0 > 16:i0", "link 16:o2 > 17:i4",
       "link 1:o0 > 17:i0", "link 18:o0 > 17:i1", "link 19:o0 > 17:i2", "link 20:o0 > 17:i3",
       "link 11:o0 > 10:i0", "link 12:o0 > 10:i1", "link 13:o0 > 10:i2", "link 14:o0 > 10:i3",
       "link 0:o0 > 1:i3"]  # wiring into Show opens the dialog (headless: shown and closed at once)
EDIT = (2 * Z, 10 * Z, 20 * Z, 3 * Z)  # the Edit Control's pixels in the dialog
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


def count(picture, test, box):
    """Pixels inside box (x, y, width, height) of a picture that pass test."""
    if not picture:
        return 0
    w, h, rows = picture
    x0, y0, bw, bh = box
    return sum(1 for y in range(y0 + 2, min(h, y0 + bh) - 2) for x in range(x0 + 2, min(w, x0 + bw) - 2)
               if test(rows[y][x]))


def white(px):
    return min(px) > 250


def visible_windows(env):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=env, capture_output=True, text=True)
    return set(r.stdout.split())


def corner(env, wid):
    """A window's absolute top left corner on the screen, None when unknown."""
    info = subprocess.run(["xwininfo", "-id", str(wid)], env=env, capture_output=True, text=True).stdout
    geo = {}
    for line in info.splitlines():
        k, _, v = line.strip().partition(":")
        if k in ("Absolute upper-left X", "Absolute upper-left Y"):
            geo[k] = int(v)
    return (geo["Absolute upper-left X"], geo["Absolute upper-left Y"]) if len(geo) == 2 else None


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
            area = EDIT[2] * EDIT[3]
            check(count(picture[0], dark, EDIT) == 0, "the empty Edit Control shows no text")
            main_before = count(grab(prog.env, prog.wid), white, EDIT)
            xdo("mousemove", "--window", dlg, EDIT[0] + EDIT[2] // 2, EDIT[1] + EDIT[3] // 2)
            xdo("click", 1)
            check(wait_for(lambda: count(grab(prog.env, dlg), white, EDIT) > area // 2, timeout=30),
                  "a click on the Edit Control opens its edit field in the dialog")
            check(count(grab(prog.env, prog.wid), white, EDIT) <= main_before,
                  "no edit field opens in the schematic window behind the dialog")
            xdo("type", "--window", dlg, "hello")
            xdo("key", "--window", dlg, "Return")
            check(wait_for(lambda: count(grab(prog.env, dlg), dark, EDIT) > 20, timeout=30),
                  "the text typed reaches the Edit Control, which shows it")
            before = visible_windows(prog.env)
            xdo("mousemove", "--window", dlg, 5 * Z, 4 * Z)  # on the rectangle
            xdo("click", 1)
            menus = [set()]
            check(wait_for(lambda: menus.__setitem__(0, visible_windows(prog.env) - before) or menus[0], timeout=30),
                  "a press on the rectangle opens the Drop List's menu")
            at, origin = None, corner(prog.env, dlg)
            for m in menus[0]:
                at = corner(prog.env, m)
            if at and origin:
                want = (origin[0] + 20 * Z, origin[1] + 20 * Z)
                check(abs(at[0] - want[0]) <= 12 and abs(at[1] - want[1]) <= 12,
                      "the menu stands at squares 20, 20 of the dialog %r, not %r" % (want, at))
            xdo("key", "Escape")  # the open menu holds the keyboard
            check(wait_for(lambda: not (visible_windows(prog.env) & menus[0]), timeout=30), "Esc closes the menu")
            # Keys typed on the keyboard: a key sent to the window alone is taken by the next
            # dialog too, as a repeat.
            xdo("windowfocus", "--sync", dlg)
            xdo("key", "Escape")
            check(wait_for(lambda: not prog.visible("Custom Dialog"), timeout=30), "Esc closes the dialog")
            check(prog.p.poll() is None, "the program runs on after the dialog")
            # The button opens the dialog on its press, while the schematic window holds the
            # mouse; however soon the button is let go, the dialog gets the next click.
            lost = []
            for held in (0.02, 0.035, 0.05, 0.05, 0.065, 0.08, 0.1, 0.15):
                xdo("mousemove", "--window", prog.wid, 7 * Z, 7 * Z)
                subprocess.run(["xdotool", "mousedown", "1"], env=prog.env)
                time.sleep(held)
                subprocess.run(["xdotool", "mouseup", "1"], env=prog.env)
                if not wait_for(lambda: prog.visible("Custom Dialog"), timeout=30):
                    lost.append("%g s: no dialog" % held)
                    continue
                dlg = prog.visible("Custom Dialog")[0]
                wait_for(drawn, timeout=30)
                xdo("mousemove", "--window", dlg, EDIT[0] + EDIT[2] // 2, EDIT[1] + EDIT[3] // 2)
                xdo("click", 1)
                if not wait_for(lambda: count(grab(prog.env, dlg), white, EDIT) > area // 2, timeout=30):
                    lost.append("%g s" % held)
                # Esc typed on the keyboard closes the edit field, a second one the dialog.
                xdo("windowfocus", "--sync", dlg)
                xdo("key", "Escape")
                wait_for(lambda: not prog.visible("Custom Dialog") or count(grab(prog.env, dlg), white, EDIT) <= area // 2,
                         timeout=30)
                if prog.visible("Custom Dialog"):
                    xdo("windowfocus", "--sync", dlg)
                    xdo("key", "Escape")
                    if not wait_for(lambda: not prog.visible("Custom Dialog"), timeout=30):
                        lost.append("%g s: Esc left the dialog open" % held)
                        break
            check(not lost, "after a press held %s the dialog got no click" % ", ".join(lost))
finally:
    prog.stop()

# A File Dialog whose start folder is relative and in the schematic's form ("sub\\deeper"):
# it opens in that folder beside the file, so Enter on the proposed name chooses
# WORK/sub/deeper/filename, which its path output carries to a String box.
deeper = os.path.join(WORK, "sub", "deeper")
os.makedirs(deeper, exist_ok=True)
files = os.path.join(WORK, "filedialog.zte")
if os.path.exists(files):
    os.remove(files)
# 0 button, 1 File Dialog, 2 its type (0: save), 3 its start folder, 4 the chosen path.
OPS = ["add 17 at 4,4", "add 103 at 20,4", "add 29 at 4,16", "add 88 at 4,22", "add 88 at 40,4",
       'text 2 "0"', 'text 3 "sub\\\\deeper"',
       "link 2:o0 > 1:i2", "link 3:o0 > 1:i4", "link 1:o0 > 4:i0", "link 0:o0 > 1:i0"]
p = subprocess.run([QVTOOL, "edit", empty, "--do", "; ".join(OPS), "--out", files], capture_output=True, text=True,
                   timeout=60, env=dict(os.environ, QT_QPA_PLATFORM="offscreen", QV_HEADLESS="1"))
check(p.returncode == 0 and os.path.exists(files), "qvtool edit wired the file dialog: %s" % p.stderr.strip()[-300:])
if os.path.exists(files):
    prog = Program(QUORVANE, WORK, files, "filedialog")
    try:
        check(prog.wid is not None, "the program's window")
        if prog.wid:
            prog.xdo("windowfocus", "--sync", prog.wid)
            prog.xdo("mousemove", "--window", prog.wid, 7 * Z, 7 * Z)
            prog.xdo("click", 1)
            shown = wait_for(lambda: prog.visible("Choose File"), timeout=30)
            check(bool(shown), "a click on the button opens the file dialog")
            if shown:
                prog.xdo("windowfocus", "--sync", prog.visible("Choose File")[0])
                prog.xdo("key", "Return")
                check(wait_for(lambda: not prog.visible("Choose File"), timeout=30), "Enter closes the file dialog")

                def chosen():
                    if not os.path.exists(prog.snap):
                        return None
                    r = subprocess.run([QVTOOL, "eval", prog.snap, "--get", "4:0"], capture_output=True, text=True,
                                       timeout=60)
                    return json.loads(r.stdout)["results"][0]["value"] if r.returncode == 0 else None

                want = os.path.join(deeper, "filename")
                check(wait_for(lambda: chosen() == want, timeout=30, step=0.5),
                      "the dialog opens in the start folder: %r chosen, %r wanted" % (chosen(), want))
    finally:
        prog.stop()
finish()
