"""The program's window under Xvfb: `quorvane FILE` opens a window of the header's size
whose picture equals `qvtool view` of the same file; SIGTERM and Esc (option 8) end it
with status 0; Esc without the option does nothing; a missing FILE
exits with 1 and one line; the caption is the file's name before its first dot."""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import start_xvfb, find_window, read_xwd, read_png  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def start_program(args, env):
    """Starts the program with the start-up trace on; loaded(timeout) waits for its first paint
    after the load (a loaded machine may take seconds)."""
    p = subprocess.Popen(args, env=dict(env, QV_TRACE_STARTUP="1"), stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    painted = threading.Event()
    p.lines = []

    def read():
        for line in p.stderr:
            p.lines.append(line)
            if "first paint after the load" in line:
                painted.set()
    threading.Thread(target=read, daemon=True).start()
    p.loaded = lambda timeout=60: painted.wait(timeout)
    # What a failed check shows of the program: its status and the end of what it printed.
    p.said = lambda: "(status %r; stderr: %r)" % (p.poll(), "".join(p.lines)[-1500:])
    return p


def wait_exit(p, timeout=60):
    try:
        return p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None


xvfb, display = start_xvfb()
CONFIG = os.path.join(WORK, "config")
if os.path.isdir(CONFIG):
    for n in os.listdir(CONFIG):
        os.remove(os.path.join(CONFIG, n))
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=CONFIG)
env.pop("QV_HEADLESS", None)
try:
    root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                     children=[sw.module_gui(2, 2, area=(1.0, 1.0, 20.0, 12.0), symbol=(30, 20)),
                               sw.Module(x=4, y=3, caption="A", size=(8, 5)),
                               sw.Module(x=16, y=10, caption="B")])
    hdr = sw.header(width=300, height=200, options=1 | 8, app="Shown")
    path = os.path.join(WORK, "shell.demo.zte")
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=hdr))

    # The picture equals qvtool view of the same file.
    png = os.path.join(WORK, "view.png")
    r = subprocess.run([QVTOOL, "view", path, "--out", png], env=env, capture_output=True, text=True)
    check(r.returncode == 0 and '"width": 300' in r.stdout and '"mode": "run"' in r.stdout, "qvtool view: " + r.stdout + r.stderr)
    p = start_program([QUORVANE, path], env)
    wid = find_window(env, "shell", timeout=120, proc=p)
    check(wid is not None, "window with the caption 'shell' " + p.said())
    if wid:
        vw, vh, view = read_png(png)
        # The window paints after the 200 ms load timer; poll until its picture settles.
        p.loaded(60)
        end = time.time() + 60
        diff = -1
        while time.time() < end:
            time.sleep(0.3)
            dump = subprocess.run(["xwd", "-id", wid, "-silent"], env=env, capture_output=True).stdout
            if len(dump) < 100:
                continue
            w, h, shot = read_xwd(dump)
            if (w, h) == (vw, vh):
                diff = sum(1 for y in range(h) for x in range(w) if shot[y][x] != view[y][x])
                if diff == 0:
                    break
        from PIL import Image
        im = Image.new("RGB", (w, h))
        im.putdata([(v >> 16, (v >> 8) & 255, v & 255) for row in shot for v in row])
        im.save(os.path.join(WORK, "shot.png"))  # kept for a look when the comparison fails
        check((w, h) == (300, 200), "window client 300 x 200, got %d x %d" % (w, h))
        check(diff == 0, "screenshot equals qvtool view (%d pixels differ)" % diff)
        check(shot[h - 1][w - 1] == 0, "black outside the modules")
        # Esc with option 8 exits with 0 (without a window manager the focus may need a retry).
        for _ in range(10):
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, capture_output=True)
            subprocess.run(["xdotool", "key", "--window", wid, "Escape"], env=env, capture_output=True)
            try:
                p.wait(3)
                break
            except subprocess.TimeoutExpired:
                pass
    rc = wait_exit(p)
    check(rc == 0, "Esc (option 8) exits with 0, got %r %s" % (rc, p.said()))

    # Without option 8 Esc does nothing; SIGTERM takes the exit road.
    hdr0 = sw.header(width=200, height=120, options=1, app="Zero")
    path0 = os.path.join(WORK, "zero.zte")
    with open(path0, "wb") as f:
        f.write(sw.schematic(root, hdr=hdr0))
    p = start_program([QUORVANE, path0], env)
    wid = find_window(env, "zero", timeout=120, proc=p)
    check(wid is not None, "window 'zero' " + p.said())
    if wid:
        check(p.loaded(), "'zero' loads")
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env)
        subprocess.run(["xdotool", "key", "--window", wid, "Escape"], env=env)
        time.sleep(0.5)
        check(p.poll() is None, "Esc without option 8 keeps the program")
    p.send_signal(signal.SIGTERM)
    rc = wait_exit(p)
    check(rc == 0, "SIGTERM exits with 0, got %r %s" % (rc, p.said()))

    # FILE joins the recent-file list, written at exit only when it changed.
    ini = os.path.join(CONFIG, "user.ini")
    text = open(ini).read() if os.path.exists(ini) else ""
    check("Recent File List" in text and "zero.zte" in text and "shell.demo.zte" in text, "recent files: " + text)
    check(text.find("zero.zte") < text.find("shell.demo.zte"), "the last file opened comes first")
    before = os.stat(ini).st_mtime_ns if os.path.exists(ini) else 0
    p = start_program([QUORVANE, path0], env)
    if find_window(env, "zero", timeout=120, proc=p):
        p.loaded()
    p.send_signal(signal.SIGTERM)
    check(wait_exit(p) == 0, "second run of the same file exits with 0 " + p.said())
    check(os.path.exists(ini) and os.stat(ini).st_mtime_ns == before, "an unchanged list is not written again")

    # A right press that no panel takes opens the view's menu, unless option 2 forbids it.
    def visible():
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "quorvane"], env=env,
                           capture_output=True, text=True)
        return set(r.stdout.split())

    small = sw.Module(x=10, y=10, caption="Root", size=(10, 6),
                      children=[sw.module_gui(2, 2, area=(0.0, 0.0, 8.0, 5.0), symbol=(10, 6))])
    for options, menu_expected in ((0, True), (2, False)):
        mp = os.path.join(WORK, "menu%d.zte" % options)
        with open(mp, "wb") as f:
            f.write(sw.schematic(small, hdr=sw.header(width=300, height=200, options=options)))
        p = start_program([QUORVANE, mp], env)
        wid = find_window(env, "menu%d" % options, timeout=120, proc=p)
        check(wid is not None, "window 'menu%d' %s" % (options, p.said()))
        if wid:
            check(p.loaded(), "'menu%d' loads" % options)
            before = visible()
            subprocess.run(["xdotool", "mousemove", "--window", wid, "250", "180", "click", "3"], env=env)
            # A menu shows within seconds even on a loaded machine; no menu is waited for 2 s.
            end = time.time() + (30 if menu_expected else 2)
            opened = False
            while not opened and time.time() < end:
                time.sleep(0.2)
                opened = len(visible() - before) > 0
            check(opened == menu_expected, "right press outside panels, options %d: menu %s" % (options, opened))
            subprocess.run(["xdotool", "key", "Escape"], env=env)
            time.sleep(0.3)
        p.send_signal(signal.SIGTERM)
        check(wait_exit(p) == 0, "menu program exits with 0 (options %d) %s" % (options, p.said()))

    # SIGTERM while the program starts, before its main loop runs (here: as it enters the
    # start-up, stopped there by gdb), is kept and taken on the exit road: status 0.
    # (LeakSanitizer cannot run under a tracer: in a sanitizer build it is off for this run.)
    traced = dict(env, ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    r = subprocess.run(["gdb", "-batch", "-nx", "-ex", "break CEXEApp::InitInstance", "-ex", "run",
                        "-ex", "delete", "-ex", "signal SIGTERM", "--args", QUORVANE, path0],
                       env=traced, capture_output=True, text=True, timeout=300)
    check("exited normally" in r.stdout, "SIGTERM during the start-up: %s" % r.stdout[-1500:])

    # A missing FILE: status 1, one line, no window.
    r = subprocess.run([QUORVANE, os.path.join(WORK, "missing.zte")], env=dict(env, QV_HEADLESS="1"),
                       capture_output=True, text=True, timeout=30)
    lines = [l for l in r.stderr.splitlines() if l.startswith("Cannot open")]
    check(r.returncode == 1 and len(lines) == 1, "missing FILE: %d %r" % (r.returncode, r.stderr))
finally:
    xvfb.terminate()
    xvfb.wait(5)

sys.exit(1 if failures else 0)
