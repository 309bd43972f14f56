"""Editor keys at a steady rate into `quorvane --edit` under Xvfb, beside a Ticker 25: shared by
program_keyrate_test.py and bench/app/edit_keys.py.

The schematic's root holds 14 components: an After Load, a Ticker 25 whose trigger sends a
datagram through a UDP Network Client (net_program.ticker_parts: the datagrams show when the
main thread was held), and Floats. Keys go through XTest on one connection kept open, in the
cycle F (a Float at the mouse), Ctrl+Z, Ctrl+Y, Delete, with the mouse over empty ground. The
edit snapshot (QV_EDIT_SNAPSHOT) marks each edit's end by its modification time."""
import os
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "components", "devices", "comms"))
import schematic_writer as sw  # noqa: E402
from net_program import Ticks, cpu_seconds, memory, ticker_parts  # noqa: E402
from xsession import find_window, start_xvfb, wait_for  # noqa: E402

CYCLE = (("f",), ("Control_L", "z"), ("Control_L", "y"), ("Delete",))


def schematic(path, ticks_port):
    comps = [sw.Comp(258, 2, 40)]
    more, links = ticker_parts(len(comps), ticks_port)
    comps += more
    while len(comps) < 14:
        k = len(comps)
        comps.append(sw.Comp(11, 4 + 14 * (k % 4), 50 + 6 * (k // 4), "", struct.pack("<fBBf", 8.0, 0, 0, float(k))))
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(caption="Root", size=(30, 20), children=comps, links=links),
                             hdr=sw.header(width=1200, height=900, options=1 | 2, app="Keys")))


class Keyboard:
    """Keys pressed and released through XTest on one connection to a display, kept open: a key
    reaches the X server a fraction of a millisecond after the call."""

    def __init__(self, display_name):
        from Xlib import display
        self.d = display.Display(display_name)

    def press(self, keysyms):
        from Xlib import X, XK
        from Xlib.ext import xtest
        codes = [self.d.keysym_to_keycode(XK.string_to_keysym(k)) for k in keysyms]
        for c in codes:
            xtest.fake_input(self.d, X.KeyPress, c)
        for c in reversed(codes):
            xtest.fake_input(self.d, X.KeyRelease, c)
        self.d.sync()

    def close(self):
        self.d.close()


class KeyRun:
    """The program on the schematic under its own Xvfb, its ticks heard from the start."""

    def __init__(self, quorvane, work):
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.ticks = Ticks()
        path = os.path.join(work, "keyrate.zte")
        schematic(path, self.ticks.port)
        self.snap = os.path.join(work, "snapshot.zte")
        if os.path.exists(self.snap):
            os.remove(self.snap)
        cfg = os.path.join(work, "config")
        os.makedirs(cfg, exist_ok=True)
        with open(os.path.join(cfg, "user.ini"), "w") as f:
            f.write('[Devices]\n"Network Address"="127.0.0.1"\n')
        self.xvfb, display = start_xvfb("1280x1024x24")
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=cfg, HOME=work,
                        XDG_CONFIG_HOME=work, QV_EDIT_SNAPSHOT=self.snap)
        self.env.pop("QV_HEADLESS", None)
        self.err = open(os.path.join(work, "stderr.txt"), "wb")
        self.p = subprocess.Popen([quorvane, "--edit", path], env=self.env, stdout=subprocess.DEVNULL, stderr=self.err)
        self.wid = find_window(self.env, "keyrate", timeout=120, proc=self.p)
        self.x = None

    def ready(self):
        """The window shows and the Ticker ticks; the mouse rests on empty ground, the window
        has the keyboard."""
        if not self.wid or not wait_for(lambda: len(self.ticks.times) > 25, timeout=60):
            return False
        subprocess.run(["xdotool", "windowfocus", "--sync", self.wid], env=self.env, capture_output=True)
        subprocess.run(["xdotool", "mousemove", "--window", self.wid, "700", "300", "click", "1"], env=self.env,
                       capture_output=True)
        time.sleep(1.0)
        return True

    def press(self, keysyms):
        if self.x is None:
            self.x = Keyboard(self.env["DISPLAY"])
        self.x.press(keysyms)

    def snap_time(self):
        try:
            return os.stat(self.snap).st_mtime
        except FileNotFoundError:
            return None

    def run(self, count, rate, others=()):
        """`count` keys at `rate` a second (each also pressed on every Keyboard of `others`,
        right after). Returns a dict: ticks_per_s (in each whole second of
        the run), max_gap (s, longest stretch without a tick during the run and the second
        after), caught_up (s from the last key to the last edit's snapshot, None when it never
        came), rss_growth (bytes), cpu (s the program used from the first key until it caught
        up), start and end (monotonic) of the keys."""
        rss0 = memory(self.p.pid, "VmRSS")
        cpu0 = cpu_seconds(self.p.pid)
        t0 = time.monotonic()
        for k in range(count):
            due = t0 + k / rate
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
            self.press(CYCLE[k % len(CYCLE)])
            for o in others:
                o.press(CYCLE[k % len(CYCLE)])
        last = time.monotonic()
        last_wall = time.time()
        # Caught up: the snapshot stops changing (for a second); the time from the last key to
        # its last change.
        end = time.monotonic() + 30
        caught = None
        seen = self.snap_time()
        while time.monotonic() < end:
            time.sleep(1.0)
            t = self.snap_time()
            if t == seen:
                caught = None if t is None else max(0.0, t - last_wall)
                break
            seen = t
        cpu1 = cpu_seconds(self.p.pid)
        time.sleep(1.0)
        ticks = [t for t in self.ticks.times if t0 <= t < last]
        seconds = int(last - t0)
        per_s = [sum(1 for t in ticks if t0 + s <= t < t0 + s + 1) for s in range(seconds)]
        return dict(ticks_per_s=per_s, max_gap=self.ticks.max_gap(t0, last + 1.0), caught_up=caught,
                    rss_growth=memory(self.p.pid, "VmRSS") - rss0, cpu=cpu1 - cpu0, start=t0, end=last)

    def close(self):
        if self.x is not None:
            self.x.close()
        self.p.send_signal(signal.SIGTERM)
        try:
            self.p.wait(30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait(10)
        self.err.close()
        self.ticks.close()
        self.xvfb.terminate()
        self.xvfb.wait(10)
