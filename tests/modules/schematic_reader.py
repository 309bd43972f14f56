"""Independent reader of appended packages and exported-application headers.

The reading half of schematic_writer.py, written from the file formats alone: the package
trailer read from the end backwards, the per-byte rotation undone, the zip container or
plain stream, and the 22 fields of the exported-application header.
"""
import io
import struct
import zipfile

from schematic_writer import PACKAGE_SCRAMBLE

HEADER_FIELDS = (
    "windowWidth", "windowHeight", "startFullScreen", "options", "moduleZoom", "defaultZoom",
    "appName", "appNameCopy", "reserved9", "aboutText", "loadStepCount", "debugFlag",
    "showSplash", "noWaveTableCacheFiles", "maxCodeSize", "reserved16", "exportDay",
    "exportMonth", "exportYear", "reserved20", "linkDepthMode", "fileVersion")


def unscramble(data):
    out = bytearray(data)
    for i, b in enumerate(out):
        n = PACKAGE_SCRAMBLE[i % 4]
        out[i] = ((b >> n) | (b << (8 - n))) & 0xFF if n else b
    return bytes(out)


def read_package(program):
    """Answers [(name, offset, length, data)] of the package at the end of the program."""
    if program[-4:] != b"TQZT":
        raise ValueError("no package signature")
    end = len(program) - 4
    (count,) = struct.unpack_from("<I", program, end - 4)
    end -= 4
    entries = []
    for _ in range(count):
        (nlen,) = struct.unpack_from("<I", program, end - 4)
        end -= 4
        name = program[end - nlen:end].decode("cp1252")
        end -= nlen
        off, ln = struct.unpack_from("<II", program, end - 8)
        end -= 8
        if off + ln > end:
            raise ValueError("entry past the trailer")
        entries.append((name, off, ln, unscramble(program[off:off + ln])))
    entries.reverse()
    return entries


def container_stream(data):
    """The archive stream of a container: entry 0 of a zip, else the bytes themselves."""
    if data[:4] == b"PK\x03\x04":
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            names = z.namelist()
            return z.read(names[0]), names
    return data, None


def read_text(b, pos):
    n = b[pos]
    pos += 1
    if n == 0xFF:
        (n,) = struct.unpack_from("<H", b, pos)
        pos += 2
        if n == 0xFFFF:
            (n,) = struct.unpack_from("<I", b, pos)
            pos += 4
    return b[pos:pos + n].decode("cp1252"), pos + n


def read_header(stream):
    """Answers (dict of the 22 header fields, position after them)."""
    v = list(struct.unpack_from("<iiBiff", stream, 0))
    pos = struct.calcsize("<iiBiff")
    app, pos = read_text(stream, pos)
    app2, pos = read_text(stream, pos)
    (r9,) = struct.unpack_from("<i", stream, pos)
    pos += 4
    about, pos = read_text(stream, pos)
    tail = struct.unpack_from("<iiBBiBhhhBih", stream, pos)
    pos += struct.calcsize("<iiBBiBhhhBih")
    values = v + [app, app2, r9, about] + list(tail)
    return dict(zip(HEADER_FIELDS, values)), pos


PLUGIN_FIELDS = (
    "programCount", "parameterCount", "uniqueId", "isInstrument", "moduleZoom", "defaultZoom",
    "pluginName", "vendorName", "version", "reserved", "exportDay", "exportMonth", "exportYear",
    "fileVersion", "noWaveTableCacheFiles", "maxCodeSize", "linkDepthMode")


def read_plugin_header(stream):
    """Answers (dict of the 17 fields of an exported plug-in's header, position after them)."""
    counts = list(struct.unpack_from("<hh", stream, 0))
    uid, pos = read_text(stream, 4)
    mid = list(struct.unpack_from("<Bff", stream, pos))
    pos += struct.calcsize("<Bff")
    name, pos = read_text(stream, pos)
    vendor, pos = read_text(stream, pos)
    tail = list(struct.unpack_from("<iBhhhhBii", stream, pos))
    pos += struct.calcsize("<iBhhhhBii")
    values = counts + [uid] + mid + [name, vendor] + tail
    return dict(zip(PLUGIN_FIELDS, values)), pos
