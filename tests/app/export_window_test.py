"""An exported program running under Xvfb: `qvtool export` writes a module onto the built
stub with an icon; the program started from its file shows the module's front panel in a
window of the header's size titled with the program's name, its picture equals `qvtool view`
of the file and its window icon (_NET_WM_ICON) is the ICO's largest image. A second export
of the same name while it runs replaces the file (the overwrite question answered OK); the
running copy goes on and the new file starts.

usage: export_window_test.py QVTOOL STUB WORKDIR
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from export_fixture import alive, check, failures, finish, studio, wait_for  # noqa: E402
from xsession import find_window, start_xvfb, window_picture  # noqa: E402

QVTOOL, STUB, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)


def net_wm_icon(env, wid):
    """The largest image of the window's _NET_WM_ICON as (width, height, ARGB values)."""
    r = subprocess.run(["xprop", "-id", str(wid), "-notype", "32c", "_NET_WM_ICON"], env=env,
                       capture_output=True, text=True)
    if "=" not in r.stdout:
        return None
    vals = [int(v) for v in r.stdout.split("=", 1)[1].replace(",", " ").split()]
    best, i = None, 0
    while i + 2 <= len(vals):
        w, h = vals[i], vals[i + 1]
        if best is None or w * h > best[0] * best[1]:
            best = (w, h, vals[i + 2:i + 2 + w * h])
        i += 2 + w * h
    return best


# The editor's Create Standalone module, its panel (20 x 12 squares) held by its symbol and
# filled by a rectangle in a colour (View Area -> Filled Rectangle), so that the panel draws.
module = studio()
module.children[0] = sw.module_gui(2, 2, area=(1.0, 1.0, 20.0, 12.0), symbol=(24, 14))
module.children += [sw.Comp(420, 10, 20), sw.Comp(403, 2, 20, "", b"\x00\x00" + struct.pack(">I", 0xFF2060C0)),
                    sw.Comp(218, 20, 20)]
module.links += [sw.Link(0, 0, 3, 0), sw.Link(0, 0, 5, 0), sw.Link(3, 0, 5, 1), sw.Link(4, 0, 5, 2)]
path = os.path.join(WORK, "studio.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", children=[module]), hdr=sw.header(app="Studio")))
from PIL import Image  # noqa: E402
ico = os.path.join(WORK, "app.ico")
Image.new("RGBA", (64, 64), (30, 160, 60, 255)).save(ico, sizes=[(16, 16), (32, 32), (64, 64)])
out = os.path.join(WORK, "out")
home = os.path.join(WORK, "home")
os.makedirs(home)
env = dict(os.environ, HOME=home, QV_CONFIG_DIR=os.path.join(WORK, "config"),
           XDG_DATA_HOME=os.path.join(home, "data"), QT_QPA_PLATFORM="offscreen")


def export(*args):
    r = subprocess.run([QVTOOL, "export", path, "--module", "0", "--folder", out, "--name", "Exported App",
                        "--icon", ico, "--stub", STUB, *args], capture_output=True, text=True, env=env, timeout=300)
    check(r.returncode == 0, "qvtool export: %s %s" % (r.stdout, r.stderr))
    return json.loads(r.stdout) if r.stdout.strip() else {}


j = export()
target = os.path.join(out, "Exported App")
check(j.get("target") == target and j.get("icon") == target + ".png", "written: %r" % j)
ref = os.path.join(WORK, "view.png")
r = subprocess.run([QVTOOL, "view", target, "--out", ref], env=env, capture_output=True, text=True)
check(r.returncode == 0, "qvtool view of the program: " + r.stderr)

xvfb, display = start_xvfb()
xenv = dict(env, DISPLAY=display, QT_QPA_PLATFORM="xcb")
xenv.pop("QV_HEADLESS", None)
running = []
try:
    first = subprocess.Popen([target], env=xenv, cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    running.append(first)
    wid = find_window(xenv, "Exported App", timeout=120)
    if check(wid is not None, "the program's window is titled 'Exported App'"):
        im = Image.open(ref).convert("RGB")
        view = [[(p[0] << 16) | (p[1] << 8) | p[2] for p in (im.getpixel((x, y)) for x in range(im.width))]
                for y in range(im.height)]
        hdr = j["header"]
        check((hdr["windowWidth"], hdr["windowHeight"]) == im.size and im.width > 0,
              "qvtool view draws the header's size: %r %r" % ((hdr["windowWidth"], hdr["windowHeight"]), im.size))
        check(any(v != 0 for row in view for v in row), "the front panel draws something")
        diff = [None]

        def same():
            pic = window_picture(xenv, wid)
            if not pic or pic[:2] != im.size:
                diff[0] = pic[:2] if pic else None
                return False
            diff[0] = sum(1 for y in range(pic[1]) for x in range(pic[0]) if pic[2][y][x] != view[y][x])
            return diff[0] == 0
        check(wait_for(same, timeout=60), "the window equals qvtool view of the program (%r)" % (diff[0],))
        pic = window_picture(xenv, wid)
        if pic:  # kept for a look when the comparison fails
            shot = Image.new("RGB", pic[:2])
            shot.putdata([(v >> 16, (v >> 8) & 255, v & 255) for row in pic[2] for v in row])
            shot.save(os.path.join(WORK, "program.png"))
        icon = wait_for(lambda: net_wm_icon(xenv, wid), timeout=10)
        check(icon is not None and icon[:2] == (64, 64) and set(icon[2]) == {0xFF1EA03C},
              "window icon: the ICO's largest image, got %r" % ((icon[0], icon[1], set(icon[2][:4])) if icon else None,))

        # The same name again while the program runs: the question answered OK, the file
        # replaced; the running copy goes on, the new file starts and reports its package.
        before = os.stat(target)
        j2 = export("--answer", "ok")
        check(j2.get("result") == 1002, "the second export writes: %r" % j2)
        check(os.stat(target).st_ino != before.st_ino, "the program file was replaced by a new file")
        time.sleep(1.0)
        check(first.poll() is None and alive(first.pid), "the running copy goes on")
        check(window_picture(xenv, wid) is not None, "the running copy still shows its window")
        r = subprocess.run([target, "--report"], env=xenv, capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and 'appName: "Exported App"' in r.stdout, "the new file runs: " + r.stderr)
        second = subprocess.Popen([target], env=xenv, cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        running.append(second)
        check(wait_for(lambda: len(subprocess.run(["xdotool", "search", "--name", "^Exported App$"], env=xenv,
                                                  capture_output=True, text=True).stdout.split()) >= 2, 90),
              "the new copy shows its window beside the running one")
finally:
    for p in running:
        p.send_signal(signal.SIGTERM)
    for p in running:
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(5)
    check(first.returncode == 0, "SIGTERM ends the first copy with status 0, got %r" % first.returncode)
    xvfb.terminate()
    xvfb.wait(10)

finish()
