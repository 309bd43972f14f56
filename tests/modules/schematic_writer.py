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


def module_gui(x, y, area=None, symbol=(6, 3), origin=(0.0, 0.0), enabled=1, type_id=16):
    """Module GUI (16; 400 the properties panel): origin, symbol size, flags with the panel
    area when given (else the flags 15 that derive it from the symbol), enabled byte."""
    props = struct.pack("<ffii", origin[0], origin[1], symbol[0], symbol[1])
    if area is None:
        props += struct.pack("<B", 15)
    else:
        props += struct.pack("<Bffff", 0, *area)
    props += struct.pack("<B", enabled)
    return Comp(type_id, x, y, "", props)
def wireless_out(x, y, caption, ctype, flags=1, paths=(), v=115, type_id=401):
    """Wireless Output (401) or Module Wireless Output (419): int32 type, flags byte, then
    (v >= 101) the bound count and per binding a path (count, int32 indices deepest first)."""
    props = struct.pack("<iB", ctype, flags)
    if v >= 101:
        props += struct.pack("<i", len(paths))
        for p in paths:
            props += struct.pack("<i", len(p)) + b"".join(struct.pack("<i", i) for i in p)
    return Comp(type_id, x, y, caption, props)


def wireless_in(x, y, caption, ctype, flags=1, order=0, v=115):
    """Wireless Input (402): type byte, flags byte, (v >= 58) int16 order index."""
    props = struct.pack("<BB", ctype, flags)
    if v >= 58:
        props += struct.pack("<h", order)
    return Comp(402, x, y, caption, props)


def preset_manager(x, y, names=("Program 1",), lock=False, programs=1, v=115):
    """Preset Manager (190): name count, names, lock byte (v > 23), programs (v > 63)."""
    props = struct.pack("<i", len(names)) + b"".join(text(n) for n in names)
    if v > 23:
        props += struct.pack("<B", lock)
    if v > 63:
        props += struct.pack("<i", programs)
    return Comp(190, x, y, "", props)


def preset_parameter(x, y, values, lock=False, current=None, order=-1, record=False, v=115):
    """Preset Parameter (189): count, values, lock (v > 22), current (v >= 72), order (v > 82),
    record flag (v >= 101)."""
    props = struct.pack("<i", len(values)) + b"".join(struct.pack("<f", f) for f in values)
    if v > 22:
        props += struct.pack("<B", lock)
    if v >= 72:
        props += struct.pack("<f", values[0] if current is None and values else (current or 0.0))
    if v > 82:
        props += struct.pack("<i", order)
    if v >= 101:
        props += struct.pack("<B", record)
    return Comp(189, x, y, "", props)


def preset_string(x, y, texts, current="", lock=False, order=-1):
    """Preset String (536): count, texts, lock, current text, order."""
    props = struct.pack("<i", len(texts)) + b"".join(text(t) for t in texts)
    props += struct.pack("<B", lock) + text(current) + struct.pack("<i", order)
    return Comp(536, x, y, "", props)


def preset_array(x, y, rows, working=None, lock=False, order=-1, v=115):
    """Preset Parameter Array (409): rows, entries, row values, lock, working values (v > 71),
    order (v > 82)."""
    n = len(rows[0]) if rows else 0
    props = struct.pack("<ii", len(rows), n)
    for r in rows:
        props += b"".join(struct.pack("<f", f) for f in r)
    props += struct.pack("<B", lock)
    if v > 71:
        props += b"".join(struct.pack("<f", f) for f in (working if working is not None else (rows[0] if rows else [])))
    if v > 82:
        props += struct.pack("<i", order)
    return Comp(409, x, y, "", props)


def selector(x, y, inputs, ctype):
    """Selector (137): int32 inputs after input 0 without the spare, int32 type."""
    return Comp(137, x, y, "", struct.pack("<ii", inputs, ctype))


def multiplexer(x, y, outputs, ctype):
    """Multiplexer (149): int32 outputs - 1, int32 type."""
    return Comp(149, x, y, "", struct.pack("<ii", outputs - 1, ctype))


def bus_create(x, y, channels, width=6.0, v=115):
    """Bus Create (134): channel count byte, width float (v >= 91)."""
    props = struct.pack("<B", channels)
    if v >= 91:
        props += struct.pack("<f", width)
    return Comp(134, x, y, "", props)


def bus_extract(x, y, outputs, width=6.0, v=115):
    """Bus Extract (200): output count byte, width float (v >= 91)."""
    props = struct.pack("<B", outputs)
    if v >= 91:
        props += struct.pack("<f", width)
    return Comp(200, x, y, "", props)


def reference(x, y, input_types, output_types):
    """Reference (120): int32 n and n input types (inputs 1..n), int32 m and m output types."""
    props = struct.pack("<i", len(input_types)) + b"".join(struct.pack("<i", t) for t in input_types)
    props += struct.pack("<i", len(output_types)) + b"".join(struct.pack("<i", t) for t in output_types)
    return Comp(120, x, y, "", props)
def asio_out(x, y, selection=0, inputs=2, width=12.0, height=8.0):
    """ASIO Out (160): the option list's record (list width, panel height, selection), then
    the number of inputs."""
    return Comp(160, x, y, "", struct.pack("<ffii", width, height, selection, inputs))


def ds_out(x, y, selection=0, width=12.0, height=8.0):
    """Direct Sound Out (169): the option list's record only."""
    return Comp(169, x, y, "", struct.pack("<ffi", width, height, selection))


def floats(values):
    return b"".join(struct.pack("<f", v) for v in values)


def mem_create(x, y, data=b"", channels=1):
    """Mem Create (344): size, then (when above 0) channels and the bytes."""
    if not data:
        return Comp(344, x, y, "", struct.pack("<i", 0))
    return Comp(344, x, y, "", struct.pack("<ii", len(data), channels) + data)


def wave_file(x, y, samples=(), channels=1, rate=44100):
    """Wave File (340): rate, channels, total float samples and the samples."""
    return Comp(340, x, y, "", struct.pack("<iii", rate, channels, len(samples)) + floats(samples))


def wave_file_array(x, y, slots=(), channels=2):
    """Wave File Array (364): channels, count, per slot samples, floats, rate and length.
    `slots` holds (samples, rate) pairs, None for an empty slot."""
    props = struct.pack("<ii", channels, len(slots))
    for slot in slots:
        if slot is None:
            props += struct.pack("<iii", 0, 0, 0)
        else:
            samples, rate = slot
            props += struct.pack("<i", len(samples)) + floats(samples) + struct.pack("<ii", rate, len(samples) // channels)
    return Comp(364, x, y, "", props)


def wave_array_set(x, y, slots=(), channels=2):
    """Wave Array Set (537): channels, count, per slot samples, floats and length."""
    props = struct.pack("<ii", channels, len(slots))
    for samples in slots:
        samples = samples or ()
        props += struct.pack("<i", len(samples)) + floats(samples) + struct.pack("<i", len(samples) // channels)
    return Comp(537, x, y, "", props)


def wavetable_file(x, y, samples_per_wave=0, samples=()):
    """Wavetable File (445): samples per wave, total samples and the samples."""
    return Comp(445, x, y, "", struct.pack("<ii", samples_per_wave, len(samples)) + floats(samples))


def sfz_parser(x, y):
    """SFZ Parser (489): the fixed int32 1897."""
    return Comp(489, x, y, "", struct.pack("<i", 1897))


def code_component(x, y, source, type_id=154, width=20.0, height=18.0, inputs=0, outputs=0, assembly="",
                   sse2=1, code=None, compatible=None, omit_source=False, v=115, caption=""):
    """Code component (22 Assembler, 69 CodeGEdit, 154 Code, 155 Events), by file version:
    code-follows byte and code record (v > 24), source text (not in the export form), text
    area width and height, input count, output count beyond output 0 (v > 6), assembly text
    (v > 70; empty in the export form), made-for-SSE2 byte (v > 72), compatible-code byte
    and record (v > 85). `code` and `compatible` are stored code-object records (bytes)."""
    props = b""
    if v > 24:
        props += struct.pack("<B", 1 if code else 0) + (code or b"")
    if not omit_source:
        props += text(source)
    if v > 6:
        props += struct.pack("<ffBB", width, height, inputs, outputs)
    if v > 70:
        props += text("" if omit_source else assembly)
    if v > 72:
        props += struct.pack("<B", sse2)
    if v > 85:
        props += struct.pack("<B", 1 if compatible else 0) + (compatible or b"")
    return Comp(type_id, x, y, caption, props)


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
                 size=(6, 3), sync_id=0, flags=0, locked=False, panel_kind=0):
        self.panel_kind = panel_kind  # 0 none, 2 its Module GUI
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
        # Joined once: a level of many children stays linear.
        b += b"".join(c.record(v) for c in self.children)
        b += struct.pack("<H" if v >= 78 else "<B", len(self.links))
        b += b"".join(l.record(v) for l in self.links)
        b += struct.pack("<ii", self.size[0], self.size[1])
        if v >= 3:
            if self.sync_id:
                b += struct.pack("<Bh", 1, self.sync_id)
            else:
                b += b"\x00"
        if 12 <= v <= 54:
            b += struct.pack("<B", 0x0F)  # panel flags: no area follows, nothing changes
        if v >= 54:
            b += struct.pack("<B", self.panel_kind)  # panel kind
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
