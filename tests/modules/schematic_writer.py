"""Independent writer of schematic archives, containers and appended packages.

Written from the file formats alone (no code shared with the program): the archive's
little-endian fields and length-prefixed texts, the exported-application header, the
module, contents, component and link records, the zip container and the package trailer.
Used by the package tests to make fixtures, including older file versions.
"""
import io
import struct
import zipfile

# The package's per-byte rotation table (a documented constant of the format).
PACKAGE_SCRAMBLE = (3, 5, 1, 6)


def text(s):
    b = s.encode("cp1252") if isinstance(s, str) else bytes(s)
    n = len(b)
    if n < 255:
        return struct.pack("<B", n) + b
    if n < 0xFFFE:
        return b"\xff" + struct.pack("<H", n) + b
    return b"\xff\xff\xff" + struct.pack("<I", n) + b


def header(width=0, height=0, full=0, options=15, module_zoom=8.0, default_zoom=8.0,
           app="Demo", app2="Demo", about="About text", steps=3, debug=0, splash=0,
           nowt=0, maxcode=1 << 20, day=12, month=12, year=2026, linkdepth=1, version=115):
    return (struct.pack("<iiBiff", width, height, full, options, module_zoom, default_zoom)
            + text(app) + text(app2) + struct.pack("<i", 1) + text(about)
            + struct.pack("<iiBBiBhhhBih", steps, debug, splash, nowt, maxcode, 0,
                          day, month, year, 0, linkdepth, version))


class Comp:
    """A component with the default record: x, y, caption, then its own properties."""

    def __init__(self, type_id, x=0, y=0, caption="", props=b""):
        self.type_id, self.x, self.y, self.caption, self.props = type_id, x, y, caption, props

    def record(self, v):
        return struct.pack("<hBB", self.type_id, self.x, self.y) + text(self.caption) + self.props


def general_input_border(x, y, ctype, flags, label="", v=115):
    """Module Input (138): type byte, flags byte (v >= 6), label (v >= 11)."""
    props = struct.pack("<B", ctype)
    if v >= 6:
        props += struct.pack("<B", flags)
    if v >= 11:
        props += text(label)
    return Comp(138, x, y, "", props)


def general_output_border(x, y, ctype, flags, v=115):
    props = struct.pack("<i", ctype)
    if v >= 6:
        props += struct.pack("<B", flags)
    return Comp(139, x, y, "", props)


def asio_out(x, y, selection=0, inputs=2, width=12.0, height=8.0):
    """ASIO Out (160): the option list's record (list width, panel height, selection), then
    the number of inputs."""
    return Comp(160, x, y, "", struct.pack("<ffii", width, height, selection, inputs))


def ds_out(x, y, selection=0, width=12.0, height=8.0):
    """Direct Sound Out (169): the option list's record only."""
    return Comp(169, x, y, "", struct.pack("<ffi", width, height, selection))


class Link:
    def __init__(self, start, out, end, inp, bends=(), pos_out=0, pos_in=0):
        self.start, self.out, self.end, self.inp = start, out, end, inp
        self.bends, self.pos_out, self.pos_in = list(bends), pos_out, pos_in

    def record(self, v):
        if v <= 1:
            b = struct.pack("<h", 0)  # version-1 files keep one 16-bit value here
        else:
            b = struct.pack("<B", len(self.bends))
            for x, y in self.bends:
                b += struct.pack("<BB", x, y)
        b += struct.pack("<hBhB", self.start, self.out, self.end, self.inp)
        if v >= 62:
            b += struct.pack("<BB", self.pos_out, self.pos_in)
        return b


class Module:
    def __init__(self, x=0, y=0, caption="", children=(), links=(), zoom=8.0, origin=(0.0, 0.0),
                 size=(6, 3), sync_id=0, flags=0, locked=False):
        self.x, self.y, self.caption = x, y, caption
        self.children, self.links = list(children), list(links)
        self.zoom, self.origin, self.size = zoom, origin, size
        self.sync_id, self.flags, self.locked = sync_id, flags, locked
        self.type_id = 543 if locked else 1

    def record(self, v):
        b = struct.pack("<h", self.type_id)
        if v == 1:
            b += struct.pack("<h", 2)  # created version
        else:
            b += struct.pack("<fff", self.zoom, self.origin[0], self.origin[1])
        b += text(self.caption) + struct.pack("<BB", self.x, self.y)
        n = len(self.children)
        if n >= 255 and v >= 107:
            b += b"\xff" + struct.pack("<H", n)
        else:
            b += struct.pack("<B", n)
        for c in self.children:
            b += c.record(v)
        b += struct.pack("<H" if v >= 78 else "<B", len(self.links))
        for l in self.links:
            b += l.record(v)
        b += struct.pack("<ii", self.size[0], self.size[1])
        if v >= 3:
            if self.sync_id:
                b += struct.pack("<Bh", 1, self.sync_id)
            else:
                b += b"\x00"
        if 12 <= v <= 54:
            b += struct.pack("<B", 0x0F)  # panel flags: no area follows, nothing changes
        if v >= 54:
            b += b"\x00"  # panel kind: none
        if v >= 57:
            b += b"\x00"  # no automatic front panel
        if v >= 67:
            b += b"\x00"  # no automatic properties panel
            b += struct.pack("<B", self.flags & ~0x20)
        if v >= 101:
            b += b"\x00"  # initialise after load
        return b


def schematic(root, v=115, hdr=None):
    """A whole archive stream: header, empty bitmap store, root record, preset path."""
    return (hdr if hdr is not None else header()) + struct.pack("<i", 0) + root.record(v) + struct.pack("<i", 0)


def zip_container(stream, entry_name="schematic.tqz"):
    bio = io.BytesIO()
    with zipfile.ZipFile(bio, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(entry_name, stream)
    return bio.getvalue()


def scramble(data):
    out = bytearray(data)
    for i, b in enumerate(out):
        n = PACKAGE_SCRAMBLE[i % 4]
        out[i] = ((b << n) | (b >> (8 - n))) & 0xFF if n else b
    return bytes(out)


def append_package(program_bytes, entries):
    """entries: list of (name, data). Answers the program with the package appended."""
    out = bytearray(program_bytes)
    records = []
    for name, data in entries:
        records.append((len(out), len(data), name.encode("cp1252")))
        out += scramble(data)
    for off, ln, nm in records:
        out += struct.pack("<II", off, ln) + nm + struct.pack("<I", len(nm))
    out += struct.pack("<I", len(entries)) + b"TQZT"
    return bytes(out)
