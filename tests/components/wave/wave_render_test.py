"""Wave File through the tools: a WAV written by Python's wave module is loaded by a String
set on the player's input (qvtool eval), the schematic saved and the WAV deleted; the saved
schematic then renders (qvtool render) the file's frames, silence up to 65536 and the frames
again. A record that names more than 65536 frames is refused."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np
from scipy.io import wavfile

qvtool, writer_dir = sys.argv[1], sys.argv[2]
sys.path.insert(0, writer_dir)
import schematic_writer as w  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


tmp = tempfile.mkdtemp()
path = lambda n: os.path.join(tmp, n)

# 1000 stereo frames of 16-bit samples.
frames = 1000
rng = np.random.default_rng(7)
pcm = rng.integers(-32768, 32767, size=(frames, 2), dtype=np.int16)
with wave.open(path("in.wav"), "wb") as f:
    f.setnchannels(2)
    f.setsampwidth(2)
    f.setframerate(44100)
    f.writeframes(pcm.tobytes())

# Wave File (156, empty record) -> ASIO Out channels 0 and 1.
root = w.Module(children=[w.Comp(156, 10, 10, "", struct.pack("<i", 0)), w.asio_out(30, 10)],
                links=[w.Link(0, 0, 1, 0), w.Link(0, 1, 1, 1)])
with open(path("player.qvs"), "wb") as f:
    f.write(w.schematic(root))

p = subprocess.run([qvtool, "eval", path("player.qvs"), "--set", "0:0:String=" + path("in.wav"),
                    "--save", path("loaded.qvs")], capture_output=True, text=True, timeout=120)
check(p.returncode == 0, "eval loads the WAV and saves (%s %s)" % (p.stdout, p.stderr))
os.remove(path("in.wav"))

# The saved player holds the frames in its record: the count, then (left, right) floats.
want = np.zeros((65536, 2), dtype=np.float32)
want[:frames] = pcm.astype(np.float32) / np.float32(32767.0)
record = struct.pack("<i", frames) + want[:frames].astype("<f4").tobytes()
saved = open(path("loaded.qvs"), "rb").read() if os.path.exists(path("loaded.qvs")) else b""
check(record in saved, "the saved schematic holds the frames")

# Rendered from that record alone (the WAV is gone).
rate = 8000
total = 65536 + 1500
root = w.Module(children=[w.Comp(156, 10, 10, "", record), w.asio_out(30, 10)],
                links=[w.Link(0, 0, 1, 0), w.Link(0, 1, 1, 1)])
with open(path("reloaded.qvs"), "wb") as f:
    f.write(w.schematic(root))

p = subprocess.run([qvtool, "render", path("reloaded.qvs"), "--seconds", repr(total / rate), "--rate", str(rate),
                    "--out", path("out.wav")], capture_output=True, text=True, timeout=300)
check(p.returncode == 0, "render exits 0 (%s)" % p.stderr)
if p.returncode == 0:
    r, data = wavfile.read(path("out.wav"))
    check(data.shape == (total, 2), "shape %r" % (data.shape,))
    check(np.array_equal(data[:65536], want), "the frames, then silence up to 65536")
    check(np.array_equal(data[65536:], want[:total - 65536]), "then the frames again")

# A record naming more frames than the buffers hold fails the load with a message.
bad = w.Module(children=[w.Comp(156, 10, 10, "", struct.pack("<i", 70000) + b"\0" * 64), w.asio_out(30, 10)])
with open(path("bad.qvs"), "wb") as f:
    f.write(w.schematic(bad))
p = subprocess.run([qvtool, "render", path("bad.qvs"), "--seconds", "0.01", "--out", path("bad.wav")],
                   capture_output=True, text=True, timeout=120)
check(p.returncode == 1 and "Wave File" in p.stderr, "a count of 70000 is refused (%d, %s)" % (p.returncode, p.stderr))
check(not os.path.exists(path("bad.wav")), "no WAV for the refused schematic")

shutil.rmtree(tmp, ignore_errors=True)
print("wave render test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
