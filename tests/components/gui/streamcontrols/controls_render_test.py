"""The slider and the envelope editor in a voice, rendered offline by `qvtool render` with a
MIDI file: the slider's lanes carry its value while the voice lives, and the envelope's output
equals a numpy model of its per-sample routine (a step on every fourth sample of the voice,
attack / decay / sustain / release stages, the release slope fixed from the level the release
began at, silence once it reaches zero, the voice freed at the end of that block)."""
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
f32 = np.float32


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def sample_length(v):
    """Samples of a time setting v: 1 to 400001 (the setting clamped to 0..1)."""
    v = float(min(max(f32(v), f32(0)), f32(1)))
    p = f32(100000.0 ** v)
    return int((float(p) - 1) / 99999.0 * 400000.0 + 1)


def lane_settings(A, D, S, R):
    S = f32(S)
    nA, nD, nR = sample_length(A), sample_length(D), sample_length(R)
    return dict(attack=f32(4.0) / f32(nA), decay=(f32(-4.0) * (f32(1) - S)) / f32(nD),
                release=(f32(-4.0) * S) / f32(nR), rel_samples=f32(-(nR // 4)), sustain=S)


def envelope(settings, frames, release_frame, block, recip):
    """The routine for one voice started at frame 0 whose key is let go before the block that
    begins at release_frame; `recip` stands for the reciprocal estimate of rel_samples (the
    one value the model cannot fix exactly). Answers the output and the frame at which the
    voice is freed (the end of the block in which the envelope reached its last stage)."""
    st = settings
    value, stage, release, bcalc = f32(0), f32(1), st["release"], f32(0)
    out = np.zeros(frames, dtype=np.float32)
    freed = frames
    for n in range(frames):
        if n >= freed:
            break
        if n == release_frame and stage != f32(1) and stage < f32(4.2):
            stage = f32(4)
        if n % 4 == 0:
            prev = value
            a = f32(0.5) <= stage <= f32(1.5)
            d = f32(1.5) <= stage <= f32(2.5)
            s = f32(2.5) <= stage <= f32(3.5)
            r = f32(3.5) <= stage <= f32(4.5)
            if a:
                value = f32(value + st["attack"])
            if d:
                value = f32(value + st["decay"])
            if s:
                value = st["sustain"]
            if r:
                value = f32(value + release)
            if a and value >= f32(1):
                stage = f32(stage + 1)
            if d and value <= st["sustain"]:
                stage = f32(stage + 1)
            if r and value <= f32(0):
                stage = f32(stage + 1)
            if r and bcalc <= f32(0.5):
                release, bcalc = f32(recip * prev), f32(1)
            if not stage <= f32(4.5):
                value = f32(0)
        out[n] = value
        # The voice's release bookkeeping runs after each block.
        if (n + 1) % block == 0 and stage >= f32(4.5) and n + 1 > release_frame:
            freed = n + 1
    return out, freed


def recips(rel_samples):
    """Every float the SSE reciprocal estimate may give for rel_samples (relative error at
    most 1.5 * 2^-12)."""
    exact = 1.0 / float(rel_samples)
    lo, hi = abs(exact) * (1 - 1.5 * 2 ** -12), abs(exact) * (1 + 1.5 * 2 ** -12)
    bits = np.arange(np.float32(lo).view(np.int32) - 1, np.float32(hi).view(np.int32) + 2, dtype=np.int32)
    mags = [float(c) for c in bits.view(np.float32) if lo <= c <= hi]
    return [m if exact > 0 else -m for m in mags]


def midi_in(x, y, selected):
    return w.Comp(144, x, y, "in", struct.pack("<ffi", 12.0, 8.0, len(selected)) +
                  b"".join(struct.pack("<i", i) for i in selected))


def write_schematic(path, adsr, slider):
    """MIDI In (offline device) -> MIDI to Poly; envelope x velocity and slider x velocity, each
    through a Poly to Mono to the ASIO Out's channels 1 and 2."""
    kids = [midi_in(2, 2, [1]), w.Comp(13, 10, 2),
            w.Comp(50, 20, 20, "", struct.pack("<ffffff", 12, 7, *adsr)),
            w.Comp(71, 20, 2, "", struct.pack("<fff", 18, 2, slider)),
            w.Comp(8, 40, 20), w.Comp(8, 40, 2), w.asio_out(60, 10), w.Comp(20, 30, 20), w.Comp(20, 30, 2)]
    links = [w.Link(0, 0, 1, 0), w.Link(2, 0, 7, 0), w.Link(1, 2, 7, 1), w.Link(7, 0, 4, 0),
             w.Link(3, 0, 8, 0), w.Link(1, 2, 8, 1), w.Link(8, 0, 5, 0), w.Link(4, 0, 6, 0), w.Link(5, 0, 6, 1)]
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=kids, links=links)))


tmp = tempfile.mkdtemp()
path = lambda n: os.path.join(tmp, n)
rate = 8000
# 480 ticks a quarter at 120 bpm: a tick is 1/960 s. The key is let go at frame 1533, inside the
# blocks that start at 1472 (64 frames) and 1280 (256 frames), during the sustain.
release_ticks = 184
release_frame = int(release_ticks / 960 * rate)
mid = mido.MidiFile(ticks_per_beat=480)
tr = mido.MidiTrack()
mid.tracks.append(tr)
tr.append(mido.Message("note_on", note=60, velocity=127, time=0))
tr.append(mido.Message("note_off", note=60, velocity=0, time=release_ticks))
mid.save(path("note.mid"))

cases = [
    # (A, D, S, R), slider value, the slider's lane value
    ((0.3, 0.4, 0.6, 0.35), 0.3, f32(0.3)),
    ((0.2, 0.25, 0.45, 0.5), 1.7, f32(1.0)),    # a stored value past the end reads as exactly 1
    ((0.1, 0.3, 1.0, 0.3), float("nan"), f32(0.0)),  # NaN reads as 0; S = 1: no decay slope
]
frames = 4000
for k, (adsr, slider, lane_value) in enumerate(cases):
    write_schematic(path("c%d.qvs" % k), adsr, slider)
    st = lane_settings(*adsr)
    for block in (64, 256):
        out = path("c%d_%d.wav" % (k, block))
        p = subprocess.run([qvtool, "render", path("c%d.qvs" % k), "--seconds", str(frames / rate), "--rate", str(rate),
                            "--block", str(block), "--midi", path("note.mid"), "--out", out],
                           capture_output=True, text=True, timeout=120)
        what = "case %d block %d" % (k, block)
        check(p.returncode == 0, "%s renders (%s)" % (what, p.stderr))
        if p.returncode != 0:
            continue
        info = json.loads(p.stdout.strip().splitlines()[-1])
        _, d = wavfile.read(out)
        env, lane = d[:, 0], d[:, 1]
        rel_start = (release_frame // block) * block
        # Try the values the reciprocal estimate may take that give the release's second step
        # (one per distinct slope); one of them must give every rendered sample bit for bit.
        level = env[rel_start - 1]
        cands = np.array(recips(st["rel_samples"]), dtype=np.float32)
        slopes = (cands * level).astype(np.float32)
        fit = (env[rel_start] + slopes).astype(np.float32) == env[rel_start + 4]
        matched = None
        for rc in {float(sl): c for sl, c in zip(slopes[fit], cands[fit])}.values():
            model, freed = envelope(st, frames, rel_start, block, f32(rc))
            if np.array_equal(model, env):
                matched = (rc, freed)
                break
        if matched is None:
            model, freed = envelope(st, frames, rel_start, block, f32(1.0) / st["rel_samples"])
            bad = np.nonzero(model != env)[0]
            first = bad[0] if len(bad) else -1
            check(False, "%s: envelope differs from the model from frame %d (%r vs %r)" %
                  (what, first, env[first:first + 4], model[first:first + 4]))
            continue
        rc, freed = matched
        # The model's landmarks, checked outright as well.
        steps = env[::4][: rel_start // 4]
        check(np.all(env.reshape(-1, 4) == env[::4, None]), "%s: the envelope holds for four samples" % what)
        check(env[0] == st["attack"], "%s: the first step is the attack increment" % what)
        if st["sustain"] < 1:
            check(np.any(steps == st["sustain"]), "%s: the sustain level is reached" % what)
        else:
            check(st["decay"] == 0 and np.all(steps[-8:] == steps[-1]) and steps[-1] >= 1,
                  "%s: S = 1 holds the level the attack reached" % what)
        check(env[rel_start] == f32(level + st["release"]), "%s: the release's first step" % what)
        slope = f32(f32(rc) * level)
        exact = level / st["rel_samples"]
        check(abs(slope - exact) <= 4e-4 * abs(exact), "%s: release slope %r from level %r" % (what, slope, level))
        check(env[rel_start + 4] == f32(env[rel_start] + slope), "%s: the slope from the level reached" % what)
        check(freed < frames and not np.any(env[freed:]), "%s: silent after the voice ends" % what)
        check(freed % block == 0 and info["voice_samples"] == freed,
              "%s: voice freed at the block end %d (%r)" % (what, freed, info["voice_samples"]))
        # The slider's lanes: its value while the voice lives, nothing after.
        check(np.all(lane[:freed] == lane_value) and not np.any(lane[freed:]),
              "%s: slider lanes %r (expected %r until %d)" % (what, lane[:2], lane_value, freed))

shutil.rmtree(tmp, ignore_errors=True)
print("controls render test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
