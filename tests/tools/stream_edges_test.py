"""Edge cases of the stream components, rendered through qvtool render (or pulled through
qvtool eval) from schematics of the test writer, each held against numpy: the voice sources'
lane values (also through Poly Displays), the held note and the sustain pedal, arithmetic and
comparison masks with not-a-number operands, the int converters' rounding, Pitch to Freq at two
rates, the Glide's lengths, the Selector's index clamp and the Matrix's routing texts.

Usage: stream_edges_test.py QVTOOL WRITER_DIR
"""
import json
import os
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
f32 = np.float32
NAN = float("nan")
TRUE = np.array([0xFFFFFFFF], np.uint32).view(np.float32)[0]  # a set comparison lane


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def midi_in(x, y):
    return w.Comp(144, x, y, "in", struct.pack("<ffii", 12.0, 8.0, 1, 1))


def fl(x, y, v):
    """Float (11): box width, not shown, no binding, the value."""
    return w.Comp(11, x, y, "", struct.pack("<fBBf", 8.0, 0, 0, v))


def st(x, y, s):
    """String (88): box width, not shown, no binding, the text."""
    return w.Comp(88, x, y, "", struct.pack("<fBB", 8.0, 0, 0) + w.text(s))


def write(name, kids, links):
    with open(path(name), "wb") as f:
        f.write(w.schematic(w.Module(children=kids, links=links)))
    return path(name)


def midi(name, msgs):
    """Messages with times in ticks (960 a second)."""
    mid = mido.MidiFile(ticks_per_beat=480)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.extend(msgs)
    mid.save(path(name))
    return path(name)


def on(n, v=100, t=0):
    return mido.Message("note_on", note=n, velocity=v, time=t)


def off(n, t=0):
    return mido.Message("note_off", note=n, velocity=0, time=t)


def pedal(v, t=0):
    return mido.Message("control_change", control=64, value=v, time=t)


def render(sch, seconds, mid, rate):
    out = sch + ".wav"
    args = [qvtool, "render", sch, "--seconds", str(seconds), "--rate", str(rate), "--block", "64", "--out", out]
    if mid:
        args += ["--midi", mid]
    p = subprocess.run(args, capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        return None, None, "exit %d: %s" % (p.returncode, p.stderr[-1500:])
    info = json.loads(p.stdout.strip().splitlines()[-1])
    _, data = wavfile.read(out)
    return info, data, ""


def voice(source_out, note_msgs, rate=8000, between=None):
    """MIDI In -> MIDI to Poly (13) output -> [between] -> Poly to Mono -> ASIO Out."""
    kids = [midi_in(0, 0), w.Comp(13, 10, 0)]
    links = [w.Link(0, 0, 1, 0)]
    last = (1, source_out)
    for comp, extra in between or []:
        kids.append(comp)
        k = len(kids) - 1
        links.append(w.Link(last[0], last[1], k, 0))
        for src_comp, inp in extra:
            kids.append(src_comp)
            links.append(w.Link(len(kids) - 1, 0, k, inp))
        last = (k, 0)
    kids += [w.Comp(8, 60, 0), w.asio_out(70, 0)]
    links += [w.Link(last[0], last[1], len(kids) - 2, 0), w.Link(len(kids) - 2, 0, len(kids) - 1, 0)]
    return kids, links, note_msgs, rate


def mono(comp_type, *values, rate=8000):
    """Floats -> one stream component -> ASIO Out (the mono section)."""
    kids = [fl(0, 5 * i, v) for i, v in enumerate(values)] + [w.Comp(comp_type, 10, 0), w.asio_out(20, 0)]
    n = len(values)
    links = [w.Link(i, 0, n, i) for i in range(n)] + [w.Link(n, 0, n + 1, 0)]
    return kids, links, None, rate


VEL = f32(100) / f32(127)
hz = lambda note, rate: f32(440.0 * 2.0 ** ((note - 69) / 12.0) / (rate / 2.0))  # noqa: E731
# (name, schematic parts, frames checked, the value every checked frame holds)
cases = [
    ("MIDI to Poly frequency of note 69 at 44100", voice(0, [on(69)], 44100), slice(0, None), hz(69, 44100)),
    ("MIDI to Poly frequency of note 127", voice(0, [on(127)], 44100), slice(0, None), hz(127, 44100)),
    ("MIDI to Poly pitch", voice(1, [on(69)]), slice(0, None), f32(69)),
    ("MIDI to Poly gate", voice(3, [on(69)]), slice(0, None), TRUE),
    ("a held note struck again keeps its lane", voice(2, [on(60), on(60, 50)]), slice(0, None), VEL),
    ("a note released under the pedal sounds on", voice(2, [on(60), pedal(127), off(60, 10)]), slice(700, 800), VEL),
    ("velocity 0 under the pedal is parked", voice(2, [on(60), pedal(127), on(60, 0, 10)]), slice(700, 800), VEL),
    ("pedal up carries out the parked note-off", voice(2, [on(60), pedal(127), off(60, 10), pedal(0, 10)]),
     slice(300, 800), f32(0)),
    ("a parked note struck again under the pedal", voice(2, [on(60), pedal(127), off(60, 10), on(60, 50, 10)]),
     slice(300, 800), f32(50) / f32(127)),
    ("Poly to PolyInt rounds 2.5 to 2", voice(1, [on(1)], between=[(w.Comp(20, 20, 0), [(fl(10, 10, 2.5), 1)]),
                                                                   (w.Comp(185, 30, 0), []), (w.Comp(186, 40, 0), [])]),
     slice(0, None), f32(2)),
    ("Poly to PolyInt rounds 3.5 to 4", voice(1, [on(1)], between=[(w.Comp(20, 20, 0), [(fl(10, 10, 3.5), 1)]),
                                                                   (w.Comp(185, 30, 0), []), (w.Comp(186, 40, 0), [])]),
     slice(0, None), f32(4)),
    ("Poly to PolyInt of 3e9 is the indefinite int",
     voice(1, [on(1)], between=[(w.Comp(20, 20, 0), [(fl(10, 10, 3.0e9), 1)]), (w.Comp(185, 30, 0), []),
                                (w.Comp(186, 40, 0), [])]), slice(0, None), f32(-2147483648.0)),
    # A Poly Display passes its input on: the voice section behind it still gets its notes'
    # values (also behind an Add, before a Mult and through two Displays).
    ("a Poly Display in a voice passes it on", voice(2, [on(60), on(64, 50)], between=[(w.Comp(21, 20, 0), [])]),
     slice(0, None), VEL + f32(50) / f32(127)),
    ("an Add before a Poly Display", voice(2, [on(60), on(64, 50)], between=[(w.Comp(15, 15, 10), []),
                                                                            (w.Comp(21, 20, 0), [])]),
     slice(0, None), VEL + f32(50) / f32(127)),
    ("a Mult by 2 after a Poly Display", voice(2, [on(60), on(64, 50)], between=[
        (w.Comp(21, 20, 0), []), (w.Comp(20, 40, 0), [(fl(30, 10, 2.0), 1)])]),
     slice(0, None), f32(2) * VEL + f32(2) * (f32(50) / f32(127))),
    ("two Poly Displays in a row", voice(2, [on(60), on(64, 50)], between=[(w.Comp(21, 20, 0), []),
                                                                          (w.Comp(21, 40, 20), [])]),
     slice(0, None), VEL + f32(50) / f32(127)),
    ("a Poly Display on the pitch", voice(1, [on(60)], between=[(w.Comp(21, 20, 0), [])]), slice(0, None), f32(60)),
    ("Divide by 0", mono(296, 1.0, 0.0), slice(0, None), f32(np.inf)),
    ("Min with a NaN first operand gives the second", mono(86, NAN, 3.0), slice(0, None), f32(3)),
    ("Max with a NaN first operand gives the second", mono(85, NAN, 3.0), slice(0, None), f32(3)),
    ("Pitch to Freq 69 at 44100", mono(35, 69.0, rate=44100), slice(0, None), hz(69, 44100)),
    ("Pitch to Freq 81 at 44100", mono(35, 81.0, rate=44100), slice(0, None), hz(81, 44100)),
    ("Pitch to Freq 69 at 48000", mono(35, 69.0, rate=48000), slice(0, None), hz(69, 48000)),
]
# In a voice: a Matrix summing pitch and velocity ("0,0,1,0"), and a Selector (index 1) picking
# the velocity of two held notes.
cases.append(("Matrix in a voice", ([midi_in(0, 0), w.Comp(13, 10, 0), st(0, 10, "0,0,1,0"),
                                     w.Comp(541, 20, 0, "", struct.pack("<iii", 6, 2, 1) + w.text("0,0,1,0")),
                                     w.Comp(8, 30, 0), w.asio_out(40, 0)],
                                    [w.Link(0, 0, 1, 0), w.Link(2, 0, 3, 0), w.Link(1, 1, 3, 1), w.Link(1, 2, 3, 2),
                                     w.Link(3, 0, 4, 0), w.Link(4, 0, 5, 0)], [on(60)], 8000),
              slice(0, None), f32(60) + VEL))
INDEX1 = w.Comp(29, 0, 10, "", struct.pack("<fBBi", 8.0, 0, 0, 1))  # Int (29) holding 1
cases.append(("Selector in a voice", ([midi_in(0, 0), w.Comp(13, 10, 0), INDEX1,
                                       w.Comp(444, 20, 0, "", struct.pack("<ii", 2, 5)),
                                       w.Comp(8, 30, 0), w.asio_out(40, 0)],
                                      [w.Link(0, 0, 1, 0), w.Link(2, 0, 3, 0), w.Link(1, 1, 3, 1), w.Link(1, 2, 3, 2),
                                       w.Link(3, 0, 4, 0), w.Link(4, 0, 5, 0)], [on(60), on(64)], 8000),
              slice(0, None), VEL + VEL))
# Five notes through MIDI to Multi Voice and Voices to Poly (366): the fifth voice makes a second
# sound process, whose lanes start with the Float (0.5) that feeds the voice's Mult.
FIVE = [on(n) for n in (60, 61, 62, 63, 64)]
cases.append(("a second voice process starts with the section's values",
              ([midi_in(0, 0), w.Comp(492, 10, 0, "", struct.pack("<i", 2063)), w.Comp(366, 20, 0), fl(10, 10, 0.5),
                w.Comp(20, 30, 0), w.Comp(8, 40, 0), w.asio_out(50, 0)],
               [w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(2, 2, 4, 0), w.Link(3, 0, 4, 1), w.Link(4, 0, 5, 0),
                w.Link(5, 0, 6, 0)], FIVE, 8000),
              slice(0, None), f32(5) * (f32(0.5) * VEL)))
# The comparisons (stream and mono ids) against 5 > 4, 4 = 4 and NaN vs 4.
for ids, results in (((320, 324), (True, False, True)), ((321, 325), (True, True, True)),
                     ((318, 322), (False, False, False)), ((319, 323), (False, True, False))):
    for t in ids:
        for (a, b), r in zip(((5.0, 4.0), (4.0, 4.0), (NAN, 4.0)), results):
            cases.append(("comparison %d of %r and %r" % (t, a, b), mono(t, a, b), slice(0, None),
                          TRUE if r else f32(0)))

for i, (name, (kids, links, msgs, rate), frames, want) in enumerate(cases):
    info, d, err = render(write("c%d.qvs" % i, kids, links), 0.1, midi("c%d.mid" % i, msgs) if msgs else None, rate)
    check(info is not None, "%s renders: %s" % (name, err))
    if info is None:
        continue
    check(info["messages"] == [], "%s: no message (%r)" % (name, info["messages"]))
    got = d[frames, 0]
    same = got.view(np.uint32) == np.array([want], np.float32).view(np.uint32)[0]
    close = np.isclose(got, want, rtol=1e-6) if np.isfinite(want) else same
    check(bool(np.all(same | close)), "%s: want %r, got %r" % (name, want, got[~(same | close)][:4]))

# The Glide (533) with a linked length, fed by a Mono Counter: every 128 samples a new target
# restarts a glide of that many samples (lengths that overshoot and snap, and lengths of 0 and 1
# that jump).
def glide(x, length):
    cnt, prev, step, out = f32(0), f32(0), f32(0), f32(0)
    y = np.zeros(len(x), np.float32)
    for i, xi in enumerate(x):
        v = out
        if i & 127 == 0:
            c = cnt - f32(128)
            if xi != prev and cnt > 0:
                c = c + ((f32(length) + f32(128)) - cnt)
            cnt = max(c, f32(1))
            step = (xi - v) / cnt if cnt > 1 else f32(0)
            if step == 0:
                v = xi
            prev = xi
        out = f32(v + step)
        y[i] = out
    return y


for length in (0, 1, 127, 129, 200, 256, 300):
    sch = write("glide%d.qvs" % length,
                [w.Comp(343, 0, 0), fl(0, 5, float(length)), w.Comp(533, 10, 0), w.asio_out(20, 0)],
                [w.Link(0, 0, 2, 0), w.Link(1, 0, 2, 1), w.Link(2, 0, 3, 0)])
    info, d, err = render(sch, 0.1, None, 8000)
    check(info is not None, "Glide %d renders: %s" % (length, err))
    if info is not None:
        want = glide(np.arange(len(d), dtype=np.float32), length)
        bad = np.flatnonzero(~np.isclose(d[:, 0], want, rtol=1e-6, atol=1e-6))
        check(bad.size == 0, "Glide %d: %d frames differ, first %s" % (length, bad.size, bad[:3]))

# The Matrix (541) with three Floats (1, 10, 100) on its data inputs and two outputs to the
# ASIO Out's channels: each output the sum of the inputs its text routes to it.
for text, left, right in (("1,1,2,0,0,1", 100, 11), ("0,0", 1, 0), ("1,0,0", 10, 0), ("0,0,0,0", 2, 0),
                          ("", 0, 0), ("3,0,0,2,-1,1,0,0", 1, 0), (" 2 ,\r\n1", 0, 100)):
    kids = [st(0, 0, text), fl(0, 5, 1.0), fl(0, 10, 10.0), fl(0, 15, 100.0),
            w.Comp(541, 10, 0, "", struct.pack("<iii", 6, 3, 2) + w.text(text)), w.asio_out(20, 0)]
    links = [w.Link(k, 0, 4, k) for k in range(4)] + [w.Link(4, 0, 5, 0), w.Link(4, 1, 5, 1)]
    info, d, err = render(write("mx.qvs", kids, links), 0.05, None, 8000)
    check(info is not None, "Matrix %r renders: %s" % (text, err))
    if info is not None:
        check(np.all(d[:, 0] == left) and np.all(d[:, 1] == right),
              "Matrix %r: want %r/%r, got %r/%r" % (text, left, right, d[0, 0], d[0, 1]))

# The Selector (444) with Float inputs: the index clamped to the data inputs, triggers from the
# selected input only; saved with five data inputs and loaded again, the fifth is still there
# and the index reaches it.
def ev(sch, steps):
    p = subprocess.run([qvtool, "eval", sch] + steps, capture_output=True, text=True, timeout=120)
    check(p.returncode == 0, "eval %r: %s" % (steps, p.stderr[-500:]))
    return [r["value"] for r in json.loads(p.stdout)["results"] if "get" in r] if p.returncode == 0 else None


sel = write("sel.qvs", [w.Comp(444, 2, 2, "", struct.pack("<ii", 2, 2))], [])
for index, want in ((-1, 4), (0, 4), (1, 5), (7, 5)):
    got = ev(sel, ["--set", "0:1=4", "--set", "0:2=5", "--set", "0:0=%d" % index, "--get", "0:0"])
    check(got == [want], "Selector index %d: %r" % (index, got))
# A trigger at an input passes on only from the selected one; a new index sends one.
p = subprocess.run([qvtool, "eval", sel, "--set", "0:0=0", "--watch", "0:0", "--trigger", "0:2", "--trigger", "0:1",
                    "--set", "0:0=1"], capture_output=True, text=True, timeout=120)
fired = [r["step"] for r in json.loads(p.stdout)["results"] if "fired" in r] if p.returncode == 0 else None
check(fired == [4, 5], "Selector triggers passed on at steps %r" % fired)
five = write("sel5.qvs", [w.Comp(444, 2, 2, "", struct.pack("<ii", 5, 2))], [])
ev(five, ["--save", path("sel5b.qvs")])
got = ev(path("sel5b.qvs"), ["--set", "0:5=9", "--set", "0:1=3", "--set", "0:0=4", "--get", "0:0", "--set", "0:0=9",
                             "--get", "0:0"])
check(got == [9, 9], "Selector with five inputs saved and loaded: %r" % got)

# Make Module of a Selector in a voice (the index linked before its data inputs), then undo and
# redo: the copy in the module keeps its Poly type and the voice keeps sounding.
sel_voice = [c for c in cases if c[0] == "Selector in a voice"][0]
kids, links, msgs, rate = sel_voice[1]
sv = write("selmm.qvs", kids, links)
stages = [path("selmm_%s.qvs" % s) for s in ("made", "undone", "redone")]
p = subprocess.run([qvtool, "edit", sv, "--do", "select 3; makemodule; save %s; undo; save %s; redo; save %s" %
                    tuple(stages)], capture_output=True, text=True, timeout=300)
check(p.returncode == 0, "Make Module of a Selector: %s" % p.stderr[-500:])
for st_path in stages if p.returncode == 0 else []:
    q = subprocess.run([qvtool, "dump", "--json", st_path], capture_output=True, text=True, timeout=120)
    sels = []
    stack = [json.loads(q.stdout)["root"]] if q.returncode == 0 else []
    while stack:
        m = stack.pop()
        sels += [c for c in m.get("children", []) if c["type"] == 444]
        stack += m.get("children", [])
    check([(c["inputs"], c["outputs"]) for c in sels] == [([3, 5, 5, 20], [5])],
          "Selector types after %s: %r" % (os.path.basename(st_path), [(c["inputs"], c["outputs"]) for c in sels]))
    info, d, err = render(st_path, 0.1, midi("selmm.mid", msgs), rate)
    check(info is not None and np.all(d[:, 0] == VEL + VEL),
          "Selector in a voice after %s: %r" % (os.path.basename(st_path), err or d[:3, 0]))

# Mono4 streams through the arithmetic, min/max, reciprocal and comparison components, every
# sample and every lane against a float32 model: each lane is Counter x a + b (Mult, Add), some
# divided by another such lane (Divide), so that lanes cross, meet, divide by zero (infinities)
# and 0 / 0 (a NaN); Pack makes the Mono4 operands, Unpack and ASIO Out's two channels show two
# lanes a render.
LANES_A = [(1.0, 0.0), (0.37, -50.0), (-1.5, 3.0), (0.25, -100.0, (0.25, -100.0))]
LANES_B = [(-1.0, 300.0), (0.5, 0.0), (0.0, 7.0, (1.0, -300.0)), (0.0, 2.0, (-0.5, 200.0))]
N = 800
count = np.arange(N, dtype=np.float32)


def lane_model(t):
    x = count * f32(t[0]) + f32(t[1])
    if len(t) > 2:
        with np.errstate(all="ignore"):
            x = x / (count * f32(t[2][0]) + f32(t[2][1]))
    return x


def mask(b):
    return np.where(b, np.uint32(0xFFFFFFFF), np.uint32(0)).view(np.float32)


with np.errstate(all="ignore"):
    quad_ops = {15: lambda x, y: x + y, 295: lambda x, y: x - y, 20: lambda x, y: x * y,
                86: lambda x, y: np.where(x < y, x, y), 85: lambda x, y: np.where(x > y, x, y),
                318: lambda x, y: mask(x < y), 319: lambda x, y: mask(x <= y), 320: lambda x, y: mask(~(x <= y)),
                321: lambda x, y: mask(~(x < y)), 38: None}
for op, model in quad_ops.items():
    for first in (0, 2):
        kids, links = [w.Comp(343, 0, 0)], []

        def add(c):
            kids.append(c)
            return len(kids) - 1

        def lane(t, y):
            m, fa = add(w.Comp(78, 10, y)), add(fl(5, y, t[0]))
            links.extend([w.Link(0, 0, m, 0), w.Link(fa, 0, m, 1)])
            a, fb = add(w.Comp(298, 20, y)), add(fl(15, y, t[1]))
            links.extend([w.Link(m, 0, a, 0), w.Link(fb, 0, a, 1)])
            if len(t) > 2:
                z, d = lane(t[2], y + 2), add(w.Comp(296, 25, y))
                links.extend([w.Link(a, 0, d, 0), w.Link(z, 0, d, 1)])
                return d
            return a

        packs = []
        for row, lanes in ((0, LANES_A), (40, LANES_B)):
            p = add(w.Comp(205, 30, row))
            for i, t in enumerate(lanes):
                links.append(w.Link(lane(t, row + 5 * i), 0, p, i))
            packs.append(p)
        o = add(w.Comp(op, 40, 0))
        links.append(w.Link(packs[0], 0, o, 0))
        if model:
            links.append(w.Link(packs[1], 0, o, 1))
        u, out = add(w.Comp(206, 50, 0)), add(w.asio_out(60, 0))
        links += [w.Link(o, 0, u, 0), w.Link(u, first, out, 0), w.Link(u, first + 1, out, 1)]
        info, d, err = render(write("quad%d_%d.qvs" % (op, first), kids, links), N / 8000.0, None, 8000)
        check(info is not None and d.shape[0] >= N, "Mono4 %d renders: %s" % (op, err))
        if info is None or d.shape[0] < N:
            continue
        for k in range(2):
            i = first + k
            a, b, got = lane_model(LANES_A[i]), lane_model(LANES_B[i]), d[:N, k]
            with np.errstate(all="ignore"):
                if model is None:  # the approximate reciprocal: within 1.5 x 2^-12
                    want = f32(1) / a
                    ok = (np.abs(got - want) <= 1.5 * 2.0 ** -12 * np.abs(want)) | (np.isnan(a) & np.isnan(got)) | (
                        (a == 0) & (got == want))
                else:
                    want = model(a, b)
                    ok = got.view(np.uint32) == want.view(np.uint32)
            bad = np.nonzero(~ok)[0]
            check(bad.size == 0, "Mono4 %d lane %d: sample %s got %r, want %r" % (
                op, i, bad[:3], got[bad[:3]], want[bad[:3]]))

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok: %d rendered cases" % len(cases))
