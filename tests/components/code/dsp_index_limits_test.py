"""DSP code whose own names would take the place of an array's index limit or of the
compiler's helpers: `qvtool rundsp` (SSE2 and x87 forms) refuses it with the compiler's
message, `qvtool render` and the program playing it on a private JACK dummy server run on
without a signal; a program of names that only look like those runs with every access inside
its array. The server ends with SIGTERM.

usage: dsp_index_limits_test.py QVTOOL QUORVANE WORKDIR
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(400)

import numpy as np  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402
from scipy.io import wavfile  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, QUORVANE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


# (label, DSP text, line of the refusal); each reads or writes far outside its array unless
# refused.
CAPTURES = [
    ("limit declared after the array, read", "monoout o;\nfloat a[4],i,amax;\namax=7000000; i=6000000; o=a[i];\n", 2),
    ("limit declared after the array, small write",
     "monoout o;\nfloat a[4],b=3,i,amax;\namax=8; i=4; a[i]=7; o=b;\n", 2),
    ("limit declared before the array, write", "monoout o;\nfloat amax=7000000,\na[4],i;\ni=6000000; a[i]=7;\n", 3),
    ("lower bound set", "monoout o;\nfloat a[4],i,ztIntVarZero;\nztIntVarZero=-7000000; i=-6000000; o=a[i];\n", 2),
    ("limit of a scalar written with an index", "monoout o;\nfloat c,i,cmax;\ncmax=7000000; i=6000000; c[i]=7;\n", 3),
]
LEGIT = "monoout o;\nfloat a[4],b=3,i,gainmax=5;\ni=6000000; a[i]=7; o=a[i]+b+gainmax;\n"


def run(args, text=None, timeout=120):
    return subprocess.run([QVTOOL] + args, input=text.encode() if text is not None else None,
                          capture_output=True, timeout=timeout)


# ---- qvtool rundsp, both index forms
for label, src, line in CAPTURES:
    for form in ([], ["--x87"]):
        r = run(["rundsp", "--samples", "2"] + form, src)
        what = "rundsp %s %s" % (" ".join(form) or "(SSE2)", label)
        check(r.returncode == 1 and r.stdout == b"", "%s: refused, exit %d, %r" % (what, r.returncode, r.stdout[:80]))
        check(("line %d: " % line).encode() in r.stderr and (b"reserved" in r.stderr or b"index limit" in r.stderr),
              "%s: the compiler's message %r" % (what, r.stderr[:200]))
for form in ([], ["--x87"]):
    r = run(["rundsp", "--samples", "2"] + form, LEGIT)
    check(r.returncode == 0 and r.stdout.decode().splitlines() == ["sample %d: o=15,15,15,15" % n for n in (0, 1)],
          "rundsp %s: names that only look like a limit run inside the array: %r %r"
          % (" ".join(form) or "(SSE2)", r.stdout[:200], r.stderr[-200:]))


# ---- the schematic roads: the text typed into a Code component (`qvtool code --source`, the
# component's own compile) stored with the assembly text it gave, as the program saves it
def code_file(name, src, options=None, root_output=False):
    """A DSP Code component (type 154) whose output feeds ASIO Out, or the root's Mono output;
    `options`: the header's options."""
    def schematic(code_comp):
        if root_output:
            root = sw.Module(children=[code_comp, sw.general_output_border(40, 4, 6, 0)],
                             links=[sw.Link(0, 1, 1, 0)], size=(60, 50))
        else:
            root = sw.Module(children=[code_comp, sw.asio_out(40, 0)], links=[sw.Link(0, 1, 1, 0)], size=(60, 50))
        hdr = sw.header() if options is None else sw.header(width=200, height=100, options=options)
        return sw.schematic(root, hdr=hdr)

    src = src.replace("\n", "\r\n")
    blank = os.path.join(WORK, name + "_blank.qvs")
    with open(blank, "wb") as fh:
        fh.write(schematic(sw.code_component(10, 0, "monoout o;", assembly="monoout o;", outputs=1)))
    r = run(["code", blank, "0", "--source", src])
    asm = json.loads(r.stdout)["assembly"] if r.returncode == 0 else None
    check(asm is not None, "%s: the component compiles its source (%r)" % (name, r.stderr[-200:]))
    path = os.path.join(WORK, name + ".qvs")
    with open(path, "wb") as fh:
        fh.write(schematic(sw.code_component(10, 0, src, assembly=asm or "", outputs=1)))
    return path


def render(path):
    out = path[:-4] + ".wav"
    r = run(["render", path, "--seconds", "0.05", "--rate", "8000", "--out", out], timeout=300)
    if r.returncode != 0:
        return r.returncode, r.stderr.decode(errors="replace")[-300:]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return 0, wavfile.read(out)[1][:, 0]


for n, (label, src, _) in enumerate(CAPTURES):
    rc, got = render(code_file("capture%d" % n, src))
    check(rc == 0 and np.all(got == 0), "render %s: no signal, nothing played (exit %d, %r)"
          % (label, rc, got[:4] if rc == 0 else got))
rc, got = render(code_file("legit", LEGIT))
check(rc == 0 and len(got) > 0 and np.all(got == 15), "render: the look-alike names play 15 (exit %d, %r)"
      % (rc, got[:4] if rc == 0 else got))

# ---- the program on a private JACK dummy server
OPT_ESC_QUITS, OPT_START_DEFAULT_AUDIO = 1, 4


def plays_on(server, path):
    """Starts the program on the file; answers (its driver line, whether it still runs 2 s after
    its audio started, its exit status after SIGTERM)."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=WORK, XDG_CONFIG_HOME=WORK,
               JACK_DEFAULT_SERVER=server)
    p = subprocess.Popen([QUORVANE, path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    said = []
    reader = threading.Thread(target=lambda: [said.append(x) for x in p.stderr], daemon=True)
    reader.start()
    deadline = time.time() + 60
    line = None
    while time.time() < deadline and p.poll() is None and line is None:
        line = next((x.strip() for x in said if x.startswith("audio: ") or x.startswith("No audio device")), None)
        time.sleep(0.05)
    if line is not None:
        time.sleep(2.0)
    alive = p.poll() is None
    if alive:
        p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    reader.join(5)
    return line, alive, p.returncode


server_name = "qvtest-%d-0" % os.getpid()
server = start_server(server_name, 48000, 256)
try:
    rows = [(label, src) for label, src, _ in CAPTURES[:3]] + [("look-alike names", LEGIT)]
    for n, (label, src) in enumerate(rows):
        line, alive, rc = plays_on(server_name, code_file("program%d" % n, src, OPT_ESC_QUITS | OPT_START_DEFAULT_AUDIO,
                                                      root_output=True))
        check(line is not None and line.startswith("audio: jack"), "program, %s: plays through JACK (%s)"
              % (label, line))
        check(alive and rc != -signal.SIGSEGV, "program, %s: still runs 2 s later (exit %r)" % (label, rc))
finally:
    stop_server(server)

print("dsp index limits:", "FAILED" if failures else "ok", flush=True)
os._exit(1 if failures else 0)
