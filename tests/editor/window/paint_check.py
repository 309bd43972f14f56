"""Shared by the drivers of the program's paint-check mode (QV_PAINT_CHECK=LOG,
docs/testing.md): real key and mouse events sent to the X server through XTest, and the
program's verdict lines read as they come."""
import ctypes
import json
import os
import subprocess


class XTest:
    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xt = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        for name in ("XTestFakeKeyEvent", "XTestFakeButtonEvent"):
            getattr(self.xt, name).argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xt.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_ulong]
        self.d = self.x11.XOpenDisplay(display.encode())
        self.ox = self.oy = 0

    def sync(self):
        self.x11.XSync(self.d, 0)

    def move(self, x, y):
        self.xt.XTestFakeMotionEvent(self.d, -1, self.ox + x, self.oy + y, 0)
        self.sync()

    def button(self, b, down):
        self.xt.XTestFakeButtonEvent(self.d, b, 1 if down else 0, 0)
        self.sync()

    def key(self, combo):
        """A key with its modifiers (ctrl+z): pressed in order, released in reverse; the
        count of releases it makes."""
        names = combo.split("+")
        codes = []
        for n in names:
            n = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}.get(n, n)
            codes.append(self.x11.XKeysymToKeycode(self.d, self.x11.XStringToKeysym(n.encode())))
        for c in codes:
            self.xt.XTestFakeKeyEvent(self.d, c, 1, 0)
        for c in reversed(codes):
            self.xt.XTestFakeKeyEvent(self.d, c, 0, 0)
        self.sync()
        return len(codes)

    def close(self):
        self.x11.XCloseDisplay(self.d)


class Verdicts:
    """The program's verdict lines, read as they come."""

    def __init__(self, log):
        self.log = log
        self.lines, self.pos = [], 0

    def read(self):
        if not os.path.exists(self.log):
            return
        with open(self.log) as f:
            f.seek(self.pos)
            data = f.read()
        end = data.rfind("\n") + 1
        self.pos += len(data[:end].encode())
        self.lines += [json.loads(line) for line in data[:end].splitlines() if line]

    def after(self, inputs, seen):
        """The first verdict past index `seen` whose input count has reached `inputs`."""
        self.read()
        for i in range(seen, len(self.lines)):
            if self.lines[i]["inputs"] >= inputs:
                return i
        return None


def attach(prog, log):
    """XTest input placed at the program window's origin and the reader of its verdicts."""
    geo = subprocess.run(["xdotool", "getwindowgeometry", prog.wid], env=prog.env, capture_output=True,
                         text=True).stdout
    pos = next((line.split()[1] for line in geo.splitlines() if "Position" in line), "0,0").split(",")
    xt = XTest(prog.env["DISPLAY"])
    xt.ox, xt.oy = int(pos[0]), int(pos[1])
    return xt, Verdicts(log)
