"""The wave family through the tools. `qvtool wav` on files made by sox and struct, against
libsndfile's integers (python3-soundfile) and numpy's float32 arithmetic of the conversions;
then a schematic holding a wave in Wave File (340) played by Wave Read (451) with Mono Counter
(343) as the index into ASIO Out, rendered offline (`qvtool render`) and compared with a
float32 model of the reader's rounding and limits; last Save Wave (539) through `qvtool eval`,
read back by libsndfile."""
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf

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


def wav(name, *extra):
    p = subprocess.run([qvtool, "wav", path(name)] + list(extra), capture_output=True, text=True, timeout=60)
    check(p.returncode == 0, "wav %s exits 0 (%s)" % (name, p.stderr))
    return json.loads(p.stdout) if p.returncode == 0 else {}


# ---- qvtool wav against libsndfile
for name, args, shift, scale in [
    ("i16.wav", ["-b", "16", "-e", "signed-integer"], 16, 1 / 32767.0),
    ("i24.wav", ["-b", "24", "-e", "signed-integer"], 0, 2.0 ** -31),
    ("i32.wav", ["-b", "32", "-e", "signed-integer"], 0, 2.0 ** -31),
    ("f32.wav", ["-b", "32", "-e", "floating-point"], None, None),
]:
    subprocess.check_call(["sox", "-n", "-r", "11025", "-c", "2"] + args + [path(name), "synth", "0.05", "sine", "440",
                                                                          "sine", "555", "gain", "-0.5"])
    j = wav(name, "--out", path(name + ".f32"))
    got = np.fromfile(path(name + ".f32"), "<f4")
    if shift is None:
        want = sf.read(path(name), dtype="float32")[0].reshape(-1)
    else:
        ints = sf.read(path(name), dtype="int32")[0].reshape(-1)
        if shift:
            want = (ints >> shift).astype(np.float32) / np.float32(32767.0)
        else:
            want = ints.astype(np.float32) * np.float32(scale)
    check(j.get("reader") == "chunks" and j.get("status") == 2, "%s read by chunks: %r" % (name, j))
    check(j.get("channels") == 2 and j.get("rate") == 11025 and j.get("samples") == want.size, "%s header %r" % (name, j))
    check(got.size == want.size and np.array_equal(got, want.astype(np.float32)), "%s samples match" % name)

# Unsupported and foreign files.
fmt8 = struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8)
open(path("b8.wav"), "wb").write(b"RIFF" + struct.pack("<I", 4 + 24 + 10) + b"WAVE" + b"fmt " + struct.pack("<I", 16) +
                                 fmt8 + b"data" + struct.pack("<I", 2) + b"\x80\x90")
j = wav("b8.wav")
check(j.get("status") == 4 and j.get("bits") == 8, "8 bits: status 4 (%r)" % j)
open(path("x.flac"), "wb").write(b"fLaC" + b"\0" * 60)
j = wav("x.flac")
check(j.get("status") == 3 and j.get("reader") is None, "not RIFF: status 3, no reader (%r)" % j)

# ---- Wave File -> Wave Read (index: Mono Counter) -> ASIO Out, rendered
frames = 50
rng = np.random.default_rng(3)
wave = rng.uniform(-1, 1, size=(frames, 2)).astype(np.float32)
record = struct.pack("<iii", 8000, 2, frames * 2) + wave.astype("<f4").tobytes()
check(w.wave_file(2, 2, wave.reshape(-1).tolist(), 2, 8000).props == record, "the writer's Wave File record")
root = w.Module(children=[w.Comp(340, 2, 2, "", record), w.Comp(343, 2, 12), w.Comp(451, 14, 4), w.asio_out(30, 4)],
                links=[w.Link(0, 0, 2, 0), w.Link(1, 0, 2, 1), w.Link(2, 0, 3, 0), w.Link(2, 1, 3, 1)])
open(path("play.qvs"), "wb").write(w.schematic(root))
total = 120
p = subprocess.run([qvtool, "render", path("play.qvs"), "--seconds", repr(total / 8000), "--rate", "8000",
                    "--out", path("play.wav")], capture_output=True, text=True, timeout=300)
check(p.returncode == 0, "render exits 0 (%s)" % p.stderr)
if p.returncode == 0:
    data, rate = sf.read(path("play.wav"), dtype="float32")
    n = min(len(data), total)
    counter = np.arange(n, dtype=np.float32)
    index = np.rint(np.maximum(np.minimum(counter, np.float32(frames - 1)), np.float32(0))).astype(int)
    want = wave[index]
    check(len(data) >= total - 1, "rendered %d frames" % len(data))
    check(np.array_equal(data[:n], want), "the frames by the counter, then the last frame held")

# ---- Save Wave through eval: a missing folder is made and written by one trigger
root = w.Module(children=[w.Comp(340, 2, 2, "", record), w.Comp(539, 14, 2)], links=[w.Link(0, 0, 1, 0)])
open(path("save.qvs"), "wb").write(w.schematic(root))
target = os.path.join(tmp, "made", "here", "take.xyz")
p = subprocess.run([qvtool, "eval", path("save.qvs"), "--set", "1:2:String=" + target, "--set", "1:3:Int=8000",
                    "--set", "1:4:String=int24", "--trigger", "1:1"], capture_output=True, text=True, timeout=120)
check(p.returncode == 0, "eval exits 0 (%s %s)" % (p.stdout, p.stderr))
out = os.path.join(tmp, "made", "here", "take.wav")
check(os.path.exists(out), "the file is written with its extension replaced")
if os.path.exists(out):
    info = sf.info(out)
    check(info.samplerate == 8000 and info.channels == 2 and info.subtype == "PCM_24", "header %r" % info)
    ints = sf.read(out, dtype="int32")[0]
    want = np.clip(np.trunc(wave.astype(np.float64) * 2.0 ** 31), -2.0 ** 31, 2.0 ** 31 - 1).astype(np.int64) >> 8 << 8
    check(np.array_equal(ints.astype(np.int64), want), "24-bit samples")

# ---- qvtool sfz: the 39 lists in the bus's order
open(path("set.sfz"), "w").write("<group> lovel=64\n<region> sample=a b.wav key=c-1 cutoff=1200\n<region> sample=c.wav\n")
p = subprocess.run([qvtool, "sfz", path("set.sfz")], capture_output=True, text=True, timeout=60)
j = json.loads(p.stdout) if p.returncode == 0 else {}
names = list(j.get("lists", {}))
check(j.get("result") == 0 and len(names) == 39 and names[:3] == ["sample", "lochan", "hichan"]
      and names[-1] == "effect1", "sfz lists %r" % names)
if j:
    L = j["lists"]
    win = lambda p: p.replace("/", "\\")  # the lists hold paths in the schematic form
    check(L["sample"] == [win(path("a b.wav")), win(path("c.wav"))], "sample paths %r" % L["sample"])
    check(L["lovel"] == [64, 64] and L["lokey"] == [0, 64 * 0] and L["cutoff"] == [1200, 0], "values %r" % L)
open(path("bad.sfz"), "w").write("<region> sample=x.flac\n")
j = json.loads(subprocess.run([qvtool, "sfz", path("bad.sfz")], capture_output=True, text=True, timeout=60).stdout)
check(j["result"] == 2 and j["lists"]["sample"] == [], "a sample never reaching .wav fails (%r)" % j["result"])

# ---- qvtool eval: Mem and MemArray values with their readers, --mem bytes, bus arrays
root = w.Module(children=[w.Comp(340, 2, 2, "", record), w.Comp(451, 14, 4), w.Comp(362, 14, 12),
                          w.sfz_parser(2, 20)],
                links=[w.Link(0, 0, 1, 0), w.Link(0, 0, 2, 0)])
open(path("values.qvs"), "wb").write(w.schematic(root))
p = subprocess.run([qvtool, "eval", path("values.qvs"), "--get", "0:0", "--set", "2:1:Int=25", "--get", "2:0:MemArray",
                    "--mem", "0:0=" + path("wave.bin"), "--mem", "2:0:3=" + path("part.bin"),
                    "--set", "3:0:String=" + path("set.sfz"), "--trigger", "3:1", "--get", "3:1:BusIntArray=lovel",
                    "--get", "3:1:BusStringArray=sample", "--get", "3:1:BusFloatArray=nothing"],
                   capture_output=True, text=True, timeout=120)
check(p.returncode == 0, "eval of mems exits 0 (%s)" % p.stderr)
if p.returncode == 0:
    res = json.loads(p.stdout)["results"]
    check(res[0]["value"] == {"size": frames * 8, "channels": 2, "readers": ["1", "2"]}, "the mem and its readers %r" % res[0])
    parts = res[1]["value"]
    check(len(parts) == 4 and all(x["size"] == 100 and x["channels"] == 0 for x in parts), "four parts %r" % parts)
    check(res[2] == {"step": 4, "mem": "0:0", "bytes": frames * 8}, "--mem report %r" % res[2])
    check(open(path("wave.bin"), "rb").read() == wave.astype("<f4").tobytes(), "--mem writes the mem's bytes")
    check(open(path("part.bin"), "rb").read() == wave.astype("<f4").tobytes()[300:400], "--mem of the array's 4th part")
    check(res[4]["value"] == [64, 64] and len(res[5]["value"]) == 2 and res[6]["value"] is None, "bus arrays %r" % res[4:])

# ---- The writer's array records load and save back unchanged
root = w.Module(children=[w.wave_file_array(2, 2, [([0.5, -0.5, 0.25, 0.0], 22050), None]),
                          w.wave_array_set(2, 12, [[1.0, 2.0], None], 1), w.wavetable_file(2, 22, 2, [0.0, 1.0, 2.0, 3.0])])
open(path("arrays.qvs"), "wb").write(w.schematic(root))
p = subprocess.run([qvtool, "eval", path("arrays.qvs"), "--get", "0:0:MemArray", "--get", "0:2:IntArray", "--get",
                    "1:0:MemArray", "--get", "2:2:Int"], capture_output=True, text=True, timeout=120)
check(p.returncode == 0, "eval of the array records exits 0 (%s)" % p.stderr)
if p.returncode == 0:
    res = json.loads(p.stdout)["results"]
    check(res[0]["value"][0]["size"] == 16 and res[0]["value"][1] is None and res[1]["value"] == [2, 0], "%r" % res[:2])
    check(res[2]["value"][0] == {"size": 8, "channels": 1, "readers": []} and res[3]["value"] == 2, "%r" % res[2:])

# ---- eval --run: Wave Write Mono (355) writes the counter into a Mem Create's mem on the audio road
root = w.Module(children=[w.mem_create(2, 2), w.Comp(343, 2, 12), w.Comp(355, 14, 4),
                          w.asio_out(30, 4)],
                links=[w.Link(0, 0, 2, 0), w.Link(1, 0, 2, 1), w.Link(1, 0, 2, 2), w.Link(2, 0, 3, 0)])
open(path("write.qvs"), "wb").write(w.schematic(root))
p = subprocess.run([qvtool, "eval", path("write.qvs"), "--set", "0:0:Int=4000", "--trigger", "0:1", "--trigger", "2:0",
                    "--run", "2000", "--mem", "0:0=" + path("written.bin")], capture_output=True, text=True, timeout=120)
check(p.returncode == 0, "eval --run exits 0 (%s)" % p.stderr)
if p.returncode == 0:
    res = json.loads(p.stdout)["results"]
    check(res[0] == {"step": 4, "run": 2000, "audio": True}, "--run report %r" % res[0])
    got = np.fromfile(path("written.bin"), "<f4")
    # The counter counts from 0 once the section runs; element i holds i where it was written.
    idx = np.nonzero(got)[0]
    check(idx.size > 900 and np.array_equal(got[idx], idx.astype(np.float32)), "the writer wrote the counter")

# ---- eval --run: where Wave Write Mono (355) and Stereo (345) write into a mem of 4 elements.
# A code component gives the index and the value 7; model: the index is taken at least 0 (not a
# number counts as 0) and rounded to the nearest integer (ties to even); above 3 nothing is
# written, however far above.
def writer_index(kind, index):
    src = "monoout idx;\r\nmonoout val;\r\nidx = %s;\r\nval = 7;" % index
    asm = subprocess.run([qvtool, "dsp"], input=src.encode(), capture_output=True, timeout=60).stdout.decode()
    elem = 8 if kind == 345 else 4
    links = [w.Link(0, 0, 2, 0), w.Link(1, 1, 2, 1), w.Link(1, 2, 2, 2), w.Link(2, 0, 3, 0)]
    if kind == 345:
        links.append(w.Link(1, 2, 2, 3))
    root = w.Module(children=[w.mem_create(2, 2, data=b"\0" * (4 * elem)),
                              w.code_component(2, 12, src, assembly=asm, outputs=2), w.Comp(kind, 24, 4),
                              w.asio_out(40, 4)], links=links)
    open(path("windex.qvs"), "wb").write(w.schematic(root))
    p = subprocess.run([qvtool, "eval", path("windex.qvs"), "--trigger", "2:0", "--run", "256", "--mem",
                        "0:0=" + path("windex.bin")], capture_output=True, text=True, timeout=120)
    check(p.returncode == 0, "eval of writer %d at %s exits 0 (%s)" % (kind, index, p.stderr))
    return np.fromfile(path("windex.bin"), "<f4").reshape(4, -1) if p.returncode == 0 else None


for index, element in [("3.4", 3), ("2.5", 2), ("4", None), ("0-2", 0), ("sqrt(0-1)", 0), ("1000000", None),
                       ("65536*65536", None), ("65536*65536*65536", None)]:
    for kind in (355, 345):
        got = writer_index(kind, index)
        want = np.zeros((4, 2 if kind == 345 else 1), np.float32)
        if element is not None:
            want[element] = 7
        check(got is not None and np.array_equal(got, want),
              "writer %d at index %s writes %s: %r" % (kind, index, element, None if got is None else got.ravel()))

# ---- Large inputs. Sparse files cost no disk; what needs real room skips with its reason.

def limited(gib):
    """A child whose address space stays below `gib` GiB. A sanitizer's shadow memory needs
    terabytes of address space, so an instrumented qvtool runs without the limit (the refusals
    and results are still checked; only the bound is not)."""
    def set_limit():
        resource.setrlimit(resource.RLIMIT_AS, (gib << 30, gib << 30))
    if "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ:
        return None
    return set_limit


# Sizes typed into Wave File Array and Wave Array Set in the program: 2^31 - 1 and the cap + 1
# are refused with one line each (no abort in an address space of 2 GiB), 3 is kept.
root = w.Module(children=[w.wave_file_array(2, 2), w.wave_array_set(2, 12)])
open(path("sizes.qvs"), "wb").write(w.schematic(root))
args = []
for n in (2 ** 31 - 1, (1 << 20) + 1, 3):
    args += ["--set", "0:0:Int=%d" % n, "--trigger", "0:1", "--set", "1:0:Int=%d" % n, "--trigger", "1:1"]
p = subprocess.run([qvtool, "eval", path("sizes.qvs")] + args + ["--get", "0:0:MemArray", "--get", "1:0:MemArray"],
                   capture_output=True, text=True, timeout=120, preexec_fn=limited(2))
check(p.returncode == 0, "typed sizes: eval exits 0 (%d %s)" % (p.returncode, p.stderr[-300:]))
if p.returncode == 0:
    res = json.loads(p.stdout)["results"]
    check(len(res[-2]["value"]) == 3 and len(res[-1]["value"]) == 3, "3 slots kept: %r" % res[-2:])
    lines = [l for l in p.stderr.splitlines() if "N = " in l]
    check(len(lines) == 4 and all("above the limit" in l for l in lines), "one line per refused size: %r" % lines)

# A 3 GB file that is not a WAV: status 3 at once, its header read and nothing more, in an
# address space smaller than the file (Wave File through eval, and qvtool wav).
with open(path("big.bin"), "wb") as f:
    f.write(b"not a wave at all")
    f.truncate(3 << 30)
p = subprocess.run([qvtool, "wav", path("big.bin")], capture_output=True, text=True, timeout=120,
                   preexec_fn=limited(2))
check(p.returncode == 0 and json.loads(p.stdout or "{}").get("status") == 3,
      "qvtool wav of a 3 GB file that is not a WAV: status 3 (%d %s %s)" % (p.returncode, p.stdout, p.stderr[-300:]))
root = w.Module(children=[w.wave_file(2, 2)])
open(path("big.qvs"), "wb").write(w.schematic(root))
p = subprocess.run([qvtool, "eval", path("big.qvs"), "--set", "0:0:String=" + path("big.bin"), "--trigger", "0:1",
                    "--get", "0:4:Int"], capture_output=True, text=True, timeout=120, preexec_fn=limited(2))
res = json.loads(p.stdout)["results"] if p.returncode == 0 else []
check(p.returncode == 0 and res and res[-1].get("value") == 3,
      "Wave File of a 3 GB file that is not a WAV: status 3 (%d %s %s)" % (p.returncode, p.stdout, p.stderr[-300:]))

# qvtool sfz of a 16 MB line (the longest line read) of two-byte tokens ends in seconds (the
# deadline is generous): a sample value that never reaches ".wav" fails, one that does is one
# joined path.
for tail, result in (("", 2), (" end.wav", 0)):
    with open(path("long.sfz"), "w") as f:
        f.write("<region> sample=a" + " b" * ((8 << 20) - 64) + tail + " lokey=7\n")
    p = subprocess.run([qvtool, "sfz", path("long.sfz")], capture_output=True, text=True, timeout=300)
    j = json.loads(p.stdout) if p.returncode == 0 else {}
    check(j.get("result") == result, "a 16 MB line of tokens%s: result %r" % (tail, j.get("result")))
    if result == 0 and j:
        sample = j["lists"]["sample"]
        check(len(sample) == 1 and sample[0].endswith(" b b end.wav") and len(sample[0]) > (16 << 20) - 200,
              "the joined sample path")
        check(j["lists"]["lokey"] == [7], "the opcode after the long sample %r" % j["lists"]["lokey"])

# Save Wave of a take above 512 MiB (float32: 540 MiB of samples), read back by libsndfile:
# every frame present. The take comes from a sparse float32 WAV with marked first and last
# frames, loaded by Wave File.
frames_long = (540 << 20) // 8
need = (540 << 20) * 2 + (256 << 20)
st = os.statvfs(tmp)
if st.f_bavail * st.f_frsize < need:
    print("SKIP: Save Wave of a 540 MiB take needs %d MiB free in %s; there are %d" %
          (need >> 20, tmp, (st.f_bavail * st.f_frsize) >> 20))
else:
    data_bytes = frames_long * 8
    fmt = struct.pack("<HHIIHH", 3, 2, 48000, 48000 * 8, 8, 32) + struct.pack("<H", 0)
    with open(path("long_in.wav"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 26 + 8 + data_bytes) + b"WAVE" + b"fmt " + struct.pack("<I", 18) + fmt)
        f.write(b"data" + struct.pack("<I", data_bytes))
        f.write(struct.pack("<2f", 0.25, -0.5))
        f.seek(data_bytes - 16, 1)
        f.write(struct.pack("<2f", 0.75, -1.0))
    root = w.Module(children=[w.wave_file(2, 2), w.Comp(539, 14, 2)], links=[w.Link(0, 0, 1, 0)])
    open(path("long.qvs"), "wb").write(w.schematic(root))
    p = subprocess.run([qvtool, "eval", path("long.qvs"), "--set", "0:0:String=" + path("long_in.wav"),
                        "--trigger", "0:1", "--get", "0:4:Int", "--set", "1:2:String=" + path("long_out.wav"),
                        "--set", "1:3:Int=48000", "--set", "1:4:String=float32", "--trigger", "1:1"],
                       capture_output=True, text=True, timeout=600)
    check(p.returncode == 0, "eval of the long take exits 0 (%s)" % p.stderr[-300:])
    out = path("long_out.wav")
    if p.returncode == 0 and os.path.exists(out):
        info = sf.info(out)
        check(info.frames == frames_long and info.channels == 2 and info.subtype == "FLOAT",
              "libsndfile reads every frame: %d of %d (%s)" % (info.frames, frames_long, info.subtype))
        check(os.path.getsize(out) == 58 + data_bytes, "the file holds every sample byte")
        head = sf.read(out, frames=1, dtype="float32")[0]
        last = sf.read(out, start=frames_long - 1, dtype="float32")[0]
        check(head.tolist() == [[0.25, -0.5]] and last.tolist() == [[0.75, -1.0]], "first and last frames %r %r" %
              (head.tolist(), last.tolist()))
    for n in ("long_in.wav", "long_out.wav"):
        if os.path.exists(path(n)):
            os.remove(path(n))

shutil.rmtree(tmp, ignore_errors=True)
print("wave tools test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
