"""Voices, envelopes and oscillators rendered with qvtool render and held against numpy models
written from the components' own rules (not from our code):

- the voice allocators (MIDI to Voices, MIDI to Multi Voice with layers, MIDI to Poly) with
  Voices to Poly and sound processes without envelopes, over seeded random MIDI (notes, note-ons
  of velocity 0, the sustain pedal, a second channel; Max, Hold, R-new, R-old, NoRpt and NoSus
  at random): the summed pitch, trigger counter and voice tag of the sounding lanes, block by
  block (MIDI reaches the voices at the start of the block it falls in; a released lane without
  envelopes ends at the end of that block);
- the envelopes: ADSR (automatic), ADSR4 and ADSR (manual) through attack, decay, sustain and
  release with their minimum durations, a note released during the attack, the fast release
  that NoRpt asks of a voice struck again, and Envelope Control's stages with End and Hold;
- the oscillators in a mono section: Sine, Ramp, Sine LFO and Ramp LFO sample for sample, the
  band-limited Sawtooth, Saw HB, Saw DB, Triangle and Sawtooth NI against band-limited tables of
  our own (table choice, rounding and interpolation), and hard sync.

The release slope comes from the processor's reciprocal estimate, so envelope values are held to
within 2e-4.

usage: voice_models_test.py QVTOOL WRITER_DIR WORKDIR
"""
import json
import os
import random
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
f32 = np.float32
RATE = 7680  # a block of 64 frames is 8 MIDI ticks (960 a second)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def midi_in(x, y):
    return w.Comp(144, x, y, "in", struct.pack("<ffii", 12.0, 8.0, 1, 1))


def fl(x, y, v):
    return w.Comp(11, x, y, "", struct.pack("<fBBf", 8.0, 0, 0, v))


def it(x, y, v):
    return w.Comp(29, x, y, "", struct.pack("<fBBi", 8.0, 0, 0, v))


def bo(x, y, v):
    return w.Comp(406, x, y, "", struct.pack("<fBBB", 8.0, 0, 0, 1 if v else 0))


def int_array(x, y, values):
    return w.Comp(336, x, y, "", struct.pack("<i%di" % len(values), len(values), *values))


def render(name, kids, links, blocks=None, nb=16, rate=RATE):
    """The schematic rendered nb blocks of 64 frames; blocks: {block: [(status, d1, d2[, channel])]}."""
    sch = os.path.join(work, name + ".qvs")
    with open(sch, "wb") as f:
        f.write(w.schematic(w.Module(children=kids, links=links)))
    args = [qvtool, "render", sch, "--seconds", str(nb * 64 / rate), "--rate", str(rate), "--block", "64",
            "--out", sch + ".wav"]
    if blocks:
        mid = mido.MidiFile(ticks_per_beat=480)
        tr = mido.MidiTrack()
        mid.tracks.append(tr)
        last = 0
        for b in sorted(blocks):
            for st, d1, d2, *ch in blocks[b]:
                kind = {144: "note_on", 128: "note_off"}.get(st)
                m = (mido.Message(kind, note=d1, velocity=d2) if kind else
                     mido.Message("control_change", control=d1, value=d2))
                tr.append(m.copy(channel=ch[0] if ch else 0, time=b * 8 - last))
                last = b * 8
        mid.save(sch + ".mid")
        args += ["--midi", sch + ".mid"]
    p = subprocess.run(args, capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        check(False, "%s renders: %s" % (name, p.stderr[-800:]))
        return None
    check(json.loads(p.stdout.strip().splitlines()[-1])["messages"] == [], "%s posts no message" % name)
    return wavfile.read(sch + ".wav")[1]


# ---- Voice allocation -----------------------------------------------------------------------
class Lanes:
    """Voices to Poly's (or MIDI to Poly's) sound processes without envelopes."""

    def __init__(self):
        self.procs = []

    def lanes(self):
        return [lane for p in self.procs for lane in p]

    def place(self, vid, note, vel, tag, owner):
        for lane in self.lanes():
            if lane["free"]:
                break
        else:
            self.procs.append([dict(vid=0, note=1, pitch=1, vel=100, tag=0, free=True, held=False, active=False,
                                    trig=0.0, owner=owner) for _ in range(4)])
            lane = self.procs[-1][0]
        lane.update(vid=vid, note=note, pitch=note, vel=vel, tag=tag, free=False, held=True, active=True, trig=1.0)

    def of(self, vid):
        return [lane for lane in self.lanes() if lane["vid"] == vid]

    def attack(self, vid, note, vel, tag):
        for lane in self.of(vid):
            lane.update(note=note, pitch=note, vel=vel, tag=tag, free=False, held=True, active=True,
                        trig=lane["trig"] + 1)

    def update(self, vid, note, vel, tag):
        if vel == 0:
            return  # only the envelopes' fast release
        for lane in self.of(vid):
            again = not lane["free"] and not lane["held"]
            lane.update(note=note, pitch=note, vel=vel, tag=tag, free=False, held=True, active=True,
                        trig=lane["trig"] + (1 if again else 0))

    def release(self, vid, note, vel, tag):
        for lane in self.of(vid):
            lane.update(note=0, held=False, free=False)

    def step(self):
        """The buffer step: released lanes end, their owners hear of it, empty processes go."""
        for p in list(self.procs):
            for lane in p:
                if not lane["free"] and not lane["held"]:
                    lane.update(active=False, trig=0.0, free=True)
                    if lane["vid"]:
                        lane["owner"].ended(lane["vid"])
            if all(lane["free"] for lane in p):
                self.procs.remove(p)

    def sums(self):
        on = [lane for lane in self.lanes() if lane["active"]]
        return (sum(lane["pitch"] for lane in on), sum(lane["trig"] for lane in on),
                sum(lane["tag"] for lane in on), sum(lane["vel"] for lane in on) / 127)


class Allocator:
    """MIDI to Voices; with layer arrays, MIDI to Multi Voice (voices carry their layer as tag)."""

    def __init__(self, lanes, mx, hold, rnew, rold, norpt, nosus, layers=None):
        self.lanes, self.mx = lanes, 1000000 if mx is None else mx & 0xFFFFFFFF
        self.hold, self.rnew, self.rold, self.norpt, self.nosus = hold, rnew, rold, norpt, nosus
        self.layered, self.arrays = layers is not None, layers
        self.active, self.keys, self.stolen, self.parked, self.pedal, self.next_id = [], [0] * 128, [], [], False, 1

    def midi(self, st, d1, d2, *ch):
        if st == 128 or (st == 144 and d2 == 0):
            if self.pedal:
                self.parked.append((d1, d2))
            else:
                self.note_off(d1, d2)
        elif st == 144:
            if self.pedal and self.nosus:
                for n, v in [p for p in self.parked if p[0] == d1]:
                    self.note_off(n, v)
                self.parked = [p for p in self.parked if p[0] != d1]
            self.note_on(d1, d2)
        elif st == 176 and d1 == 64:
            if d2 == 127 and not self.pedal:
                self.pedal = True
            elif self.pedal:
                self.pedal = False
                while self.parked:
                    n, v = self.parked.pop(0)
                    (self.note_off if self.layered else self.sustained_off)(n, v)

    def matching(self, n, v):
        if not self.layered:
            return [0]
        count = max(len(a) for a in self.arrays)
        if count == 0:
            return [0]
        lk, hk, lv, hv = self.arrays
        return [i for i in range(count) if (i >= len(lk) or lk[i] <= n) and (i >= len(hk) or hk[i] >= n)
                and (i >= len(lv) or lv[i] <= v) and (i >= len(hv) or hv[i] >= v)]

    def note_on(self, n, v):
        self.keys[n] = 1
        layers = self.matching(n, v)
        same = [a for a in self.active if a["note"] == n]
        if (self.norpt or (self.pedal and self.nosus)) and same:
            fits = len(self.active) + len(layers) <= self.mx
            taken = self.active[:len(self.active) + len(layers) - min(self.mx, len(self.active) + len(layers))]
            if fits or not self.active or not taken or any(a["note"] != n for a in taken):
                for a in same:
                    self.lanes.update(a["id"], n, 0, a["tag"])
        while len(self.active) < self.mx and layers:
            a = dict(id=self.next_id, note=n, vel=v, tag=layers.pop(0), sounding=True)
            self.next_id += 1
            self.active.append(a)
            self.lanes.place(a["id"], n, v, a["tag"], self)
        while layers and self.active:
            a = self.active.pop(0)
            self.active.append(a)
            old = (a["note"], a["vel"], a["tag"])
            a.update(note=n, tag=layers.pop(0))
            if self.layered:
                a["vel"] = v
            if self.keys[old[0]] and self.hold:
                self.stolen.append(old)
            (self.lanes.attack if self.rnew else self.lanes.update)(a["id"], n, v, a["tag"])

    def give_back(self, a):
        n, v, tag = self.stolen.pop()
        self.active.remove(a)
        self.active.insert(0, a)
        a["note"] = n
        if self.layered:
            a.update(vel=v, tag=tag)
        (self.lanes.attack if self.rold else self.lanes.update)(a["id"], n, v, a["tag"])

    def note_off(self, n, v):
        self.keys[n] = 0
        self.stolen = [s for s in self.stolen if s[0] != n]
        for a in [a for a in self.active if a["note"] == n]:
            if self.stolen:
                self.give_back(a)
            else:
                self.lanes.release(a["id"], n, v, a["tag"])

    def sustained_off(self, n, v):
        same = [a for a in self.active if a["note"] == n and a["sounding"]]
        if len(same) == 1:
            self.keys[n] = 0
        for a in same:
            if self.stolen:
                self.give_back(a)
            else:
                self.lanes.release(a["id"], n, v, a["tag"])
                a["sounding"] = False

    def ended(self, vid):
        self.active = [a for a in self.active if a["id"] != vid]


class MidiToPoly:
    """MIDI to Poly: a held note is not struck again; only held lanes answer for a note."""

    def __init__(self, lanes):
        self.lanes, self.parked, self.pedal = lanes, [], False

    def held(self, n):
        return [lane for lane in self.lanes.lanes() if lane["held"] and not lane["free"] and lane["note"] == n]

    def midi(self, st, d1, d2, *ch):
        if st == 128 or (st == 144 and d2 == 0):
            self.note_off(d1)
        elif st == 144:
            if self.pedal:
                self.pedal = False
                for _ in range(self.parked.count(d1)):
                    self.note_off(d1)
                self.pedal = True
                self.parked = [p for p in self.parked if p != d1]
            if not self.held(d1):
                self.lanes.place(0, d1, d2, 0, None)
        elif st == 176 and d1 == 64:
            if d2 == 127 and not self.pedal:
                self.pedal = True
            elif self.pedal:
                self.pedal = False
                while self.parked:
                    self.note_off(self.parked.pop(0))

    def note_off(self, n):
        if self.pedal:
            self.parked.append(n)
            return
        for p in self.lanes.procs:
            for lane in p:
                if lane["held"] and not lane["free"] and lane["note"] == n:
                    lane.update(note=0, held=False)
                    break


def random_blocks(rng, nb, notes):
    blocks = {}
    for b in range(1, nb - 4):
        evs = []
        for _ in range(rng.choice([0, 0, 1, 1, 2, 3])):
            r, n, ch = rng.random(), rng.choice(notes), rng.choice([0, 0, 1])
            if r < 0.45:
                evs.append((144, n, rng.choice([1, 50, 100, 127]), ch))
            elif r < 0.8:
                evs.append((128, n, rng.choice([0, 64]), ch))
            elif r < 0.88:
                evs.append((144, n, 0, ch))
            else:
                evs.append((176, 64, rng.choice([0, 127, 127, 5]), ch))
        if evs:
            blocks[b] = evs
    return blocks


rng = random.Random(2063)
NB = 40
for kind, trials in (("MIDI to Voices", 8), ("MIDI to Multi Voice", 8), ("MIDI to Poly", 6)):
    for t in range(trials):
        blocks = random_blocks(rng, NB, [0, 1, 59, 60, 61, 62, 63, 64, 65])
        kids, links = [midi_in(0, 0)], []
        if kind == "MIDI to Poly":
            kids += [w.Comp(13, 10, 0)]
            outs, make = (1, 2), lambda lanes: MidiToPoly(lanes)
            cols = (0, 3)
        else:
            mx = rng.choice([None, -1, 0, 1, 2, 3, 5])
            flags = [rng.random() < 0.5 for _ in range(5)]
            layered = kind == "MIDI to Multi Voice"
            arrays = [[rng.choice(v) for _ in range(rng.choice([0, 1, 2, 3]))]
                      for v in ([58, 60, 62], [61, 63, 66], [1, 40, 90], [60, 100, 127])] if layered else None
            kids += [w.Comp(492, 10, 0, "", struct.pack("<i", 2063)) if layered else w.Comp(365, 10, 0),
                     w.Comp(366, 20, 0)]
            links += [w.Link(1, 0, 2, 0)]
            first = 6 if layered else 2
            extra = ([] if mx is None else [(1, it(0, 10, mx))]) + [(first + i, bo(0, 15 + 5 * i, f))
                                                                    for i, f in enumerate(flags)]
            extra += [(2 + i, int_array(0, 45 + 5 * i, a)) for i, a in enumerate(arrays or []) if a]
            for idx, comp in extra:
                kids.append(comp)
                links.append(w.Link(len(kids) - 1, 0, 1, idx))
            outs, cols = ((1, 5), (0, 2)) if layered else ((1, 4), (0, 1))
            make = lambda lanes, mx=mx, flags=flags, arrays=arrays: Allocator(lanes, mx, *flags, layers=arrays)  # noqa: E731
        src = 1 if kind == "MIDI to Poly" else 2  # the component whose outputs are summed
        n = len(kids)
        kids += [w.Comp(8, 40, 0), w.Comp(8, 40, 10), w.asio_out(60, 0)]
        links += [w.Link(0, 0, 1, 0), w.Link(src, outs[0], n, 0), w.Link(src, outs[1], n + 1, 0),
                  w.Link(n, 0, n + 2, 0), w.Link(n + 1, 0, n + 2, 1)]
        d = render("alloc_%s_%d" % (kind.replace(" ", ""), t), kids, links, blocks, NB)
        if d is None:
            continue
        lanes = Lanes()
        model = make(lanes)
        for b in range(NB):
            for ev in blocks.get(b, []):
                model.midi(*ev)
            want = [lanes.sums()[c] for c in cols]
            got = d[b * 64:(b + 1) * 64]
            if not np.allclose(got, want, atol=1e-4):
                check(False, "%s, sequence %d: block %d plays %r, the model %r (events to then: %r)" % (
                    kind, t, b, got[0].tolist(), want, {k: v for k, v in blocks.items() if k <= b}))
                break
            lanes.step()


# ---- Envelopes --------------------------------------------------------------------------------
def adsr(kind, A, D, S, R, n, start, release=None, fast=None, gate_end=None):
    """One lane's envelope value from `start`; the note released at block start `release` (the
    sound process sets stage 4 unless the stage is 1 or at least 4.2; at later block ends a
    stage below 4 becomes 4 and a stage at 4.5 or more ends the voice, whose lane then adds 0);
    `fast`: the sample from which the fast-release mask is set; `gate_end` for the manual ADSR."""
    least = 2 if kind == "auto" else 5
    A, D, R, S = max(A, least), max(D, least), max(R, least), f32(S)
    four = 4 if kind == "adsr4" else 1
    att, dec = f32(four) / f32(A), f32(-four) * (f32(1) - S) / f32(D)
    rel = f32(-four) * (S if kind == "auto" else max(S, f32(0))) / f32(R)
    rel_samples = f32(-(R // 4) if kind == "adsr4" else -R)
    fast_amt = f32(-0.001 if kind == "manual" else -0.01)
    val, st, calculated, gate, seen = f32(0), f32(5 if kind == "manual" else 1), False, False, False
    out = np.zeros(n, np.float32)
    for i in range(start, n):
        if kind != "manual" and release is not None and i > release and i % 64 == 0:
            if st < 4:
                st = f32(4)
            if st >= 4.5:
                break
        if kind != "manual" and i == release and st < 4.2 and st != 1:
            st = f32(4)
        fr = fast is not None and i >= fast
        if kind == "manual":
            g = i < gate_end and not fr
            if gate and not g:
                st = max(f32(4), st)
            if g and not gate:
                st, seen = f32(1), True
            gate = g
        if kind == "adsr4" and i % 4:
            out[i] = val
            continue
        s, v = st, val
        in_a, in_d, in_s, in_r = 0.5 <= s <= 1.5, 1.5 <= s <= 2.5, 2.5 <= s <= 3.5, 3.5 <= s <= 4.5
        v = f32(v + att) if in_a else v
        if in_d:
            v = f32(v + dec)
            v = S if f32(v - S) <= 0 else v
        v = S if in_s else v
        v = f32(v + rel) if s >= 3.5 else v
        st = f32(s + (v >= 1 and in_a) + (v <= S and in_d) + (v <= 0 and in_r))
        if in_r and not calculated:
            rel, calculated = f32(val * (f32(1) / rel_samples)), True
        rel = fast_amt if fr else rel
        v = f32(0) if st > 4.5 else f32(min(max(v, f32(0)), f32(1)))
        val = v if kind != "manual" or seen else f32(0)
        out[i] = val
    return out


ENV = {"auto": 217, "adsr4": 28, "manual": 461}


def envelope_voice(kind, A, D, S, R, source=13, alloc_inputs=()):
    """source (MIDI to Poly, or MIDI to Voices -> Voices to Poly) -> envelope x Vel -> Poly to Mono."""
    kids = [midi_in(0, 0), w.Comp(source, 10, 0), w.Comp(ENV[kind], 30, 0), w.Comp(20, 40, 0), w.Comp(8, 50, 0),
            w.asio_out(60, 0), it(0, 10, A), it(0, 15, D), fl(0, 20, S), it(0, 25, R), bo(0, 30, 1)]
    links = [w.Link(0, 0, 1, 0), w.Link(2, 0, 3, 0), w.Link(3, 0, 4, 0), w.Link(4, 0, 5, 0)]
    links += [w.Link(6 + i, 0, 2, i) for i in range(5)]
    voices = 1
    if source == 365:
        kids.append(w.Comp(366, 20, 0))
        voices = len(kids) - 1
        links.append(w.Link(1, 0, voices, 0))
    links.append(w.Link(voices, 2, 3, 1))
    if kind == "manual":
        links.append(w.Link(voices, 3, 2, 5))
    for idx, comp in alloc_inputs:
        kids.append(comp)
        links.append(w.Link(len(kids) - 1, 0, 1, idx))
    return kids, links


ON, OFF = (144, 60, 127), (128, 60, 0)
n = 24 * 64
cases = []
for kind in ("auto", "adsr4", "manual"):
    for A, D, S, R in ((100, 200, 0.5, 300), (2, 2, 1.0, 2), (0, -5, 0.0, 1), (50, 60, 0.3, 5), (7, 9, 1.5, 11)):
        cases.append(("%s A=%d D=%d S=%g R=%d" % (kind, A, D, S, R), envelope_voice(kind, A, D, S, R),
                      {1: [ON], 10: [OFF]}, adsr(kind, A, D, S, R, n, 64, 640, gate_end=640)))
cases.append(("a note released during the attack", envelope_voice("auto", 1000, 60, 0.6, 300),
              {1: [ON], 3: [OFF]}, adsr("auto", 1000, 60, 0.6, 300, n, 64, 192)))
for kind in ("auto", "manual"):
    for norpt in (0, 1):
        cases.append(("%s, note struck twice with NoRpt %d" % (kind, norpt),
                      envelope_voice(kind, 40, 60, 0.6, 900, 365, [(5, bo(0, 40, norpt))]), {1: [ON], 3: [ON], 10: [OFF]},
                      adsr(kind, 40, 60, 0.6, 900, n, 64, 640, fast=192 if norpt else None, gate_end=640)
                      + adsr(kind, 40, 60, 0.6, 900, n, 192, 640, gate_end=640)))
for name, (kids, links), blocks, want in cases:
    d = render("env_" + "".join(c for c in name if c.isalnum()), kids, links, blocks, 24)
    if d is not None:
        err = np.abs(d[:, 0] - want)
        check(err.max() <= 2e-4, "%s: frame %d is %r, the model %r" % (name, err.argmax(), d[err.argmax(), 0],
                                                                      want[err.argmax()]))

# Envelope Control: its stage (x velocity 1) with End unlinked or held true (Pitch > 0) and Hold.
for hold, end, want_changes in ((1, False, [(1, 3), (640, 4)]), (1, True, [(1, 5), (64, 0)]),
                                (0, False, [(1, 3), (640, 4), (704, 0)]), (0, True, [(1, 5), (704, 0)])):
    kids = [midi_in(0, 0), w.Comp(13, 10, 0), bo(0, 30, hold), w.Comp(481, 20, 0), w.Comp(20, 30, 0), w.Comp(8, 40, 0),
            w.asio_out(60, 0), fl(0, 40, 0.0), w.Comp(320, 10, 40)]
    links = [w.Link(0, 0, 1, 0), w.Link(2, 0, 3, 1), w.Link(3, 0, 4, 0), w.Link(1, 2, 4, 1), w.Link(4, 0, 5, 0),
             w.Link(5, 0, 6, 0)]
    if end:
        links += [w.Link(1, 1, 8, 0), w.Link(7, 0, 8, 1), w.Link(8, 0, 3, 0)]
    d = render("envctl_%d_%d" % (hold, end), kids, links, {0: [ON], 10: [OFF]}, 14)
    if d is not None:
        st = d[:, 0]
        changes = [(int(i), float(st[i])) for i in np.flatnonzero(np.diff(st)) + 1]
        check(st[0] == 1 and changes == want_changes,
              "Envelope Control, Hold %d, End %s: stage 1 then %r, want %r" % (hold, end, changes, want_changes))


# ---- Oscillators in a mono section ---------------------------------------------------------------
def wrap(x):
    return f32(x - f32(1)) if x >= 1 else x


SINE = np.sin(2 * np.pi * np.arange(65536) / 65536).astype(np.float32)


def sine_like(f, p, n, lfo):
    var, out, y = f32(0), 0.0, []
    for i in range(n):
        if lfo and i % 4 == 0:
            var = wrap(f32(var + f32(f32(f) * f32(4))))
        if not lfo or i % 4 == 0:
            out = SINE[int(np.rint(f32(f32(var + f32(p)) * f32(65536)))) & 65535]
        y.append(out)
        if not lfo:
            var = wrap(f32(var + f32(f32(f) * f32(0.5))))
    return np.array(y)


def ramp_like(f, n, lfo):
    var, out, y = f32(0), f32(0), []
    for i in range(n):
        if lfo:
            if i % 4 == 0:
                var = out = wrap(f32(var + f32(f)))
            y.append(out)
        else:
            y.append(var)
            var = wrap(f32(var + f32(f32(f) * f32(0.5))))
    return np.array(y)


def tables(triangle):
    s, acc, t = np.arange(2048), np.zeros(2048), np.zeros((256, 2048))
    for k in range(1, 256):
        h = 2 * k - 1 if triangle else k
        acc = acc + (np.cos(2 * np.pi * h * s / 2048) / (h * h) if triangle else np.sin(2 * np.pi * h * s / 2048) / h)
        t[k] = acc
    return t / t.max()


SAW, TRI = tables(False), tables(True)


def band_limited(table, reciprocal, f, p, n, interpolate=True, sync=None):
    """Table k = round(min(reciprocal, 255) - 0.5) (ties to even); read at (phase + p) x 2048
    rounded, the line through that sample and the next; the phase advances by f/2 after the read
    (Sawtooth NI: by f before it, no interpolation)."""
    k = int(np.rint(min(reciprocal, 255.0) - 0.5)) & 255
    phi, prev, y = f32(0), False, []
    for i in range(n):
        if sync is not None:
            phi = f32(0) if sync[i] and not prev else phi
            prev = sync[i]
        if not interpolate:
            phi = wrap(f32(phi + f32(f)))
        x = f32(f32(phi + f32(p)) * f32(2048))
        m = int(np.rint(x))
        low, high = table[k][m & 2047], table[k][(m + 1) & 2047]
        y.append(low + (high - low) * (float(x) - m) if interpolate else low)
        if interpolate:
            phi = wrap(f32(phi + f32(f32(f) * f32(0.5))))
    return np.array(y)


def inv(x):
    return 1.0 / x if x else np.inf


N = 400
osc = []  # (name, type, inputs (f, p or None), model)
for f, p in ((0.0, 0.25), (0.01, 0.0), (0.37, 0.1), (0.5, 1.0), (1.0, 0.0)):
    osc.append(("Sine f=%g p=%g" % (f, p), 33, (f, p), sine_like(f, p, N, False), 0))
    osc.append(("Sine LFO f=%g p=%g" % (f / 8, p), 46, (f / 8, p), sine_like(f / 8, p, N, True), 0))
for f in (0.5, 0.013, 0.9):
    osc.append(("Ramp f=%g" % f, 32, (f, None), ramp_like(f, N, False), 0))
    osc.append(("Ramp LFO f=%g" % (f / 2), 45, (f / 2, None), ramp_like(f / 2, N, True), 0))
for f, p in ((0.0, 0.25), (0.0123, 0.0), (0.07, 0.3), (0.6, 0.1)):
    for name, t, table, r in (("Sawtooth", 27, SAW, inv(f)), ("Saw HB", 157, SAW, inv(2 * f)),
                              ("Saw DB", 196, SAW, 2 * inv(f)), ("Triangle", 165, TRI, inv(f))):
        osc.append(("%s f=%g p=%g" % (name, f, p), t, (f, p), band_limited(table, r, f, p, N), 5e-6))
    osc.append(("Sawtooth NI f=%g p=%g" % (f / 2, p), 72, (f / 2, p),
                band_limited(SAW, inv(f), f / 2, p, N, interpolate=False), 5e-6))
for k_osc, (name, kind, ins, want, tol) in enumerate(osc):
    f, p = ins
    kids = [fl(0, 0, f)] + ([fl(0, 5, p)] if p is not None else []) + [w.Comp(kind, 10, 0), w.asio_out(20, 0)]
    k = len(kids) - 2
    links = [w.Link(i, 0, k, i) for i in range(k)] + [w.Link(k, 0, k + 1, 0)]
    d = render("osc_%d" % k_osc, kids, links, None, N // 64 + 1)
    if d is not None:
        err = np.abs(d[:N, 0] - want)
        check(err.max() <= tol, "%s: frame %d is %r, the model %r" % (name, err.argmax(), d[err.argmax(), 0],
                                                                   want[err.argmax()]))
# Hard sync from a mono comparison (Ramp at 0.1 above 0.5): each rising edge restarts the phase.
edge = ramp_like(0.1, N, False) > 0.5
for name, kind, sync_in, want in (("Sine", 33, 2, None), ("Sawtooth", 27, 2, band_limited(SAW, 100, 0.01, 0, N, sync=edge)),
                                  ("Ramp", 32, 1, None)):
    if want is None:
        phase, prev, ph = f32(0), False, []
        for e in edge:
            phase = f32(0) if e and not prev else phase
            prev = e
            ph.append(phase)
            phase = wrap(f32(phase + f32(0.005)))
        ph = np.array(ph, np.float32)
        want = ph if kind == 32 else SINE[np.rint(ph * f32(65536)).astype(np.int64) & 65535]
    kids = [fl(0, 0, 0.1), w.Comp(32, 10, 0), fl(0, 10, 0.5), w.Comp(324, 20, 0), fl(0, 20, 0.01), w.Comp(kind, 30, 0),
            w.asio_out(50, 0)]
    links = [w.Link(0, 0, 1, 0), w.Link(1, 0, 3, 0), w.Link(2, 0, 3, 1), w.Link(3, 0, 5, sync_in), w.Link(4, 0, 5, 0),
             w.Link(5, 0, 6, 0)]
    d = render("sync_%d" % kind, kids, links, None, N // 64 + 1)
    if d is not None:
        err = np.abs(d[:N, 0] - want)
        check(err.max() <= 5e-6, "%s with sync: frame %d is %r, the model %r" % (name, err.argmax(), d[err.argmax(), 0],
                                                                              want[err.argmax()]))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
