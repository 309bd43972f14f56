"""Stream sections rendered through qvtool render, each compared with a numpy model: many poly
sections at once (their code cut to size), voice counting, and the voice and mono sections
meeting (frame streams in a voice, one value feeding both sides, Multi Voice, loads that must
start their components, Sample Position, Impulse), and a stream re-link in exported plug-in mode
that must leave running oscillators at their phases."""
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

qvtool, writer_dir = sys.argv[1], sys.argv[2]
sys.path.insert(0, writer_dir)
import schematic_writer as w  # noqa: E402

failures = []
tmp = tempfile.mkdtemp()
path = lambda n: os.path.join(tmp, n)  # noqa: E731


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


# Component records used below.
def midi_in(x, y):
    """MIDI In (144) with the offline MIDI device ticked."""
    return w.Comp(144, x, y, "in", struct.pack("<ffii", 12.0, 8.0, 1, 1))


def float_value(x, y, v):
    """Float (11): box width, not shown as a property, no binding, the value."""
    return w.Comp(11, x, y, "", struct.pack("<fBBf", 8.0, 0, 0, v))


def write(name, root, hdr=None):
    with open(path(name), "wb") as f:
        f.write(w.schematic(root, hdr=hdr))
    return path(name)


def write_midi(name, notes, off_after=None):
    """Note ons at frame 0 (velocity 100), note offs after `off_after` seconds (if given)."""
    mid = mido.MidiFile(ticks_per_beat=480)  # 120 bpm: 960 ticks a second
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    for n in notes:
        tr.append(mido.Message("note_on", note=n, velocity=100, time=0))
    if off_after is not None:
        for i, n in enumerate(notes):
            tr.append(mido.Message("note_off", note=n, velocity=0, time=round(off_after * 960) if i == 0 else 0))
    mid.save(path(name))
    return path(name)


def render(schematic, seconds, midi=None, rate=8000, block=64, timeout=300):
    out = schematic + ".wav"
    args = [qvtool, "render", schematic, "--seconds", str(seconds), "--rate", str(rate), "--block", str(block),
            "--out", out]
    if midi:
        args += ["--midi", midi]
    p = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if p.returncode != 0:
        return None, None, "exit %d: %s" % (p.returncode, p.stderr[-2000:])
    info = json.loads(p.stdout.strip().splitlines()[-1])
    _, data = wavfile.read(out)
    return info, data, p.stderr


# --- Many poly sections: N x (MIDI to Poly -> velocity -> Poly to Mono), all summed into the
# ASIO Out. Each section's code is copied out at its length after assembly, so 1,000 of them fit
# the arena's code range with a 1 MB (or the default 500,000-byte) limit, and their code stays in
# proportion to the code built.
def many_sections(n, maxcode):
    children = [midi_in(0, 0), w.asio_out(250, 0)]
    links = []
    for i in range(n):
        x, y = 10 + (i % 100) * 2, 10 + (i // 100) * 20
        children += [w.Comp(13, x, y), w.Comp(8, x, y + 8)]
        src, pm = 2 + 2 * i, 3 + 2 * i
        links += [w.Link(0, 0, src, 0), w.Link(src, 2, pm, 0), w.Link(pm, 0, 1, 0)]
    return write("many%d.qvs" % n, w.Module(children=children, links=links), hdr=w.header(maxcode=maxcode))


note = write_midi("one.mid", [60])
for n, maxcode in ((64, 1 << 20), (1000, 1 << 20), (1000, 500000)):
    info, d, err = render(many_sections(n, maxcode), 0.05, note)
    check(info is not None, "%d sections (limit %d) render: %s" % (n, maxcode, err))
    if info is None:
        continue
    want = np.float32(n * np.float32(100 / 127))
    tail = d[64:, 0]
    check(np.allclose(tail, want, rtol=1e-4), "%d sections sum to %r: %r" % (n, want, tail[:4]))
    # Two routines of one page each per section, plus the output's own and a few pages more,
    # and the two work buffers of the limit's length that every build assembles in (kept
    # between builds).
    work = 2 * ((maxcode + 4095) // 4096 * 4096)
    check(info["code_bytes"] <= 4096 * 2 * n + work + (1 << 20),
          "%d sections hold %d code bytes" % (n, info["code_bytes"]))
    # A mono routine past 90000 bytes (1,000 sections summed) is reported as such and still runs;
    # nothing else is said.
    said = [m for m in info["messages"] if m != "CComp::CompileAll> error: codeInit>90000"]
    check(said == [], "%d sections post no other message: %r" % (n, said))

# --- Voice samples: 1, 2 and 4 held notes give 1, 2 and 4 times the frames.
voice_root = w.Module(children=[midi_in(0, 0), w.Comp(13, 10, 0), w.Comp(8, 20, 0), w.asio_out(30, 0)],
                      links=[w.Link(0, 0, 1, 0), w.Link(1, 2, 2, 0), w.Link(2, 0, 3, 0)])
voice = write("voice.qvs", voice_root)
for k in (1, 2, 4):
    info, d, err = render(voice, 0.1, write_midi("held%d.mid" % k, [60 + i for i in range(k)]))
    check(info is not None, "%d notes render: %s" % (k, err))
    if info is not None:
        check(info["voice_samples"] == k * info["frames"],
              "%d held notes: %d voice samples over %d frames" % (k, info["voice_samples"], info["frames"]))
        check(np.allclose(d[64:, 0], k * np.float32(100 / 127), rtol=1e-5), "%d notes: the velocities sum" % k)

# --- Messages reach the render's JSON: a poly section longer than a 64-byte limit says so (and
# the render still ends); a 50 MB limit, whose two buffers the code range cannot give to every
# section at once, builds a small voice without a message.
info, d, err = render(write("tiny.qvs", voice_root, hdr=w.header(maxcode=64)), 0.05, note)
check(info is not None, "a 64-byte limit renders: %s" % err)
if info is not None:
    check(any("exceeded the limit" in m for m in info["messages"]), "the overflow is reported: %r" % info["messages"])
info, d, err = render(write("big.qvs", voice_root, hdr=w.header(maxcode=50 << 20)), 0.05, note)
check(info is not None, "a 50 MB limit renders: %s" % err)
if info is not None:
    check(info["messages"] == [], "a 50 MB limit posts no message: %r" % info["messages"])
    check(np.allclose(d[64:, 0], np.float32(100 / 127), rtol=1e-5), "a 50 MB limit: the voice plays")

# --- The tool's help names each command once.
p = subprocess.run([qvtool, "help"], capture_output=True, text=True, timeout=60)
check("render render" not in p.stdout and "  render SCHEMATIC" in p.stdout, "qvtool help: %s" % p.stdout[-400:])

# --- Voices and the mono section meeting. Notes start at frame 0 (before the first block).
VEL = np.float32(100) / np.float32(127)
cases = []
# A frame stream inside a voice: Float 0.5 -> Poly to Frame -> Frame to Poly -> x velocity ->
# Poly to Mono.
cases.append(("frame stream in a voice", w.Module(
    children=[midi_in(0, 0), w.Comp(13, 10, 0), float_value(10, 10, 0.5), w.Comp(153, 20, 10), w.Comp(151, 30, 10),
              w.Comp(20, 40, 0), w.Comp(8, 50, 0), w.asio_out(60, 0)],
    links=[w.Link(0, 0, 1, 0), w.Link(2, 0, 3, 0), w.Link(3, 0, 4, 0), w.Link(4, 0, 5, 0), w.Link(1, 2, 5, 1),
           w.Link(5, 0, 6, 0), w.Link(6, 0, 7, 0)]),
    [60], lambda n: np.full(n, np.float32(0.5) * VEL, np.float32)))
# One Float (0.5) into a voice (x velocity) and into the mono section (x the voice's sum).
half = np.float32(0.5)
cases.append(("one Float into a voice and the mono section", w.Module(
    children=[midi_in(0, 0), w.Comp(13, 10, 0), float_value(10, 10, 0.5), w.Comp(20, 20, 0), w.Comp(8, 30, 0),
              w.Comp(20, 40, 0), w.asio_out(50, 0)],
    links=[w.Link(0, 0, 1, 0), w.Link(1, 2, 3, 0), w.Link(2, 0, 3, 1), w.Link(3, 0, 4, 0), w.Link(4, 0, 5, 0),
           w.Link(2, 0, 5, 1), w.Link(5, 0, 6, 0)]),
    [60], lambda n: np.full(n, (VEL * half) * half, np.float32)))
# MIDI to Multi Voice with Max unlinked: every note plays (pitches summed through Voices to Poly).
cases.append(("Multi Voice with Max unlinked", w.Module(
    children=[midi_in(0, 0), w.Comp(492, 10, 0, "", struct.pack("<i", 2063)), w.Comp(366, 20, 0), w.Comp(8, 30, 0),
              w.asio_out(40, 0)],
    links=[w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(2, 1, 3, 0), w.Link(3, 0, 4, 0)]),
    [60, 64, 67], lambda n: np.full(n, 191, np.float32)))
# Sample Position counts the frames of the section.
cases.append(("Sample Position", w.Module(children=[w.Comp(180, 0, 0), w.asio_out(10, 0)], links=[w.Link(0, 0, 1, 0)]),
              None, lambda n: np.arange(n, dtype=np.float32)))

# Impulse -> Poly to Mono: the audio's start fires the impulse, 1.0 on the first sample only.
cases.append(("Impulse", w.Module(children=[w.Comp(36, 0, 0), w.Comp(8, 10, 0), w.asio_out(20, 0)],
                                  links=[w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0)]),
              None, lambda n: (np.arange(n) == 0).astype(np.float32)))

# Timing Info's Sample Rate output feeding the mono section: the render's rate in every frame.
cases.append(("Timing Info", w.Module(children=[w.Comp(179, 0, 0), w.asio_out(10, 0)], links=[w.Link(0, 0, 1, 0)]),
              None, lambda n: np.full(n, 8000, np.float32)))


def frame_voices(n, notes, rate=8000):
    """MIDI to Poly's Freq -> Poly to Frame -> Frames Sine -> Frame to Poly, one lane a note,
    the lanes summed. Each voice's samples count from its start: at sample s, Poly to Frame
    writes the pitch at s mod 256; every 256 samples Frames Sine turns its input frame (the
    newest pitch at position 0, the previous cycle's at 1-255, zeros before the voice) into
    sin(2 pi phase) while the phase takes each input step in float32; Frame to Poly then plays
    that frame."""
    f32 = np.float32
    y = np.zeros(n, np.float64)
    for note in notes:
        hz = 440.0 * 2.0 ** ((note - 69) / 12.0)
        freq = f32(hz / (rate / 2.0))
        phase = f32(0)
        out = np.zeros(n, np.float32)
        for k in range((n + 255) // 256):
            frame_in = np.full(256, freq if k > 0 else f32(0), np.float32)
            frame_in[0] = freq
            frame = np.zeros(256, np.float32)
            for i in range(256):
                frame[i] = f32(np.sin(2.0 * np.pi * np.float64(phase)))
                phase = f32(phase + frame_in[i])
            out[256 * k:256 * k + 256] = frame[:max(0, min(256, n - 256 * k))]
        y += out
    return y.astype(np.float32)


# A frame oscillator played by the voice's pitch alone: the voice reaches its Poly to Mono only
# through frame streams (MIDI to Poly Freq -> Poly to Frame -> Frames Sine -> Frame to Poly ->
# Poly to Mono); one note, then two notes through the same frame-only voice.
frame_only = w.Module(
    children=[midi_in(0, 0), w.Comp(13, 10, 0), w.Comp(153, 20, 0), w.Comp(152, 30, 0), w.Comp(151, 40, 0),
              w.Comp(8, 50, 0), w.asio_out(60, 0)],
    links=[w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(2, 0, 3, 0), w.Link(3, 0, 4, 0), w.Link(4, 0, 5, 0),
           w.Link(5, 0, 6, 0)])
cases.append(("a frame oscillator driven by the voice's pitch", frame_only, [60],
              lambda n: frame_voices(n, [60])))
cases.append(("two notes through a frame-only voice", frame_only, [60, 67],
              lambda n: frame_voices(n, [60, 67])))


def glide(x, length):
    """The Glide inside the De-zipper, step for step in float32: every 128 samples a new target
    restarts a count of `length` samples."""
    f = np.float32
    cnt, prev, step, out = f(0), f(0), f(0), f(0)
    y = np.zeros(len(x), np.float32)
    for i, xi in enumerate(x):
        v = out
        if i & 127 == 0:
            reset = xi != prev and cnt > 0
            c = cnt - f(128)
            if reset:
                c = c + ((f(length) + f(128)) - cnt)
            cnt = max(c, f(1))
            step = (xi - v) / cnt if cnt > 1 else f(0)
            if step == 0:
                v = xi
            prev = xi
        v = f(v + step)
        out = v
        y[i] = v
    return y


# The De-zipper (534) from a loaded file, its Dur linked: Mono Counter -> De-zipper -> out. The
# length is Dur at the rate, in whole 128-sample steps (40 ms when Dur is 0 or unlinked).
RATE = 48000
for dur in (5.0, 20.0, None):
    kids = [w.Comp(343, 0, 0), w.Comp(534, 10, 0), w.asio_out(20, 0)]
    links = [w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0)]
    if dur is not None:
        kids.append(float_value(0, 10, dur))
        links.append(w.Link(3, 0, 1, 1))
    length = int((dur or 40.0) * RATE / 128000.0) * 128
    cases.append(("De-zipper Dur %s ms" % dur, w.Module(children=kids, links=links), None,
                  lambda n, length=length: glide(np.arange(n, dtype=np.float32), length), RATE))

for i, case in enumerate(cases):
    name, root, notes, model = case[:4]
    rate = case[4] if len(case) > 4 else 8000
    sch = write("case%d.qvs" % i, root)
    info, d, err = render(sch, 0.1, write_midi("case%d.mid" % i, notes) if notes else None, rate=rate)
    check(info is not None, "%s renders: %s" % (name, err))
    if info is None:
        continue
    check(notes is None or info["voice_samples"] > 0, "%s: the voice plays (%r)" % (name, info))
    check(info["messages"] == [], "%s: no message (%r)" % (name, info["messages"]))
    want = model(len(d))
    got = d[:, 0]
    bad = np.flatnonzero(~np.isclose(got, want, rtol=1e-6, atol=1e-6))
    check(bad.size == 0, "%s: %d frames differ from the model, first at %s: %r vs %r" % (
        name, bad.size, bad[:1], got[bad[:3]], want[bad[:3]]))

# --- A stream re-link in exported plug-in mode: the render is the host and reads the Mono Outs.
# A Ramp (left) and a Sine (right) run from a Float through a Mono Out each; at frames 1000 and
# 2500 every stream output sends a re-link, which reaches both Mono Outs: the engine rebuilds its
# mono output code and the oscillators go on from their phases (a rebuild that initialised the
# section's data again would restart both at phase 0). The same through a running ASIO Out.
def oscillators(n, freq):
    """Ramp and Sine step for step in float32: the phase is the output (Ramp) or the index
    round(phase * 65536) & 65535 into the 65536-entry table sin(2 pi i / 65536)
    (Sine), then takes freq / 2 and wraps once at 1."""
    f = np.float32
    phase = f(0)
    ramp = np.zeros(n, np.float32)
    sine = np.zeros(n, np.float32)
    for i in range(n):
        ramp[i] = phase
        idx = int(np.rint(f(phase * f(65536)))) & 65535
        sine[i] = f(np.sin(2.0 * np.pi * float(idx) / 65536.0))
        phase = f(phase + f(freq) * f(0.5))
        if phase >= f(1):
            phase = f(phase - f(1))
    return ramp, sine


FREQ = 0.013
osc = [float_value(0, 0, FREQ), w.Comp(32, 10, 0), w.Comp(33, 10, 10)]
osc_links = [w.Link(0, 0, 1, 0), w.Link(0, 0, 2, 0)]
roads = (
    ("plug-in host", ["--plugin"], w.Module(children=osc + [w.Comp(332, 20, 0), w.Comp(332, 20, 10)],
                                            links=osc_links + [w.Link(1, 0, 3, 0), w.Link(2, 0, 4, 0)])),
    # The program's own road, the same re-links reaching its running ASIO Out.
    ("ASIO Out", [], w.Module(children=osc + [w.asio_out(20, 0)],
                              links=osc_links + [w.Link(1, 0, 3, 0), w.Link(2, 0, 3, 1)])),
)
for i, (road, extra, root) in enumerate(roads):
    sch = write("relink%d.qvs" % i, root)
    p = subprocess.run([qvtool, "render", sch, "--seconds", "0.5", "--rate", "8000", "--block", "64",
                        "--relink-at", "1000", "--relink-at", "2500", "--out", sch + ".wav"] + extra,
                       capture_output=True, text=True, timeout=300)
    check(p.returncode == 0, "%s: the render runs: %s" % (road, p.stderr[-500:]))
    if p.returncode != 0:
        continue
    info = json.loads(p.stdout.strip().splitlines()[-1])
    check(info["messages"] == [], "%s: no message: %r" % (road, info["messages"]))
    _, d = wavfile.read(sch + ".wav")
    ramp, sine = oscillators(len(d), FREQ)
    check(len(d) == 4000 and np.ptp(d[:, 0]) > 0.9, "%s: the Ramp plays: %r" % (road, d[:4, 0]))
    for name, got, want in (("Ramp", d[:, 0], ramp), ("Sine", d[:, 1], sine)):
        bad = np.flatnonzero(~np.isclose(got, want, rtol=0, atol=1e-6))
        check(bad.size == 0, "%s, %s across two re-links: %d frames differ from the model, first at %s: %r vs %r" % (
            road, name, bad.size, bad[:1], got[bad[:3]], want[bad[:3]]))

# --- Hostile loads end at once: a Wave File whose path names a FIFO (nothing ever writes it)
# and a Matrix record counting 2^31-1 inputs.
os.mkfifo(path("fifo.wav"))
fifo = write("fifo.qvs", w.Module(
    children=[w.Comp(88, 0, 0, "", struct.pack("<fBB", 12.0, 0, 0) + w.text(path("fifo.wav"))),
              w.Comp(156, 10, 0, "", struct.pack("<i", 0)), w.asio_out(20, 0)],
    links=[w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0)]))
matrix = write("matrix.qvs", w.Module(children=[w.Comp(541, 0, 0, "", struct.pack("<iii", 6, 2147483647, 0) + w.text(""))]))
for name, sch, want_rc, want_text in (("a FIFO as a wave file", fifo, 0, None),
                                      ("a Matrix of 2^31-1 inputs", matrix, 1, "Matrix")):
    try:
        p = subprocess.run([qvtool, "render", sch, "--seconds", "0.01", "--out", sch + ".wav"], capture_output=True,
                           text=True, timeout=60)
        check(p.returncode == want_rc, "%s: exit %d (%s)" % (name, p.returncode, p.stderr[-300:]))
        if want_text:
            check(want_text in p.stderr, "%s: the load says so: %s" % (name, p.stderr[-300:]))
    except subprocess.TimeoutExpired:
        check(False, "%s: the load hangs" % name)

shutil.rmtree(tmp, ignore_errors=True)
print("stream render test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
