"""The program as a user runs it, under Xvfb with xdotool and screen dumps, one case a row:
the knob dragged on the demo's panel turns on screen; a drop-list choice shows at once;
After Load -> Exe Quit ends the program with status 0; in full screen the context menu opens at
the pointer; a file that is not a schematic (one text line, random bytes, a folder) gives
one message naming it and no window sized from its bytes; only a schematic that loaded joins
the recent files; dialogs belong to the program's window and a Message Box without a title
shows the application's name."""
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import find_window, read_xwd, start_xvfb  # noqa: E402

QUORVANE, DEMO, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []
CHECKS = [0]


def check(ok, what):
    CHECKS[0] += 1
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    else:
        print("ok:", what)


def dump(env, wid):
    args = ["-root"] if wid == "root" else ["-id", wid]
    r = subprocess.run(["xwd", "-silent"] + args, env=env, capture_output=True, timeout=60)
    return read_xwd(r.stdout) if r.returncode == 0 and r.stdout else None


def save_shot(shot, path, box=(0, 0, 400, 200)):
    from PIL import Image
    w, h, rows = shot
    x0, y0, x1, y1 = box[0], box[1], min(w, box[2]), min(h, box[3])
    im = Image.new("RGB", (x1 - x0, y1 - y0))
    im.putdata([((v >> 16) & 255, (v >> 8) & 255, v & 255) for row in rows[y0:y1] for v in row[x0:x1]])
    im.save(path)


def geometry(env, wid):
    r = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if "Geometry:" in line:
            w, h = line.split(":")[1].strip().split("x")
            return int(w), int(h)
    return None


def find_visible(env, name, timeout=60):
    """The last visible window whose name is exactly `name`, or None after `timeout` s."""
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"], env=env,
                           capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.2)
    return None


def stacks(p):
    """What a program that did not show its window is doing: its threads' stacks (gdb), and
    the windows the X server has."""
    if p.poll() is not None:
        return " (it has ended with status %r)" % p.returncode
    try:
        r = subprocess.run(["gdb", "-p", str(p.pid), "-batch", "-ex", "thread apply all bt 15"],
                           capture_output=True, text=True, timeout=120)
        lines = [l for l in r.stdout.splitlines() if l.startswith(("#", "Thread"))]
        return "; its threads:\n" + "\n".join(lines)[-6000:]
    except (OSError, subprocess.TimeoutExpired) as e:
        return "; no stacks: %s" % e


def windows(env):
    r = subprocess.run(["xdotool", "search", "--name", "."], env=env, capture_output=True, text=True)
    names = []
    for wid in r.stdout.split()[:40]:
        n = subprocess.run(["xdotool", "getwindowname", wid], env=env, capture_output=True, text=True)
        names.append(n.stdout.strip())
    return "; the server's named windows: %r" % names


def xdo(env, *args):
    subprocess.run(["xdotool"] + [str(a) for a in args], env=env, capture_output=True, timeout=30)


def wait_exit(p, timeout):
    try:
        return p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        return None


def program(args, env):
    return subprocess.Popen([QUORVANE] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def case_quit(env):
    """After Load -> Exe Quit: the program ends by itself with status 0."""
    root = sw.Module(caption="quit", children=[sw.Comp(258, 2, 2), sw.Comp(558, 12, 2)],
                     links=[sw.Link(0, 0, 1, 0)])
    path = os.path.join(WORK, "quit.tqz")
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=200, height=100, options=sw_options())))
    p = program([path], env)
    rc = wait_exit(p, 120)
    err = p.stderr.read() if p.stderr else ""
    check(rc == 0, "After Load -> Exe Quit ends the program with status 0 (got %r) %s" % (rc, err.strip()))
    # --report FILE reports that file (not the program's own package).
    r = subprocess.run([QUORVANE, "--report", path], env=env, capture_output=True, text=True, timeout=120)
    check(r.returncode == 0 and ("schematic file: " + path) in r.stdout and '"quit"' in r.stdout,
          "--report FILE reports the file: %r" % (r.stdout[-300:] + r.stderr[-300:]))


def sw_options():
    return 0  # menu bar, context menu, no default audio, Esc does not quit


def case_bad_file(env, name, make):
    """A file that is not a schematic: one box naming it, status 1, no window of its size."""
    path = os.path.join(WORK, name)
    make(path)
    p = program([path], env)
    box = find_visible(env, "Quorvane", timeout=60)
    size = geometry(env, box) if box else None
    deadline = time.time() + 60
    while box and p.poll() is None and time.time() < deadline:
        xdo(env, "windowfocus", "--sync", box)
        xdo(env, "key", "Return")
        time.sleep(1)
    rc = wait_exit(p, 60)
    err = p.stderr.read() if p.stderr else ""
    check(box is not None and size is not None and size[0] < 1000 and size[1] < 700,
          "%s: one message box of its own size (%r)" % (name, size))
    check(rc == 1, "%s: exit status 1 (got %r)" % (name, rc))
    check(("Cannot open " + path) in err and "Debug mode" not in err and "bad_alloc" not in err,
          "%s: the message names the file: %r" % (name, err.strip()))


def case_recent(env):
    """Only a schematic that loaded joins the recent files: the same schematic cut short by
    three bytes (recognised, then its load fails: the file is refused in a box naming it, and
    the program ends with status 1) does not."""
    import shutil
    root = sw.Module(caption="recent", children=[sw.module_gui(2, 2, area=(0.0, 0.0, 8.0, 5.0))],
                     panel_kind=2, size=(10, 6))
    whole = sw.schematic(root, hdr=sw.header(width=200, height=100, options=0))
    for name, data, listed in (("whole.tqz", whole, True), ("cut.tqz", whole[:-3], False)):
        config = os.path.join(WORK, "config-" + name)
        shutil.rmtree(config, ignore_errors=True)
        path = os.path.join(WORK, name)
        with open(path, "wb") as f:
            f.write(data)
        p = program([path], dict(env, QV_CONFIG_DIR=config))
        if not listed:
            box = find_visible(env, "Quorvane", timeout=60)
            check(box is not None, "%s: the failed load says so" % name)
            if box:
                xdo(env, "windowfocus", "--sync", box)
                xdo(env, "key", "Return")
            rc = wait_exit(p, 60)
            err = p.stderr.read() if p.stderr else ""
            check(rc == 1 and ("Cannot open " + path + ": it is not a schematic") in err,
                  "%s: refused, naming the file, status 1 (got %r; %r)" % (name, rc, err[-2000:]))
        else:
            wid = find_visible(env, name.split(".")[0], timeout=60)
            time.sleep(3)  # the load runs 200 ms after the window shows
            seen = "" if wid else windows(env) + stacks(p)
            p.terminate()
            rc = wait_exit(p, 60)
            err = p.stderr.read() if p.stderr else ""
            check(wid is not None, "%s: the program opens its window%s" % (name, "" if wid else seen + "; it wrote: " + err[-2000:]))
            check(rc == 0, "%s: SIGTERM ends the program with status 0 (got %r)%s" % (
                name, rc, "" if rc == 0 else "; it wrote: " + err[-2000:]))
        ini = os.path.join(config, "user.ini")
        text = open(ini).read() if os.path.exists(ini) else ""
        check((path in text) == listed, "%s: %s the recent files: %r" % (
            name, "in" if listed else "not in", text[-300:]))


def case_dialogs(env):
    """Dialogs opened by components belong to the program's window (the desktop keeps them over
    it: WM_TRANSIENT_FOR), and a Message Box without a title shows the schematic's application
    name."""
    for name, comp, title in (("msgname", sw.Comp(18, 12, 2), "Boxed"),
                              ("filedlg", sw.Comp(103, 12, 2), "Choose File")):
        root = sw.Module(caption=name, children=[sw.module_gui(2, 10, area=(0.0, 0.0, 8.0, 5.0)), sw.Comp(258, 2, 2),
                                                 comp], links=[sw.Link(1, 0, 2, 0)], panel_kind=2, size=(10, 6))
        path = os.path.join(WORK, name + ".tqz")
        with open(path, "wb") as f:
            f.write(sw.schematic(root, hdr=sw.header(width=200, height=100, options=0, app="Boxed")))
        p = program([path], env)
        wid = find_visible(env, name, timeout=60)
        box = find_visible(env, title, timeout=60)
        check(wid is not None and box is not None, "%s: the window and the dialog %r show%s" % (
            name, title, "" if wid and box else windows(env) + stacks(p)))
        if wid and box:
            r = subprocess.run(["xprop", "-id", box, "WM_TRANSIENT_FOR"], env=env, capture_output=True, text=True)
            owner = r.stdout.strip().split()[-1] if "window id" in r.stdout else ""
            check(owner and int(owner, 16) == int(wid), "%s: the dialog belongs to the program's window (%r, window %s)" % (
                name, r.stdout.strip(), hex(int(wid))))
            xdo(env, "windowfocus", "--sync", box)
            xdo(env, "key", "Escape")
        p.terminate()
        wait_exit(p, 60)


def make_text(path):
    with open(path, "w") as f:
        f.write("hello, this is not a schematic\n")


def make_random(path):
    rnd = random.Random(27)
    with open(path, "wb") as f:
        f.write(bytes(rnd.randrange(256) for _ in range(4096)))


def make_folder(path):
    os.makedirs(path, exist_ok=True)


def dark_disc(shot, top=24, size=240):
    """The centre of the knob's dark disc: the topmost dark shape below the menu bar in the
    window's top-left part."""
    # The ink (0x203040): dark and bluish, unlike the black background and the grey edges of
    # the panels' rounded corners.
    pts = [(x, y) for y, row in enumerate(shot[2][top:size], top) for x, v in enumerate(row[:size])
           if ((v >> 16) & 255) < 0x50 and ((v >> 8) & 255) < 0x60 and (v & 255) - ((v >> 16) & 255) >= 0x14]
    if len(pts) < 10:
        return None
    # The topmost dark shape (the panel's texts lie lower).
    sx, sy = pts[0]
    near = [(x, y) for x, y in pts if abs(y - sy) <= 12 and abs(x - sx) <= 16]
    return sum(p[0] for p in near) // len(near), sum(p[1] for p in near) // len(near)


def wait_shot(env, ready, timeout=60):
    """Screenshots until `ready(shot)` answers something true, for up to `timeout` seconds (a
    slow start, e.g. under a sanitizer, paints late): (shot, answer), the last ones at the end."""
    deadline = time.time() + timeout
    while True:
        shot = dump(env, "root")
        got = ready(shot) if shot else None
        if got or time.time() > deadline:
            return shot, got
        time.sleep(0.5)


def case_knob(env):
    """The demo's knob dragged sideways: the knob's pixels change on screen."""
    p = program([DEMO, "/nologo"], env)
    wid = find_visible(env, "quorvane-demo", timeout=60)
    check(wid is not None, "the demo opens its window" + ("" if wid else windows(env) + stacks(p)))
    if not wid:
        wait_exit(p, 5)
        return
    # The knob: the disc at the top-left corner of the adder's panel inside the demo's panel
    # (tools/demo/build_demo.cpp), dragged to the right in screen pixels.
    before, at = wait_shot(env, dark_disc)
    check(at is not None, "the knob's disc is on screen")
    if at:
        x0, y0 = at
        xdo(env, "mousemove", x0, y0)
        time.sleep(0.3)
        xdo(env, "mousedown", "1")
        for dx in range(4, 64, 4):
            xdo(env, "mousemove", x0 + dx, y0)
            time.sleep(0.05)
        xdo(env, "mouseup", "1")
        after, moved = wait_shot(env, lambda shot: (lambda d: d if d and d[0] > x0 + 8 else None)(dark_disc(shot)), 30)
        if not moved:
            moved = dark_disc(after) if after else None
        if os.environ.get("QV_KEEP_SHOTS"):
            save_shot(before, os.path.join(WORK, "knob-before.png"))
            save_shot(after, os.path.join(WORK, "knob-after.png"))
        check(moved is not None and moved[0] > x0 + 8,
              "the knob turns on screen under the drag (disc at %r, then %r)" % (at, moved))
    xdo(env, "windowfocus", "--sync", wid)
    xdo(env, "key", "Escape")
    rc = wait_exit(p, 60)
    check(rc == 0, "Esc ends the demo with status 0 (got %r)" % rc)


def region_differs(a, b, box):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if a[2][y][x] != b[2][y][x])


def case_droplist(env):
    """The demo's drop list: a choice made in its menu is on screen at once (no resize)."""
    p = program([DEMO, "/nologo"], env)
    wid = find_visible(env, "quorvane-demo", timeout=60)
    check(wid is not None, "drop list: the demo opens its window" + ("" if wid else windows(env) + stacks(p)))
    if not wid:
        wait_exit(p, 5)
        return
    before, at = wait_shot(env, dark_disc)
    if at:
        # Client pixels from the knob's disc (its centre is at (24, 21) of the demo's panel);
        # the drop list's text sits in the controls' panel at (184..296, 80..100).
        ox, oy = at[0] - 24, at[1] - 21
        box = (184 + ox, 80 + oy, 296 + ox, 100 + oy)
        xdo(env, "mousemove", 240 + ox, 90 + oy)
        time.sleep(0.3)
        xdo(env, "click", "1")
        time.sleep(1.5)
        for key in ("Down", "Down", "Return"):
            xdo(env, "key", key)
            time.sleep(0.3)
        after, changed = wait_shot(env, lambda shot: (lambda n: n if n > 10 else None)(region_differs(before, shot, box)),
                                   30)
        changed = changed or (region_differs(before, after, box) if after else 0)
        if os.environ.get("QV_KEEP_SHOTS") and after:
            save_shot(after, os.path.join(WORK, "droplist-after.png"))
        check(changed > 10, "drop list: the choice is on screen without a resize (%d pixels changed)" % changed)
    else:
        check(False, "drop list: the demo's panel is on screen")
    xdo(env, "windowfocus", "--sync", wid)
    xdo(env, "key", "Escape")
    wait_exit(p, 60)


def case_fullscreen_menu(env):
    """In full screen (After Load -> Full Screen) a right press outside the panel opens the
    context menu at the pointer."""
    root = sw.Module(caption="full", children=[sw.module_gui(2, 2, area=(0.0, 0.0, 20.0, 10.0)), sw.Comp(258, 2, 20),
                                               sw.Comp(485, 12, 20)],
                     links=[sw.Link(1, 0, 2, 0)], panel_kind=2, size=(24, 14))
    path = os.path.join(WORK, "full.tqz")
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=160, height=80, options=0)))
    p = program([path], env)
    time.sleep(8)
    before = dump(env, "root")
    xdo(env, "mousemove", 900, 700)
    time.sleep(0.3)
    xdo(env, "click", "3")
    time.sleep(2)
    after = dump(env, "root")
    # The menu lies against the pointer (the system moves it up or left to fit the screen).
    near = region_differs(before, after, (880, 660, 1020, 698)) if before and after else 0
    if os.environ.get("QV_KEEP_SHOTS") and after:
        save_shot(after, os.path.join(WORK, "full-after.png"), (0, 0, 1024, 768))
    check(near > 200, "full screen: the context menu opens at the pointer (%d pixels changed there)" % near)
    xdo(env, "key", "Escape")
    p.terminate()
    wait_exit(p, 30)


xvfb, display = start_xvfb()
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=os.path.join(WORK, "config"))
env.pop("QV_HEADLESS", None)
try:
    cases = [("quit", lambda: case_quit(env)),
             ("text", lambda: case_bad_file(env, "note.txt", make_text)),
             ("random", lambda: case_bad_file(env, "noise.bin", make_random)),
             ("folder", lambda: case_bad_file(env, "a-folder.tqz", make_folder)),
             ("knob", lambda: case_knob(env)),
             ("droplist", lambda: case_droplist(env)),
             ("fullscreen", lambda: case_fullscreen_menu(env)),
             ("recent", lambda: case_recent(env)),
             ("dialogs", lambda: case_dialogs(env))]
    only = os.environ.get("QV_CASES")
    for name, run in cases:
        if only and name not in only.split(","):
            continue
        run()
finally:
    xvfb.terminate()
    xvfb.wait(10)

print("%d passed, %d failed" % (CHECKS[0] - len(failures), len(failures)))
sys.exit(1 if failures else 0)
