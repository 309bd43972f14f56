"""The demo's voice through the offline render: the tune gives sound at the first note's
pitch on both channels, no notes give silence, and the program's copy (no device ticked in it)
renders as the program plays it: its root's outputs wired to the device, silent without notes,
the tune through its first MIDI input the same samples as the render copy's."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

qvtool, demo_dir, program = sys.argv[1], sys.argv[2], sys.argv[3]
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
    mags = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    f0 = np.argmax(mags) * rate / len(seg)
    check(abs(f0 - 130.81) < 2 * rate / len(seg), "first note at %.1f Hz" % f0)
    check(info["peak"] <= 0.25 * 1.5, "the output level stays near 0.25: %r" % info["peak"])
    # The first note's key goes up after 200 ticks (0.208 s) and the next starts at 0.25 s:
    # in between its release is heard (Hold on), well past the 255 samples of a fast release.
    off, on = round(rate * 200 / 960), round(rate * 240 / 960)
    tail = x[off + 600:on - 50]
    check(np.sqrt(np.mean(tail ** 2)) > 0.01, "the first note's release sounds after its key is up")

p = render("demo-render.zte", "--out", os.path.join(tmp, "quiet.wav"))
check(p.returncode == 0, "the demo renders without MIDI")
if p.returncode == 0:
    _, d = wavfile.read(os.path.join(tmp, "quiet.wav"))
    check(not np.any(d), "no notes, no sound")

p = render("demo.zte", "--out", os.path.join(tmp, "program.wav"))
check(p.returncode == 0 and "warning" not in p.stderr, "the program's copy renders through its root's outputs (%s)" % p.stderr)
if p.returncode == 0:
    _, d = wavfile.read(os.path.join(tmp, "program.wav"))
    check(len(d) > 0 and not np.any(d), "the program's copy: no notes, no sound")
p = render("demo.zte", "--midi", os.path.join(demo_dir, "demo.mid"), "--out", os.path.join(tmp, "program-tune.wav"))
check(p.returncode == 0, "the program's copy renders the tune (%s)" % p.stderr)
if p.returncode == 0 and os.path.exists(out):
    _, a = wavfile.read(os.path.join(tmp, "program-tune.wav"))
    _, b = wavfile.read(out)
    check(a.shape == b.shape and np.array_equal(a, b) and np.abs(a).max() > 0.05,
          "the program's copy plays the tune as the render copy does (peaks %r, %r)" %
          (float(np.abs(a).max()), float(np.abs(b).max())))

# The program with neither a JACK server nor an ALSA "default": it says so and goes on.
conf = os.path.join(tmp, "empty.conf")
open(conf, "w").write("# no PCM defined\n")
env = dict(os.environ, JACK_DEFAULT_SERVER="qvtest-absent-%d" % os.getpid(), ALSA_CONFIG_PATH=conf,
           QT_QPA_PLATFORM="offscreen", HOME=tmp, XDG_CONFIG_HOME=tmp)
proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
said = []


def read():
    for line in proc.stderr:
        said.append(line)


import threading  # noqa: E402
reader = threading.Thread(target=read, daemon=True)
reader.start()
import time  # noqa: E402
deadline = time.time() + 60
while time.time() < deadline and not any("No audio device (" in l for l in said) and proc.poll() is None:
    time.sleep(0.05)
running = proc.poll() is None
if running:
    proc.terminate()
try:
    proc.wait(timeout=30)
except subprocess.TimeoutExpired:
    proc.kill()
    proc.wait()
line = next((l for l in said if "No audio device (" in l), "")
check(running, "the program goes on without an audio device")
check("qvtest-absent-" in line and line.rstrip().endswith("): the schematic runs silently"),
      "the program names the reason: %r" % said)

shutil.rmtree(tmp, ignore_errors=True)
print("demo test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
