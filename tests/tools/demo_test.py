"""The demo's voice through the offline render: the tune gives sound at the first note's
pitch on both channels, no notes give silence, and the program's copy leaves the device to the
program's default-audio step (no device ticked)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

qvtool, demo_dir = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def render(schematic, *args):
    return subprocess.run([qvtool, "render", os.path.join(demo_dir, schematic), "--seconds", "1", *args],
                          capture_output=True, text=True, timeout=120)


tmp = tempfile.mkdtemp()
out = os.path.join(tmp, "demo.wav")
p = render("demo-render.zte", "--midi", os.path.join(demo_dir, "demo.mid"), "--out", out)
check(p.returncode == 0, "the demo renders (%s)" % p.stderr)
if p.returncode == 0:
    info = json.loads(p.stdout.strip().splitlines()[-1])
    rate, d = wavfile.read(out)
    x = d[:, 0].astype(np.float64)
    check(info["peak"] > 0.05 and info["voice_samples"] > 0, "the demo is not silent: %r" % info)
    check(np.array_equal(d[:, 0], d[:, 1]), "both channels carry the voice")
    # The first note (MIDI 48, 130.81 Hz) sounds for 0.21 s: its strongest partial is the
    # fundamental (the low-pass filter takes the saw's upper partials down).
    seg = x[256:256 + 8192]
    spec = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    f0 = np.argmax(spec) * rate / len(seg)
    check(abs(f0 - 130.81) < 2 * rate / len(seg), "first note at %.1f Hz" % f0)
    check(info["peak"] <= 0.25 * 1.5, "the output level stays near 0.25: %r" % info["peak"])

p = render("demo-render.zte", "--out", os.path.join(tmp, "quiet.wav"))
check(p.returncode == 0, "the demo renders without MIDI")
if p.returncode == 0:
    _, d = wavfile.read(os.path.join(tmp, "quiet.wav"))
    check(not np.any(d), "no notes, no sound")

p = render("demo.zte", "--out", os.path.join(tmp, "program.wav"))
check(p.returncode == 0 and "warning" in p.stderr, "the program's copy ticks no device (%s)" % p.stderr)

shutil.rmtree(tmp, ignore_errors=True)
print("demo test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
