"""Mouse leave and capture release in the program under Xvfb, seen on the panels of two
`quorvane` windows side by side. Each window runs the same schematic: the root's front panel is
one filled rectangle whose colour a Mouse Over chooses (idle / over, as `qvtool panel` renders
them with no mouse and after a move onto it), and a Mouse Drag that takes the mouse on a press.

- The pointer rests on the first window, then jumps off it to bare screen: no move reaches the
  window there, so only the leave notice it asked for turns its panel back to idle.
- A press on the first window, a drag off it and the release there: the window must let the
  pointer go. The second window then lights up under the pointer and goes idle when it leaves;
  a window still holding the pointer would keep every event from it.
- Back on the first window and off again: the leave notice is asked for anew after the drag.

usage: program_capture_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import Checks, start_xvfb, find_window, window_shot, read_png  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
check = Checks()


def colour(x, y, argb):
    """Colour (403): property flags (not shown, no binding), then A, R, G, B."""
    return sw.Comp(403, x, y, "", b"\x00\x00" + struct.pack(">I", argb))


def hover_schematic():
    gui, view, idle, over, sel, mover, frect, marea, drag, moves, redraw = range(11)
    children = [
        sw.module_gui(2, 2, area=(0.0, 0.0, 36.0, 24.0), symbol=(36, 24)),
        sw.Comp(420, 10, 2),                          # View Area of the panel
        colour(2, 10, 0xFF0000C0), colour(2, 14, 0xFFC00000),
        sw.selector(10, 10, 2, 13),                   # index: the Mouse Over's state
        sw.Comp(225, 10, 18),                         # Mouse Over on the panel's chain
        sw.Comp(218, 20, 4),                          # Filled Rectangle over the whole view
        sw.Comp(65, 20, 14), sw.Comp(55, 28, 14),     # Mouse Area -> Mouse Drag
        # Boolean True on the panel's mouse input: moves reach the panel's components.
        sw.Comp(406, 2, 18, "", struct.pack("<fBBB", 6.0, 0, 0, 1)),
        sw.Comp(132, 20, 20),                         # Redraw on each change of the state
    ]
    L = sw.Link
    links = [L(gui, 0, view, 0), L(gui, 0, frect, 0), L(view, 0, frect, 1), L(sel, 0, frect, 2),
             L(gui, 0, mover, 0), L(view, 0, mover, 1), L(mover, 0, sel, 0), L(idle, 0, sel, 1),
             L(over, 0, sel, 2), L(gui, 0, marea, 0), L(view, 0, marea, 1), L(marea, 0, drag, 0),
             L(moves, 0, gui, 4), L(gui, 0, redraw, 0), L(mover, 0, redraw, 1)]
    root = sw.Module(x=0, y=0, caption="Root", size=(36, 24), children=children, links=links, panel_kind=2)
    return sw.schematic(root, hdr=sw.header(width=288, height=192, options=1, app="Hover"))


# Window places on the 1024 x 768 screen, a point inside each, and bare screen away from both.
PLACE = {"first": (0, 0), "second": (500, 0)}
INSIDE = (100, 100)
BARE = (400, 600)

xvfb, display = start_xvfb("1024x768x24")
CONFIG = os.path.join(WORK, "config")
if os.path.isdir(CONFIG):
    for n in os.listdir(CONFIG):
        os.remove(os.path.join(CONFIG, n))
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=CONFIG)
env.pop("QV_HEADLESS", None)
procs = []


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], env=env, capture_output=True)


def pointer_to(x, y):
    xdo("mousemove", "--sync", x, y)


try:
    data = hover_schematic()
    paths = {}
    for name in PLACE:
        paths[name] = os.path.join(WORK, name + ".zte")
        with open(paths[name], "wb") as f:
            f.write(data)
    # The two states as the panel renderer draws them.
    states = {}
    for state, script in (("idle", []), ("over", ["--mouse", "move %d %d" % INSIDE])):
        png = os.path.join(WORK, state + ".png")
        r = subprocess.run([QVTOOL, "panel", paths["first"], "--out", png] + script, capture_output=True, text=True)
        check(r.returncode == 0, "qvtool panel (%s): %s" % (state, r.stderr))
        states[state] = read_png(png)
    pw, ph = states["idle"][:2]
    # The compared region: the panel without its outermost row and column.
    W, H = pw - 1, ph - 1
    check(states["idle"][2][H // 2][W // 2] != states["over"][2][H // 2][W // 2], "the two states differ in look")

    def state_of(wid):
        """'idle' or 'over' when the window's panel region equals that render, else None."""
        shot = window_shot(env, wid)
        if not shot or shot[0] < W or shot[1] < H:
            return None
        for name, (_, _, rows) in states.items():
            if all(shot[2][y][:W] == rows[y][:W] for y in range(H)):
                return name
        return None

    def settles(wid, want, timeout=30):
        end = time.time() + timeout
        got = None
        while time.time() < end:
            got = state_of(wid)
            if got == want:
                return True
            time.sleep(0.2)
        return got

    for name in PLACE:
        with open(os.path.join(WORK, name + ".err"), "wb") as err:
            procs.append(subprocess.Popen([QUORVANE, paths[name]], env=env, stdout=subprocess.DEVNULL, stderr=err))
    wid = {name: find_window(env, name, timeout=120) for name in PLACE}
    if check(all(wid.values()), "both windows appear: %r" % wid):
        def placed(name):
            r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid[name]], env=env,
                               capture_output=True, text=True)
            at = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
            if (at.get("X"), at.get("Y")) == tuple(str(v) for v in PLACE[name]):
                return True
            xdo("windowmove", "--sync", wid[name], *PLACE[name])
            return False

        for name in PLACE:
            end = time.time() + 30
            while not placed(name) and time.time() < end:
                time.sleep(0.2)
            check(placed(name), "%s window placed at %r" % (name, PLACE[name]))

        def on(name):
            return PLACE[name][0] + INSIDE[0], PLACE[name][1] + INSIDE[1]

        def enter(name):
            x, y = on(name)
            pointer_to(x, y)
            pointer_to(x + 10, y)  # a second move inside: the first may arrive as the enter alone

        check(settles(wid["first"], "idle") is True, "first window shows the idle panel after the load")
        check(settles(wid["second"], "idle") is True, "second window shows the idle panel after the load")
        # The second window follows the pointer (the check the capture step relies on).
        enter("second")
        check(settles(wid["second"], "over") is True, "second window: pointer over its panel")
        pointer_to(*BARE)
        check(settles(wid["second"], "idle") is True, "second window: pointer left it")

        # Leave: the pointer jumps off the window; only the leave notice tells the panel.
        enter("first")
        check(settles(wid["first"], "over") is True, "first window: pointer over its panel")
        pointer_to(*BARE)
        r = settles(wid["first"], "idle")
        check(r is True, "first window: the leave notice turns the panel idle (shows %s)" % r)

        # Capture: press on the panel, drag off the window, release on bare screen.
        enter("first")
        check(settles(wid["first"], "over") is True, "first window: pointer over its panel before the press")
        xdo("mousedown", 1)
        x, y = on("first")
        pointer_to(x + 20, y + 5)
        pointer_to(*BARE)
        pointer_to(BARE[0] + 10, BARE[1] + 10)
        xdo("mouseup", 1)
        # The released pointer reaches the other window again.
        enter("second")
        r = settles(wid["second"], "over")
        check(r is True, "after the drag's release the second window gets the pointer (shows %s)" % r)
        pointer_to(*BARE)
        check(settles(wid["second"], "idle") is True, "after the drag: second window left")
        # The first window tracks the leave again.
        enter("first")
        check(settles(wid["first"], "over") is True, "after the drag: pointer over the first window")
        pointer_to(*BARE)
        r = settles(wid["first"], "idle")
        check(r is True, "after the drag: the leave notice turns the first panel idle (shows %s)" % r)
finally:
    for p in procs:
        p.send_signal(signal.SIGTERM)
    for p in procs:
        try:
            p.wait(15)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(5)
    xvfb.terminate()
    xvfb.wait(5)

check.finish()
