"""Float Array to Poly and Mono to Graph on the roads a user takes: a MIDI-played voice
rendered offline by `qvtool render`, and the audio road run by `qvtool eval --run`, with
schematics from the independent writer.

usage: streamconv_road_test.py QVTOOL WORKDIR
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as w  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
path = lambda n: os.path.join(WORK, n)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def midi_in(x, y):
    return w.Comp(144, x, y, "in", struct.pack("<ffii", 12.0, 8.0, 1, 1))


# ---- Float Array to Poly in a voice: MIDI In -> MIDI to Poly; its Pitch through Poly to Poly
# Int indexes the table that a Graph Create holds (64 entries); the looked-up value and the
# pitch go through Poly to Mono to the output's channels 1 and 2.
table = [0.0] * 64
table[60], table[62] = 2.5, -7.25
kids = [midi_in(2, 2), w.Comp(13, 10, 2), w.Comp(185, 20, 2),
        w.Comp(182, 20, 10, "", struct.pack("<i64f", 64, *table)), w.Comp(184, 30, 2), w.Comp(8, 40, 2),
        w.asio_out(60, 10), w.Comp(8, 40, 12)]
links = [w.Link(0, 0, 1, 0), w.Link(1, 1, 2, 0), w.Link(3, 0, 4, 0), w.Link(2, 0, 4, 1), w.Link(4, 0, 5, 0),
         w.Link(5, 0, 6, 0), w.Link(1, 1, 7, 0), w.Link(7, 0, 6, 1)]
with open(path("lookup.qvs"), "wb") as f:
    f.write(w.schematic(w.Module(children=kids, links=links)))
# (note held, the value every sounding frame carries): 61 and 70 fall on entries never set.
for note, want in ((60, 2.5), (62, -7.25), (61, 0.0), (70, 0.0)):
    mid = mido.MidiFile(ticks_per_beat=480)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.Message("note_on", note=note, velocity=127, time=0))
    tr.append(mido.Message("note_off", note=note, velocity=0, time=900))
    mid.save(path("n%d.mid" % note))
    out = path("n%d.wav" % note)
    p = subprocess.run([QVTOOL, "render", path("lookup.qvs"), "--seconds", "0.5", "--rate", "8000", "--block", "64",
                        "--midi", path("n%d.mid" % note), "--out", out], capture_output=True, text=True, timeout=120)
    check(p.returncode == 0, "note %d renders (%s)" % (note, p.stderr.strip()))
    if p.returncode != 0:
        continue
    _, d = wavfile.read(out)
    sounding = d[:, 1] == note  # the frames the voice plays
    check(sounding.any(), "note %d: the voice sounds" % note)
    check(sounding.any() and np.all(d[sounding, 0] == np.float32(want)),
          "note %d: table value %r, got %r" % (note, want, sorted(set(d[sounding, 0].tolist()))[:5]))

# ---- Mono to Graph on the audio road: a sample counter through it to the output; after 2000
# samples of a buffer that wraps every 1024, entry p holds the sample written at 1024 + p.
root = w.Module(children=[w.Comp(343, 2, 2), w.Comp(159, 12, 2), w.asio_out(30, 4)],
                links=[w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0)])
with open(path("graph.qvs"), "wb") as f:
    f.write(w.schematic(root))
p = subprocess.run([QVTOOL, "eval", path("graph.qvs"), "--get", "1:1", "--run", "2000", "--get", "1:1"],
                   capture_output=True, text=True, timeout=120, cwd=WORK)
check(p.returncode == 0, "eval --run exits 0 (%s)" % p.stderr.strip())
if p.returncode == 0:
    res = [r for r in json.loads(p.stdout)["results"] if "value" in r]
    check(res[0]["value"] == [0] * 512, "Mono to Graph before the run: 512 zeros")
    check(res[1]["value"] == list(range(1024, 1536)), "Mono to Graph after 2000 samples: %r..." % res[1]["value"][:4])

for f in failures:
    print("FAIL:", f)
print("stream conversion road test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
