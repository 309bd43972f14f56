"""Code components on the roads a schematic takes out of the editor: an Events component saved
by `qvtool code --save`, reloaded and packed in export form fires its handlers as written; a
module holding each code mode exported as a stand-alone program reads back, starts
(`--report`) and runs (rendered, its Events component fired); a version-112 file with stored
code objects renders what its code computes.

usage: code_roads_test.py QVTOOL STUB WORKDIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import warnings

import numpy as np
from scipy.io import wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, STUB, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
ENV = dict(os.environ, HOME=WORK, XDG_CONFIG_HOME=os.path.join(WORK, "config"),
           XDG_DATA_HOME=os.path.join(WORK, "data"), QT_QPA_PLATFORM="offscreen")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args, exe=QVTOOL):
    r = subprocess.run([exe, *args], capture_output=True, text=True, env=ENV, cwd=WORK, timeout=300)
    return r.returncode, r.stdout, r.stderr


def dsp(src):
    return subprocess.run([QVTOOL, "dsp"], input=src.encode(), capture_output=True, timeout=60).stdout.decode()


def write(name, root, v=115):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(sw.schematic(root, v=v, hdr=sw.header(version=v)))
    return path


EVENTS = "floatin t; floatout o; floatout n; t.trigger(){o.trigger(); n = 7;}"


def fires(path, at):
    """Trigger the Events component's input t: output o fires once and n reads 7."""
    rc, out, err = run("eval", path, "--watch", at + ":1", "--trigger", at + ":0", "--get", at + ":2:Float")
    if rc != 0:
        return "eval failed: " + err[-300:]
    res = json.loads(out)["results"]
    fired = [r for r in res if r.get("fired") == at + ":1"]
    got = [r["value"] for r in res if r.get("get") == at + ":2"]
    return len(fired) == 1 and got == [7] or res


# ---- Events: saved by the edit road's tool, reloaded, and packed in export form.
ev = write("events.tqz", sw.Module(x=10, y=10, children=[sw.code_component(4, 4, EVENTS, type_id=155, inputs=1,
                                                                          outputs=2)]))
check(fires(ev, "0") is True, "as written: %r" % (fires(ev, "0"),))
saved = os.path.join(WORK, "events_saved.tqz")
rc, out, err = run("code", ev, "0", "--save", saved)
check(rc == 0 and json.loads(out)["codeLoaded"] is False, "code --save: %s" % err)
rc, out, err = run("code", saved, "0")
check(rc == 0 and json.loads(out)["codeLoaded"], "the saved record holds the code object")
res = fires(saved, "0")
check(res is True, "reloaded after code --save: %r" % (res,))
entry = os.path.join(WORK, "events.zte")
shutil.copy(saved, entry)
packed = os.path.join(WORK, "events_packed.bin")
runtime = os.path.join(WORK, "runtime.bin")
with open(runtime, "wb") as f:
    f.write(b"\x7fELF stand-in runtime" + bytes(64))
rc, out, err = run("pack", "--runtime", runtime, "--out", packed, "--export", entry)
check(rc == 0, "pack --export: " + err)
rc, out, err = run("code", packed, "0")
check(rc == 0 and json.loads(out)["source"] == "", "the export record carries no source: %s" % err)
res = fires(packed, "0")
check(res is True, "export form: %r" % (res,))

# ---- Each code mode exported as a program: it reads back, starts and runs (its poly code
# through an analyser in the exported module, its Events component fired).
PDSP = "polyout o;\r\no = 0.25;"
PASM = "polyout o;float h=0.5;movaps xmm0,h;movaps o,xmm0;"
modes = {
    "Dsp": (sw.code_component(4, 4, PDSP, assembly=dsp(PDSP), outputs=1), 154, 0.25),
    "Asm": (sw.code_component(4, 4, PASM, type_id=22, assembly=PASM, outputs=1), 22, 0.5),
    "Ev": (sw.code_component(4, 4, EVENTS, type_id=155, inputs=1, outputs=2), 155, None),
}
for name, (comp, type_id, value) in modes.items():
    kids = [comp] + ([sw.Comp(145, 40, 2)] if value is not None else [])
    links = [sw.Link(0, 1, 1, 0)] if value is not None else []
    inner = sw.Module(x=4, y=4, caption=name, size=(8, 5), children=kids, links=links)
    src = write("export_%s.tqz" % name, sw.Module(x=10, y=10, children=[inner]))
    for sse in ("0", "1"):
        folder = os.path.join(WORK, "out_%s_%s" % (name, sse))
        rc, out, err = run("export", src, "--module", "0", "--folder", folder, "--stub", STUB,
                           "--setting", "Save SSE with plugin=" + sse)
        j = json.loads(out) if rc == 0 else {}
        check(rc == 0 and j.get("header", {}).get("fileVersion") == 115 and "does not read back" not in err,
              "%s (SSE %s) exports and reads back: %r %s" % (name, sse, j.get("header"), err[-300:]))
        if rc != 0:
            continue
        program = j["target"]
        rc, out, err = run("--report", exe=program)
        check(rc == 0 and "(type %d)" % type_id in out,
              "%s (SSE %s): the program starts and reads its package: %s %s" % (name, sse, out[-300:], err[-300:]))
        if value is None:
            res = fires(program, "0")
            check(res is True, "%s (SSE %s): the exported Events component fires: %r" % (name, sse, res))
            continue
        rc, out, err = run("eval", program, "--set", "1:1:Int=8", "--trigger", "1:2", "--get", "1:0:FloatArray")
        got = [r["value"] for r in json.loads(out)["results"] if "get" in r] if rc == 0 else err
        check(got == [[value] * 8], "%s (SSE %s): the exported code runs: %r" % (name, sse, got))


# ---- Version 112 with stored code objects: the code is compiled at load and again at Init,
# and the section runs it (a constant, an accumulator, an assembler constant).
def stored_code(comp_source, type_id, assembly, inputs, outputs):
    """The code-object record the program stores for a source (cut out of a saved file)."""
    one = write("one_%d.tqz" % type_id, sw.Module(x=10, y=10, children=[
        sw.code_component(4, 4, comp_source, type_id=type_id, assembly=assembly, inputs=inputs, outputs=outputs)]))
    out = os.path.join(WORK, "one_%d_saved.tqz" % type_id)
    rc, _, err = run("code", one, "0", "--save", out)
    assert rc == 0, err
    b = open(out, "rb").read()
    head = struct.pack("<hBB", type_id, 4, 4) + sw.text("")
    i = b.index(head) + len(head)
    assert b[i] == 1, "no code object stored"
    return b[i + 1:b.index(sw.text(comp_source), i)]


DSP = "monoout o;\r\no = 0.25;"
ASM = "monoout o;float h=0.5;movaps xmm0,h;movaps o,xmm0;"
ACC = "monoin a;\r\nmonoout o;\r\nfloat s=0;\r\ns = s + 0.001;\r\no = s;"
rows = [("constant", DSP, 154, dsp(DSP), 0, lambda n: np.full(n, 0.25, np.float32)),
        ("accumulator", ACC, 154, dsp(ACC), 1,
         lambda n: np.cumsum(np.full(n, 0.001, np.float32), dtype=np.float32)),
        ("assembler", ASM, 22, ASM, 0, lambda n: np.full(n, 0.5, np.float32))]
for name, source, type_id, assembly, inputs, model in rows:
    code = stored_code(source, type_id, assembly, inputs, 1)
    kids = [sw.Comp(180, 0, 0), sw.code_component(10, 0, source, type_id=type_id, assembly=assembly, inputs=inputs,
                                                   outputs=1, code=code, v=112), sw.asio_out(40, 0)]
    links = [sw.Link(1, 1, 2, 0)] + ([sw.Link(0, 0, 1, 0)] if inputs else [])
    path = write("v112_%s.tqz" % name, sw.Module(children=kids, links=links, size=(60, 50)), v=112)
    wav = os.path.join(WORK, "v112_%s.wav" % name)
    rc, out, err = run("render", path, "--seconds", "0.01", "--rate", "8000", "--out", wav)
    if rc != 0:
        check(False, "version 112 %s renders: %s" % (name, err[-300:]))
        continue
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = wavfile.read(wav)[1][:, 0]
    want = model(len(got))
    check(np.allclose(got, want, rtol=1e-6, atol=0), "version 112 %s: %r vs %r" % (name, got[:4], want[:4]))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
