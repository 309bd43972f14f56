"""Zoom in the program under Xvfb: `quorvane FILE` (context menu allowed, no menu bar), a right
press and the view menu's "50%", then "200%", chosen with the keys as a user does: the window's
client takes the header's size times the factor and its picture equals `qvtool view --factor`
of the same file, the schematic filling the whole window.

usage: program_zoom_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import signal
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


def save(shot, name):
    from PIL import Image
    w, h, rows = shot
    im = Image.new("RGB", (w, h))
    im.putdata([(v >> 16, (v >> 8) & 255, v & 255) for row in rows for v in row])
    im.save(os.path.join(WORK, name))  # kept for a look when the comparison fails


def differing(shot, view):
    w, h, rows = shot
    return sum(1 for y in range(h) for x in range(w) if rows[y][x] != view[2][y][x])


# The menu's zoom items, top down: 200%, 150%, 125%, 100%, 75%, 50%, 25%.
MENU_ROW = {"50%": 6, "200%": 1}

xvfb, display = start_xvfb("1280x1024x24")
CONFIG = os.path.join(WORK, "config")
if os.path.isdir(CONFIG):
    for n in os.listdir(CONFIG):
        os.remove(os.path.join(CONFIG, n))
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=CONFIG)
env.pop("QV_HEADLESS", None)
p = None
try:
    # Root's face is 36 squares wide: 288 of the window's 300 pixels at 100%.
    root = sw.Module(x=0, y=0, caption="Root", size=(36, 24),
                     children=[sw.module_gui(2, 2, area=(1.0, 1.0, 20.0, 12.0), symbol=(36, 24)),
                               sw.Module(x=4, y=3, caption="A", size=(8, 5)),
                               sw.Module(x=16, y=10, caption="B")])
    path = os.path.join(WORK, "zoomed.zte")
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=300, height=200, options=1, app="Zoomed")))
    p = subprocess.Popen([QUORVANE, path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wid = find_window(env, "zoomed", timeout=120)
    check(wid is not None, "window 'zoomed'")
    if wid:
        boxes = {}
        for label, factor in (("50%", 0.5), ("200%", 2.0)):
            png = os.path.join(WORK, "view%s.png" % label[:-1])
            r = subprocess.run([QVTOOL, "view", path, "--out", png, "--factor", str(factor)], capture_output=True,
                               text=True)
            check(r.returncode == 0, "qvtool view --factor %s: %s" % (factor, r.stderr))
            view = read_png(png)
            check(view[:2] == (int(300 * factor), int(200 * factor)), "fresh render's size %r" % (view[:2],))
            # A right press on the view (after the load, retried while no menu came), then the
            # item's row with Down and Return.
            shot, diff = None, -1
            end = time.time() + 90
            while time.time() < end:
                subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, capture_output=True)
                subprocess.run(["xdotool", "mousemove", "--window", wid, "5", "5", "click", "3"], env=env)
                time.sleep(1.0)
                for _ in range(MENU_ROW[label]):
                    subprocess.run(["xdotool", "key", "Down"], env=env)
                    time.sleep(0.1)
                subprocess.run(["xdotool", "key", "Return"], env=env)
                # The window takes the new size and repaints; poll until its picture settles.
                settle = time.time() + 10
                while time.time() < settle:
                    time.sleep(0.3)
                    shot = window_shot(env, wid)
                    if shot and shot[:2] == view[:2]:
                        diff = differing(shot, view)
                        if diff == 0:
                            break
                if diff == 0:
                    break
                subprocess.run(["xdotool", "key", "Escape"], env=env)  # a menu left open
            check(shot is not None and shot[:2] == view[:2],
                  "%s: window client %r, expected %r" % (label, shot and shot[:2], view[:2]))
            check(diff == 0, "%s: the window's picture equals qvtool view --factor %s (%d pixels differ)"
                  % (label, factor, diff))
            if shot:
                save(shot, "shot%s.png" % label[:-1])
                # The schematic spans the window at either size: the face's right end within
                # the last tenth of the width, its box scaled with the zoom.
                w, h, rows = shot
                xs = [x for y in range(h) for x in range(w) if rows[y][x] != 0]
                ys = [y for y in range(h) for x in range(w) if rows[y][x] != 0]
                box = (max(xs) + 1, max(ys) + 1) if xs else (0, 0)
                boxes[label] = box
                check(box[0] >= w * 9 // 10, "%s: the schematic spans the window's width: %r in %d" % (label, box, w))
        a, b = boxes.get("50%"), boxes.get("200%")
        check(a and b and abs(b[0] - 4 * a[0]) <= 4 and abs(b[1] - 4 * a[1]) <= 4,
              "200%% draws the schematic four times the size of 50%%: %r, %r" % (a, b))
finally:
    if p is not None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(15)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(5)
    xvfb.terminate()
    xvfb.wait(5)

check.finish()
