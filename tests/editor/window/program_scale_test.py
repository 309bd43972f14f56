"""The program follows the scale the desktop asks for, under Xvfb (2048 x 1536) with real input
(xdotool): `quorvane --edit FILE` of a root with two Float boxes joined through a Float Add, a
menu bar and no size of its own, once at scale 1 and then with each of Qt's scale variables
set to 2 (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS). At scale 2:
- the window is twice its size at scale 1;
- the schematic is drawn at the screen's pixels: about the boxes, texts and links there is
  detail finer than the 2 x 2 blocks of a picture drawn at scale 1 and doubled, whichever way
  the blocks are laid;
- the menu bar is twice as tall as at scale 1 (the canvas's scale);
- the right-click catalogue with its Element family open is twice as wide as at scale 1 (its
  item widths measured at the scale its names are drawn at: no name cut short);
- a click on the first box's text where it is drawn opens its edit, and 2.5 typed there reaches
  the edit snapshot.

usage: program_scale_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402
from xsession import read_xwd  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
os.makedirs(WORK, exist_ok=True)
Z = 8  # the editing view's zoom: pixels (units) a grid square
SCREEN = "2048x1536x24"
CASES = [("scale 1", {}, 1), ("QT_SCALE_FACTOR=2", {"QT_SCALE_FACTOR": "2"}, 2),
         ("QT_SCREEN_SCALE_FACTORS=2", {"QT_SCREEN_SCALE_FACTORS": "2"}, 2)]


def box(x, y, v):
    return sw.Comp(11, x, y, "", struct.pack("<fBBf", 10.0, 0, 0, v))


# Root's children: 0 the Module GUI, 1 the first box (4, 10), 2 the second box (24, 10), 3 the Add.
kids = [sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)), box(4, 10, 1.25), box(24, 10, 0.0),
        sw.Comp(59, 16, 16)]
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=kids,
                 links=[sw.Link(1, 0, 3, 0), sw.Link(3, 0, 2, 0)])
path = os.path.join(WORK, "scaled.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=0, height=0, options=0, app="Scaled")))

# The Element family's place in the catalogue menu (families sorted by name, superseded types
# left out).
catalogue = json.loads(subprocess.run([QVTOOL, "catalogue", "--json"], capture_output=True, text=True).stdout)
FAMILIES = sorted(set(t["category"] or "Other" for t in catalogue if "sup" not in t["tags"] and t.get("class")))
ELEMENT = FAMILIES.index("Element")

# The editor's ground and grid.
GROUND = {0xD4D4D4, 0xD8D8D8, 0xCDCDCD, 0xC0C0C0, 0xC8C8C8}


def geometry(env, wid):
    r = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if "Geometry:" in line:
            return tuple(int(v) for v in line.split(":")[1].strip().split("x"))
    return None


def root_shot(env):
    """The screen's pixels as an array of rows of 0xRRGGBB (32-bit ZPixmap), None when xwd failed."""
    r = subprocess.run(["xwd", "-silent", "-root"], env=env, capture_output=True, timeout=60)
    data = r.stdout
    if r.returncode != 0 or len(data) < 100:
        return None
    f = struct.unpack(">25I", data[:100])
    header, width, height, order, bpp, line, ncolors = f[0], f[4], f[5], f[7], f[11], f[12], f[19]
    if bpp != 32:
        w, h, rows = read_xwd(data)
        return np.array(rows, dtype=np.uint32)
    px = np.frombuffer(data, dtype="<u4" if order == 0 else ">u4", count=height * line // 4,
                       offset=header + ncolors * 12).reshape(height, line // 4)
    return px[:, :width] & 0xFFFFFF


def menu_bar_height(rows):
    """Rows at the top of the window before the schematic's ground begins."""
    for y, row in enumerate(rows):
        if sum(1 for v in row if v in GROUND) > len(row) // 2:
            return y
    return None


def fine_detail(rows, x0, y0, x1, y1):
    """The fewest 2 x 2 blocks of more than one colour in the rectangle, over the four ways
    of laying the blocks (a picture drawn at scale 1 and doubled has none one way)."""
    counts = []
    for dy in (0, 1):
        for dx in (0, 1):
            n = 0
            for y in range(y0 + dy, y1 - 1, 2):
                for x in range(x0 + dx, x1 - 1, 2):
                    if not rows[y][x] == rows[y][x + 1] == rows[y + 1][x] == rows[y + 1][x + 1]:
                        n += 1
            counts.append(n)
    return min(counts)


def changed_width(before, after):
    """Width of the part of the screen that changed between two pictures of it."""
    if before.shape != after.shape:
        return 0
    xs = np.nonzero((before != after).any(axis=0))[0]
    return int(xs[-1] - xs[0] + 1) if len(xs) else 0


def save_png(pic, out):
    """The window's picture kept for a look at it."""
    from PIL import Image
    im = Image.new("RGB", (pic[0], pic[1]))
    im.putdata([p for row in pic[2] for p in row])
    im.save(out)


def first_box_value(snap):
    if not os.path.exists(snap):
        return None
    r = subprocess.run([QVTOOL, "eval", snap, "--get", "1:0"], capture_output=True, text=True)
    return json.loads(r.stdout)["results"][0]["value"] if r.returncode == 0 else None


def run(name, extra, scale):
    """What the program shows at a scale: window size, menu bar height, detail about the boxes,
    width of the opened catalogue, and the first box's value after 2.5 is typed into it."""
    work = os.path.join(WORK, re.sub(r"[^A-Za-z0-9]+", "_", name))
    os.makedirs(work, exist_ok=True)
    prog = Program(QUORVANE, work, path, "Scaled", trace=True, screen=SCREEN, extra_env=extra)
    env, wid = prog.env, prog.wid
    got = {}
    try:
        check(wid is not None, "%s: window Scaled" % name)
        if not wid:
            return got
        m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
        check(m is not None, "%s: the schematic window's origin was traced" % name)
        if not m:
            return got
        org = int(m.group(1)) * scale, int(m.group(2)) * scale  # screen pixels

        def at(gx, gy):
            return org[0] + int(gx * Z * scale), org[1] + int(gy * Z * scale)

        pic = wait_for(lambda: (lambda p: p if p and len(set(v for r in p[2] for v in r)) > 8 else None)(
            grab(env, wid)), timeout=30)
        check(pic is not None, "%s: the window shows the schematic" % name)
        got["size"] = geometry(env, wid)
        if pic:
            rows = [[(r << 16) | (g << 8) | b for (r, g, b) in row] for row in pic[2]]
            save_png(pic, os.path.join(work, "window.png"))
            got["bar"] = menu_bar_height(rows)
            # Squares (2, 8) to (40, 20) of the level: both boxes, their texts, the Add and the links.
            left, top = at(2, 8)
            right, bottom = at(40, 20)
            win = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True).stdout
            pos = re.search(r"Position: (-?\d+),(-?\d+)", win)
            px, py = (int(pos.group(1)), int(pos.group(2))) if pos else (0, 0)
            got["detail"] = fine_detail(rows, left - px, top - py, min(right - px, pic[0]), min(bottom - py, pic[1]))
        # The catalogue: a right press on empty ground, the Element family opened by the keys.
        prog.xdo("windowfocus", "--sync", wid)
        prog.xdo("mousemove", *at(30, 30))
        time.sleep(0.5)
        before = root_shot(env)

        def menu_width(more_than):
            """The width of what the menus cover once it is above `more_than` and holds still."""
            last = [None]

            def settled():
                shot = root_shot(env)
                w = changed_width(before, shot) if before is not None and shot is not None else 0
                done = w > more_than and w == last[0]
                last[0] = w
                return w if done else None
            return wait_for(settled, timeout=30)

        prog.xdo("click", 3)
        families = menu_width(0)
        prog.xdo("key", "--delay", "40", *(["Down"] * (ELEMENT + 1)), "Right")
        got["menu"] = menu_width(families or 0)
        prog.xdo("key", "Escape")
        prog.xdo("key", "Escape")
        time.sleep(0.5)
        # A press on the first box's text opens its edit; its text selected, 2.5 typed.
        for attempt in range(3):
            prog.xdo("windowfocus", "--sync", wid)
            prog.xdo("mousemove", *at(7, 10.5))
            prog.xdo("click", 1)
            time.sleep(0.5)
            prog.xdo("key", "--clearmodifiers", "ctrl+a")
            prog.xdo("type", "--delay", "60", "2.5")
            prog.xdo("key", "--clearmodifiers", "Return")
            got["value"] = wait_for(lambda: first_box_value(prog.snap) == 2.5 and 2.5, timeout=15) or \
                first_box_value(prog.snap)
            if got["value"] == 2.5:
                break
    finally:
        prog.stop()
    return got


results = {name: run(name, extra, scale) for name, extra, scale in CASES}
base = results["scale 1"]
print("seen:", results)
check(base.get("value") == 2.5, "scale 1: 2.5 typed into the box: %r" % base.get("value"))
check(bool(base.get("bar")), "scale 1: a menu bar: %r" % base.get("bar"))
for name, extra, scale in CASES[1:]:
    r = results[name]
    if base.get("size") and r.get("size"):
        check(all(abs(b * scale - s) <= 4 for b, s in zip(base["size"], r["size"])),
              "%s: the window twice its size at scale 1: %r vs %r" % (name, r["size"], base["size"]))
    else:
        check(False, "%s: window sizes %r, %r" % (name, r.get("size"), base.get("size")))
    check((r.get("detail") or 0) >= 100,
          "%s: the schematic drawn at the screen's pixels, not doubled (blocks of detail: %r)" % (name, r.get("detail")))
    check(base.get("bar") and r.get("bar") and abs(r["bar"] - scale * base["bar"]) <= 3,
          "%s: the menu bar at the canvas's scale: %r rows vs %r at scale 1" % (name, r.get("bar"), base.get("bar")))
    check(base.get("menu") and r.get("menu") and r["menu"] >= 1.9 * base["menu"],
          "%s: the catalogue twice as wide, no name cut short: %r vs %r at scale 1" % (name, r.get("menu"),
                                                                                     base.get("menu")))
    check(r.get("value") == 2.5, "%s: a click on the drawn box types into it: %r" % (name, r.get("value")))
finish()
