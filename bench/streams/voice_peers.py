#!/usr/bin/python3
"""The voice64 peers: scsynth and Pd rendering the bench's voice (64 held notes of a saw ->
two low-pass biquad sections (RBJ, cutoff 0.1 of Nyquist, Q 0.7) -> x a linear ADSR, 48 kHz).

Writes its own peer files into a scratch directory: a SynthDef file (binary SCgf version 2)
and a non-realtime score for scsynth, a 64-voice patch for Pd. Each peer renders twice, a
short and a long time; the difference of the wall times over the difference of the
voice-samples is the figure (start-up and loading cancel out). Prints one line per peer:

    peer NAME NS          ns per voice-sample
    peer NAME missing     the program is not installed (bench/setup_peers.sh installs it)
    peer NAME failed TEXT the program ran but did not render

Usage: voice_peers.py [--seconds S] [--keep DIR]
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

RATE = 48000
VOICES = 64
FIRST_NOTE = 30
CUTOFF = 0.1  # of Nyquist
Q = 0.7
ATTACK, DECAY, RELEASE = 200, 6000, 9000  # samples
SUSTAIN = 0.5


def note_hz(n):
    return 440.0 * 2.0 ** ((n - 69) / 12.0)


def cutoff_hz():
    return CUTOFF * RATE / 2.0


# ------------------------------------------------------------------ scsynth
def pstring(s):
    b = s.encode("ascii")
    return struct.pack(">B", len(b)) + b


def synthdef_v2(name):
    """SCgf version 2: Control(freq) -> Saw -> BLowPass -> BLowPass -> x EnvGen (linear ADSR) -> Out 0."""
    consts = []

    def k(v):
        v = float(struct.unpack(">f", struct.pack(">f", v))[0])
        if v not in consts:
            consts.append(v)
        return (-1, consts.index(v))

    AR, KR, IR = 2, 1, 0
    ugens = []  # (class, rate, inputs, outputs rates, special)

    def ugen(cls, rate, inputs, outs, special=0):
        ugens.append((cls, rate, inputs, outs, special))
        return len(ugens) - 1

    ctl = ugen("Control", KR, [], [KR])
    saw = ugen("Saw", AR, [(ctl, 0)], [AR])
    rq = 1.0 / Q
    lp1 = ugen("BLowPass", AR, [(saw, 0), k(cutoff_hz()), k(rq)], [AR])
    lp2 = ugen("BLowPass", AR, [(lp1, 0), k(cutoff_hz()), k(rq)], [AR])
    # EnvGen: gate, levelScale, levelBias, timeScale, doneAction, then the envelope:
    # initial level, stages, release node, loop node, and per stage level, time, shape, curve.
    stages = [(1.0, ATTACK / RATE), (SUSTAIN, DECAY / RATE), (0.0, RELEASE / RATE)]
    env_in = [k(1), k(1), k(0), k(1), k(0), k(0), k(len(stages)), k(2), k(-99)]
    for level, dur in stages:
        env_in += [k(level), k(dur), k(1), k(0)]  # shape 1: linear
    env = ugen("EnvGen", AR, env_in, [AR])
    mul = ugen("BinaryOpUGen", AR, [(lp2, 0), (env, 0)], [AR], special=2)  # '*'
    ugen("Out", AR, [k(0), (mul, 0)], [])

    out = b"SCgf" + struct.pack(">iH", 2, 1)
    out += pstring(name)
    out += struct.pack(">i", len(consts)) + b"".join(struct.pack(">f", c) for c in consts)
    out += struct.pack(">i", 1) + struct.pack(">f", 440.0)  # parameters and initial values
    out += struct.pack(">i", 1) + pstring("freq") + struct.pack(">i", 0)
    out += struct.pack(">i", len(ugens))
    for cls, rate, inputs, outs, special in ugens:
        out += pstring(cls) + struct.pack(">biih", rate, len(inputs), len(outs), special)
        for u, i in inputs:
            out += struct.pack(">ii", u, i)
        for r in outs:
            out += struct.pack(">b", r)
    out += struct.pack(">h", 0)  # variants
    return out


def osc_pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def osc_message(address, *args):
    tags, data = ",", b""
    for a in args:
        if isinstance(a, bytes):
            tags += "b"
            data += struct.pack(">i", len(a)) + a + b"\0" * ((4 - len(a) % 4) % 4)
        elif isinstance(a, str):
            tags += "s"
            data += osc_pad(a.encode("ascii"))
        elif isinstance(a, float):
            tags += "f"
            data += struct.pack(">f", a)
        else:
            tags += "i"
            data += struct.pack(">i", a)
    return osc_pad(address.encode("ascii")) + osc_pad(tags.encode("ascii")) + data


def osc_bundle(seconds, messages):
    t = int(round(seconds * (1 << 32)))
    b = b"#bundle\0" + struct.pack(">Q", t)
    for m in messages:
        b += struct.pack(">i", len(m)) + m
    return b


def score(seconds, synthdef):
    """The NRT score: the definition and 64 voices at time 0, the end at `seconds`."""
    msgs = [osc_message("/d_recv", synthdef)]
    for v in range(VOICES):
        msgs.append(osc_message("/s_new", "qvvoice", 1000 + v, 1, 0, "freq", float(note_hz(FIRST_NOTE + v))))
    bundles = [osc_bundle(0.0, msgs), osc_bundle(seconds, [osc_message("/c_set", 0, 0)])]
    return b"".join(struct.pack(">i", len(b)) + b for b in bundles)


def run_scsynth(work, seconds):
    exe = shutil.which("scsynth")
    if not exe:
        return None, "missing"
    defdir = os.path.join(work, "synthdefs")
    os.makedirs(defdir, exist_ok=True)
    sd = synthdef_v2("qvvoice")
    with open(os.path.join(work, "qvvoice.scsyndef"), "wb") as f:
        f.write(sd)
    env = dict(os.environ, SC_SYNTHDEF_PATH=defdir)
    times = []
    for s in (seconds / 10.0, seconds):
        path = os.path.join(work, "score_%g.osc" % s)
        with open(path, "wb") as f:
            f.write(score(s, sd))
        wav = os.path.join(work, "sc_%g.wav" % s)
        cmd = [exe, "-N", path, "_", wav, str(RATE), "WAV", "float", "-o", "1", "-i", "0"]
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=600)
        t1 = time.perf_counter()
        if p.returncode != 0 or not os.path.exists(wav):
            return None, "failed " + p.stdout.decode(errors="replace").strip().splitlines()[-1:][0:1].__str__()
        size = os.path.getsize(wav)
        if size < int(s * RATE) * 4:
            return None, "failed short render (%d bytes)" % size
        times.append((s, t1 - t0))
    # The long render must not be silent.
    with open(os.path.join(work, "sc_%g.wav" % seconds), "rb") as f:
        f.seek(-4 * 4800, 2)
        tail = struct.unpack("<%df" % 4800, f.read(4 * 4800))
    if not any(abs(x) > 1e-3 for x in tail):
        return None, "failed silent render"
    (s0, w0), (s1, w1) = times
    return (w1 - w0) * 1e9 / (VOICES * RATE * (s1 - s0)), None


# ------------------------------------------------------------------ Pd
def rbj_lowpass():
    """Pd biquad~ arguments fb1 fb2 ff1 ff2 ff3 of the RBJ low-pass."""
    w = 2 * math.pi * cutoff_hz() / RATE
    alpha = math.sin(w) / (2 * Q)
    a0 = 1 + alpha
    b0 = (1 - math.cos(w)) / 2 / a0
    b1 = (1 - math.cos(w)) / a0
    a1 = -2 * math.cos(w) / a0
    a2 = (1 - alpha) / a0
    return (-a1, -a2, b0, b1, b0)


def pd_patch(seconds):
    lines = ["#N canvas 0 0 800 600 10;"]
    objs = []

    def obj(text):
        lines.append("#X obj 10 10 %s;" % text)
        objs.append(text)
        return len(objs) - 1

    def msg(text):
        lines.append("#X msg 10 10 %s;" % text)
        objs.append(text)
        return len(objs) - 1

    conns = []
    load = obj("loadbang")
    dsp = msg("\\; pd dsp 1")
    conns.append((load, 0, dsp, 0))
    stop = obj("delay %g" % (seconds * 1000.0))
    quit_ = msg("\\; pd quit")
    conns += [(load, 0, stop, 0), (stop, 0, quit_, 0)]
    ms = 1000.0 / RATE
    env_msg = msg("1 %g \\, %g %g %g" % (ATTACK * ms, SUSTAIN, DECAY * ms, ATTACK * ms))
    conns.append((load, 0, env_msg, 0))
    dac = obj("dac~ 1")
    coef = " ".join("%.9g" % c for c in rbj_lowpass())
    for v in range(VOICES):
        saw = obj("phasor~ %.9g" % note_hz(FIRST_NOTE + v))
        lp1 = obj("biquad~ " + coef)
        lp2 = obj("biquad~ " + coef)
        env = obj("vline~")
        mul = obj("*~")
        conns += [(saw, 0, lp1, 0), (lp1, 0, lp2, 0), (lp2, 0, mul, 0), (env_msg, 0, env, 0), (env, 0, mul, 1),
                  (mul, 0, dac, 0)]
    for a, o, b, i in conns:
        lines.append("#X connect %d %d %d %d;" % (a, o, b, i))
    return "\n".join(lines) + "\n"


def run_pd(work, seconds):
    exe = shutil.which("pd")
    if not exe:
        return None, "missing"
    times = []
    for s in (seconds / 10.0, seconds):
        path = os.path.join(work, "voice_%g.pd" % s)
        with open(path, "w") as f:
            f.write(pd_patch(s))
        cmd = [exe, "-nogui", "-noprefs", "-batch", "-r", str(RATE), "-nomidi", "-noaudio", "-open", path]
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        t1 = time.perf_counter()
        if p.returncode != 0:
            return None, "failed " + p.stdout.decode(errors="replace").strip()[-200:]
        times.append((s, t1 - t0))
    (s0, w0), (s1, w1) = times
    return (w1 - w0) * 1e9 / (VOICES * RATE * (s1 - s0)), None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--keep", help="write the peer files here and keep them")
    a = ap.parse_args()
    work = a.keep or tempfile.mkdtemp(prefix="qv-voice-peers-")
    os.makedirs(work, exist_ok=True)
    try:
        for name, run in (("scsynth", run_scsynth), ("Pd", run_pd)):
            try:
                ns, why = run(work, a.seconds)
            except (OSError, subprocess.SubprocessError) as e:
                ns, why = None, "failed %s" % e
            print("peer %s %s" % (name, "%.3f" % ns if ns is not None else why), flush=True)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
