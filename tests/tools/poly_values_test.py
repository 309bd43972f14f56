"""Values that enter a voice through Float to Poly, rendered with qvtool render --midi: each voice
starts with the input's value, and a later change of the input reaches the voices that play.

The voice: MIDI to Poly's velocity x (value -> Float to Poly) -> Poly to Mono -> ASIO Out, one
held note at frame 0 (velocity 100). The value is a Float, or a MIDI CC's value (controller 0)
that a control change sets while the note plays, or before the note starts.

usage: poly_values_test.py QVTOOL WRITER_DIR WORKDIR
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
RATE, SECONDS = 8000, 0.2
VEL = np.float32(100) / np.float32(127)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def midi_in(x, y):
    """MIDI In (144) with the offline MIDI device ticked."""
    return w.Comp(144, x, y, "in", struct.pack("<ffii", 12.0, 8.0, 1, 1))


def float_value(x, y, v):
    """Float (11): box width, not shown as a property, no binding, the value."""
    return w.Comp(11, x, y, "", struct.pack("<fBBf", 8.0, 0, 0, v))


def voice(value_source, value_links):
    """Children 0-5: MIDI In, MIDI to Poly, Float to Poly, Mult, Poly to Mono, ASIO Out; the
    value's components from 6 on, `value_links` ending at Float to Poly's input."""
    children = [midi_in(0, 0), w.Comp(13, 10, 0), w.Comp(19, 10, 10), w.Comp(20, 20, 0), w.Comp(8, 30, 0),
                w.asio_out(40, 0)] + value_source
    links = [w.Link(0, 0, 1, 0), w.Link(1, 2, 3, 0), w.Link(2, 0, 3, 1), w.Link(3, 0, 4, 0),
             w.Link(4, 0, 5, 0)] + value_links
    return w.Module(children=children, links=links)


def tune(name, events):
    """(seconds, message) pairs in time order; 960 ticks a second."""
    mid = mido.MidiFile(ticks_per_beat=480)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    now = 0
    for at, msg in events:
        tick = round(at * 960)
        tr.append(msg.copy(time=tick - now))
        now = tick
    mid.save(path(name))
    return path(name)


NOTE = mido.Message("note_on", note=60, velocity=100)
CC = mido.Message("control_change", control=0, value=64)
at_frame = lambda s: int(round(s * RATE))  # noqa: E731


def steps(n, changes):
    """0 before the first change, then each (frame, value) from its frame on."""
    y = np.zeros(n, np.float32)
    for frame, v in changes:
        y[frame:] = v
    return y


# MIDI In -> MIDI CC (166; controller 0 while its number is unlinked) -> Float to Poly.
cc_source = [w.Comp(166, 0, 10)]
cc_links = [w.Link(0, 0, 6, 0), w.Link(6, 0, 2, 0)]
# (name, schematic, MIDI events, model of the output)
CASES = [
    ("Float 2.5", voice([float_value(0, 10, 2.5)], [w.Link(6, 0, 2, 0)]), [(0.0, NOTE)],
     lambda n: np.full(n, np.float32(2.5) * VEL, np.float32)),
    ("Float -0.75", voice([float_value(0, 10, -0.75)], [w.Link(6, 0, 2, 0)]), [(0.0, NOTE)],
     lambda n: np.full(n, np.float32(-0.75) * VEL, np.float32)),
    ("a control change while the note plays", voice(cc_source, cc_links), [(0.0, NOTE), (0.1, CC)],
     lambda n: steps(n, [(at_frame(0.1), np.float32(64) * VEL)])),
    ("a control change before the note", voice(cc_source, cc_links), [(0.0, CC), (0.1, NOTE)],
     lambda n: steps(n, [(at_frame(0.1), np.float32(64) * VEL)])),
]
for i, (name, root, events, model) in enumerate(CASES):
    sch = path("case%d.qvs" % i)
    with open(sch, "wb") as f:
        f.write(w.schematic(root))
    out = sch + ".wav"
    p = subprocess.run([qvtool, "render", sch, "--seconds", str(SECONDS), "--rate", str(RATE), "--block", "64",
                        "--midi", tune("case%d.mid" % i, events), "--out", out],
                       capture_output=True, text=True, timeout=300)
    check(p.returncode == 0, "%s: the render runs: %s" % (name, p.stderr[-1000:]))
    if p.returncode != 0:
        continue
    info = json.loads(p.stdout.strip().splitlines()[-1])
    check(info["voice_samples"] > 0, "%s: the voice plays (%r)" % (name, info))
    check(info["messages"] == [], "%s: no message (%r)" % (name, info["messages"]))
    _, d = wavfile.read(out)
    got, want = d[:, 0], model(len(d))
    # A MIDI event is placed in the block it falls in: the change may show up to a block early.
    bad = np.flatnonzero(~np.isclose(got, want, rtol=1e-6, atol=1e-6))
    late = [k for k in bad if not any(abs(k - at_frame(t)) < 64 for t, _ in events)]
    check(len(late) == 0, "%s: %d frames differ from the model, first at %s: %r vs %r" % (
        name, len(late), late[:1], got[late[:3]], want[late[:3]]))
    check(np.isclose(got[-1], want[-1], rtol=1e-6), "%s: ends at %r (want %r)" % (name, got[-1], want[-1]))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
