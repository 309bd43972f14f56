"""The program's window at load under Xvfb.

The progress bar: a file of 40,000 modules whose header asks for as many load steps. The
start-up trace (QV_TRACE_STARTUP) names each percentage the bar was painted at; the program is
stopped (SIGSTOP) as soon as one below 100 is named, and the screen then shows the bar as
the loading screen draws it: 100 x 4 pixels, light (C0C0C0) up to at least the named
percentage and dark (404040) after it, 10 pixels below the loading picture's left edge, on
black. The bar is painted once per percentage, 100 times in all, in rising order.

The full-screen start: the same small schematic (a front panel, no audio or MIDI device)
started full screen, then taken out of full screen from the context menu ("Close Full
Screen"), shows the same menu bar as when started in a window (only "Zoom": the device menus
the load removes are gone).

usage: load_screen_test.py QUORVANE WORKDIR
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import find_window, read_xwd, start_xvfb, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
LIGHT, DARK, BLACK, PICTURE = 0xC0C0C0, 0x404040, 0x000000, 0x808080


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def start(path, env, on_line=None):
    """The program on `path` with the start-up trace; its stderr lines are kept in p.lines,
    each first handed to on_line(p, line)."""
    p = subprocess.Popen([QUORVANE, path], env=dict(env, QV_TRACE_STARTUP="1"), stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    p.lines = []

    def read():
        for line in p.stderr:
            if on_line:
                on_line(p, line)
            p.lines.append(line)
    threading.Thread(target=read, daemon=True).start()
    p.loaded = lambda: wait_for(lambda: any("first paint after the load" in l for l in p.lines), timeout=120)
    return p


def end(p):
    p.send_signal(signal.SIGCONT)
    p.terminate()
    try:
        p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def grab(env, target="-root"):
    args = ["xwd", "-silent"] + (["-root"] if target == "-root" else ["-id", str(target)])
    data = subprocess.run(args, env=env, capture_output=True).stdout
    return read_xwd(data) if len(data) > 100 else None


def find_bar(rows):
    """(x, y, light pixels) of a 100 x 4 bar on black: light then dark, or None."""
    h = len(rows)
    for y in range(1, h - 4):
        row = rows[y]
        x = 1
        while x < len(row) - 101:
            if row[x] == LIGHT and row[x - 1] == BLACK:
                seg = row[x:x + 100]
                k = 0
                while k < 100 and seg[k] == LIGHT:
                    k += 1
                if (all(v == DARK for v in seg[k:]) and row[x + 100] == BLACK and
                        all(rows[y + d][x:x + 100] == seg for d in range(1, 4)) and
                        rows[y - 1][x] == BLACK and rows[y + 4][x] == BLACK):
                    return x, y, k
                x += 100
            x += 1
    return None


xvfb, display = start_xvfb()
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=os.path.join(WORK, "config"),
           HOME=WORK)
env.pop("QV_HEADLESS", None)
try:
    # ---- The progress bar during a long load.
    N = 40000
    big = os.path.join(WORK, "big.tqs")
    with open(big, "wb") as f:
        f.write(sw.schematic(sw.Module(caption="big", panel_kind=2, size=(24, 14),
                                       children=[sw.module_gui(2, 2, area=(0.0, 0.0, 20.0, 10.0))] +
                                       [sw.Module(x=i % 200, y=(i // 200) % 200) for i in range(N)]),
                             hdr=sw.header(width=320, height=200, options=0, steps=N, app="Big")))
    seen = None
    for attempt in range(3):
        stopped = threading.Event()
        named = []

        def on_line(p, line):
            m = re.match(r"startup: load bar (\d+)%", line)
            if m and not stopped.is_set() and int(m.group(1)) < 100:
                p.send_signal(signal.SIGSTOP)  # the screen holds what the program painted
                named.append(int(m.group(1)))
                stopped.set()

        p = start(big, env, on_line)
        try:
            if not stopped.wait(120):
                continue
            shot = grab(env)
            p.send_signal(signal.SIGCONT)
            check(p.loaded(), "the big file loads")
            bars = [int(m.group(1)) for m in (re.match(r"startup: load bar (\d+)%", l) for l in p.lines) if m]
            check(bars == list(range(1, 101)), "the bar is painted once a percentage, 1 to 100: %r" % bars[:8])
            found = find_bar(shot[2]) if shot else None
            if found:
                x, y, k = found
                seen = (named[0], k)
                check(named[0] <= k <= 100, "the bar shows at least the %d%% painted: %d light pixels" % (named[0], k))
                check(shot[2][y - 10][x] == PICTURE, "the bar lies 10 pixels below the loading picture's left edge")
                break
        finally:
            end(p)
    check(seen is not None, "the progress bar is on the screen during the load")

    # ---- A full-screen start builds the menu bar of a windowed start.
    def panel(full):
        path = os.path.join(WORK, "menus-%d.tqs" % full)
        with open(path, "wb") as f:
            f.write(sw.schematic(sw.Module(caption="menus", panel_kind=2, size=(24, 14),
                                           children=[sw.module_gui(2, 2, area=(0.0, 0.0, 20.0, 10.0))]),
                                 hdr=sw.header(width=320, height=200, full=full, options=0, app="Menus")))
        return path

    def menu_bar(full, want=None):
        """The frame's top 18 rows once loaded (after leaving full screen for a full-screen
        start): once they equal `want` when given, else once they show something; or what
        they last showed."""
        p = start(panel(full), env)
        try:
            if not p.loaded():
                return None
            if full:
                def visible():
                    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=env,
                                       capture_output=True, text=True)
                    return set(r.stdout.split())
                before = visible()
                subprocess.run(["xdotool", "mousemove", "1000", "740", "click", "3"], env=env)
                check(wait_for(lambda: visible() - before, timeout=30), "the context menu opened in full screen")
                # "Full": seven zoom items, "Fit Screen", "Close Full Screen".
                for k in ["Down"] * 9 + ["Return"]:
                    subprocess.run(["xdotool", "key", k], env=env)
            # The frame (named after the file) shows in a window; a full-screen start shows it
            # only once full screen is left.
            wid = find_window(env, "menus-%d" % full, timeout=60, proc=p)
            if not wid:
                return None
            got = [None]

            def shown():
                shot = grab(env, wid)
                got[0] = shot[2][:18] if shot and shot[0] >= 320 and shot[1] > 200 else None
                if want is not None:
                    return got[0] == want
                return got[0] is not None and any(v != BLACK for row in got[0] for v in row)
            wait_for(shown, timeout=30)
            return got[0]
        finally:
            end(p)

    windowed = menu_bar(0)
    check(windowed is not None, "the windowed start shows its menu bar")
    if windowed:
        full = menu_bar(1, windowed)
        check(full is not None, "the full-screen start, full screen left, shows its frame")
        if full:
            differ = sum(a != b for ra, rb in zip(windowed, full) for a, b in zip(ra, rb))
            check(full == windowed, "the full-screen start's menu bar is the windowed start's (%d pixels differ)" % differ)
finally:
    xvfb.terminate()
    xvfb.wait(10)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
