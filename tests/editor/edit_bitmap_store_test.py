"""qvtool edit: a schematic whose Bitmap Files keep their pictures in the bitmap store (three
pictures 3, 5 and 7 pixels wide, a fourth Bitmap File sharing the first one's), edited and
saved, then loaded again: each Bitmap File left shows its own picture (`qvtool eval` reads
each one's width), whichever were deleted, made into a module, or brought back by undo; a
file saved from a saved one stays right; the store keeps one entry per picture in use.

usage: edit_bitmap_store_test.py QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edittool import check, edit, w  # noqa: E402
import edittool  # noqa: E402

edittool.setup(sys.argv)
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def png(width, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, 4, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


PICTURES = {3: png(3, (255, 0, 0)), 5: png(5, (0, 255, 0)), 7: png(7, (0, 0, 255))}
HEADER = sw.header()


def bitmap_file(x, width):
    p = PICTURES[width]
    return sw.Comp(105, x, 2, props=struct.pack("<Bi", 0, len(p)) + p)


SRC = w("pictures.tqs")
with open(SRC, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40),
                                   children=[bitmap_file(2 + 12 * k, wd) for k, wd in enumerate((3, 5, 7, 3))]),
                         hdr=HEADER))


def widths(path):
    """The picture widths of the file's Bitmap Files in tree order, each level's children in
    turn (a module's before the next child)."""
    r = subprocess.run([edittool.QV, "dump", "--json", path], capture_output=True, text=True, env=ENV)
    paths = []

    def walk(m, prefix):
        for i, c in enumerate(m.get("children", [])):
            if c["type"] == 105:
                paths.append(prefix + str(i))
            elif c.get("children") is not None:
                walk(c, prefix + str(i) + "/")
    walk(json.loads(r.stdout)["root"], "")
    args = [edittool.QV, "eval", path]
    for p in paths:
        args += ["--get", p + ":1:Int"]
    r = subprocess.run(args, capture_output=True, text=True, env=ENV)
    return [x.get("value") for x in json.loads(r.stdout)["results"]] if paths else []


def store_entries(path):
    """The bitmap store's entry lengths in a plain file written with the fixture's header."""
    with open(path, "rb") as f:
        data = f.read()
    at = len(HEADER)
    if data[:at] != HEADER:
        return None
    (n,) = struct.unpack_from("<i", data, at)
    at += 4
    lengths = []
    for _ in range(n):
        (k,) = struct.unpack_from("<i", data, at)
        lengths.append(k)
        at += 4 + k
    return lengths


check(widths(SRC) == [3, 5, 7, 3], "the fixture loads with its pictures: %r" % widths(SRC))
# (ops, widths after a reload in tree order, entries in the saved store)
CASES = [
    ("select 0; delete", [5, 7, 3], 3),
    ("select 1; delete", [3, 7, 3], 2),
    ("select 0,3; delete", [5, 7], 2),
    ("select 0,1; delete", [7, 3], 2),
    ("select 0; delete; undo", [3, 5, 7, 3], 3),
    ("select 1; delete; undo; redo", [3, 7, 3], 2),
    ("select 1; makemodule", [3, 7, 3, 5], 3),
    ("select 0,1; makemodule", [7, 3, 3, 5], 3),
    ("select 1; makemodule; undo", [3, 5, 7, 3], 3),
    ("select 1; makemodule; undo; redo", [3, 7, 3, 5], 3),
    ("select 1,2; makemodule; select 0; delete", [3, 5, 7], 3),
]
for k, (ops, want, entries) in enumerate(CASES):
    out = w("case%d.tqs" % k)
    if os.path.exists(out):
        os.remove(out)
    edit(SRC, ops, out=out, plain=True)
    got = widths(out) if os.path.exists(out) else None
    check(got == want, "%r: widths after a reload %r, want %r" % (ops, got, want))
    lengths = store_entries(out) if os.path.exists(out) else None
    check(lengths is not None and len(lengths) == entries and all(n > 0 for n in lengths),
          "%r: the saved store holds %r, want %d pictures" % (ops, lengths, entries))

# A file saved from a saved file: the positions stay right through a second delete.
once, twice = w("once.tqs"), w("twice.tqs")
edit(SRC, "select 0; delete", out=once, plain=True)
edit(once, "select 0; delete", out=twice, plain=True)
check(widths(twice) == [7, 3], "two deletes over two saves: %r" % widths(twice))
edittool.finish()
