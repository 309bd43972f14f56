"""Edits that end away from a full repaint, in `quorvane --edit` under Xvfb with xdotool: the
picture each leaves (the mouse kept where the edit ended) equals, over the edited area, the
picture after Home (a full repaint), and the edit is in the edit snapshot.
- "Link Selected", the third action button under two selected Floats: the link is drawn.
- The connector-type chooser, opened by a right press on a module input border's connector:
  a chosen type shows on the connector; the border, its type now declared, opens the chooser
  again, and a second choice shows too.
- A right press on a connector of a Selector (several template connectors, their types
  resolved by links) opens the editor's menu, not the chooser.

usage: program_buttons_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)
Z = 8
CHOOSER = "66x218"  # the chooser's extent

# A Selector at square (10, 10): its first data input, a template, at level pixels (80, 119).
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[sw.selector(10, 10, 2, 20)])
SELECTOR_INPUT = (80, 119)
path = os.path.join(WORK, "buttons.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=800, height=600, options=1 | 2, app="Buttons")))


def children(snap):
    if not os.path.exists(snap):
        return []
    r = subprocess.run([QVTOOL, "dump", "--json", snap], capture_output=True, text=True)
    try:
        return json.loads(r.stdout)["root"]["children"]
    except (ValueError, KeyError):
        return []


def root_links(snap):
    if not os.path.exists(snap):
        return []
    r = subprocess.run([QVTOOL, "dump", "--json", snap], capture_output=True, text=True)
    try:
        return json.loads(r.stdout)["root"]["links"]
    except (ValueError, KeyError):
        return []


def settled(env, wid):
    """The window's picture once two shots a moment apart agree."""
    def same():
        a = window_shot(env, wid)
        time.sleep(0.4)
        b = window_shot(env, wid)
        return a if a and b and a == b else None
    return wait_for(same, timeout=20)


def region(shot, box):
    x0, y0, x1, y1 = box
    return [row[x0:x1] for row in shot[2][y0:y1]]


def menus(env):
    """The ids of the mapped windows, other than the main window, at least 60 pixels wide and
    40 high: a pop-up menu (two entries or more) or the chooser; a tooltip is lower."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    found = set()
    for line in tree.splitlines():
        m = re.match(r"\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+-?\d+\+-?\d+", line)
        if m and 60 <= int(m.group(2)) < 600 and 40 <= int(m.group(3)) < 500:
            found.add(m.group(1))
    return found


def chooser_shown(env):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    return [line.split()[0] for line in tree.splitlines() if (" %s+" % CHOOSER) in line]


prog = Program(QUORVANE, WORK, path, "buttons", trace=True)
xdo, wid, env = prog.xdo, prog.wid, prog.env
try:
    check(wid is not None, "window 'buttons'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(px, py):
            """Level pixels (zoom 8, no scroll) to window pixels."""
            return org[0] + px, org[1] + py

        def full_repaint_matches(box, what):
            """The picture over `box` (level pixels) as it stands, then after Home."""
            box = (*at(box[0], box[1]), *at(box[2], box[3]))
            now = settled(env, wid)
            xdo("key", "--clearmodifiers", "--window", wid, "Home")
            full = settled(env, wid)
            ok = now is not None and full is not None and region(now, box) == region(full, box)
            check(ok, what + ": the picture equals a full repaint")
            return region(full, box) if full else None

        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", *at(600, 560))
        xdo("click", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "Home")

        # Two Floats apart, each inserted at the mouse, then a band around both.
        for px, py in ((100, 400), (260, 440)):
            xdo("mousemove", *at(px, py))
            xdo("key", "--clearmodifiers", "--window", wid, "f")
            xdo("key", "--clearmodifiers", "--window", wid, "Escape")
        floats = wait_for(lambda: [c for c in children(prog.snap) if c["type"] == 11] if len(
            [c for c in children(prog.snap) if c["type"] == 11]) == 2 else None, timeout=30)
        check(bool(floats), "two Floats inserted: %r" % children(prog.snap))
        if floats:
            (x1, y1), (x2, y2) = sorted((c["x"], c["y"]) for c in floats)
            x0, y0 = at(80, 380)
            xe, ye = at(400, 470)
            xdo("mousemove", x0, y0)
            xdo("mousedown", 1)
            for step in range(1, 9):
                xdo("mousemove", x0 + (xe - x0) * step // 8, y0 + (ye - y0) * step // 8)
            xdo("mouseup", 1)
            # A Float's rectangle starts a square left of and above its place and is four
            # squares high: the bar hangs under the lower one, its buttons two squares wide
            # from half a square in; the third (Delete, Make Module, Link Selected).
            bx, by = (x1 - 1) * Z + Z // 2 + 2 * Z * 2 + Z, (y2 - 1) * Z + 4 * Z + 1 + Z
            xdo("mousemove", *at(bx - 2, by))
            xdo("mousemove", *at(bx, by))
            time.sleep(0.5)
            xdo("click", 1)
            linked = wait_for(lambda: root_links(prog.snap), timeout=20)
            check(bool(linked), "Link Selected recorded its link")
            # The area between the two Floats, where the link runs, above the bar.
            full_repaint_matches((x1 * Z, (y1 - 1) * Z, x2 * Z + 8, (y2 + 2) * Z), "Link Selected")

        # The Selector's template input: the editor's menu opens, the chooser does not.
        was = menus(env)
        xdo("mousemove", *at(SELECTOR_INPUT[0] - 2, SELECTOR_INPUT[1]))
        xdo("mousemove", *at(*SELECTOR_INPUT))
        xdo("click", 3)
        check(bool(wait_for(lambda: menus(env) - was, timeout=15)), "a right press on the Selector opens a pop-up")
        check(not chooser_shown(env), "no chooser on a connector of a component with several templates")
        xdo("key", "Escape")
        wait_for(lambda: not (menus(env) - was), timeout=15)

        # A module input border; a right press on its connector opens the chooser.
        xdo("key", "--clearmodifiers", "--window", wid, "Escape")
        xdo("mousemove", *at(500, 100))
        xdo("key", "--clearmodifiers", "--window", wid, "i")
        xdo("key", "--clearmodifiers", "--window", wid, "Escape")
        border = wait_for(lambda: [c for c in children(prog.snap) if c["type"] == 138], timeout=20)
        check(bool(border), "an input border inserted")
        if border:
            ix, iy = border[0]["x"], border[0]["y"]
            cx, cy = (ix + 7) * Z, iy * Z + 7  # its output connector
            box = ((ix - 1) * Z, (iy - 1) * Z, (ix + 9) * Z, (iy + 2) * Z)
            before = region(settled(env, wid), (*at(box[0], box[1]), *at(box[2], box[3])))
            # (name, cell centre in the chooser): the first choice, then one more.
            pictures = [before]
            for name, cell in (("Float", (10, 30)), ("Midi", (10, 140))):
                size = prog.log_size()
                xdo("mousemove", *at(cx - 2, cy))
                xdo("mousemove", *at(cx, cy))
                xdo("click", 3)
                shown = wait_for(lambda: chooser_shown(env), timeout=15)
                check(bool(shown), "the chooser opens on the border's connector (before %s)" % name)
                if not shown:
                    continue
                sx, sy = [int(v) for v in re.search(r"\+(\d+)\+(\d+)", [
                    line for line in subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                                                    text=True).stdout.splitlines() if (" %s+" % CHOOSER) in line][0]
                ).groups()]
                subprocess.run(["xdotool", "mousemove", str(sx + cell[0]), str(sy + cell[1]), "click", "1"], env=env)
                check(bool(wait_for(lambda: not chooser_shown(env), timeout=15)), "the chooser closes on %s" % name)
                check(bool(wait_for(lambda: prog.log_size() > size, timeout=15)), "%s recorded" % name)
                xdo("mousemove", *at(cx, cy))
                pic = full_repaint_matches(box, "the border's connector as " + name)
                check(pic is not None and pic != pictures[-1], "%s changed the connector's picture" % name)
                pictures.append(pic)
finally:
    prog.stop()
finish()
