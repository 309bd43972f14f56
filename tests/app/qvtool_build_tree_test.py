"""qvtool run from the build tree as a user runs it (no test environment, a new home): the image
components find their OpenCV module, an export finds the run-time stub the build made and
copies the module beside a program that needs it (the exported program, run under Xvfb, shows a
picture passed through its Video Delay), a path names the file's root, and `edit` inserts at the
file's root what the program inserts there.

Usage: qvtool_build_tree_test.py QVTOOL PROGRAM WORKDIR
"""
import filecmp
import json
import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "components", "devices", "media"))
import schematic_writer as w  # noqa: E402
from media_files import png  # noqa: E402
from xsession import end_program, find_window, start_xvfb, window_shot  # noqa: E402

QVTOOL, PROGRAM, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
# Only what a user's shell has: the tests' own variables (QV_BINARY_DIR shows the test
# executables the build's folders) are gone.
ENV = {k: v for k, v in os.environ.items() if not k.startswith("QV_")}
ENV.update(HOME=WORK, XDG_CONFIG_HOME=os.path.join(WORK, "config"), XDG_DATA_HOME=os.path.join(WORK, "data"),
           QT_QPA_PLATFORM="offscreen")
failures = []


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


def tool(*args, rc=0):
    r = subprocess.run([QVTOOL] + list(args), capture_output=True, text=True, env=ENV, cwd=WORK, timeout=300)
    if r.returncode != rc:
        failures.append("qvtool %s: exit %d, want %d: %s" % (args[0], r.returncode, rc, r.stderr.strip()[-400:]))
        return None
    return r


def write(name, root):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(w.schematic(root))
    return path


# Canny (650) and Gaussian Blur (595) give their pictures.
square = os.path.join(WORK, "square.png")
png(square, 64, 48, lambda x, y: (255, 255, 255) if 16 <= x < 40 and 12 <= y < 36 else (0, 0, 0))
images = write("images.tqz", w.Module(children=[w.Comp(650), w.Comp(595, 10, 0)]))
r = tool("eval", images, "--set", "0:0:Bitmap=" + square, "--bitmap", "0:0=" + os.path.join(WORK, "canny.png"),
         "--set", "1:0:Bitmap=" + square, "--bitmap", "1:0=" + os.path.join(WORK, "blur.png"))
if r:
    j = json.loads(r.stdout)
    check("pictures", [(x["width"], x["height"]) for x in j["results"] if "bitmap" in x], [(64, 48), (64, 48)])
    check("no message", j["messages"], [])

# Exports without --stub: the root ("/") and a module whose Video Delay (602) is fed a picture:
# After Load (258) -> Load (276) of a picture file -> Video Delay by 2 frames (an Int, 29) ->
# Image Show (649), whose window bears the name of its Name input.
WINDOW = "Delayed picture"
picture = os.path.join(WORK, "framed.png")
png(picture, 96, 64, lambda x, y: (255, 255, 255) if 30 <= x < 60 and 20 <= y < 44 else (0, 0, 120))


def string_box(x, y, value):
    return w.Comp(88, x, y, "", struct.pack("<fBB", 10.0, 0, 0) + w.text(value))


video = w.Module(x=4, y=4, caption="Video",
                 children=[w.Comp(602, 30, 2), w.Comp(258, 2, 2), string_box(2, 8, picture), w.Comp(276, 16, 2),
                           w.Comp(29, 16, 12, "", struct.pack("<fBBi", 10.0, 0, 0, 2)), w.Comp(649, 44, 2),
                           string_box(30, 12, WINDOW)],
                 links=[w.Link(1, 0, 3, 1), w.Link(2, 0, 3, 0), w.Link(3, 0, 0, 0), w.Link(4, 0, 0, 1),
                        w.Link(0, 0, 5, 0), w.Link(6, 0, 5, 1)])
schematic = write("s.zte", w.Module(x=10, y=10, caption="Root", children=[video]))
out = os.path.join(WORK, "out")
for module, name in (("/", "whole"), ("0", "video")):
    r = tool("export", schematic, "--module", module, "--folder", out, "--name", name)
    if not r:
        continue
    j = json.loads(r.stdout)
    check("export %s" % module, j["result"], 1002)
    report = subprocess.run([os.path.join(out, name), "--report"], capture_output=True, text=True, env=ENV,
                            timeout=120)
    check("%s runs" % name, report.returncode, 0)
    top = [l.split('"')[1] for l in report.stdout.splitlines() if l.startswith("[-1]")]
    check("%s carries" % name, top, ["Root" if module == "/" else "Video"])
module = os.path.join(out, "libqv_media_opencv.so")
built = os.path.join(os.path.dirname(PROGRAM), "libqv_media_opencv.so")
check("module copied", os.path.isfile(module) and filecmp.cmp(module, built, shallow=False), True)


# The exported program run as the user runs it, on a display: the picture passes its Video Delay
# (the module beside the program does the work) and Image Show's window shows it, the white
# square in the middle, the dark blue around it.
def shows_picture(shot):
    if not shot or shot[0] < 96 or shot[1] < 64:
        return False
    mid, corner = shot[2][32][45], shot[2][2][2]
    return mid == 0xFFFFFF and corner >> 16 < 16 and (corner >> 8) & 255 < 16 and 100 <= corner & 255 <= 140


exported = os.path.join(out, "video")
if os.path.isfile(exported):
    xvfb, display = start_xvfb()
    env = dict(ENV, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    p = subprocess.Popen([exported], env=env, cwd=WORK, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True)
    try:
        wid = find_window(env, WINDOW, timeout=120, proc=p)
        check("the exported program's Image Show window", wid is not None, True)
        shot, end = None, time.time() + 30
        while wid and time.time() < end and not shows_picture(shot):
            time.sleep(0.2)
            shot = window_shot(env, wid)
        if wid:
            check("the window shows the delayed picture", shows_picture(shot), True)
    finally:
        rc = end_program(p)
        err = p.stderr.read()
        xvfb.terminate()
    check("the exported program ends on SIGTERM", rc, 0)
    check("the exported program's messages", [l for l in err.splitlines() if "OpenCV" in l or "cv210" in l], [])

# edit: module connectors, a Module GUI and a Preset Manager at the file's root; the root
# stays the top of what the ops see.
edited = os.path.join(WORK, "edited.zte")
r = tool("edit", schematic, "--do", "add 139 at 10,10; add 138 at 20,10; add 16 at 30,10; add 190 at 50,10",
         "--out", edited)
if r:
    j = json.loads(r.stdout)
    check("added", [o["added"] for o in j["ops"]], [["1"], ["2"], ["3"], ["4"]])
    report = subprocess.run([PROGRAM, "--report", edited], capture_output=True, text=True, env=ENV, timeout=120)
    kids = [l.split("(type ")[1].split(")")[0] for l in report.stdout.splitlines() if l.startswith("  [")]
    check("kept", kids, ["1", "139", "138", "16", "190"])
r = tool("edit", schematic, "--do", "up", rc=1)
if r:
    check("up from the root", json.loads(r.stdout).get("error"), "op 1: the root has no parent")

# help names each op's syntax.
r = subprocess.run([QVTOOL, "help"], capture_output=True, text=True, env=ENV, timeout=60)
for op in ("add TYPE at X,Y", "link CONN > CONN", "band X,Y X,Y [touch]", "PATH:oN"):
    check("help lists %s" % op, op in r.stdout, True)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
