"""Writes the seed corpus of the wave-file fuzz target: small WAV files of every sample form
the readers take, with the chunks they skip and a loop chunk.
Usage: make_corpus.py OUTDIR"""
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def fmt(tag, channels, bits, extra=b""):
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, 8000, 8000 * align, align, bits)
    return chunk(b"fmt ", body + (struct.pack("<H", len(extra)) + extra if tag != 1 or extra else b""))


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def smpl(start, end):
    return chunk(b"smpl", struct.pack("<9I", 0, 0, 0, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, start, end, 0, 0))


pcm16 = b"".join(struct.pack("<h", (i * 997) % 65536 - 32768) for i in range(64))
f32 = b"".join(struct.pack("<f", (i - 16) / 16.0) for i in range(32))
i24 = b"".join(struct.pack("<i", (i * 123457) % (1 << 23))[:3] for i in range(30))
sub = struct.pack("<HI", 24, 3) + struct.pack("<H", 3) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
seeds = {
    "pcm16_stereo.wav": riff(fmt(1, 2, 16), chunk(b"data", pcm16)),
    "pcm16_mono_loop.wav": riff(fmt(1, 1, 16), chunk(b"data", pcm16), smpl(4, 40)),
    "float_fact.wav": riff(fmt(3, 1, 32), chunk(b"fact", struct.pack("<I", 32)), chunk(b"data", f32)),
    "int24_stereo.wav": riff(fmt(1, 2, 24), chunk(b"data", i24)),
    "extensible_float.wav": riff(fmt(0xFFFE, 2, 32, sub), chunk(b"data", f32)),
    "odd_chunk_first.wav": riff(chunk(b"LIST", b"INFOx"), fmt(1, 1, 16), smpl(0, 8), chunk(b"data", pcm16[:33])),
    "data_short.wav": riff(fmt(1, 2, 16), b"data" + struct.pack("<I", 4000) + pcm16),
    # Float data chunks holding less than one sample (frame): an empty wave.
    "float_under_one_sample.wav": riff(fmt(3, 1, 32), chunk(b"data", b"\x00\x80\x3f")),
    "float_stereo_under_one_frame.wav": riff(fmt(0xFFFE, 2, 32, sub), chunk(b"data", f32[:4])),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
