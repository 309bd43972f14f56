"""Code components in a stream section rendered through `qvtool render`: the section's routine
as the lane pass rewrites it (values stored and read back, products computed again, a chain of
components whose steps make one straight run of more than the pass takes at once) gives the
same samples as the routine as assembled (--lane-pass off, and pairs: its straight-code step
off) and as a float32 numpy model of the same steps.

usage: code_render_test.py QVTOOL WORKDIR
"""
import os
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


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def dsp(src):
    return subprocess.run([QVTOOL, "dsp"], input=src.encode(), capture_output=True, timeout=60).stdout.decode()


def render(name, root, mode, seconds=0.1):
    path = os.path.join(WORK, name + ".qvs")
    with open(path, "wb") as fh:
        fh.write(sw.schematic(root))
    out = os.path.join(WORK, "%s_%s.wav" % (name, mode))
    p = subprocess.run([QVTOOL, "render", path, "--seconds", str(seconds), "--rate", "8000", "--block", "64",
                        "--lane-pass", mode, "--out", out], capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        check(False, "%s (%s) renders: %s" % (name, mode, p.stderr[-500:]))
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return wavfile.read(out)[1]


# DSP code (Code, type 154): t stored and read back, t * t three times, s stored and read back.
DSP = ("monoin a;\r\nmonoout b;\r\nfloat s=0;\r\nfloat t;\r\nt = a * 0.001;\r\n"
       "s = s * 0.5 + t * t;\r\nb = t * t - s * s + (t * t) / (1 + s);\r\n")
# Assembler text (Assembler, type 22): m stored and read back twice, m * m twice, a compare mask.
ASM = ("monoin a;\r\nmonoout b;\r\nfloat k=0.25;\r\nfloat m=0;\r\n"
       "movaps xmm0,a;\r\nmulps xmm0,k;\r\nmovaps m,xmm0;\r\nmovaps xmm1,m;\r\nmulps xmm1,m;\r\n"
       "movaps xmm2,xmm1;\r\ncmpps xmm2,k,1;\r\nandps xmm2,xmm1;\r\nmovaps xmm3,m;\r\nmulps xmm3,m;\r\n"
       "maxps xmm3,k;\r\naddps xmm2,xmm3;\r\nmovaps b,xmm2;\r\n")
# A chain of DSP components, each reading the one before: one straight run of some 600 steps.
LINK = "monoin a;\r\nmonoout b;\r\nb = a * 0.75 + 0.125;\r\n"
CHAIN = 150


def dsp_model(n):
    s, y = f(0), np.zeros(n, np.float32)
    for i in range(n):
        t = f(i) * f(0.001)
        s = s * f(0.5) + t * t
        y[i] = (t * t - s * s) + (t * t) / (f(1) + s)
    return y


def asm_model(n):
    m = np.arange(n, dtype=np.float32) * f(0.25)
    q = m * m
    return np.where(q < f(0.25), q, f(0)).astype(np.float32) + np.maximum(q, f(0.25))


def chain_model(n):
    x = np.arange(n, dtype=np.float32) * f(0.001)
    for _ in range(CHAIN):
        x = x * f(0.75) + f(0.125)
    return x


# Sample Position -> DSP code -> left; Sample Position -> assembler code -> right.
pair = sw.Module(children=[sw.Comp(180, 0, 0), sw.code_component(10, 0, DSP, assembly=dsp(DSP), inputs=1, outputs=1),
                           sw.code_component(10, 25, ASM, type_id=22, assembly=ASM, inputs=1, outputs=1),
                           sw.asio_out(40, 0)],
                 links=[sw.Link(0, 0, 1, 0), sw.Link(0, 0, 2, 0), sw.Link(1, 1, 3, 0), sw.Link(2, 1, 3, 1)],
                 size=(60, 50))
# Sample Position -> Code -> multiply by 0.001 ... : the first of the chain scales the position.
first = "monoin a;\r\nmonoout b;\r\nb = a * 0.001;\r\n"
kids = [sw.Comp(180, 0, 0), sw.code_component(2, 0, first, assembly=dsp(first), inputs=1, outputs=1)]
links = [sw.Link(0, 0, 1, 0)]
link_asm = dsp(LINK)
for k in range(CHAIN):
    kids.append(sw.code_component(4 + (k % 40) * 5, 10 + (k // 40) * 10, LINK, assembly=link_asm, width=4.0,
                                  height=4.0, inputs=1, outputs=1))
    links.append(sw.Link(len(kids) - 2, 1, len(kids) - 1, 0))
kids.append(sw.asio_out(220, 0))
links.append(sw.Link(len(kids) - 2, 1, len(kids) - 1, 0))
chain = sw.Module(children=kids, links=links, size=(240, 60))

for name, root, models in (("pair", pair, (dsp_model, asm_model)), ("chain", chain, (chain_model,))):
    got = {mode: render(name, root, mode) for mode in ("on", "pairs", "off")}
    if any(v is None for v in got.values()):
        continue
    n = len(got["on"])
    check(n == 800, "%s: 800 frames, got %d" % (name, n))
    check(np.array_equal(got["on"], got["off"]) and np.array_equal(got["on"], got["pairs"]),
          "%s: the rewritten routine gives the samples of the routine as assembled" % name)
    for ch, model in enumerate(models):
        want = model(n)
        bad = np.nonzero(got["on"][:, ch].view(np.uint32) != want.view(np.uint32))[0]
        check(len(bad) == 0, "%s channel %d equals the float32 model bit for bit; first differences at %r: %r vs %r"
              % (name, ch, bad[:4], got["on"][bad[:4], ch], want[bad[:4]]))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
