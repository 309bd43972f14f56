"""Create Standalone end to end in the program under Xvfb: `quorvane --edit FILE` with the
module "Studio" selected by a rubber band; a press on the action button "Create Standalone"
(the last of the action bar, found on the screen) opens the options dialog, answered with
real keys (a name typed, Return); the program is written into "Exe Folder" with its icon
files and started, and its window appears. A second Create Standalone of the same name while
that copy runs asks before it overwrites (Return: OK), replaces the file and starts the new
copy; the running copy goes on. The trigger-limit dialog (Shift+Ctrl+Alt+T), answered OK
with its box ticked, makes the limit strict: the written program's header carries mode 1000
where the loaded file had 1.

usage: export_editor_test.py QUORVANE WORKDIR
"""
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_reader as sr  # noqa: E402
import schematic_writer as sw  # noqa: E402
from export_fixture import alive, check, failures, finish, studio, wait_for  # noqa: E402
from xsession import find_window, start_xvfb, window_picture  # noqa: E402

QUORVANE, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
FILL = 0xF1F1F1  # the action bar's fill (white at two thirds) over the editor's ground


def action_bar(picture):
    """(left, right, top, bottom) of the action bar's fill, None when none is shown."""
    if not picture:
        return None
    w, h, rows = picture
    best = None
    for y in range(h):
        xs = [x for x in range(w) if rows[y][x] == FILL]
        if len(xs) > 40 and (best is None or len(xs) > best[0]):
            best = (len(xs), min(xs), max(xs))
    if not best:
        return None
    ys = [y for y in range(h) if rows[y][best[1]:best[2] + 1].count(FILL) > 20]
    return best[1], best[2], min(ys), max(ys)


module = studio()
path = os.path.join(WORK, "studio.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(module, hdr=sw.header(width=640, height=480, options=1 | 2, app="Studio", linkdepth=1)))
out = os.path.join(WORK, "out")
from PIL import Image  # noqa: E402
ico = os.path.join(WORK, "app.ico")
Image.new("RGBA", (48, 48), (200, 40, 40, 255)).save(ico, sizes=[(16, 16), (48, 48)])
config, home = os.path.join(WORK, "config"), os.path.join(WORK, "home")
os.makedirs(config)
os.makedirs(home)
with open(os.path.join(config, "user.ini"), "w") as f:
    f.write('[]\n"Exe Folder"="%s"\n"Icon Path"="%s"\n' % (out, ico))

xvfb, display = start_xvfb()
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=config, HOME=home,
           XDG_DATA_HOME=os.path.join(home, "data"))
env.pop("QV_HEADLESS", None)
env.pop("QV_BINARY_DIR", None)  # the settings come from the store above
err = open(os.path.join(WORK, "stderr.txt"), "wb")
editor = subprocess.Popen([QUORVANE, "--edit", path], env=env, stdout=subprocess.DEVNULL, stderr=err)


def xdo(*args):
    subprocess.run(["xdotool", *args], env=env, capture_output=True)


def program_windows():
    r = subprocess.run(["xdotool", "search", "--name", "^Exported App$"], env=env, capture_output=True, text=True)
    return r.stdout.split()


def bar_icons(wid):
    """(bar, its dark icon columns) in the window's picture: None while no bar shows, no
    columns while its icons are not (yet) seen there."""
    pic = window_picture(env, wid)
    bar = action_bar(pic)
    if not bar:
        return None
    left, right, top, bottom = bar
    cols = [x for x in range(left, right + 1)
            if any(max((pic[2][y][x] >> 16) & 255, (pic[2][y][x] >> 8) & 255, pic[2][y][x] & 255) < 0x80
                   for y in range(top, bottom + 1))]
    return bar, cols


def press_create_standalone(wid):
    """Moves onto the last button of the action bar and presses it; false when no bar shows."""
    # The editor's window over any other (the exported program's window opens over it).
    xdo("windowraise", wid)
    found = wait_for(lambda: (lambda b: b if b and b[1] else None)(bar_icons(wid)), timeout=20) or bar_icons(wid)
    if not check(found is not None, "the action bar is drawn under the selection"):
        return False
    bar, cols = found
    if not check(bool(cols), "the action bar's icons are drawn"):
        return False
    # The last button is the last group of dark icon columns along the bar.
    left, right, top, bottom = bar
    last = [cols[-1]]
    for c in reversed(cols[:-1]):
        if last[-1] - c > 2:
            break
        last.append(c)
    x, y = (min(last) + max(last)) // 2, (top + bottom) // 2
    xdo("mousemove", "--window", wid, str(x - 2), str(y))
    xdo("mousemove", "--window", wid, str(x), str(y))
    time.sleep(0.5)  # the hover marks the button
    xdo("click", "1")
    return True


def answer(dlg, *keys, text=None):
    xdo("windowfocus", "--sync", dlg)
    time.sleep(0.3)
    if text is not None:
        xdo("key", "--clearmodifiers", "ctrl+a")
        xdo("type", "--delay", "20", text)
    for k in keys:
        xdo("key", "--clearmodifiers", k)
        time.sleep(0.2)


pids = []
try:
    wid = find_window(env, "studio", timeout=120)
    if check(wid is not None, "the editor's window 'studio'"):
        time.sleep(2.0)  # the load timer and the first paint
        # A rubber band over the top level selects Studio (on a loaded machine the load may
        # still run: try again while no bar shows).
        for attempt in range(3):
            xdo("windowfocus", "--sync", wid)
            xdo("mousemove", "--window", wid, "40", "300", "click", "1")
            # From the root's schematic, where the editing view opens, to the top level.
            xdo("key", "--clearmodifiers", "--window", wid, "Prior")
            xdo("key", "--clearmodifiers", "--window", wid, "Home")
            time.sleep(0.3)
            xdo("mousemove", "--window", wid, "20", "20", "mousedown", "1")
            for step in range(1, 11):
                xdo("mousemove", "--window", wid, str(20 + 30 * step), str(20 + 15 * step))
                time.sleep(0.05)
            xdo("mouseup", "1")
            time.sleep(0.5)
            if action_bar(window_picture(env, wid)):
                break
        # The trigger-limit dialog shows the setting (1000: ticked); OK makes the limit strict.
        # The keys go to the focused window through the X server's test input: with a window
        # named, xdotool sends the release as a made-up event once the dialog has the focus, and
        # the server then holds "t" down, so the "t" typed into the name below is lost.
        xdo("windowfocus", "--sync", wid)
        xdo("key", "--clearmodifiers", "shift+ctrl+alt+t")
        tl = find_window(env, "Trigger Limit", timeout=30)
        if check(tl is not None, "Shift+Ctrl+Alt+T opened the trigger-limit dialog"):
            answer(tl, "Return")
            check(wait_for(lambda: find_window(env, "Trigger Limit", timeout=0.5) is None, timeout=20),
                  "OK closed the trigger-limit dialog")
            xdo("windowfocus", "--sync", wid)
        target = os.path.join(out, "Exported App")
        if press_create_standalone(wid):
            dlg = find_window(env, "Create Standalone Application", timeout=30)
            if check(dlg is not None, "Create Standalone opened the options dialog"):
                answer(dlg, "Return", text="Exported App")
                check(wait_for(lambda: os.path.exists(target), timeout=60), "the program was written: " + target)
                hdr = None
                for _ in range(100):  # the file may still be growing
                    try:
                        entries = sr.read_package(open(target, "rb").read())
                        hdr = sr.read_header(sr.container_stream(entries[0][3])[0])[0]
                        break
                    except Exception:  # noqa: BLE001 (a partial file: read again)
                        time.sleep(0.2)
                check(hdr is not None and hdr["linkDepthMode"] == 1000,
                      "the program's header carries the strict mode the dialog set: %r" %
                      (hdr and hdr["linkDepthMode"]))
                check(wait_for(lambda: os.path.exists(target + ".png") and os.path.exists(target + ".desktop"), 10),
                      "the icon and the desktop entry beside it")
                app = wait_for(lambda: program_windows(), timeout=90)
                check(bool(app), "the written program was started and shows its window 'Exported App'")
                if app:
                    app = app[0]
                    pid = int(subprocess.run(["xdotool", "getwindowpid", app], env=env, capture_output=True,
                                             text=True).stdout.strip() or 0)
                    pids.append(pid)
                    before = os.stat(target)
                    xdo("windowfocus", "--sync", wid)
                    check(press_create_standalone(wid), "the action bar is offered again")
                    dlg = find_window(env, "Create Standalone Application", timeout=30)
                    if check(dlg is not None, "Create Standalone opened the dialog again"):
                        answer(dlg, "Return")  # the name of the last export comes first
                        ow = find_window(env, "Overwrite", timeout=30)
                        if check(ow is not None, "the overwrite question"):
                            answer(ow, "Return")
                        check(wait_for(lambda: os.path.exists(target) and os.stat(target).st_ino != before.st_ino,
                                       timeout=60), "the program file was replaced")
                        check(wait_for(lambda: len(program_windows()) >= 2, timeout=90),
                              "the new copy was started beside the running one")
                        time.sleep(1.0)
                        check(pid > 0 and alive(pid) and app in program_windows(), "the running copy goes on")
                    for w in program_windows():
                        p = int(subprocess.run(["xdotool", "getwindowpid", w], env=env, capture_output=True,
                                               text=True).stdout.strip() or 0)
                        if p and p not in pids:
                            pids.append(p)
finally:
    for pid in pids:
        if pid > 0:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
    editor.send_signal(signal.SIGTERM)
    try:
        editor.wait(15)
    except subprocess.TimeoutExpired:
        editor.kill()
        editor.wait(5)
    for pid in pids:
        wait_for(lambda: not alive(pid), timeout=10)
    xvfb.terminate()
    xvfb.wait(10)
    err.close()

if failures:
    print(open(os.path.join(WORK, "stderr.txt"), errors="replace").read())
finish()
