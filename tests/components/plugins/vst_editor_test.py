"""The plug-in editor window under Xvfb (1920x1080, no window manager) through qvtool
vst-info: 3BandEQ's editor rectangle gives a centred window whose client area has the
editor's size, the snapshot is the client area copied at (3, 0) less 6 by 32 pixels, a drag
in the editor (xdotool, with idle running) changes parameter 0; a plug-in without the editor
flag gets an empty window and no effEditOpen; offscreen there is no window and no
effEditOpen. At the desktop scale 2 the window's client area covers the editor's pixels."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

qvtool, modules_dir = sys.argv[1], sys.argv[2]
sys.path.insert(0, modules_dir)
from xsession import start_xvfb  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


tmp = tempfile.mkdtemp()
os.makedirs(os.path.join(tmp, "home"))
os.makedirs(os.path.join(tmp, "config"))
xvfb, display = start_xvfb("1920x1080x24")
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=os.path.join(tmp, "home"),
           QV_CONFIG_DIR=os.path.join(tmp, "config"))
env.pop("QV_HEADLESS", None)


def info(*args, e=env, wait=True, stderr=subprocess.DEVNULL):
    cmd = [qvtool, "vst-info", *args]
    if not wait:
        return subprocess.Popen(cmd, env=e, stdout=subprocess.PIPE, stderr=stderr, text=True)
    p = subprocess.run(cmd, env=e, capture_output=True, text=True, timeout=120)
    return json.loads(p.stdout) if p.stdout.strip() else {}


try:
    snap = os.path.join(tmp, "eq.png")
    d = info("3BandEQ-vst.so", "--editor", "--seconds", "0.5", "--snapshot", snap)
    check(d.get("rect") == [0, 0, 372, 392], "3BandEQ's rectangle: %r" % d.get("rect"))
    check(d.get("window") == [764, 354, 392, 372], "the window centred: %r" % d.get("window"))
    check(d.get("client") == [392, 372], "the client area has the editor's size: %r" % d.get("client"))
    ops = [c[0] for c in d.get("dispatched", [])]
    check(ops[7:10] == [14, 20, 13], "effEditOpen, effEditTop, effEditGetRect after the load: %r" % ops[7:10])
    check(d.get("idle", 0) > 0, "idle ran")
    if os.path.exists(snap):
        img = np.asarray(Image.open(snap).convert("RGBA"))
        check(img.shape == (372, 392, 4), "snapshot of the window rectangle: %r" % (img.shape,))
        check(not img[:, :3].any() and not img[:, 389:].any() and not img[340:].any(),
              "outside the copied block nothing is written")
        inner = img[:340, 3:389, :3]
        check(inner.std() > 10, "the editor's picture is in the block")
    else:
        check(False, "snapshot written")

    # On a desktop of scale 2 the window covers the editor's pixels: half as many units.
    # Its snapshot (in units) takes a pixel of the screen's every two: the picture at scale 1
    # with every second row and column.
    snap2 = os.path.join(tmp, "eq2.png")
    d2 = info("3BandEQ-vst.so", "--editor", "--seconds", "0.5", "--snapshot", snap2, e=dict(env, QT_SCALE_FACTOR="2"))
    check(d2.get("client") == [196, 186], "at scale 2 the client area is the editor's pixels: %r" % d2.get("client"))
    if os.path.exists(snap) and os.path.exists(snap2):
        one = np.asarray(Image.open(snap).convert("RGB")).astype(int)
        two = np.asarray(Image.open(snap2).convert("RGB")).astype(int)
        h2, w2 = two.shape[0] - 32, two.shape[1] - 6
        check(h2 > 0 and w2 > 0 and two[:h2, 3:3 + w2].std() > 10 and
              (two[:h2, 3:3 + w2] == one[0:2 * h2:2, 3:3 + 2 * w2:2]).all(),
              "at scale 2 the snapshot is the editor's picture at half its pixels")
    else:
        check(False, "snapshots written at scales 1 and 2")

    # A drag on the Low slider while the editor runs moves parameter 0.
    before = info("3BandEQ-vst.so")["params"][0]["value"]
    err_path = os.path.join(tmp, "editor-stderr.txt")
    with open(err_path, "w") as err:
        p = info("3BandEQ-vst.so", "--editor", "--seconds", "8", wait=False, stderr=err)
    shown = None
    t0 = time.time()
    end = t0 + 60
    r = None
    while not shown and time.time() < end:  # the editor's window, mapped
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Band"], env=env, capture_output=True,
                           text=True)
        shown = r.stdout.split()
        time.sleep(0.2)
    if not shown:
        # What the search and the program said, and whether the program still ran.
        with open(err_path, errors="replace") as f:
            print("not shown after %.1f s; vst-info %s; its stderr: %r; the last search: rc %s, %r" % (
                time.time() - t0, "still runs" if p.poll() is None else "ended with %s" % p.returncode,
                f.read()[-2000:], r.returncode if r else None, (r.stderr if r else "")[-500:]))
    check(bool(shown), "the editor window is shown")
    time.sleep(1)
    subprocess.run(["xdotool", "mousemove", "846", "494", "mousedown", "1", "sleep", "0.2", "mousemove", "846", "470",
                    "sleep", "0.2", "mousemove", "846", "430", "sleep", "0.2", "mouseup", "1"], env=env)
    out, _ = p.communicate(timeout=120)
    after = json.loads(out)["params"][0]["value"] if out.strip() else before
    check(after != before, "the drag changed parameter 0 (%r -> %r)" % (before, after))

    # No editor flag: an empty window, no effEditOpen.
    d = info("MaBitcrush-vst.so", "--editor", "--seconds", "0.2")
    check(d.get("editor") is False and d.get("rect") is None, "MaBitcrush has no editor")
    check(d.get("window") is not None, "its window exists, empty")
    check(14 not in [c[0] for c in d.get("dispatched", [])], "no effEditOpen without the flag")

    # Offscreen: no window, no effEditOpen.
    d = info("3BandEQ-vst.so", "--editor", "--seconds", "0.2", e=dict(env, QT_QPA_PLATFORM="offscreen"))
    check(d.get("window") is None and d.get("rect") is None, "offscreen: no window")
    check(14 not in [c[0] for c in d.get("dispatched", [])], "offscreen: no effEditOpen")
finally:
    xvfb.terminate()
    xvfb.wait(10)
    shutil.rmtree(tmp, ignore_errors=True)

print("vst editor test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
