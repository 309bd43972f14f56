"""What the program's edit snapshot (QV_EDIT_SNAPSHOT) keeps besides edits, under Xvfb with
xdotool in `quorvane --edit` on the demo: a knob dragged on the Sound panel reaches the kept file
within moments (no undoable edit is made); a knob dragged just before the window is closed
(WM_DELETE_WINDOW, as a window manager's Alt+F4 sends) and the PC Keyboard option unticked
(Enter) are in the kept file; reopened, that file has PC Keyboard off (F inserts a Float) and
the Attack value kept, and a knob dragged just before SIGTERM is kept too. On a file of three
synchronised modules, the switches that are no undoable edit reach the kept file within moments:
"Toggle Show in Parent" and "Toggle Minimize" under a selected module, and Shift+Ctrl+S answered
Yes (all module synchronisation cleared).

usage: program_keep_test.py QUORVANE QVTOOL DEMO_SCHEMATIC WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, QVTOOL, DEMO, WORK = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)
SQ = 8  # pixels a square at the demo's zoom


def attack(path):
    """The demo's Attack value (the root's Int "A") in a schematic file."""
    if not os.path.exists(path):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True)
    try:
        kids = json.loads(r.stdout)["root"]["children"]
        at = next(i for i, c in enumerate(kids) if c.get("type") == 29 and c.get("caption") == "A")
    except (ValueError, KeyError, StopIteration):
        return None
    r = subprocess.run([QVTOOL, "eval", path, "--get", "%d:0" % at], capture_output=True, text=True)
    try:
        return json.loads(r.stdout)["results"][0]["value"]
    except (ValueError, KeyError, IndexError):
        return None


def root_count(path):
    if not os.path.exists(path):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True)
    try:
        return len(json.loads(r.stdout)["root"]["children"])
    except (ValueError, KeyError):
        return None


def panel_corner(prog):
    """The Sound panel's top-left corner in the window: the first row of its background colour
    (0xE4E8DC) that spans more than 200 pixels."""
    shot = grab(prog.env, prog.wid)
    if not shot:
        return None
    w, h, rows = shot
    for y in range(h):
        xs = [x for x in range(w) if rows[y][x] == (0xE4, 0xE8, 0xDC)]
        if len(xs) > 200:
            return xs[0], y
    return None


def drag_attack(prog, corner, dx):
    """The Attack knob (squares 27, 7 of the panel) dragged sideways by dx pixels."""
    x, y = corner[0] + 27 * SQ, corner[1] + 7 * SQ
    prog.xdo("mousemove", "--window", prog.wid, x, y)
    prog.xdo("mousedown", 1)
    for step in range(4, abs(dx) + 1, 4):
        prog.xdo("mousemove", "--window", prog.wid, x + (step if dx > 0 else -step), y)
    prog.xdo("mouseup", 1)
    prog.xdo("mousemove", "--window", prog.wid, 620, 620)  # off the panel


def close_by_window_manager(prog):
    from Xlib import X, display, protocol
    d = display.Display(prog.env["DISPLAY"])
    win = d.create_resource_object("window", int(prog.wid))
    ev = protocol.event.ClientMessage(window=win, client_type=d.intern_atom("WM_PROTOCOLS"),
                                      data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    win.send_event(ev, event_mask=0)
    d.flush()
    d.close()


def open_demo(work, path, title):
    prog = Program(QUORVANE, work, path, title)
    check(prog.wid is not None, "%s: the window opens" % title)
    corner = None
    if prog.wid:
        prog.xdo("windowsize", prog.wid, 1000, 740)
        prog.xdo("windowfocus", "--sync", prog.wid)
        corner = wait_for(lambda: panel_corner(prog), timeout=90)
        check(corner is not None, "%s: the Sound panel is on screen" % title)
    return prog, corner


# First run: the demo as shipped (Attack 200, PC Keyboard ticked).
work1 = os.path.join(WORK, "first")
os.makedirs(work1, exist_ok=True)
prog, corner = open_demo(work1, DEMO, "demo")
kept1 = None
try:
    if corner:
        drag_attack(prog, corner, 8)
        a1 = wait_for(lambda: (attack(prog.snap) or 200) > 200 and attack(prog.snap), timeout=60)
        check(bool(a1), "a knob dragged reaches the kept file without an edit (Attack %r)" % a1)
        # PC Keyboard unticked with Enter, the knob dragged again, and the window closed at once.
        prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "Return")
        drag_attack(prog, corner, 8)
        # The close request is sent again while the program runs on (now and then the first
        # one is not acted on under Xvfb, whose server has no window manager).
        rc = None
        for _ in range(6):
            close_by_window_manager(prog)
            try:
                rc = prog.p.wait(10)
                break
            except subprocess.TimeoutExpired:
                pass
        check(rc == 0, "closing the window ends the program (%r)" % rc)
        a2 = attack(prog.snap)
        check(a1 and a2 and a2 > a1, "the knob dragged just before the close is kept (Attack %r, then %r)" % (a1, a2))
        if a2:
            kept1 = os.path.join(WORK, "keep2.zte")
            shutil.copyfile(prog.snap, kept1)
finally:
    prog.stop()

# Second run: the kept file reopened.
if kept1:
    work2 = os.path.join(WORK, "second")
    os.makedirs(work2, exist_ok=True)
    a2 = attack(kept1)
    before = root_count(kept1)
    prog, corner = open_demo(work2, kept1, "keep2")
    try:
        if corner:
            # PC Keyboard was kept unticked: F inserts a Float rather than playing a note.
            prog.xdo("mousemove", "--window", prog.wid, 620, 620)
            prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "f")
            grown = wait_for(lambda: root_count(prog.snap) == before + 1, timeout=60)
            check(grown, "reopened, PC Keyboard is off: F inserted a Float (%r, then %r components)" % (
                before, root_count(prog.snap)))
            check(attack(prog.snap) == a2, "reopened, the Attack value is the kept one (%r)" % a2)
            drag_attack(prog, corner, -12)
            prog.p.send_signal(15)
            try:
                rc = prog.p.wait(60)
            except subprocess.TimeoutExpired:
                rc = None
            check(rc is not None, "SIGTERM ends the program")
            a3 = attack(prog.snap)
            check(a3 and a2 and a3 < a2, "the knob dragged just before SIGTERM is kept (Attack %r, then %r)" % (a2, a3))
    finally:
        prog.stop()
else:
    check(False, "no kept file to reopen")


def modules_of(path):
    """The root's modules in a kept file: (sync id, panel area) each; None when unreadable."""
    if not os.path.exists(path):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True)
    try:
        return [(c.get("sync"), c.get("panel")) for c in json.loads(r.stdout)["root"]["children"] if c["type"] == 1]
    except (ValueError, KeyError):
        return None


def kept_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def settled_bytes(path):
    """The kept file once two looks a moment apart agree."""
    def same():
        a = kept_bytes(path)
        time.sleep(0.5)
        return a if a is not None and a == kept_bytes(path) else None
    return wait_for(same, timeout=30)


# Third run: switches that are no undoable edit, on three modules synchronised with id 7 (the
# first at squares 10, 10: its body from pixel 72, 80, 48 x 24 at zoom 8; its buttons 16 pixels
# wide from pixel 68, their row from pixel 105).
work3 = os.path.join(WORK, "switches")
os.makedirs(work3, exist_ok=True)
path3 = os.path.join(work3, "switches.zte")
with open(path3, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[
        sw.Module(x=10, y=10 + 10 * k, sync_id=7) for k in range(3)]),
        hdr=sw.header(width=800, height=600, options=1 | 2, app="Switches")))
prog = Program(QUORVANE, work3, path3, "switches")
try:
    check(prog.wid is not None, "switches: the window opens")
    if prog.wid:
        xdo, wid = prog.xdo, prog.wid

        def button(index):
            """A press on the action button at `index` under the one selected module."""
            x = 68 + 16 * index + 8
            xdo("mousemove", "--window", wid, x - 2, 113)
            xdo("mousemove", "--window", wid, x, 113)
            xdo("click", 1)

        def shift_ctrl_s_yes():
            shown = set(prog.visible("Quorvane"))
            xdo("key", "--clearmodifiers", "--window", wid, "shift+ctrl+s")
            box = wait_for(lambda: set(prog.visible("Quorvane")) - shown, timeout=30)
            check(bool(box), "Shift+Ctrl+S asks first")
            if box:
                xdo("key", "--clearmodifiers", "Return")

        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", "--window", wid, 600, 500)
        xdo("click", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        xdo("mousemove", "--window", wid, 96, 92)
        xdo("click", 1)
        # "Toggle Front Panel" (button 6 of a module without a panel), an undoable edit, gives
        # the module a front panel; its buttons then run Delete, Set Name, Move Into Module,
        # Make Module, Add to Toolbox, Properties, Toggle Front Panel, Toggle Minimize,
        # Toggle Show in Parent, Toggle Edit Panel, Create Standalone.
        button(6)
        shown = wait_for(lambda: (modules_of(prog.snap) or [(0, None)])[0][1], timeout=30)
        check(bool(shown), "switches: Toggle Front Panel gave the module a panel (%r)" % modules_of(prog.snap))
        # Each switch, then the kept file it must lead to.
        cases = [("Toggle Show in Parent", lambda: button(8), lambda before, now: now != before),
                 ("Toggle Minimize", lambda: button(7), 
                  lambda before, now: (modules_of(prog.snap) or [(0, shown)])[0][1] != shown),
                 ("Shift+Ctrl+S, Yes", shift_ctrl_s_yes,
                  lambda before, now: [m[0] for m in modules_of(prog.snap)] == [0, 0, 0])]
        for what, act, kept in cases:
            # The file at rest before the switch: two looks a moment apart agree.
            before = settled_bytes(prog.snap)
            act()
            ok = wait_for(lambda: kept_bytes(prog.snap) not in (None, before) and kept(before, kept_bytes(prog.snap)),
                          timeout=15)
            check(bool(ok), "switches: %s reaches the kept file while the program runs (%r)" % (
                what, modules_of(prog.snap)))
finally:
    prog.stop()
finish()
