"""An image component in the program: `quorvane --edit FILE` under Xvfb runs Load -> Canny ->
Image Show on a picture after the load (the OpenCV module is loaded there, at its first use);
the Image Show window's pixels (xwd) equal Canny's picture from a fresh `qvtool eval` of the
same component on the same picture."""
import json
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
from xsession import end_program, start_xvfb, find_window, window_shot  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []

picture = os.path.join(WORK, "shapes.png")
png(picture, 80, 60, lambda x, y: (255, 255, 255) if 12 <= x < 44 and 10 <= y < 40 else
    (200, 40, 40) if (x - 60) ** 2 + (y - 40) ** 2 < 144 else (0, 0, 90))


def string_box(x, y, value):
    return sw.Comp(88, x, y, "", struct.pack("<fBB", 10.0, 0, 0) + sw.text(value))


# The fresh render: Canny alone, its picture input given the file, its picture written out.
alone = os.path.join(WORK, "canny.tqz")
with open(alone, "wb") as f:
    f.write(sw.schematic(sw.Module(children=[sw.Comp(650)])))
edges = os.path.join(WORK, "edges.png")
r = subprocess.run([QVTOOL, "eval", alone, "--set", "0:0:Bitmap=" + picture, "--bitmap", "0:0=" + edges],
                   capture_output=True, text=True, timeout=120, cwd=WORK)
if r.returncode != 0:
    print("qvtool eval: %d %s" % (r.returncode, r.stderr))
    sys.exit(1)
print(json.loads(r.stdout)["results"])
from PIL import Image  # noqa: E402
im = Image.open(edges).convert("RGB")
px = im.load()
want = (im.size[0], im.size[1],
        [[(px[x, y][0] << 16) | (px[x, y][1] << 8) | px[x, y][2] for x in range(im.size[0])] for y in range(im.size[1])])
if not any(v for row in want[2] for v in row):
    failures.append("Canny found no edges in the picture")

WINDOW = "Quorvane edges"
children = [sw.Comp(258, 2, 2), string_box(2, 8, picture), sw.Comp(276, 20, 2), sw.Comp(650, 40, 2),
            sw.Comp(649, 60, 2), string_box(40, 14, WINDOW)]
after, path_box, load, canny, show, name_box = range(6)
links = [sw.Link(after, 0, load, 1), sw.Link(path_box, 0, load, 0), sw.Link(load, 0, canny, 0),
         sw.Link(canny, 0, show, 0), sw.Link(name_box, 0, show, 1)]
path = os.path.join(WORK, "edges.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(sw.Module(children=[sw.Module(x=2, y=2, caption="Edges", children=children,
                                                       links=links)])))

xvfb, display = start_xvfb()
CONFIG = os.path.join(WORK, "config")
os.makedirs(CONFIG, exist_ok=True)
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=CONFIG, QV_HEADLESS="1")
try:
    p = subprocess.Popen([QUORVANE, "--edit", path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True)
    lines = []
    t = threading.Thread(target=lambda: lines.extend(p.stderr), daemon=True)
    t.start()
    wid = find_window(env, WINDOW, timeout=240, proc=p)
    if not wid:
        names = [subprocess.run(["xdotool", "getwindowname", w], env=env, capture_output=True,
                                text=True).stdout.strip()
                 for w in subprocess.run(["xdotool", "search", "--name", "."], env=env, capture_output=True,
                                         text=True).stdout.split()]
        failures.append("no Image Show window named %r (status %r; windows %r; stderr %r)"
                        % (WINDOW, p.poll(), names, "".join(lines)[-1500:]))
    else:
        # The window paints after it is shown: the picture is waited for.
        got = None
        end = time.time() + 30
        while time.time() < end:
            got = window_shot(env, wid)
            if got == want:
                break
            time.sleep(0.2)
        if got is None:
            failures.append("no picture of the Image Show window")
        elif got[:2] != want[:2]:
            failures.append("window size %dx%d, Canny's picture %dx%d" % (got[0], got[1], want[0], want[1]))
        elif got != want:
            bad = [(x, y) for y in range(want[1]) for x in range(want[0]) if got[2][y][x] != want[2][y][x]]
            failures.append("%d pixels differ from Canny's picture, first at %s" % (len(bad), bad[0]))
    rc = end_program(p)
    t.join(10)
    if rc != 0:
        failures.append("exit status %r" % rc)
    text = "".join(lines)
    if "Type not found" in text or "OpenCV module" in text:
        failures.append("program errors: " + text)
finally:
    xvfb.terminate()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
