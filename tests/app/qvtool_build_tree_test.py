"""qvtool run from the build tree as a user runs it (no test environment, a new home): the image
components find their OpenCV module, an export finds the run-time stub the build made and
copies the module beside a program that needs it, a path names the file's root, and `edit`
inserts at the file's root what the program inserts there.

Usage: qvtool_build_tree_test.py QVTOOL PROGRAM WORKDIR
"""
import filecmp
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "components", "devices", "media"))
import schematic_writer as w  # noqa: E402
from media_files import png  # noqa: E402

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

# Exports without --stub: the root ("/") and a module holding a Video Delay (602).
schematic = write("s.zte", w.Module(x=10, y=10, caption="Root",
                                    children=[w.Module(x=4, y=4, caption="Video", children=[w.Comp(602)])]))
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
    check("help lists %s" % op, op in r.stderr, True)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
