"""Bitmap File pictures through edits in the program's editor view (`quorvane --edit FILE`
under Xvfb, real clicks and keys through xdotool). Root holds three Bitmap Files with pictures
3, 5 and 7 pixels wide, kept in the schematic's bitmap store. Delete on the first, Ctrl+Z,
Ctrl+Y and Ctrl+Z; Make Module of the second with Ctrl+Z and Ctrl+Y; a Ctrl-drag copy of the
third, deleted and brought back: after each step every Bitmap File shows its own picture in
the edit snapshot (QV_EDIT_SNAPSHOT) as it loads again (`qvtool eval` on it reads each one's
width), none another's and none lost.

usage: program_bitmap_store_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
Z = 8  # the modules' zoom
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def png(w, h, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# Each Bitmap File's picture inline in its record (loaded into the engine's store).
kids = []
for k, (w, rgb) in enumerate(((3, (255, 0, 0)), (5, (0, 255, 0)), (7, (0, 0, 255)))):
    p = png(w, 4, rgb)
    kids.append(sw.Comp(105, 4 + 12 * k, 4, props=struct.pack("<Bi", 0, len(p)) + p))
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=kids + [sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
path = os.path.join(WORK, "pictures.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Pictures")))


def widths(snap):
    """The picture widths of the snapshot's Bitmap Files as loaded again, in the order of the
    tree (each level's children in turn, a module's before the next child), or None."""
    if not os.path.exists(snap):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", snap], capture_output=True, text=True, env=ENV)
    try:
        top = json.loads(r.stdout)["root"]
    except (ValueError, KeyError):
        return None
    paths = []

    def walk(m, prefix):
        for i, c in enumerate(m.get("children", [])):
            if c["type"] == 105:
                paths.append(prefix + str(i))
            elif c.get("children") is not None:
                walk(c, prefix + str(i) + "/")
    walk(top, "")
    if not paths:
        return []
    args = [QVTOOL, "eval", snap]
    for p in paths:
        args += ["--get", p + ":1:Int"]
    r = subprocess.run(args, capture_output=True, text=True, env=ENV)
    try:
        return [x.get("value") for x in json.loads(r.stdout)["results"]]
    except (ValueError, KeyError):
        return None


prog = Program(QUORVANE, WORK, path, "pictures", trace=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo
try:
    check(wid is not None, "window 'pictures'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        last = [None]

        def expect(want, what, ordered=True):
            """Waits until the snapshot's widths are `want` (as a set of counts when not
            ordered); reports what it holds otherwise."""
            def ok():
                got = widths(prog.snap)
                last[0] = got
                return got is not None and (got == want if ordered else sorted(got) == sorted(want))
            check(wait_for(ok, timeout=30), "%s: widths %r, want %r" % (what, last[0], want))

        def select(gx, gy):
            xdo("mousemove", *at(gx, gy))
            xdo("click", 1)

        def key(k):
            xdo("key", "--clearmodifiers", "--window", wid, k)

        xdo("windowfocus", "--sync", wid)
        # Delete the first, then undo, redo, undo.
        select(5, 5)
        for k, want in (("Delete", [5, 7]), ("ctrl+z", [3, 5, 7]), ("ctrl+y", [5, 7]), ("ctrl+z", [3, 5, 7])):
            key(k)
            expect(want, "%s on the first Bitmap File" % k)
        # Make Module of the second (its menu: Delete, Make Module), undone and redone.
        def visible():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=env, capture_output=True,
                               text=True)
            return set(r.stdout.split())
        before = visible()
        xdo("mousemove", *at(17, 5))
        xdo("click", 3)
        check(wait_for(lambda: visible() - before, timeout=30), "the item's menu opened")
        for k in ("Down", "Down", "Return"):
            xdo("key", k)
        expect([3, 7, 5], "Make Module of the second", ordered=False)
        r = subprocess.run([QVTOOL, "dump", "--json", prog.snap], capture_output=True, text=True, env=ENV)
        try:
            made = any(c["type"] == 1 for c in json.loads(r.stdout)["root"]["children"])
        except (ValueError, KeyError):
            made = False
        check(made, "Make Module made a module")
        for k, want in (("ctrl+z", [3, 5, 7]), ("ctrl+y", [3, 7, 5]), ("ctrl+z", [3, 5, 7])):
            key(k)
            expect(want, "%s of Make Module" % k, ordered=k == "ctrl+z")
        # A Ctrl-drag copy of the third, deleted and brought back.
        select(29, 5)
        x0, y0 = at(29, 5)
        xdo("keydown", "ctrl")
        xdo("mousedown", 1)
        for step in range(1, 9):
            xdo("mousemove", x0, y0 + step * 2 * Z)
        xdo("mouseup", 1)
        xdo("keyup", "ctrl")
        expect([3, 5, 7, 7], "the Ctrl-drag copy of the third")
        for k, want in (("Delete", [3, 5, 7]), ("ctrl+z", [3, 5, 7, 7])):
            key(k)
            expect(want, "%s on the copy" % k)
        check(prog.p.poll() is None, "the program still runs")
finally:
    prog.stop()
finish()
