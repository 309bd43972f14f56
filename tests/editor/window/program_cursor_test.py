"""The schematic window's cursor for every hover case of its table, in the program under Xvfb:
`quorvane --edit FILE` on a level of linked Floats and a named module, the pointer moved with
xdotool (keys held, buttons pressed), the cursor read from the X server (XFixes: the name
of its shape). The table, by the window's cursor ids and the shape each is shown with:

  arrow (none of the below)             left_ptr     158 a component, button up    pointer
  157 a component, button down          size_all     160 a bend point              cross
  163 a connector dragged from, no aim  (unnamed)    164 a connector, a link aim   dnd-link
  165 a refused link aim                not-allowed  167 moved out of the window   dnd-move
  169 a name label                      text         171 a bend point dragged      size_all
  172 a link, away from bend points     pointer      174 a bent link with Shift    col-resize
  155 panning, button down              grabbing     156 space held                openhand
  175 a module's properties box         whats_this   size (a resize corner)        size_fdiag
  a value box's text (its own)          text         169 a panel's text item       text

Space held with the key repeating keeps the pan's cursors. A link over a component takes the link's cursors (Shift straightens, Ctrl deletes), and the
keys pressed while the pointer rests on a link change its cursor at once; with Ctrl held an
unnamed component's name label shows the label's cursor.

A Show Cursor hiding the pointer from After Load (during the load) leaves a blank cursor over
the window once the load is over, not the load's wait cursor.

usage: program_cursor_test.py QUORVANE QVTOOL WORKDIR
"""
import ctypes
import ctypes.util
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)

# The shapes' names as the X server reports them (Qt's cursor shapes under the desktop theme;
# Qt draws the up arrow itself, without a name).
SHAPE = {"arrow": {"left_ptr"}, 155: {"grabbing", "closedhand"}, 156: {"openhand"}, 157: {"size_all", "fleur"},
         158: {"pointer", "hand2"}, 160: {"cross", "crosshair"}, 163: {"", "up_arrow"}, 164: {"dnd-link", "alias"},
         165: {"not-allowed", "forbidden"}, 167: {"dnd-move", "move"}, 169: {"text", "xterm"},
         171: {"size_all", "fleur"}, 172: {"pointer", "hand2"}, 174: {"col-resize", "split_h"},
         175: {"whats_this", "help", "question_arrow"}, "size": {"size_fdiag", "nwse-resize"},
         "item text": {"text", "xterm"}}


class XCursor(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                ("name", ctypes.c_char_p)]


class Display:
    """A connection to the test's X server: the cursor's name; key repeat off (a held key
    repeating would be pressed again and again)."""

    def __init__(self, name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xf = ctypes.CDLL(ctypes.util.find_library("Xfixes"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xf.XFixesGetCursorImage.restype = ctypes.POINTER(XCursor)
        self.xf.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        for f in (self.x.XFree, self.x.XCloseDisplay, self.x.XAutoRepeatOff, self.x.XFlush):
            f.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(name.encode())
        self.x.XAutoRepeatOff(self.d)
        self.x.XFlush(self.d)

    def repeat(self, on):
        """The server's key repeat on (fast: after 100 ms, every 20 ms) or off."""
        self.x.XkbSetAutoRepeatRate.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
        for f in (self.x.XAutoRepeatOn, self.x.XAutoRepeatOff):
            f.argtypes = [ctypes.c_void_p]
        if on:
            self.x.XAutoRepeatOn(self.d)
            self.x.XkbSetAutoRepeatRate(self.d, 0x100, 100, 20)
        else:
            self.x.XAutoRepeatOff(self.d)
        self.x.XFlush(self.d)

    def cursor(self):
        p = self.xf.XFixesGetCursorImage(self.d)
        if not p:
            return None
        name = (p.contents.name or b"").decode()
        self.x.XFree(ctypes.cast(p, ctypes.c_void_p))
        return name

    def set_pixels(self):
        """The number of set pixels in the cursor's image (0: a blank cursor), None without one."""
        p = self.xf.XFixesGetCursorImage(self.d)
        if not p:
            return None
        c = p.contents
        pixels = ctypes.cast(c.pixels, ctypes.POINTER(ctypes.c_ulong))
        n = sum(1 for i in range(c.width * c.height) if pixels[i])
        self.x.XFree(ctypes.cast(p, ctypes.c_void_p))
        return n

    def close(self):
        self.x.XCloseDisplay(self.d)


def dump(path):
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True)
    return json.loads(r.stdout)["root"] if r.returncode == 0 else None


# Floats 1 and 2 linked straight along row 11; Floats 3 and 4 linked along row 26 through a bend
# point at (28, 26); Floats 5 and 6 linked along row 46 through a bend point at (22, 46), the link
# passing over module 7 ("Mod", at 28, 45); Float 8 unlinked; module 9 holds a properties panel.
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Cursor")))
path = os.path.join(WORK, "cursor.zte")
ops = ["add 11 at 4,10", "add 11 at 24,10", "add 11 at 4,25", "add 11 at 40,25", "add 11 at 4,45", "add 11 at 40,45",
       "add 1 at 28,45", 'rename 7 "Mod"', "add 11 at 60,10", "link 1:o0 > 2:i0", "link 3:o0 > 4:i0",
       "bend 3:o0 > 4:i0 28,26", "link 5:o0 > 6:i0", "bend 5:o0 > 6:i0 22,46",
       "add 1 at 44,30", "enter 9", "add 400 at 2,2", "up",
       # Module 10 shows a panel (squares 1, 1, 2 x 1 of it) filled by an Edit Control.
       "add 1 at 20,35", "enter 10", "add 16 at 2,2", "add 193 at 20,2", "add 54 at 10,10", "add 11 at 2,10",
       "add 11 at 2,16", "add 11 at 2,22", "add 11 at 2,28", 'text 10/3 "0"', 'text 10/4 "0"', 'text 10/5 "2"',
       'text 10/6 "1"', "link 10/3:o0 > 10/2:i0", "link 10/4:o0 > 10/2:i1", "link 10/5:o0 > 10/2:i2",
       "link 10/6:o0 > 10/2:i3", "link 10/0:o0 > 10/1:i0", "link 10/2:o0 > 10/1:i1", "up"]
r = subprocess.run([QVTOOL, "edit", seed, "--do", "; ".join(ops), "--out", path], capture_output=True, text=True)
check(r.returncode == 0, "fixture: %s" % r.stderr)
d = dump(path)
check(d is not None and [l["bends"] for l in d["links"]] == [[], [[28, 26]], [[22, 46]]], "fixture links")

prog = Program(QUORVANE, WORK, path, "cursor", trace=True)
env, wid = prog.env, prog.wid
disp = None
try:
    check(wid is not None, "window 'cursor'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90) \
        if wid else None
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))
        disp = Display(env["DISPLAY"])

        def at(gx, gy):
            return org[0] + int(round(gx * 8)), org[1] + int(round(gy * 8))

        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env)

        def expect(what, want):
            names = SHAPE[want]
            got = wait_for(lambda: disp.cursor() in names, timeout=5)
            check(bool(got), "%s: cursor %r, the table's %s is %s" % (what, disp.cursor(), want, sorted(names)))

        def hover(gx, gy):
            xdo("mousemove", *at(70, 55))  # from empty space, so that the hover starts afresh
            expect("empty space before (%g, %g)" % (gx, gy), "arrow")
            xdo("mousemove", *at(gx, gy))

        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", *at(70, 55))
        xdo("click", 1)
        # The schematic loaded: Float 1's output offers a link.
        check(bool(wait_for(lambda: (xdo("mousemove", *at(70, 55)), xdo("mousemove", *at(16, 11)),
                                     disp.cursor() in SHAPE[164])[2], timeout=60)), "the schematic was shown")

        # Hover cases, no key, no button.
        for what, point, want in (
                ("empty space", (70, 55), "arrow"),
                ("Float 1's value box", (10, 11), "item text"),
                ("Float 1's output", (16, 11), 164),
                ("Float 2's linked input", (24, 11), 164),
                ("Float 8's unlinked input", (60, 11), 158),
                ("Float 1's resize corner", (16.5, 12.5), "size"),
                ("the straight link", (20, 11), 172),
                ("the bent link away from its bend point", (34, 26), 172),
                ("the bend point", (28, 26), 160),
                ("the bend point's square, its left edge", (27.5, 26), 160),
                ("the bend point's square, its top edge", (28, 25.5), 160),
                ("right of the bend point's square", (28.5, 26), 172),
                ("below the bend point's square", (28, 26.5), 172),
                ("module Mod", (30, 47.5), 158),
                ("Mod's name label", (28, 44.2), 169),
                ("the link over module Mod", (31, 46), 172),
                ("module 9's properties box", (61, 37), 175),
                ("the Edit Control on module 10's panel", (22, 36.5), 169)):
            hover(*point)
            expect(what, want)

        # Keys held over links (pressed after the pointer came to rest, then with a move), and
        # the cursor without them again when the key goes up.
        BASE = {(20, 11): 172, (34, 26): 172, (28, 26): 160, (31, 46): 172, (30, 47.5): 158,
                (66, 8.8): "arrow"}
        for what, point, key, want in (
                ("the straight link", (20, 11), "shift", 172),  # nothing to straighten
                ("the bent link", (34, 26), "shift", 174),
                ("the bend point", (28, 26), "shift", 174),
                ("the link over module Mod", (31, 46), "shift", 174),
                ("the straight link", (20, 11), "ctrl", "arrow"),
                ("the bent link", (34, 26), "ctrl", "arrow"),
                ("the link over module Mod", (31, 46), "ctrl", "arrow"),
                ("module Mod", (30, 47.5), "ctrl", 158),
                ("the name label of Float 8, unnamed", (66, 8.8), "ctrl", 169)):
            hover(*point)
            time.sleep(0.3)  # the hover settled before the key
            xdo("keydown", key)
            expect("%s with %s pressed" % (what, key.title()), want)
            xdo("mousemove", at(*point)[0] + 1, at(*point)[1])
            expect("%s with %s held, moved" % (what, key.title()), want)
            xdo("keyup", key)
            expect("%s after %s" % (what, key.title()), BASE[point])

        # Panning: space held, then the left button down and a move.
        hover(70, 55)
        xdo("keydown", "space")
        expect("space held", 156)
        xdo("mousedown", 1)
        xdo("mousemove", *at(69, 55))  # the view one square right, then back to where it was
        expect("panning", 155)
        xdo("mousemove", *at(70, 55))
        xdo("mouseup", 1)
        xdo("keyup", "space")
        expect("space let go", "arrow")
        # The same with the key repeating while it is held: its repeats leave the pan's cursor.
        disp.repeat(True)
        try:
            xdo("keydown", "space")
            expect("space held, repeating", 156)
            xdo("mousedown", 1)
            xdo("mousemove", *at(69, 55))
            expect("panning, space repeating", 155)
            end, other = time.time() + 1.5, set()  # some 60 repeats
            while time.time() < end:
                other |= {disp.cursor()} - SHAPE[155]
            check(not other, "panning, space repeating: the cursor became %s" % sorted(other))
            xdo("mousemove", *at(70, 55))
            xdo("mouseup", 1)
            xdo("keyup", "space")
        finally:
            disp.repeat(False)
        expect("space let go after repeating", "arrow")

        # A press on the bend point (its drag).
        hover(28, 26)
        expect("the bend point", 160)
        xdo("mousedown", 1)
        expect("the bend point pressed", 171)
        xdo("mouseup", 1)

        # Link drags: from Float 8's output over empty space (163), over Float 2's input (164),
        # and from Float 1's output over Float 2's input, which holds its link already (165).
        hover(72, 11)
        expect("Float 8's output", 164)
        xdo("mousedown", 1)
        xdo("mousemove", *at(72, 20))
        expect("a link dragged from Float 8, over empty space", 163)
        xdo("mousemove", *at(24, 11))
        expect("a link dragged from Float 8, over Float 2's input", 164)
        xdo("mousemove", *at(72, 20))
        xdo("mouseup", 1)
        hover(16, 11)
        expect("Float 1's output", 164)
        xdo("mousedown", 1)
        xdo("mousemove", *at(20, 15))
        expect("a link dragged from Float 1, over empty space", 163)
        xdo("mousemove", *at(24, 11))
        expect("a link dragged from Float 1, over the input it feeds", 165)
        xdo("mousemove", *at(20, 15))
        xdo("mouseup", 1)
        # A press on the module (a move begins), then out of the window and back (last: the
        # view may scroll after it).
        hover(30, 47.5)
        expect("module Mod", 158)
        xdo("mousedown", 1)
        expect("module Mod pressed", 157)
        xdo("mousemove", *at(30, 48))
        expect("module Mod moved", 157)
        xdo("mousemove", org[0] + 700, org[1] + 200)
        expect("module Mod moved out of the window", 167)
        xdo("mousemove", *at(30, 47.5))
        expect("module Mod moved back", 157)
        xdo("mouseup", 1)
finally:
    if disp:
        disp.close()
    prog.stop()


def hidden_at_load():
    """Show Cursor (Show false) fired by After Load, that is during the load: once the load is
    over the pointer over the window is blank, not the load's wait cursor."""
    seed = os.path.join(WORK, "hide_seed.tqs")
    with open(seed, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[sw.Module(x=10, y=10, caption="M")])))
    path = os.path.join(WORK, "hideatload.tqs")
    ops = ["add 258 at 10,30", "add 329 at 20,30", "add 406 at 2,40", "link 1:o0 > 2:i0", "link 3:o0 > 2:i0",
           'text 3 "False"']
    r = subprocess.run([QVTOOL, "edit", seed, "--do", "; ".join(ops), "--out", path], capture_output=True, text=True)
    check(r.returncode == 0, "hide at load fixture: %s" % r.stderr)
    prog = Program(QUORVANE, WORK, path, "hideatload", trace=True)
    disp = None
    try:
        check(prog.wid is not None, "window 'hideatload'")
        if not prog.wid:
            return
        check(bool(wait_for(lambda: "startup: schematic window at" in prog.stderr(), timeout=90)),
              "hide at load: the schematic window's origin was traced")
        disp = Display(prog.env["DISPLAY"])
        geo = subprocess.run(["xdotool", "getwindowgeometry", prog.wid], env=prog.env, capture_output=True,
                             text=True).stdout
        m = re.search(r"Position: (-?\d+),(-?\d+)", geo)
        x, y = (int(m.group(1)) + 200, int(m.group(2)) + 200) if m else (300, 300)
        moves = [0]

        def blank():
            moves[0] += 1  # a small move, so the server shows the cursor of where the pointer is now
            subprocess.run(["xdotool", "mousemove", str(x + moves[0] % 2), str(y)], env=prog.env)
            return disp.set_pixels() == 0

        check(bool(wait_for(blank, timeout=90)),
              "hidden at load: the pointer over the window shows %s set pixels, not a blank cursor"
              % disp.set_pixels())
    finally:
        if disp:
            disp.close()
        prog.stop()


hidden_at_load()
finish()
