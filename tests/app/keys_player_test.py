"""The computer keyboard as a player's hands: the demo (`quorvane-demo`), the demo opened for
editing (`quorvane-demo --edit`) and a program exported from the demo's schematic (`qvtool
export`), each on a private JACK dummy server (48 kHz, 128 frames) under Xvfb, with what the
program's out_1 plays noted cycle by cycle by a JACK peer (midi_session.py). Keys go through
XTest to the window that has the X focus, as a player's do; nothing is clicked in the window
unless a case says so.

- a key held while a second window takes the focus (xdotool windowactivate, then windowfocus:
  Xvfb runs no window manager), released there: the note ends within its release, and once the
  program has the focus back the same key plays again;
- after the menu bar: a menu opened by a click and closed with Esc; PC Keyboard unticked and
  ticked again from the "MIDI In" menu; Zoom 200 %: the next keys play, with no click between;
- after the panel's edit box ("Hello", where the window shows the panel) ends with Enter, and
  with Esc: the next keys play, with no click between.
With "openbox" after the arguments, the programs run under a window manager (openbox), as on
a desktop: the demo, the demo in `--edit --run-mode`, `--edit` and the exported program. There
the frame is mapped anew when its zoom sets its minimise box (at the start and at Zoom 200 %),
and the window manager gives it the focus unheard by the toolkit; the edit box also ends after
text typed into it and after a double click.
Servers end with SIGTERM.

usage: keys_player_test.py DEMO QVTOOL STUB DEMO_SCHEMATIC WORKDIR [openbox]
"""
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(900)

from midi_session import RELEASE_S, DemoSession  # noqa: E402
from xsession import wait_for, window_shot  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from spoiled_tries import FORCED  # noqa: E402

DEMO, QVTOOL, STUB, DEMO_FILE, WORK = sys.argv[1:6]
WM = sys.argv[6:7] == ["openbox"]
os.makedirs(WORK, exist_ok=True)
failures = []
CHECKS = [0]
TAPS = ("z", "x", "c", "v")  # notes 48, 50, 52, 53
ONLY = os.environ.get("KEYS_ONLY")  # one program for a quick look: demo, edit or exported


def check(ok, what):
    CHECKS[0] += 1
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


class Player:
    """The keys of one session, through XTest on the session's own X connection."""

    def __init__(self, session, name):
        self.S, self.name = session, name
        from Xlib import display
        self.x = display.Display(session.env["DISPLAY"])
        self.other = None

    def key(self, keysym, down):
        from Xlib import X, XK
        from Xlib.ext import xtest
        code = self.x.keysym_to_keycode(XK.string_to_keysym(keysym))
        xtest.fake_input(self.x, X.KeyPress if down else X.KeyRelease, code)
        self.x.sync()

    def strike(self, keys=TAPS):
        """Each key struck and released; for each, whether it sounded within half a second."""
        heard = []
        for k in keys:
            t0 = time.monotonic_ns()
            self.key(k, True)
            time.sleep(0.15)
            self.key(k, False)
            time.sleep(0.6)
            heard.append(self.S.first_sound(t0, t0 + int(0.5e9)) is not None)
        return heard

    def taps(self, what, keys=TAPS):
        """Each key struck and released; every one must sound within half a second."""
        heard = self.strike(keys)
        return check(all(heard), "%s, %s: every key plays (%s)" % (self.name, what, heard))

    def first_taps(self, what="at the start"):
        """The first keys after the start (or after a zoom that maps the window anew). A machine
        busy with other work can keep the program from its first events for seconds after its
        window shows (no key plays, a click opens nothing): while no key at all has played, they
        are struck again, up to three times, with nothing else done between; a program deaf to
        the focus the window manager gave it stays deaf, and fails."""
        for n in range(3):
            heard = self.strike()
            spoiled = "" if any(heard) else "no key played yet (%s)" % heard
            if not spoiled and n < FORCED:
                spoiled = "counted as spoiled by QV_TEST_SPOIL_TRIES"
            if not spoiled or n == 2:
                break
            print("%s, %s: try %d of 3 spoiled: %s" % (self.name, what, n + 1, spoiled), flush=True)
        return check(all(heard), "%s, %s: every key plays (%s)" % (self.name, what, heard))

    def quiet(self, seconds=0.5):
        """Waits until a stretch of `seconds` has played nothing (at most 5 s); True if so."""
        def still():
            now = time.monotonic_ns()
            return self.S.sounding_share(now - int(seconds * 1e9), now) == 0.0
        time.sleep(seconds)
        return bool(wait_for(still, 5))

    def focus_program(self):
        self.S.xdo("windowactivate", "--sync", self.S.wid)
        self.S.xdo("windowfocus", "--sync", self.S.wid)
        time.sleep(0.5)

    def other_window(self):
        """A second window, of the test's own, mapped at the screen's far corner."""
        if self.other is None:
            screen = self.x.screen()
            self.other = screen.root.create_window(1000, 800, 200, 150, 0, screen.root_depth,
                                                   background_pixel=screen.white_pixel)
            self.other.set_wm_name("other window")
            self.other.map()
            self.x.sync()
            time.sleep(0.3)
        return self.other.id

    def geometry(self):
        """Where the window's inside stands on the screen (a window manager's frame around it)."""
        w = self.x.create_resource_object("window", int(self.S.wid))
        t = w.translate_coords(self.x.screen().root, 0, 0)
        return -t.x, -t.y

    def size(self):
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.S.wid], env=self.S.env,
                           capture_output=True, text=True)
        g = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
        return int(g.get("WIDTH", 0)), int(g.get("HEIGHT", 0))

    def click(self, x, y):
        self.S.xdo("mousemove", x, y)
        self.S.xdo("click", 1)

    def close(self):
        if self.other is not None:
            self.other.destroy()
        self.x.close()


def held_while_focus_leaves(p):
    """A key held, another window takes the focus, the key released there."""
    S = p.S
    t0 = time.monotonic_ns()
    p.key("z", True)
    time.sleep(0.4)
    check(S.first_sound(t0, time.monotonic_ns()) is not None, "%s: the held key sounds" % p.name)
    other = p.other_window()
    S.xdo("windowactivate", "--sync", other)
    S.xdo("windowfocus", "--sync", other)
    time.sleep(0.3)
    p.key("z", False)  # released in the other window
    t_up = time.monotonic_ns()
    time.sleep(RELEASE_S + 1.5)
    share = S.sounding_share(t_up + int((RELEASE_S + 0.3) * 1e9), time.monotonic_ns())
    check(share == 0.0, "%s: the note of the key released in another window ends (%.0f%% of the cycles sound "
                        "after its release)" % (p.name, 100 * share))
    p.focus_program()
    p.quiet()
    p.taps("the focus back, the same key again", ("z", "z", "x"))


# Where the menu bar's titles stand in the frame (pixels from its top-left corner): "MIDI In"
# first, "Zoom" last after "Audio" (no "MIDI Out" without output devices).
MENU_Y = 10
MENU_MIDI_IN_X = 30
MENU_ZOOM_X = 132


def menu_cases(p, zoom_resizes):
    """The menu bar, each use followed by keys and no click."""
    S = p.S
    fx, fy = p.geometry()
    p.click(fx + MENU_MIDI_IN_X, fy + MENU_Y)
    time.sleep(0.6)
    S.xdo("key", "Escape")
    time.sleep(0.5)
    p.taps("a menu opened and closed with Esc")

    silent = None
    for n in range(2):  # PC Keyboard (the "MIDI In" menu's first item) unticked, then ticked again
        p.click(fx + MENU_MIDI_IN_X, fy + MENU_Y)
        time.sleep(0.6)
        S.xdo("key", "Down")
        S.xdo("key", "Return")
        time.sleep(0.6)
        if n == 0:
            t0 = time.monotonic_ns()
            p.key("b", True)
            time.sleep(0.15)
            p.key("b", False)
            time.sleep(0.6)
            silent = S.first_sound(t0, time.monotonic_ns()) is None
    check(silent, "%s: PC Keyboard unticked from the menu, a key plays nothing" % p.name)
    p.taps("PC Keyboard ticked again")

    width = p.size()[0]
    p.click(fx + MENU_ZOOM_X, fy + MENU_Y)
    time.sleep(0.6)
    S.xdo("key", "Down")  # the Zoom menu's first item: 200%
    S.xdo("key", "Return")
    if zoom_resizes:
        wide = wait_for(lambda: p.size()[0] >= 1.8 * width, 10)
        check(bool(wide), "%s: Zoom 200%% doubles the window (%d, then %d pixels wide)" % (p.name, width,
                                                                                          p.size()[0]))
    time.sleep(1.0)
    p.first_taps("Zoom 200%")


def edit_box_cases(p, box):
    """The panel's edit box opened by a click, ended by Enter, then by Esc."""
    S = p.S
    fx, fy = p.geometry()
    area = (box[0] - fx - 30, box[1] - fy - 8, box[0] - fx + 50, box[1] - fy + 8)

    def look():
        shot = window_shot(S.env, S.wid)
        return [row[area[0]:area[2]] for row in shot[2][area[1]:area[3]]] if shot else []

    for how, clicks, text, end in (("a click", 1, None, "Return"), ("a click", 1, None, "Escape"),
                                   ("a click", 1, "la", "Return"), ("a double click", 2, None, "Return")):
        before = look()
        S.xdo("mousemove", *box)
        S.xdo("click", "--repeat", clicks, "--delay", 120, 1)
        time.sleep(0.6)
        changed = sum(a != b for ra, rb in zip(before, look()) for a, b in zip(ra, rb))
        check(changed > 100, "%s: %s opened the edit box (%d pixels changed)" % (p.name, how, changed))
        if text:
            S.xdo("type", "--delay", 50, text)
            time.sleep(0.3)
        S.xdo("key", end)
        time.sleep(0.5)
        p.taps("the edit box opened by %s%s, ended with %s" % (how, ", %r typed" % text if text else "", end))


def export_demo():
    out = os.path.join(WORK, "exported")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, HOME=WORK, XDG_CONFIG_HOME=os.path.join(WORK, "xdg"), QT_QPA_PLATFORM="offscreen")
    r = subprocess.run([QVTOOL, "export", DEMO_FILE, "--module", "/", "--folder", out, "--name", "Keys App",
                        "--stub", STUB, "--answer", "ok"], capture_output=True, text=True, env=env, timeout=300)
    try:
        j = json.loads(r.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        j = {}
    check(r.returncode == 0 and os.path.exists(j.get("target", "")), "qvtool export: %s %s" % (r.stdout, r.stderr))
    return j.get("target")


def run(name, program, argv, window, panel):
    S = DemoSession(program, os.path.join(WORK, name), argv=argv, window=window, wm=WM)
    p = None
    reports = []
    try:
        if not S.start(check, size=None if panel else (1200, 960)):
            return
        p = Player(S, name)
        p.focus_program()
        p.first_taps()
        # The focus case last: the focus leaving and coming back mends what a window manager
        # left unheard at the start, as a player's first keys meet it.
        m = re.search(r"startup: schematic window at (-?\d+),(-?\d+)", S.stderr_text())
        ox, oy = int(m.group(1)), int(m.group(2))
        if panel:
            # The edit box "Hello": the Controls panel at (22, 2) squares in the root's panel,
            # its box in the first row.
            edit_box_cases(p, (ox + 22 * 8 + 40, oy + 3 * 8 + 6))
        # A menu bar stands above the schematic window where the header asks for one (the
        # exported program's header here asks for none).
        if oy - p.geometry()[1] > 5:
            menu_cases(p, panel)
        held_while_focus_leaves(p)
        check(S.prog.poll() is None, "%s: the program still runs" % name)
    finally:
        if p:
            p.close()
        reports = S.close()
    check(not reports, "%s: no sanitizer report in the program's stderr: %r" % (name, reports[:5]))


if ONLY in (None, "demo"):
    run("demo", DEMO, ["/nologo"], "quorvane-demo", True)
if WM and ONLY in (None, "run-mode"):
    run("run-mode", DEMO, ["/nologo", "--edit", "--run-mode"], "quorvane-demo", True)
if ONLY in (None, "edit"):
    run("edit", DEMO, ["/nologo", "--edit"], "quorvane-demo", False)
if ONLY in (None, "exported"):
    target = export_demo()
    if target:
        run("exported", target, [], "Keys App", True)

print("%d passed, %d failed" % (CHECKS[0] - len(failures), len(failures)))
sys.exit(1 if failures else 0)
