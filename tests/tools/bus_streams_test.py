"""Streams carried by buses, rendered with qvtool render (--midi for the voices): a Bus Extract
whose bus input is fed by several Bus Creates sums, element by element, the streams of the
elements of its name, as a stream input fed by several links does; one bus alone passes its
element unchanged. Held against float32 sums of the values written.

- mono: Floats into stream Mults (x 1.0) make Mono streams 0.25, 0.5 and 2.0; each goes into a
  Bus Create on the channel named by its names text; Bus Extract "b" (or "a") -> ASIO Out;
- poly: Float to Poly of 2.5 and of 1.5, each into a Bus Create "v"; Bus Extract "v" x the note's
  velocity -> Poly to Mono -> ASIO Out, two notes held (two voices).

usage: bus_streams_test.py QVTOOL WRITER_DIR WORKDIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys

import mido
import numpy as np
from scipy.io import wavfile

qvtool, writer_dir, work = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, writer_dir)
import schematic_writer as w  # noqa: E402

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
path = lambda n: os.path.join(work, n)  # noqa: E731
failures = []
f32 = np.float32


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def text_box(x, y, t):
    return w.Comp(88, x, y, "", struct.pack("<fBB", 10.0, 0, 0) + w.text(t))


def float_box(x, y, v):
    return w.Comp(11, x, y, "", struct.pack("<fBBf", 8.0, 0, 0, v))


def render(name, root, midi=None):
    """Channel 0 of the rendered take, or None when the render failed."""
    sch = path(name + ".qvs")
    with open(sch, "wb") as f:
        f.write(w.schematic(root))
    args = [qvtool, "render", sch, "--seconds", "0.05", "--rate", "8000", "--out", path(name + ".wav")]
    if midi:
        args += ["--midi", midi]
    p = subprocess.run(args, capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        check(False, "%s: render: %s" % (name, p.stderr[-400:]))
        return None
    check(json.loads(p.stdout.splitlines()[-1])["messages"] == [], "%s: no messages" % name)
    _, data = wavfile.read(path(name + ".wav"))
    return data[:, 0].astype(np.float32)


# Mono: each bus is (names text, [(channel, value)]); the Extract reads `pick`.
MONO = [
    ("one bus", [("a", [("a", 0.25)])], "a", f32(0.25)),
    ("two buses", [("a", [("a", 0.25)]), ("a", [("a", 0.5)])], "a", f32(0.25) + f32(0.5)),
    ("three buses", [("a", [("a", 0.25)]), ("a", [("a", 0.5)]), ("a", [("a", 2.0)])], "a",
     f32(0.25) + f32(0.5) + f32(2.0)),
    ("elements in other orders", [("a,b", [("a", 0.25), ("b", 0.5)]), ("b,a", [("b", 2.0), ("a", 8.0)])], "b",
     f32(0.5) + f32(2.0)),
    ("an element one bus lacks", [("a,b", [("a", 0.25), ("b", 0.5)]), ("a", [("a", 2.0)])], "b", f32(0.5)),
]


def mono_case(buses, pick):
    kids = [float_box(0, 0, 1.0), text_box(0, 4, pick), w.bus_extract(60, 4, 1), w.asio_out(80, 4)]
    links = [w.Link(1, 0, 2, 0), w.Link(2, 0, 3, 0)]
    for b, (names, channels) in enumerate(buses):
        y = 10 + 20 * b
        create = len(kids)
        kids += [text_box(0, y, names), w.bus_create(40, y, len(channels))]
        links += [w.Link(create, 0, create + 1, 0), w.Link(create + 1, 0, 2, 1)]
        order = names.split(",")
        for name, value in channels:
            k = len(kids)
            kids += [float_box(0, y + 4 + 4 * order.index(name), value), w.Comp(78, 20, y + 4 * order.index(name))]
            links += [w.Link(k, 0, k + 1, 0), w.Link(0, 0, k + 1, 1), w.Link(k + 1, 0, create + 1, 1 + order.index(name))]
    return w.Module(children=kids, links=links)


for what, buses, pick, want in MONO:
    got = render("mono_" + what.replace(" ", "_"), mono_case(buses, pick))
    if got is not None:
        check(np.all(got == want), "mono, %s: Extract %r gives %r, not %r" % (what, pick, sorted(set(got.tolist()))[:4], want))


# Poly: two held notes (two voices); each voice plays (2.5 + 1.5) x its velocity.
def midi_file(name, notes):
    mid = mido.MidiFile(ticks_per_beat=480)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    for n, v in notes:
        tr.append(mido.Message("note_on", note=n, velocity=v, time=0))
    mid.save(path(name))
    return path(name)


def poly_case(values):
    # 0 MIDI In, 1 MIDI to Poly, 2 names "v", 3 Bus Extract, 4 Mult, 5 Poly to Mono, 6 ASIO Out
    kids = [w.Comp(144, 0, 0, "in", struct.pack("<ffii", 12.0, 8.0, 1, 1)), w.Comp(13, 10, 0), text_box(0, 10, "v"),
            w.bus_extract(60, 10, 1), w.Comp(20, 70, 0), w.Comp(8, 80, 0), w.asio_out(90, 0)]
    links = [w.Link(0, 0, 1, 0), w.Link(1, 2, 4, 0), w.Link(2, 0, 3, 0), w.Link(3, 0, 4, 1), w.Link(4, 0, 5, 0),
             w.Link(5, 0, 6, 0)]
    for b, value in enumerate(values):
        y = 20 + 10 * b
        k = len(kids)
        kids += [float_box(0, y, value), w.Comp(19, 20, y), w.bus_create(40, y, 1)]
        links += [w.Link(k, 0, k + 1, 0), w.Link(2, 0, k + 2, 0), w.Link(k + 1, 0, k + 2, 1), w.Link(k + 2, 0, 3, 1)]
    return w.Module(children=kids, links=links)


NOTES = [(60, 100), (64, 64)]
tune = midi_file("two_notes.mid", NOTES)
for values in ([2.5], [2.5, 1.5]):
    got = render("poly_%d" % len(values), poly_case(values), tune)
    total = f32(0)
    for v in values:
        total = f32(total + f32(v))
    want = sum((f32(total * (f32(vel) / f32(127))) for _, vel in NOTES), f32(0))
    if got is not None:
        late = got[len(got) // 2:]
        check(np.allclose(late, want, rtol=1e-6, atol=1e-6),
              "poly, %d bus(es): two voices give %r, not %r" % (len(values), sorted(set(late.tolist()))[:4], want))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
