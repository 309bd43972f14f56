"""Pictures through Bitmap File and Bitmap Load (qvtool eval) under an address-space limit
of 500 MB and 1 GB: colour and grey TIFF, PNG, JPEG and GIF at the pixel bound and past it.
Each run ends normally (no signal, no abort); a picture past the bound is refused with one
message naming it, at once and in little memory; one at the bound is loaded or refused with
one message, TIFF exactly where PNG is. The pictures are made here (PNG and TIFF written
directly, JPEG and GIF through Bitmap Save, our own encoders).

The suite runs each limit with each component as a separate test (PART: 500MB-file, 500MB-load,
1GB-file or 1GB-load; all when left out), each well inside a test's time on a busy machine.
Cost is counted in CPU time, which other work on the machine does not spoil.

Usage: pictures_test.py QVTOOL SCHEMATIC_WRITER_DIR WORKDIR [PART]
"""
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

QVTOOL, WRITER_DIR, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
PARTS = ("500MB-file", "500MB-load", "1GB-file", "1GB-load")
ONLY = sys.argv[4] if len(sys.argv) > 4 else None
if len(sys.argv) < 4 or ONLY not in (None,) + PARTS:
    print(__doc__, file=sys.stderr)
    sys.exit(2)
sys.path.insert(0, WRITER_DIR)
import schematic_writer as sw  # noqa: E402

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []
MB = 1 << 20
AT, PAST = 5792, 8192  # 5792 x 5792 pixels of 4 bytes fit Qt's 128 MB allocation limit; 8192 x 8192 do not


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def instrumented(exe):
    """True when the executable is built with AddressSanitizer or ThreadSanitizer."""
    with open(exe, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def path(name):
    return os.path.join(WORK, name)


def rows_compressed(w, h, bpp, level=6):
    # h rows of w pixels of a few grey levels, compressed as one zlib stream (PNG's filter
    # byte first when bpp is negative: a PNG row).
    z = zlib.compressobj(level)
    out = []
    for y in range(h):
        row = bytes([(y // 64) % 200 + 20]) * (w * abs(bpp))
        out.append(z.compress((b"\x00" + row) if bpp < 0 else row))
    out.append(z.flush())
    return b"".join(out)


def png(w, h):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", rows_compressed(w, h, -3)) + chunk(b"IEND", b""))


def tiff(w, h, spp):
    # Little-endian, deflate strips of 64 rows; RGB (spp 3) or grey (spp 1).
    rows = 64
    strips = [rows_compressed(w, min(rows, h - y), spp) for y in range(0, h, rows)]
    data = b"".join(strips)
    offsets, at = [], 8
    for s in strips:
        offsets.append(at)
        at += len(s)
    n = len(strips)
    extra = b""
    def place(blob):
        nonlocal extra
        pos = 8 + len(data) + len(extra)
        extra += blob
        return pos
    bps_at = place(struct.pack("<3H", 8, 8, 8)) if spp == 3 else None
    off_at = place(struct.pack("<%dI" % n, *offsets))
    cnt_at = place(struct.pack("<%dI" % n, *[len(s) for s in strips]))
    entries = [(256, 4, 1, w), (257, 4, 1, h),
               (258, 3, spp, bps_at if spp == 3 else 8), (259, 3, 1, 8), (262, 3, 1, 2 if spp == 3 else 1),
               (273, 4, n, off_at), (277, 3, 1, spp), (278, 4, 1, rows), (279, 4, n, cnt_at), (284, 3, 1, 1)]
    ifd_at = 8 + len(data) + len(extra)
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        v = struct.pack("<HH", value, 0) if kind == 3 and count == 1 else struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, count) + v
    ifd += struct.pack("<I", 0)
    return b"II*\x00" + struct.pack("<I", ifd_at) + data + extra + ifd


# 0 Bitmap File, 1 Bitmap Load, 2 Bitmap Save fed by Bitmap File.
SCHEMATIC = path("pictures.qvs")
with open(SCHEMATIC, "wb") as f:
    f.write(sw.schematic(sw.Module(children=[sw.Comp(105, 2, 2, props=struct.pack("<Bi", 0, 0)), sw.Comp(276, 20, 2), sw.Comp(274, 40, 2)],
                                   links=[sw.Link(0, 0, 2, 0)])))


def run(steps, limit=None, timeout=300):
    """qvtool eval with the steps under an address-space limit: (return code, stdout, stderr,
    CPU seconds, peak resident MB); killed when still running after `timeout` s."""
    def child():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    t = time.time()
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        p = subprocess.Popen([QVTOOL, "eval", SCHEMATIC] + steps, stdout=out, stderr=err, text=True,
                             preexec_fn=child, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.time() > t + timeout:
                p.kill()
            time.sleep(0.02)
        out.seek(0)
        err.seek(0)
        return (os.waitstatus_to_exitcode(status), out.read(), err.read(), usage.ru_utime + usage.ru_stime,
                usage.ru_maxrss / 1024)


def save_through_encoder(src, dst, encoder):
    rc, out, err, _, _ = run(["--set", "0:0:String=" + src, "--trigger", "0:1", "--set", "2:1:String=" + dst,
                              "--set", "2:3:String=" + encoder, "--trigger", "2:2"])
    return rc == 0 and os.path.exists(dst)


# ---- The pictures
pictures = {}
open(path("small.png"), "wb").write(png(64, 64))
for size, tag in ((AT, "at"), (PAST, "past")):
    for name, make in (("png", lambda: png(size, size)), ("tiff colour", lambda: tiff(size, size, 3)),
                       ("tiff grey", lambda: tiff(size, size, 1))):
        p = path("%s-%s.%s" % (tag, name.replace(" ", "-"), name.split()[0]))
        open(p, "wb").write(make())
        pictures[(name, tag)] = p
# JPEG and GIF go through Bitmap Load under 500 MB only (see the table below).
for enc in ("jpeg", "gif") if ONLY != "1GB-load" else ():
    p = path("at-%s.%s" % (enc, enc))
    check(save_through_encoder(pictures[("png", "at")], p, enc), "%s at the bound made through Bitmap Save" % enc)
    pictures[(enc, "at")] = p
    # Past the bound: a small one from our encoder, its size field set to 8192 x 8192.
    small = path("small.%s" % enc)
    check(save_through_encoder(path("small.png"), small, enc), "small %s made through Bitmap Save" % enc)
    data = bytearray(open(small, "rb").read()) if os.path.exists(small) else bytearray(b"\xff\xd8")
    if enc == "gif":
        data[6:10] = struct.pack("<HH", PAST, PAST)
    else:
        sof = data.find(b"\xff\xc0")
        if sof > 0:
            data[sof + 5:sof + 9] = struct.pack(">HH", PAST, PAST)
    pictures[(enc, "past")] = path("past-%s.%s" % (enc, enc))
    open(pictures[(enc, "past")], "wb").write(bytes(data))

# ---- The table: every picture through both components under both limits.
COMPONENTS = {
    "Bitmap File": lambda p: ["--set", "0:0:String=" + p, "--trigger", "0:1", "--get", "0:1:Int"],
    "Bitmap Load": lambda p: ["--set", "1:0:String=" + p, "--trigger", "1:1", "--bitmap", "1:0=" + path("out.png")],
}
LIMITS = {"500 MB": 500 * MB, "1 GB": 1024 * MB}
# A sanitizer reserves terabytes of shadow address space at start, which no address-space
# limit leaves room for ("ReserveShadowMemoryRange failed"): an instrumented qvtool runs each
# picture once without a limit, checked as under the larger one.
if instrumented(QVTOOL):
    print("qvtool is built with a sanitizer: the rows under an address-space limit are left out, "
          "each picture runs once without a limit")
    LIMITS = {"1 GB": None}
    if ONLY and ONLY.startswith("500MB"):
        print("ok")
        sys.exit(0)
if ONLY:
    LIMITS = {k: v for k, v in LIMITS.items() if k.replace(" ", "") == ONLY.split("-")[0]}
    COMPONENTS = {k: v for k, v in COMPONENTS.items() if k == {"file": "Bitmap File", "load": "Bitmap Load"}[
        ONLY.split("-")[1]]}
# A picture past the bound is refused in little memory and CPU time: 400 MB and 10 s, or under a
# sanitizer (its shadow memory and slower code) a small picture's peak plus 150 MB and 60 s.
PEAK, SECONDS = 400, 10
if LIMITS.get("1 GB", 0) is None:
    PEAK, SECONDS = run(COMPONENTS["Bitmap File"](path("small.png")))[4] + 150, 60
# The check that every picture at the bound loads under 1 GB comes with the 1 GB rows.
ONE_GB = "1 GB" in LIMITS and "Bitmap File" in COMPONENTS
loaded = {}
for (fmt, tag), picture in sorted(pictures.items()):
    for comp, steps in COMPONENTS.items():
        for lname, limit in LIMITS.items():
            if comp == "Bitmap Load" and lname == "1 GB" and fmt in ("jpeg", "gif"):
                continue  # its decoder is the one Bitmap File uses; the PNG write of the result is slow
            what = "%s %s the bound, %s under %s" % (fmt, tag, comp, lname)
            rc, out, err, secs, peak = run(steps(picture), limit)
            lines = [l for l in err.splitlines() if picture in l]
            width = None
            try:
                res = json.loads(out)["results"]
                width = res[-1].get("value") if comp == "Bitmap File" else res[-1].get("width")
            except (ValueError, KeyError, IndexError, AttributeError):
                pass
            ok = width not in (None, 0)
            loaded[(fmt, tag, comp, lname)] = ok
            print("%-50s rc %d, %s, %.1f s of CPU, %d MB" % (what, rc, "loaded" if ok else "refused", secs, peak))
            check(rc == 0, "%s: ends normally (%d, %r)" % (what, rc, err[-300:]))
            check("bad_alloc" not in err and "terminate" not in err, "%s: no abort (%r)" % (what, err[-300:]))
            if ok:
                check(width == AT and not lines, "%s: loaded whole and quietly (%r, %r)" % (what, width, err[-300:]))
            else:
                check(len(lines) == 1, "%s: one message naming the picture, got %r" % (what, err[-300:]))
            if tag == "past":
                check(not ok and secs < SECONDS and peak < PEAK, "%s: refused in %.1f s of CPU and %d MB" % (what, secs, peak))
# TIFF is refused exactly where PNG is.
for comp in COMPONENTS:
    for lname in LIMITS:
        for fmt in ("tiff colour", "tiff grey"):
            check(loaded[(fmt, "at", comp, lname)] == loaded[("png", "at", comp, lname)],
                  "%s at the bound through %s under %s: as PNG" % (fmt, comp, lname))
# With 1 GB, Bitmap File loads every picture at the bound.
for fmt in ("png", "tiff colour", "tiff grey", "jpeg", "gif") if ONE_GB else ():
    check(loaded[(fmt, "at", "Bitmap File", "1 GB")], "%s at the bound loads through Bitmap File under 1 GB" % fmt)

if failures:
    sys.exit(1)
print("ok")
