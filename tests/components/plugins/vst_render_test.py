"""The VST Plugin component through the tools on Debian's plug-ins.

qvtool render runs the engine's audio road with "Internal" set (QV_CONFIG_DIR): a ramp through
LSP comp-delay-mono comes out exactly one block late after a first block of 1.0, and at
block 8192 one 4096-frame part late (a buffer longer than the rings runs in parts); MaBitcrush
equals the same plug-in driven directly by this script (ctypes, the same calls); amsynth at
48000 Hz plays note 69 at 440 Hz; ZynReverb at 1024-frame blocks stays bounded; without
"Internal" nothing is processed. qvtool eval saves, loads and saves again byte for byte
(LSP and amsynth chunks), a chunk's amp_sustain reads back through VST Parameter, and a
schematic naming a missing or refused plug-in keeps its connectors, links and chunk.
Damaged records fail the load with a message. qvtool vst-info reports and refuses names."""
import ctypes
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

qvtool, writer_dir, testvst_dir = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
sys.path.insert(0, writer_dir)
import schematic_writer as w  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


tmp = tempfile.mkdtemp()
path = lambda n: os.path.join(tmp, n)
os.makedirs(path("home"))
for d in ("internal", "plain"):
    os.makedirs(path(d))
with open(path("internal/user.ini"), "w") as f:
    f.write('[]\n"Internal"=dword:00000001\n')
ENV = dict(os.environ, HOME=path("home"), QV_CONFIG_DIR=path("internal"))
PLAIN = dict(ENV, QV_CONFIG_DIR=path("plain"))


def run(*args, env=ENV, timeout=300):
    p = subprocess.run([qvtool, *args], capture_output=True, text=True, env=env, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def vst(x, y, name, ins=0, outs=0, chunk=b""):
    """VST Plugin (140): chunk size and bytes, the name, the input and output counts."""
    return w.Comp(140, x, y, "", struct.pack("<i", len(chunk)) + chunk + w.text(name) + struct.pack("<BB", ins, outs))


def wave(x, y, left, right=None):
    """Wave File (156) holding the frames it plays (both channels)."""
    right = left if right is None else right
    pairs = np.stack([left, right], axis=1).astype("<f4")
    return w.Comp(156, x, y, "", struct.pack("<i", len(left)) + pairs.tobytes())


def save(name, root):
    with open(path(name), "wb") as f:
        f.write(w.schematic(root))
    return path(name)


def render(name, seconds, rate=44100, block=256, midi=None, env=ENV):
    args = ["render", path(name), "--seconds", repr(seconds), "--rate", str(rate), "--block", str(block),
            "--out", path(name + ".wav")]
    if midi:
        args += ["--midi", midi]
    rc, so, se = run(*args, env=env)
    check(rc == 0, "render %s exits 0 (%s)" % (name, se))
    if rc != 0:
        return None
    return wavfile.read(path(name + ".wav"))[1]


# ------------------------------------------------------------------------------------------
# A ramp through comp-delay-mono: the first block is what the plug-in made of its input
# buffers (filled with 1.0), then the input exactly one block late.
B = 256
ramp = (np.arange(8 * B, dtype=np.float32) + 1) / 4096
save("delay.qvs", w.Module(children=[wave(2, 2, ramp), vst(20, 2, "lsp-plugins/comp-delay-mono.so", 1, 1),
                                     w.asio_out(40, 2)],
                           links=[w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(1, 0, 2, 1)]))
out = render("delay.qvs", 6 * B / 44100)
if out is not None:
    check(np.all(out[:B, 0] == 1.0), "first block 1.0: %r" % out[:4, 0])
    check(np.array_equal(out[B:6 * B, 0], ramp[:5 * B]), "then the ramp one block late")
    check(np.array_equal(out[:, 0], out[:, 1]), "both channels")
# A driver buffer longer than the plug-in's rings (4096 frames) runs in parts of 4096: at
# block 8192 the ramp comes out one part late, at block 1024 one block late, the same samples.
L = 3 * 8192
long_ramp = (np.arange(L, dtype=np.float32) + 1) / 4096
save("delay_long.qvs", w.Module(children=[wave(2, 2, long_ramp), vst(20, 2, "lsp-plugins/comp-delay-mono.so", 1, 1),
                                          w.asio_out(40, 2)],
                                links=[w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(1, 0, 2, 1)]))
big = render("delay_long.qvs", L / 44100, block=8192)
small = render("delay_long.qvs", L / 44100, block=1024)
if big is not None and small is not None:
    check(len(big) == L and len(small) == L, "both renders hold every frame")
    check(np.all(big[:4096, 0] == 1.0), "block 8192: the first part is what the plug-in made of 1.0")
    check(np.array_equal(big[4096:, 0], long_ramp[:L - 4096]), "block 8192: the ramp one part (4096) late: %r" %
          big[4096:4100, 0])
    check(np.array_equal(small[1024:, 0], long_ramp[:L - 1024]), "block 1024: the ramp one block late")
    check(np.array_equal(big[4096:, 0], small[1024:L - 3072, 0]), "the same samples at either block")
    check(np.array_equal(big[:, 0], big[:, 1]), "block 8192: both channels")
# Without "Internal" the plug-in never processes: its outputs stay 0.
out = render("delay.qvs", 4 * B / 44100, env=PLAIN)
if out is not None:
    check(not np.any(out), "without Internal nothing is processed")

# ------------------------------------------------------------------------------------------
# MaBitcrush against the plug-in driven here directly with the same calls.
noise = np.random.default_rng(3).uniform(-0.9, 0.9, 8 * B).astype(np.float32)
save("crush.qvs", w.Module(children=[wave(2, 2, noise), vst(20, 2, "MaBitcrush-vst.so", 1, 2), w.asio_out(40, 2)],
                           links=[w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(1, 1, 2, 1)]))
out = render("crush.qvs", 8 * B / 44100)


class Effect(ctypes.Structure):
    pass


HOST = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.POINTER(Effect), ctypes.c_int32, ctypes.c_int32, ctypes.c_ssize_t,
                        ctypes.c_void_p, ctypes.c_float)
DISPATCH = HOST
PROCESS = ctypes.CFUNCTYPE(None, ctypes.POINTER(Effect), ctypes.POINTER(ctypes.POINTER(ctypes.c_float)),
                           ctypes.POINTER(ctypes.POINTER(ctypes.c_float)), ctypes.c_int32)
Effect._fields_ = [("magic", ctypes.c_int32), ("dispatcher", DISPATCH), ("process", ctypes.c_void_p),
                   ("setParameter", ctypes.c_void_p), ("getParameter", ctypes.c_void_p),
                   ("numPrograms", ctypes.c_int32), ("numParams", ctypes.c_int32), ("numInputs", ctypes.c_int32),
                   ("numOutputs", ctypes.c_int32), ("flags", ctypes.c_int32), ("r1", ctypes.c_ssize_t),
                   ("r2", ctypes.c_ssize_t), ("delay", ctypes.c_int32), ("rq", ctypes.c_int32),
                   ("oq", ctypes.c_int32), ("ratio", ctypes.c_float), ("object", ctypes.c_void_p),
                   ("user", ctypes.c_void_p), ("uid", ctypes.c_int32), ("version", ctypes.c_int32),
                   ("processReplacing", PROCESS)]
ANSWERS = {1: 7, 2: 0x616F6678, 10: 960000, 12: 1001, 14: 1, 16: 44100, 34: 90, 38: 1}
host_cb = HOST(lambda e, op, i, v, p, o: ANSWERS.get(op, 0))
lib = ctypes.CDLL("/usr/lib/vst/MaBitcrush-vst.so")
entry = ctypes.CFUNCTYPE(ctypes.POINTER(Effect), HOST)(("main", lib))
fx = entry(host_cb)
for op, v, o in ((0, 0, 0.0), (10, 0, 44100.0), (11, 11025, 0.0), (12, 1, 0.0), (11, 256, 0.0), (12, 1, 0.0)):
    fx.contents.dispatcher(fx, op, 0, v, None, o)
inp = (ctypes.c_float * B)()
o1, o2 = (ctypes.c_float * B)(), (ctypes.c_float * B)()
ins = (ctypes.POINTER(ctypes.c_float) * 1)(ctypes.cast(inp, ctypes.POINTER(ctypes.c_float)))
outs = (ctypes.POINTER(ctypes.c_float) * 2)(ctypes.cast(o1, ctypes.POINTER(ctypes.c_float)),
                                            ctypes.cast(o2, ctypes.POINTER(ctypes.c_float)))
want = np.zeros((8 * B, 2), dtype=np.float32)
feed = np.concatenate([np.ones(B, dtype=np.float32), noise])
for k in range(8):
    ctypes.memmove(inp, feed[k * B:(k + 1) * B].ctypes.data, 4 * B)
    fx.contents.processReplacing(fx, ins, outs, B)
    want[k * B:(k + 1) * B, 0] = np.frombuffer(o1, dtype=np.float32)
    want[k * B:(k + 1) * B, 1] = np.frombuffer(o2, dtype=np.float32)
if out is not None:
    check(np.array_equal(out, want), "MaBitcrush through the engine equals the direct drive")
    check(np.any(out[B:] != 0), "MaBitcrush made sound")

# ------------------------------------------------------------------------------------------
# amsynth at 48000 Hz: note 69 from the offline MIDI device sounds at 440 Hz.
mid = mido.MidiFile(ticks_per_beat=480)
tr = mido.MidiTrack()
mid.tracks.append(tr)
tr.append(mido.Message("note_on", note=69, velocity=100, time=0))
tr.append(mido.Message("note_off", note=69, velocity=0, time=2000))
mid.save(path("a4.mid"))
midi_in = w.Comp(144, 2, 2, "in", struct.pack("<ffi", 12.0, 8.0, 1) + struct.pack("<i", 1))
save("synth.qvs", w.Module(children=[midi_in, vst(20, 2, "amsynth_vst.so", 1, 2), w.asio_out(40, 2)],
                           links=[w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(1, 1, 2, 1)]))
out = render("synth.qvs", 1.5, rate=48000, midi=path("a4.mid"))
if out is not None:
    x = out[24000:72000, 0].astype(np.float64)
    check(np.max(np.abs(x)) > 0.01, "amsynth sounds")
    mag = np.abs(np.fft.rfft(x * np.hanning(len(x)), 8 * len(x)))
    freqs = np.fft.rfftfreq(8 * len(x), 1 / 48000)
    band = (freqs > 380) & (freqs < 500)
    k = np.argmax(np.where(band, mag, 0))
    a, b, c = np.log(mag[k - 1:k + 2] + 1e-30)
    f0 = freqs[k] + 0.5 * (a - c) / (a - 2 * b + c) * (freqs[1] - freqs[0])
    check(abs(f0 - 440.0) < 0.5, "note 69 at 48000 Hz sounds at %.2f Hz" % f0)

# ZynReverb fed 1024-frame blocks (announced before processing) stays bounded.
save("reverb.qvs", w.Module(children=[wave(2, 2, noise * 0.5), vst(20, 2, "ZynReverb.so", 2, 2), w.asio_out(40, 2)],
                            links=[w.Link(0, 0, 1, 0), w.Link(0, 1, 1, 1), w.Link(1, 0, 2, 0),
                                   w.Link(1, 1, 2, 1)]))
out = render("reverb.qvs", 16 * 1024 / 44100, block=1024)
if out is not None:
    check(np.all(np.isfinite(out)) and np.max(np.abs(out)) <= 2.0, "ZynReverb within 2: %g" % np.max(np.abs(out)))
    check(np.any(out != 0), "ZynReverb made sound")

# ------------------------------------------------------------------------------------------
# Save, load, save: identical, chunks included.
def eval_save(src, dst, *steps):
    rc, so, se = run("eval", src, *steps, "--save", dst)
    check(rc == 0, "eval %s (%s)" % (os.path.basename(src), se))
    return open(dst, "rb").read() if os.path.exists(dst) else b""


def saved_chunk(data, magic):
    start = data.find(magic)
    if start < 4:
        return None
    return data[start:start + struct.unpack("<i", data[start - 4:start])[0]]


for name, plug, ins, outs in (("lsp", "lsp-plugins/comp-delay-mono.so", 1, 1), ("ams", "amsynth_vst.so", 1, 2)):
    src = save(name + ".qvs", w.Module(children=[vst(10, 10, plug, ins, outs)]))
    first = eval_save(src, path(name + "1.qvs"))
    if name == "ams":
        # amsynth reads a preset with an empty name line as if the next line were the
        # name (its own parser): the round trip starts from a named preset.
        ams_saved = first
        chunk = saved_chunk(first, b"amSynth")
        check(chunk is not None, "the amsynth chunk is in the saved schematic")
        src = save("amsn.qvs", w.Module(children=[vst(10, 10, plug, ins, outs, (chunk or b"").replace(
            b"<preset> <name> \n", b"<preset> <name> Test\n"))]))
        first = eval_save(src, path(name + "1.qvs"))
    second = eval_save(path(name + "1.qvs"), path(name + "2.qvs"))
    check(first and first == second, "%s: save, load, save identical" % name)
    if name == "lsp":
        check(struct.pack("<i", 312) in first, "the LSP chunk is 312 bytes")

# amsynth's chunk is text: amp_sustain set there reads back through VST Parameter (142).
rc, so, se = run("vst-info", "amsynth_vst.so")
params = json.loads(so)["params"] if rc == 0 else []
names = [p["name"] for p in params]
check("amp_sustain" in names, "amsynth has amp_sustain")
chunk = saved_chunk(ams_saved, b"amSynth")
if chunk and "amp_sustain" in names:
    lines = chunk.split(b"\n")
    lines = [b"<parameter> amp_sustain 0.25" if l.startswith(b"<parameter> amp_sustain ") else l for l in lines]
    chunk = b"\n".join(lines)
    save("sustain.qvs", w.Module(children=[vst(10, 10, "amsynth_vst.so", 1, 2, chunk), w.Comp(142, 30, 10)],
                                 links=[w.Link(0, 0, 1, 0)]))
    rc, so, se = run("eval", path("sustain.qvs"), "--set", "1:1=%d" % names.index("amp_sustain"), "--get", "1:0",
                     "--get", "1:1", "--get", "1:2")
    check(rc == 0, "eval sustain (%s)" % se)
    check('0.25' in so and 'amp_sustain' in so, "amp_sustain reads back 0.25: %s" % so)

# A missing plug-in, and a name that leaves the folder: generic connectors, links and chunk kept.
for name in ("missing/none.so", "../vst/3BandEQ-vst.so", "/usr/lib/vst/3BandEQ-vst.so"):
    src = save("missing.qvs", w.Module(children=[vst(10, 10, name, 3, 2, b"KEEP" * 5), w.asio_out(40, 10)],
                                       links=[w.Link(0, 1, 1, 0)]))
    record = vst(10, 10, name, 3, 2, b"KEEP" * 5).record(115)
    saved = eval_save(src, path("missing1.qvs"))
    check(record in saved, "%s: the record is saved back as it was read" % name)
    rc, so, se = run("dump", "--json", path("missing1.qvs"))
    d = json.loads(so) if rc == 0 else {}
    check(d and d["root"]["links"] == [{"from": [0, 1, 0], "to": [1, 0, 0], "bends": []}],
          "%s: the link is kept" % name)

# Damaged records: a negative chunk size, a chunk larger than the record.
for label, props in (("negative", struct.pack("<i", -1) + w.text("x.so") + b"\0\0"),
                     ("too large", struct.pack("<i", 1 << 30) + b"abc")):
    src = save("bad.qvs", w.Module(children=[w.Comp(140, 10, 10, "", props)]))
    rc, so, se = run("render", src, "--seconds", "0.01", "--out", path("bad.wav"))
    check(rc == 1 and "VST plugin" in se, "%s chunk size refused (%d %s)" % (label, rc, se))

# ------------------------------------------------------------------------------------------
# vst-info: refused names answer -1 and load nothing; an absolute path stands as it is.
for target, result in (("../vst/3BandEQ-vst.so", -1), ("/usr/lib/vst/3BandEQ-vst.so", 0), ("3BandEQ-vst.so", 0),
                       (os.path.join(testvst_dir, "badmagic.so"), -3), ("/usr/lib/x86_64-linux-gnu/libm.so.6", -2)):
    rc, so, se = run("vst-info", target)
    d = json.loads(so) if so.strip() else {}
    check(d.get("result") == result and (rc == 0) == (result == 0), "vst-info %s: %r" % (target, d.get("result")))
rc, so, se = run("vst-info", os.path.join(testvst_dir, "Bass.Pro.so"), "--block", "512")
d = json.loads(so)
check(d["name"] == "Bass" and d["entry"] == "VSTPluginMain", "vst-info names the test plug-in")
check(d["dispatched"][:7] == [[0, 0, 0, 0], [10, 0, 0, 44100], [11, 0, 11025, 0], [12, 0, 1, 0], [11, 0, 256, 0],
                              [12, 0, 1, 0], [45, 0, 0, 0]], "the load's calls in order")
check([12, 0, 0, 0] in d["dispatched"] and [11, 0, 512, 0] in d["dispatched"], "a 512 block announced")
check(d["rect"] is None and d["window"] is None, "no editor asked")

shutil.rmtree(tmp, ignore_errors=True)
print("vst render test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
