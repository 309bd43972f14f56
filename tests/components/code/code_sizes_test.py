"""Array declarations of Code and Assembler texts from one element to past every bound (per
array and per section), in a mono section and a poly section rendered by `qvtool render`, and
in a section the analyser runs through `qvtool eval`, each under a 4 GiB address-space limit
and a time-out: every case either plays or is refused with one message; none crashes, none
plays silent without a message.

usage: code_sizes_test.py QVTOOL WORKDIR
"""
import json
import os
import resource
import struct
import subprocess
import sys

import mido
import numpy as np
from scipy.io import wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
BIG = 1 << 24  # the DSP compiler's own cap on an array's count


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def limited():
    # AddressSanitizer's shadow needs more address space than any such limit allows.
    if "ASAN_OPTIONS" not in os.environ:
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def tool(args, stdin=None):
    return subprocess.run([QVTOOL, *args], input=stdin, capture_output=True, text=True, timeout=60,
                          preexec_fn=limited)


def dsp(src):
    return tool(["dsp"], stdin=src).stdout


def write(name, root):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(sw.schematic(root))
    return path


mid = mido.MidiFile(ticks_per_beat=480)
track = mido.MidiTrack()
mid.tracks.append(track)
track.append(mido.Message("note_on", note=60, velocity=127, time=0))
NOTE = os.path.join(WORK, "note.mid")
mid.save(NOTE)


# Texts whose output is 0.5 once the section runs, with the given array counts.
def dsp_text(counts, poly):
    kind = "poly" if poly else "mono"
    decls = "".join("float a%d[%d];\r\n" % (i, n) for i, n in enumerate(counts))
    src = "%sin v;\r\n%sout b;\r\n%sb = 0.5;\r\n" % (kind, kind, decls)
    return src, dsp(src)


def asm_text(counts, poly):
    kind = "poly" if poly else "mono"
    decls = "".join("float a%d[%d];\r\n" % (i, n) for i, n in enumerate(counts))
    src = "%sin v;\r\n%sout b;\r\nfloat h=0.5;\r\n%smovaps xmm0,h;\r\nmovaps b,xmm0;\r\n" % (kind, kind, decls)
    return src, src


def section(name, text, type_id, poly):
    src, assembly = text
    code = sw.code_component(20, 0, src, type_id=type_id, assembly=assembly, inputs=1, outputs=1)
    if poly:  # MIDI In -> MIDI to Poly -> code -> Poly to Mono -> ASIO Out
        midi_in = sw.Comp(144, 0, 0, "in", struct.pack("<ffii", 12.0, 8.0, 1, 1))  # offline device ticked
        kids = [midi_in, sw.Comp(13, 10, 0), code, sw.Comp(8, 45, 0), sw.asio_out(60, 0)]
        links = [sw.Link(0, 0, 1, 0), sw.Link(1, 2, 2, 0), sw.Link(2, 1, 3, 0), sw.Link(3, 0, 4, 0)]
    else:  # Sample Position -> code -> ASIO Out
        kids = [sw.Comp(180, 0, 0), code, sw.asio_out(60, 0)]
        links = [sw.Link(0, 0, 1, 0), sw.Link(1, 1, 2, 0)]
    return write(name + ".qvs", sw.Module(children=kids, links=links, size=(80, 40)))


def outcome(what, rc, messages, played, err):
    """Plays without a message, or is refused with one message about the data; no crash."""
    check(rc == 0, "%s: exit %d: %s" % (what, rc, err[-400:]))
    if rc != 0:
        return None
    if played:
        check(messages == [], "%s plays and says nothing: %r" % (what, messages))
        return "plays"
    check(len(messages) == 1 and "audio data" in messages[0], "%s is silent: one message says why: %r"
          % (what, messages))
    return "refused"


def render(what, path, poly):
    out = path + ".wav"
    args = ["render", path, "--seconds", "0.05", "--rate", "8000", "--block", "64", "--out", out]
    p = tool(args + (["--midi", NOTE] if poly else []))
    if p.returncode != 0:
        return outcome(what, p.returncode, None, False, p.stderr)
    info = json.loads(p.stdout.strip().splitlines()[-1])
    data = wavfile.read(out)[1]
    played = data.shape[0] > 64 and np.all(data[64:, 0] == np.float32(0.5))
    check(played or not np.any(data[:, 0]), "%s: the output is 0.5 or silent: %r" % (what, data[64:68, 0]))
    return outcome(what, 0, info["messages"], played, p.stderr)


def analyse(what, path):
    p = tool(["eval", path, "--set", "1:1:Int=16", "--trigger", "1:2", "--get", "1:0:FloatArray"])
    if p.returncode != 0:
        return outcome(what, p.returncode, None, False, p.stderr)
    j = json.loads(p.stdout)
    got = [r["value"] for r in j["results"] if "get" in r]
    played = bool(got) and got[0] == [0.5] * 16
    check(played or not got or not got[0], "%s: the analyser gives 0.5 or nothing: %r" % (what, got))
    return outcome(what, 0, j["messages"], played, p.stderr)


# (counts, Code or Assembler, what must happen where it is certain)
CASES = [
    ([1], "dsp", "plays"),
    ([BIG], "dsp", "plays"),
    ([BIG] * 4, "dsp", "refused"),
    ([BIG] * 8, "dsp", "refused"),
    ([1], "asm", "plays"),
    ([-1], "asm", "plays"),
    ([BIG + 1], "asm", "refused"),
    ([67108864], "asm", "refused"),
    ([120000000], "asm", "refused"),
    ([134217727], "asm", "refused"),
    ([2147483647], "asm", "refused"),
    ([BIG, 2147483647, BIG], "asm", "refused"),
]
for counts, lang, want in CASES:
    for poly in (False, True):
        text = (dsp_text if lang == "dsp" else asm_text)(counts, poly)
        type_id = 154 if lang == "dsp" else 22
        name = "%s_%s_%s" % (lang, "poly" if poly else "mono", "_".join(str(n) for n in counts))
        if lang == "dsp":
            check("[%d]" % counts[0] in text[1], "%s: the compiled text declares the arrays" % name)
        got = render(name, section(name, text, type_id, poly), poly)
        check(got in (None, want), "%s: %s, got %s" % (name, want, got))
        if poly:
            # The analyser runs the same code as a poly section of its own.
            src, assembly = text
            code = sw.code_component(4, 4, src, type_id=type_id, assembly=assembly, inputs=1, outputs=1)
            path = write(name + "_an.qvs", sw.Module(children=[code, sw.Comp(145, 40, 4)], links=[sw.Link(0, 1, 1, 0)],
                                                     size=(60, 30)))
            got = analyse(name + " (analyser)", path)
            check(got in (None, want), "%s (analyser): %s, got %s" % (name, want, got))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
