"""DSP code that stops inside a block (a loop, hop or stage block whose text is unfinished, as
it is while the user types it): the Code component keeps the code of the statements before the
fault, and `qvtool render` of the saved schematic plays it with the block closed, as a numpy
model of those statements gives it; no render crashes. A file whose stored code was compiled
with the loop left open (its counter pushed and never popped) is compiled again at load.

usage: code_unfinished_test.py QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys
import warnings

import numpy as np
from scipy.io import wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
f = np.float32
N = 160  # frames at 8000 Hz


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


# Sample Position -> Code (a in; b and c out) -> ASIO Out left and right.
BASE = os.path.join(WORK, "base.qvs")
with open(BASE, "wb") as fh:
    start = "monoin a;\r\nmonoout b;\r\nmonoout c;\r\nb = a;\r\n"
    fh.write(sw.schematic(sw.Module(
        children=[sw.Comp(180, 0, 0), sw.code_component(10, 0, start, inputs=1, outputs=2), sw.asio_out(40, 0)],
        links=[sw.Link(0, 0, 1, 0), sw.Link(1, 1, 2, 0), sw.Link(1, 2, 2, 1)], size=(60, 50))))

HEAD = "monoin a; monoout b; monoout c;\r\n"
a = np.arange(N, dtype=np.float32)
counter = np.arange(N)
# (name, text after the declarations, the line of the fault, model of b and of c)
CASES = [
    ("loop", "loop(3){ b = b + 1; c = ; }", 2,
     lambda: (np.cumsum(np.full(N, 3, np.float32)), np.zeros(N, np.float32))),
    ("hop", "hop(4){ b = b + 1; c = ", 2,
     lambda: (np.cumsum((counter % 4 == 0).astype(np.float32)), np.zeros(N, np.float32))),
    ("stage_loop", "b = a;\r\nstage(3){ loop(2){ c = c + a; b = ; } }", 3,
     lambda: (a, np.cumsum(2 * a).astype(np.float32))),
    ("stage_hop", "stage(1){ hop(8) b = 1; }", 2, lambda: (np.zeros(N, np.float32), np.zeros(N, np.float32))),
    ("two_loops", "loop(2){ b = b + 1; }\r\nloop(5){ c = c + 1; b = b +", 3,
     lambda: (np.cumsum(np.full(N, 2, np.float32)), np.cumsum(np.full(N, 5, np.float32)))),
]

for name, body, line, model in CASES:
    saved = os.path.join(WORK, name + ".qvs")
    r = subprocess.run([QVTOOL, "code", BASE, "1", "--source", HEAD + body, "--save", saved], capture_output=True,
                       text=True, timeout=120)
    check(r.returncode == 0, "%s: qvtool code: %s" % (name, r.stderr[-300:]))
    if r.returncode:
        continue
    msg = json.loads(r.stdout)["message"] or ""
    check(msg.startswith("line %d: " % line), "%s: the fault's message names line %d: %r" % (name, line, msg))
    out = os.path.join(WORK, name + ".wav")
    r = subprocess.run([QVTOOL, "render", saved, "--seconds", str(N / 8000), "--rate", "8000", "--block", "64",
                        "--out", out], capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, "%s: render exits 0, got %d: %s" % (name, r.returncode, r.stderr[-300:]))
    if r.returncode:
        continue
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = wavfile.read(out)[1]
    for ch, want in enumerate(model()):
        check(got.shape[0] == N and np.array_equal(got[:, ch], want.astype(np.float32)),
              "%s: channel %d plays the statements before the fault: %r, model %r"
              % (name, ch, got[:6, ch], want[:6]))


# A file saved before blocks were closed at a fault: its stored code (the loop's closing lines
# missing) is cut out of an Assembler component's saved record holding that text.
def stored_code(text):
    one = os.path.join(WORK, "one.qvs")
    with open(one, "wb") as fh:
        fh.write(sw.schematic(sw.Module(children=[sw.code_component(4, 4, text, type_id=22, assembly=text,
                                                                    inputs=1, outputs=2)])))
    out = os.path.join(WORK, "one_saved.qvs")
    r = subprocess.run([QVTOOL, "code", one, "0", "--save", out], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    b = open(out, "rb").read()
    head = struct.pack("<hBB", 22, 4, 4) + sw.text("")
    i = b.index(head) + len(head)
    assert b[i] == 1, "no code object stored"
    return b[i + 1:b.index(sw.text(text), i)]


SRC = HEAD + CASES[0][1]
r = subprocess.run([QVTOOL, "code", BASE, "1", "--source", SRC], capture_output=True, text=True, timeout=120)
closed = json.loads(r.stdout)["assembly"]
TAIL = "pop eax;\r\nadd eax,-1;\r\ncmp eax,0;\r\njnz start0;\r\npop eax;\r\n"
check(closed.endswith(TAIL), "the loop's closing lines end the text: %r" % closed[-120:])
old_text = closed[:-len(TAIL)]
old_file = os.path.join(WORK, "stored_open_loop.qvs")
with open(old_file, "wb") as fh:
    fh.write(sw.schematic(sw.Module(
        children=[sw.Comp(180, 0, 0), sw.code_component(10, 0, SRC, inputs=1, outputs=2, assembly=old_text,
                                                        code=stored_code(old_text)), sw.asio_out(40, 0)],
        links=[sw.Link(0, 0, 1, 0), sw.Link(1, 1, 2, 0), sw.Link(1, 2, 2, 1)], size=(60, 50))))
r = subprocess.run([QVTOOL, "code", old_file, "1"], capture_output=True, text=True, timeout=120)
rep = json.loads(r.stdout) if r.returncode == 0 else {}
check(rep.get("codeLoaded") is False and rep.get("assembly", "").endswith(TAIL),
      "stored code of an open loop: compiled again at load (%r)" % {k: rep.get(k) for k in ("codeLoaded",)})
out = os.path.join(WORK, "stored_open_loop.wav")
r = subprocess.run([QVTOOL, "render", old_file, "--seconds", str(N / 8000), "--rate", "8000", "--block", "64",
                    "--out", out], capture_output=True, text=True, timeout=300)
check(r.returncode == 0, "stored code of an open loop: render exits 0, got %d" % r.returncode)
if r.returncode == 0:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = wavfile.read(out)[1]
    want = CASES[0][3]()[0]
    check(np.array_equal(got[:, 0], want), "stored code of an open loop plays the loop: %r" % got[:6, 0])

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
