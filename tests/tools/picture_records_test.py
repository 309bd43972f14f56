"""A picture kept in a schematic's own record past the pixel bound (8192 x 8192 in the size
fields of a small PNG and TIFF) loads as no picture with one message naming the bound, as the
same picture given to Bitmap File's input does; a small one in the record loads.

Usage: picture_records_test.py QVTOOL SCHEMATIC_WRITER_DIR WORKDIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib

QVTOOL, WRITER_DIR, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
sys.path.insert(0, WRITER_DIR)
import schematic_writer as sw  # noqa: E402

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def png(w, h, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"\x80" * (3 * w) for _ in range(rows))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def tiff(w, h):
    # One uncompressed grey strip of a single row: only the size fields are large.
    strip = b"\x80" * w
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, h), (279, 4, 1, len(strip))]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else
                                                         struct.pack("<I", value))
    return b"II*\x00" + struct.pack("<I", 8 + len(strip)) + strip + ifd + struct.pack("<I", 0)


def eval_record(name, picture):
    schematic = os.path.join(WORK, name + ".qvs")
    props = struct.pack("<Bi", 0, len(picture)) + picture
    with open(schematic, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[sw.Comp(105, 2, 2, props=props)])))
    r = subprocess.run([QVTOOL, "eval", schematic, "--get", "0:1:Int"], capture_output=True, text=True,
                       timeout=120, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    width = None
    try:
        width = json.loads(r.stdout)["results"][-1].get("value")
    except (ValueError, KeyError, IndexError):
        pass
    return r.returncode, width, [l for l in r.stderr.splitlines() if "larger than" in l]


for name, picture in (("png", png(8192, 8192, 1)), ("tiff", tiff(8192, 8192))):
    rc, width, lines = eval_record(name, picture)
    check(rc == 0 and width == 0, "%s past the bound in the record: exit %r, width %r" % (name, rc, width))
    check(len(lines) == 1 and "pixels" in lines[0], "%s past the bound: one message, got %r" % (name, lines))
    # The same picture through Bitmap File's input says the bound too.
    path = os.path.join(WORK, "past." + name)
    with open(path, "wb") as f:
        f.write(picture)
    r = subprocess.run([QVTOOL, "eval", os.path.join(WORK, name + ".qvs"), "--set", "0:0:String=" + path,
                        "--trigger", "0:1", "--get", "0:1:Int"], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check(any("larger than" in l for l in r.stderr.splitlines()), "%s through the input: %r" % (name, r.stderr))
rc, width, lines = eval_record("small", png(16, 8, 8))
check(rc == 0 and width == 16 and not lines, "a small picture in the record: exit %r, width %r, %r" % (rc, width, lines))

sys.exit(1 if failures else 0)
