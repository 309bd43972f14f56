"""qvtool render: samples independent of the block size, JSON figures equal to the WAV's,
silence without an ASIO Out, and the errors for bad input."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import mido
import numpy as np
from scipy.io import wavfile

standin, qvtool, writer_dir = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, writer_dir)
import schematic_writer as w  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(tool, *args):
    p = subprocess.run([tool, "render", *args], capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


tmp = tempfile.mkdtemp()
path = lambda n: os.path.join(tmp, n)

# Mono Counter -> Multiply (squared) -> output channel 0; the counter itself -> channel 1.
root = w.Module(children=[w.Comp(343, 10, 10), w.Comp(20, 20, 10), w.asio_out(30, 10)],
                links=[w.Link(0, 0, 1, 0), w.Link(0, 0, 1, 1), w.Link(1, 0, 2, 0), w.Link(0, 0, 2, 1)])
with open(path("counter.qvs"), "wb") as f:
    f.write(w.schematic(root))

rate, seconds = 8000, 0.05
frames = round(rate * seconds)
renders = {}
for n in (1, 64, 256, 4096):
    out = path("n%d.wav" % n)
    rc, so, se = run(standin, path("counter.qvs"), "--seconds", str(seconds), "--rate", str(rate),
                     "--block", str(n), "--out", out)
    check(rc == 0, "render at N=%d exits 0 (%s)" % (n, se))
    if rc != 0:
        continue
    info = json.loads(so.strip().splitlines()[-1])
    r, data = wavfile.read(out)
    check(r == rate and data.dtype == np.float32 and data.shape == (frames, 2), "N=%d WAV shape" % n)
    check(info["frames"] == frames and info["block"] == n and info["rate"] == rate, "N=%d JSON fields" % n)
    peak = float(np.max(np.abs(data.astype(np.float64))))
    rms = float(np.sqrt(np.mean(data.astype(np.float64) ** 2)))
    check(abs(info["peak"] - peak) <= 1e-6 * max(1.0, peak), "N=%d JSON peak %r vs %r" % (n, info["peak"], peak))
    check(abs(info["rms"] - rms) <= 1e-6 * max(1.0, rms), "N=%d JSON rms %r vs %r" % (n, info["rms"], rms))
    check(info["voice_samples"] == 0 and info["ns_per_voice_sample"] is None, "N=%d no voices" % n)
    renders[n] = data

if renders:
    ref = renders[min(renders)]
    counter = np.arange(frames, dtype=np.float32)
    check(np.array_equal(ref[:, 1], counter), "channel 1 is the counter")
    check(np.array_equal(ref[:, 0], counter * counter), "channel 0 is its square")
    for n, d in renders.items():
        check(np.array_equal(d, ref), "N=%d gives the same samples" % n)

# Through a module: the counter inside, its stream leaving by a Mono module output.
inner = w.Module(x=10, y=10, children=[w.Comp(343, 2, 2), w.general_output_border(10, 2, 6, 0)],
                 links=[w.Link(0, 0, 1, 0)])
with open(path("module.qvs"), "wb") as f:
    f.write(w.schematic(w.Module(children=[inner, w.asio_out(30, 10)],
                                 links=[w.Link(0, 0, 1, 0), w.Link(0, 0, 1, 1)])))
rc, so, se = run(standin, path("module.qvs"), "--seconds", "0.01", "--rate", "8000", "--out", path("mod.wav"))
check(rc == 0, "module schematic renders (%s)" % se)
if rc == 0:
    _, d = wavfile.read(path("mod.wav"))
    check(np.array_equal(d[:, 0], np.arange(80, dtype=np.float32)), "the stream crosses the module's edge")

# Without an ASIO Out: silence and a warning.
with open(path("noout.qvs"), "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(343, 10, 10)])))
rc, so, se = run(qvtool, path("noout.qvs"), "--seconds", "0.01", "--out", path("silent.wav"))
check(rc == 0 and "warning" in se, "no ASIO Out: exit 0 with a warning")
if rc == 0:
    _, d = wavfile.read(path("silent.wav"))
    check(not np.any(d), "no ASIO Out: silence")

# MIDI: a real file renders; a truncated one is refused without a WAV.
mid = mido.MidiFile()
tr = mido.MidiTrack()
mid.tracks.append(tr)
tr.append(mido.Message("note_on", note=60, velocity=100, time=0))
tr.append(mido.Message("note_off", note=60, velocity=0, time=240))
mid.save(path("ok.mid"))
rc, so, se = run(standin, path("counter.qvs"), "--seconds", "0.02", "--midi", path("ok.mid"), "--out", path("m.wav"))
check(rc == 0, "a MIDI file renders (%s)" % se)
raw = open(path("ok.mid"), "rb").read()
for name, data in (("trunc.mid", raw[:20]), ("hostile.mid", b"MThd\x00\x00\x00\x06\x00\x01\x7f\xff\x01\xe0" + b"MTrk\xff\xff\xff\xff" + b"\x90" * 9)):
    open(path(name), "wb").write(data)
    out = path(name + ".wav")
    rc, so, se = run(standin, path("counter.qvs"), "--seconds", "0.01", "--midi", path(name), "--out", out)
    check(rc == 1 and ("render: %s: not a Standard MIDI File (" % path(name)) in se, "%s refused (%d, %s)" % (name, rc, se))
    check(not any((name + ".wav") in f for f in os.listdir(os.path.dirname(out))), "%s leaves no WAV" % name)

# Files the MIDI library mishandles are refused by the check before it: a tempo event shorter
# than its three bytes (read past its end), frames-per-second timing and format 2 (refused,
# leaking).
def smf(division, events, fmt=0):
    return (b"MThd" + struct.pack(">IHHH", 6, fmt, 1, division) + b"MTrk" + struct.pack(">I", len(events) + 4)
            + events + b"\x00\xff\x2f\x00")
for name, data, why in (("tempo0.mid", smf(480, b"\x00\xff\x51\x00"), "damaged tempo event"),
                        ("tempo2.mid", smf(480, b"\x00\xff\x51\x02\x07\xa1"), "damaged tempo event"),
                        ("smpte.mid", smf(0xE728, b"\x00\x90\x3c\x40"), "SMPTE time division is not supported"),
                        ("format2.mid", smf(480, b"\x00\x90\x3c\x40", 2), "format 2 (independent tracks) is not supported")):
    open(path(name), "wb").write(data)
    rc, so, se = run(standin, path("counter.qvs"), "--seconds", "0.01", "--midi", path(name), "--out", path("x.wav"))
    check(rc == 1 and ("not a Standard MIDI File (%s)" % why) in se, "%s refused (%d, %s)" % (name, rc, se))
# A FIFO or a folder is refused at once with one message, not waited on.
os.mkfifo(path("fifo.mid"))
for name, kind in (("fifo.mid", "it is a FIFO"), ("", "it is a folder")):
    try:
        rc, so, se = run(standin, path("counter.qvs"), "--seconds", "0.01", "--midi", path(name), "--out", path("x.wav"))
    except subprocess.TimeoutExpired:
        rc, se = None, "timed out"
    check(rc == 1 and se.strip() == 'render: Cannot open "%s": %s' % (path(name), kind), "%s refused (%s, %s)" % (kind, rc, se))

# Device MIDI reaches a MIDI In with the offline device ticked: a system-exclusive message
# (through Sysex to String's arrival trigger) resets the Mono Counter before the block that
# holds its frame, and a note on alone does not.
def midi_in(x, y, selected):
    return w.Comp(144, x, y, "in", struct.pack("<ffi", 12.0, 8.0, len(selected)) +
                  b"".join(struct.pack("<i", i) for i in selected))


sysex_root = w.Module(children=[midi_in(2, 2, [1]), w.Comp(505, 14, 2), w.Comp(343, 26, 2), w.asio_out(38, 2)],
                      links=[w.Link(0, 0, 1, 0), w.Link(1, 1, 2, 0), w.Link(2, 0, 3, 0), w.Link(2, 0, 3, 1)])
with open(path("sysex.qvs"), "wb") as f:
    f.write(w.schematic(sysex_root))
mid = mido.MidiFile(ticks_per_beat=480)  # 120 bpm: 480 ticks = 0.5 s
tr = mido.MidiTrack()
mid.tracks.append(tr)
tr.append(mido.Message("note_on", note=60, velocity=100, time=48))     # 0.05 s
tr.append(mido.Message("sysex", data=[0x7D, 0x01, 0x02], time=192))   # 0.25 s
mid.save(path("sysex.mid"))
srate, sblock = 8000, 64
rc, so, se = run(standin, path("sysex.qvs"), "--seconds", "0.5", "--rate", str(srate), "--block", str(sblock),
                 "--midi", path("sysex.mid"), "--out", path("sysex.wav"))
check(rc == 0, "sysex render exits 0 (%s)" % se)
if rc == 0:
    _, d = wavfile.read(path("sysex.wav"))
    ch = d[:, 0].astype(np.int64)
    drops = [i for i in range(1, len(ch)) if ch[i] < ch[i - 1]]
    start = (2000 // sblock) * sblock  # the block holding frame 0.25 s x 8000
    check(drops == [start], "the counter restarts once, at frame %d: %r" % (start, drops[:5]))
    if drops:
        check(ch[start] == 0 and ch[start - 1] == start - 1, "restart values %r %r" % (ch[start - 1], ch[start]))

# Usage errors exit 2; an unreadable schematic or output exit 1.
for args in (["--seconds", "0"], ["--seconds", "-1"], ["--seconds", "1", "--rate", "999"],
             ["--seconds", "1", "--rate", "192001"], ["--seconds", "1", "--block", "0"],
             ["--seconds", "1", "--block", "32769"], []):
    rc, so, se = run(standin, path("counter.qvs"), *args, "--out", path("u.wav"))
    check(rc == 2 and "usage" in se, "usage for %r" % (args,))
open(path("broken.qvs"), "wb").write(w.schematic(root)[:40])
rc, so, se = run(standin, path("broken.qvs"), "--seconds", "0.01", "--out", path("b.wav"))
check(rc == 1 and not os.path.exists(path("b.wav")), "unreadable schematic exits 1")
rc, so, se = run(standin, path("counter.qvs"), "--seconds", "0.01", "--out", os.path.join(tmp, "no", "dir", "x.wav"))
check(rc == 1, "unwritable output exits 1")

shutil.rmtree(tmp, ignore_errors=True)
print("render test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
