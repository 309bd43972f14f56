"""The program with every media type: `quorvane --edit FILE` under Xvfb loads a schematic
holding all of them, paints it and ends with status 0 on SIGTERM, without "Type not found";
after the load a picture file goes Load -> Gaussian Blur -> Image Show, whose window (named by
its Name input) appears on the X display. The picture is written by media_files.png."""
import os
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
sys.path.insert(0, HERE)
import schematic_writer as sw  # noqa: E402
from media_files import png  # noqa: E402
from xsession import end_program, start_xvfb, window_shot  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []
IDS = [595, 596, 597, 598, 599, 600, 601, 602, 603, 648, 649, 650, 657, 660, 661, 1024, 583, 584, 585, 368]


picture = os.path.join(WORK, "square.png")
png(picture, 96, 64, lambda x, y: (255, 255, 255) if 30 <= x < 60 and 20 <= y < 44 else (0, 0, 120))


def string_box(x, y, value):
    return sw.Comp(88, x, y, "", struct.pack("<fBB", 10.0, 0, 0) + sw.text(value))


WINDOW = "Quorvane picture"
children = [sw.Comp(t, 2 + (i % 10) * 14, 2 + (i // 10) * 24) for i, t in enumerate(IDS)]
n = len(children)
children += [sw.Comp(258, 2, 60), string_box(2, 66, picture), sw.Comp(276, 20, 60), sw.Comp(595, 40, 60),
             sw.Comp(649, 60, 60), string_box(40, 72, WINDOW)]
after, path_box, load, blur, show, name_box = range(n, n + 6)
links = [sw.Link(after, 0, load, 1), sw.Link(path_box, 0, load, 0), sw.Link(load, 0, blur, 0),
         sw.Link(blur, 0, show, 0), sw.Link(name_box, 0, show, 1)]
root = sw.Module(children=[sw.Module(x=2, y=2, caption="Media", children=children, links=links)])
path = os.path.join(WORK, "media.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(root))

xvfb, display = start_xvfb()
CONFIG = os.path.join(WORK, "config")
os.makedirs(CONFIG, exist_ok=True)
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=CONFIG, QV_HEADLESS="1",
           QV_TRACE_STARTUP="1")
try:
    r = subprocess.run([QVTOOL, "view", path, "--out", os.path.join(WORK, "view.png"), "--edit", "--module", "0",
                        "--size", "1300x760"], env=env, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        failures.append("qvtool view: %d %s" % (r.returncode, r.stderr))
    p = subprocess.Popen([QUORVANE, "--edit", path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True)
    painted = threading.Event()
    lines = []

    def read():
        for line in p.stderr:
            lines.append(line)
            if "first paint after the load" in line:
                painted.set()
    t = threading.Thread(target=read, daemon=True)
    t.start()
    if not painted.wait(120):
        failures.append("no first paint")
    found = ""
    for _ in range(100):
        s = subprocess.run(["xdotool", "search", "--name", WINDOW], env=env, capture_output=True, text=True)
        found = s.stdout.strip()
        if found:
            break
        time.sleep(0.1)
    if not found:
        failures.append("no Image Show window named %r" % WINDOW)
    else:
        g = subprocess.run(["xdotool", "getwindowgeometry", found.split()[0]], env=env, capture_output=True, text=True)
        if "96x64" not in g.stdout:
            failures.append("Image Show window geometry: %s" % g.stdout.strip())
        # The window shows the blurred picture (painted after it is shown: waited for): the
        # square's middle white, a corner the dark blue around it.
        def shows_picture(shot):
            if not shot or shot[0] < 96 or shot[1] < 64:
                return False
            mid, corner = shot[2][32][45], shot[2][2][2]
            return mid == 0xFFFFFF and corner >> 16 < 16 and (corner >> 8) & 255 < 16 and 100 <= corner & 255 <= 140
        shot, end = None, time.time() + 30
        while time.time() < end:
            shot = window_shot(env, found.split()[0])
            if shows_picture(shot):
                break
            time.sleep(0.2)
        if not shows_picture(shot):
            failures.append("the Image Show window does not show the picture: %s" %
                            ((shot[0], shot[1], hex(shot[2][32][45]), hex(shot[2][2][2])) if shot and shot[1] > 32 else shot))
    rc = end_program(p)
    t.join(10)
    text = "".join(lines)
    if rc != 0:
        failures.append("exit status %r" % rc)
    if "Type not found" in text:
        failures.append("a type was not found: " + text)
finally:
    xvfb.terminate()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
