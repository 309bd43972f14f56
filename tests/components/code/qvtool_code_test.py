"""The code component and the analyser through the tools on the program's load road:
`qvtool code` (the edit road, saving, old records) and `qvtool eval` driving the analyser,
its samples compared with a numpy model.

usage: qvtool_code_test.py QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    r = subprocess.run([QVTOOL, *args], capture_output=True, text=True, timeout=300)
    return r.returncode, r.stdout, r.stderr


def asm(src):
    return subprocess.run([QVTOOL, "dsp"], input=src.encode(), capture_output=True, timeout=60).stdout.decode()


def write(name, children, links=(), v=115):
    path = os.path.join(WORK, name)
    root = sw.Module(x=10, y=10, size=(30, 20), children=children, links=list(links))
    with open(path, "wb") as f:
        f.write(sw.schematic(root, v=v, hdr=sw.header(version=v)))
    return path


# ---- qvtool code: the edit road, then the saved record read back.
SRC = "monoin a;\r\nmonoout b;\r\nb = a * 2;"
path = write("code.tqz", [sw.code_component(4, 4, SRC, assembly=asm(SRC), inputs=1, outputs=1)])
rc, out, err = run("code", path, "0")
check(rc == 0, "qvtool code: " + err)
j = json.loads(out)
check(j["mode"] == 2 and j["source"] == SRC and j["message"] is None, "texts: %r" % j)
check([c["label"] for c in j["inputs"]] == ["a"] and [c["label"] for c in j["outputs"]] == ["", "b"], "connectors")
check(j["code"]["inputs"] == [["a", 6]] and j["code"]["outputs"] == [["b", 6]], "declared: %r" % j["code"])
saved = os.path.join(WORK, "edited.tqz")
rc, out, err = run("code", path, "0", "--source", "polyin x;\npolyin y;\npolyout z;\nz = x + y;", "--save", saved)
j = json.loads(out)
check(rc == 0 and [c["label"] for c in j["inputs"]] == ["x", "y"] and j["outputs"][1]["type"] == 5,
      "edited connectors: %r" % j.get("inputs"))
rc, out, err = run("code", saved, "0")
k = json.loads(out)
check(rc == 0 and k["codeLoaded"] and k["source"] == j["source"] and k["code"] == j["code"],
      "saved record reads back: %r" % k)
rc, out, err = run("code", path, "0", "--source", "monoout b;\nb = undeclared;")
check(rc == 0 and json.loads(out)["message"], "a DSP fault gives the compile's message")
rc, out, err = run("code", path, "7")
check(rc == 2, "a path without a code component is a bad argument")

# ---- pack --export: the entry is saved in export form and read back as one (no source, the
# stored code runs); the record still carries the code for the other processor kind.
packed = os.path.join(WORK, "packed.bin")
runtime = os.path.join(WORK, "runtime.bin")
with open(runtime, "wb") as f:
    f.write(b"\x7fELF stand-in runtime" + bytes(64))
entry = os.path.join(WORK, "entry.zte")  # the package's schematic entry: a ".zte" name
with open(saved, "rb") as src, open(entry, "wb") as dst:
    dst.write(src.read())
rc, out, err = run("pack", "--runtime", runtime, "--out", packed, "--export", entry)
check(rc == 0, "pack --export: " + err)
rc, out, err = run("code", packed, "0")
e = json.loads(out) if rc == 0 else {}
check(rc == 0 and e.get("source") == "" and e.get("assembly") == "" and e.get("codeLoaded"),
      "exported entry: no texts, stored code: %r %s" % (e, err))
check(e.get("code") == k["code"] and [c["label"] for c in e.get("inputs", [])] == ["x", "y"],
      "exported entry keeps the code and connectors: %r" % e.get("code"))
rc, out, err = run("pack", "--runtime", runtime, "--out", packed)
check(rc == 2 and "--export" in err, "pack's usage names --export")

# ---- An old assembler record: stage1; rewritten, texts rebuilt, both engine marks set.
OLD = "polyout b;stage1;movaps b,xmm0;"
path = write("old.tqz", [sw.code_component(4, 4, OLD, type_id=22, assembly=OLD, outputs=1, v=100)], v=100)
rc, out, err = run("code", path, "0", "--version", "100")
j = json.loads(out)
check(rc == 0 and j["source"] == "polyout b;stage2;movaps b,xmm0;" and j["flags"] == [1, 1], "version 100: %r" % j)

# ---- The coloured face in the schematic window's own picture (qvtool view of a module):
# the DSP keyword "float" green, connector keywords magenta, on the white text area.
from PIL import Image  # noqa: E402

FACE = "monoin a;\r\nmonoout b;\r\nfloat k=2;\r\nb = a * k;"
inner = sw.Module(x=4, y=4, caption="C", size=(8, 5),
                  children=[sw.code_component(4, 4, FACE, assembly=asm(FACE), inputs=1, outputs=1, height=10.0)])
face = write("face.tqz", [inner])
png = os.path.join(WORK, "face.png")
rc, out, err = run("view", face, "--out", png, "--edit", "--module", "0", "--scroll", "0,0", "--size", "300x200")
check(rc == 0, "qvtool view: " + err)
if rc == 0:
    im = Image.open(png).convert("RGB")
    # Text area: squares 5..25 across, 4..14 down at zoom 8.
    px = [im.getpixel((x, y)) for x in range(41, 200) for y in range(33, 111)]
    green = sum(1 for r, g, b in px if g > 90 and r < 60 and b < 60)
    magenta = sum(1 for r, g, b in px if r > 200 and b > 200 and g < 80)
    white = sum(1 for p in px if p == (255, 255, 255))
    check(green > 10 and magenta > 10 and white > len(px) // 2,
          "coloured face: %d green, %d magenta, %d white pixels" % (green, magenta, white))

# ---- The analyser on a poly code section, driven by eval.
SEC = "polyout o;\r\nfloat p=0;\r\np = p + 0.5;\r\no = p * p;"
path = write("analyser.tqz", [sw.code_component(4, 4, SEC, assembly=asm(SEC), outputs=1), sw.Comp(145, 40, 4)],
             [sw.Link(0, 1, 1, 0)])
rc, out, err = run("eval", path, "--set", "1:1:Int=64", "--trigger", "1:2", "--get", "1:0:FloatArray",
                   "--get", "1:2:FloatArray", "--get", "1:1:String")
check(rc == 0, "eval: " + err)
res = json.loads(out)["results"]
got = {r["get"] + ":" + r["type"]: r["value"] for r in res if "get" in r}
p = np.cumsum(np.full(64, 0.5, dtype=np.float32), dtype=np.float32)
model = (p * p).astype(np.float32)
samples = np.array(got.get("1:0:FloatArray", []), dtype=np.float32)
check(samples.shape == (64,) and np.array_equal(samples, model), "samples equal the numpy model: %r" % samples[:4])
cycles = got.get("1:2:FloatArray", [])
check(len(cycles) == 64 and all(c > 0 for c in cycles), "64 cycle counts")
listing = got.get("1:1:String", "")
check(listing.startswith("***** Init ***** \r\n") and "***** Sample Rate ***** \r\n" in listing, "listing headings")
for ns in ("0", "-5"):
    rc, out, err = run("eval", path, "--set", "1:1:Int=" + ns, "--get", "1:0:FloatArray")
    vals = [r["value"] for r in json.loads(out)["results"] if "get" in r]
    check(rc == 0 and vals and len(vals[0]) == 1, "NS %s gives one sample: %r" % (ns, vals))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
