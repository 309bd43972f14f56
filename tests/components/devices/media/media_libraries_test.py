"""The device libraries come with their first use, not at start: qvtool and the program record
no OpenCV, libvlc, SDL or libcurl library (ldd); the OpenCV module beside the program is the one used
(a Canny picture through a copy of qvtool with the build's module beside it); a module beside
the program that does not load makes the OpenCV probe answer missing with the family's
message, and a Canny component then draws nothing, without a crash, while libvlc and SDL
still answer; so does a module cut short."""
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
sys.path.insert(0, HERE)
import schematic_writer as w  # noqa: E402
from media_files import png  # noqa: E402

QVTOOL, PROGRAM, MODULE, WORK = sys.argv[1:5]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []
OPENCV_MESSAGE = ("To use the Image Processing functions you need libqv_media_opencv.so beside the program and the "
                  "OpenCV 4 libraries it uses (libopencv_core.so.406 and its kin) installed on your system")


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


# Nothing of OpenCV, libvlc, SDL or libcurl is loaded at start.
for exe in (QVTOOL, PROGRAM):
    p = subprocess.run(["ldd", exe], capture_output=True, text=True)
    heavy = sorted(set(re.findall(r"^\s*(lib(?:opencv_\w+|vlc\w*|SDL2[\w-]*|curl\w*))\.so", p.stdout, re.M)))
    check("libraries at the start of " + os.path.basename(exe), heavy, [])


def tool_beside(folder, module_bytes):
    """A copy of qvtool in its own folder with the given file as its OpenCV module."""
    d = os.path.join(WORK, folder)
    os.makedirs(d)
    exe = os.path.join(d, "qvtool")
    try:
        os.link(QVTOOL, exe)
    except OSError:
        shutil.copy2(QVTOOL, exe)
    with open(os.path.join(d, os.path.basename(MODULE)), "wb") as f:
        f.write(module_bytes)
    return exe


def probes(exe):
    p = subprocess.run([exe, "probes", "--json"], capture_output=True, text=True, timeout=120)
    check("probes exit", p.returncode, 0)
    fams = json.loads(p.stdout)["families"] if p.returncode == 0 else []
    return {f["family"]: (f["present"], f["messages"]) for f in fams}


square = os.path.join(WORK, "square.png")
png(square, 64, 48, lambda x, y: (255, 255, 255) if 16 <= x < 40 and 12 <= y < 36 else (0, 0, 0))
canny = os.path.join(WORK, "canny.tqz")
with open(canny, "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(650)])))


def canny_run(exe):
    p = subprocess.run([exe, "eval", canny, "--set", "0:1=50", "--set", "0:2=150", "--set", "0:0:Bitmap=" + square,
                        "--bitmap", "0:0=" + os.path.join(WORK, "edges.png")],
                       capture_output=True, text=True, timeout=120, cwd=WORK)
    check("eval exit (%s)" % exe, p.returncode, 0)
    if p.returncode != 0:
        return None, []
    res = json.loads(p.stdout)
    bm = [(r["width"], r["height"], r["format"]) for r in res["results"] if "bitmap" in r]
    return bm, res["messages"]


with open(MODULE, "rb") as f:
    good = tool_beside("good", f.read())
check("module beside the program", canny_run(good), ([(64, 48, "8bppIndexed")], []))

broken = tool_beside("broken", b"not a shared library\n")
fams = probes(broken)
check("OpenCV probe with a broken module", fams.get("OpenCV"), (False, [OPENCV_MESSAGE]))
check("VLC and SDL probes", [fams.get(k, (None,))[0] for k in ("VLC", "XInput")], [True, True])
check("Canny with a broken module", canny_run(broken), ([(None, None, None)], [OPENCV_MESSAGE]))

# A module cut short (a copy that stopped part-way) is refused before the loader maps it
# (mapped, its missing pages would end the program with SIGBUS): the probe answers missing.
with open(MODULE, "rb") as f:
    whole = f.read()
for n, length in enumerate((1000, 8000, len(whole) // 40)):
    cut = tool_beside("cut%d" % n, whole[:length])
    check("OpenCV probe with a module cut at %d bytes" % length, probes(cut).get("OpenCV"), (False, [OPENCV_MESSAGE]))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("media libraries: all checks passed")
