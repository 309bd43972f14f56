"""The program playing Code components on a private JACK dummy server, as a user hears them:
- scalars named like numbers (F1, F2) leave the numbers alone, in a file the component compiles
  at load and in one whose stored code was compiled when a user's F2 stood for the number 2;
- exp of 1e17 overflows to +inf and exp of -1e17 underflows to 0.
A recorder of the tests' own takes the program's output port. The server ends with SIGTERM.

usage: code_names_jack_test.py QVTOOL QUORVANE WORKDIR
"""
import json
import os
import signal
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(400)

import jack  # noqa: E402
import numpy as np  # noqa: E402
from jack_peer import Recorder, start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, QUORVANE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []
OPT_ESC_QUITS, OPT_START_DEFAULT_AUDIO = 1, 4


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(args):
    return subprocess.run([QVTOOL] + args, capture_output=True, timeout=120)


def write(name, comp, to_root=True):
    """A schematic of one code component whose output 1 feeds the root's Mono output."""
    children = [comp] + ([sw.general_output_border(40, 4, 6, 0)] if to_root else [])
    root = sw.Module(children=children, links=[sw.Link(0, 1, 1, 0)] if to_root else [], size=(60, 50))
    path = os.path.join(WORK, name + ".qvs")
    with open(path, "wb") as fh:
        fh.write(sw.schematic(root, hdr=sw.header(width=200, height=100,
                                                  options=OPT_ESC_QUITS | OPT_START_DEFAULT_AUDIO)))
    return path


def compiled(src):
    """The assembly text a Code component stores for `src` (through qvtool code)."""
    blank = write("blank", sw.code_component(10, 0, "monoout o;", assembly="monoout o;", outputs=1))
    r = run(["code", blank, "0", "--source", src])
    return json.loads(r.stdout)["assembly"] if r.returncode == 0 else ""


def stored_code(source):
    """The code-object record of an Assembler component holding `source` (cut out of the
    file `qvtool code --save` writes)."""
    one = write("one", sw.code_component(4, 4, source, type_id=22, assembly=source, outputs=1), to_root=False)
    out = os.path.join(WORK, "one_saved.qvs")
    r = run(["code", one, "0", "--save", out])
    assert r.returncode == 0, r.stderr
    b = open(out, "rb").read()
    head = struct.pack("<hBB", 22, 4, 4) + sw.text("")
    i = b.index(head) + len(head)
    assert b[i] == 1, "no code object stored"
    return b[i + 1:b.index(sw.text(source), i)]


NAMES = "monoout o;\r\nfloat F1 = 700, F2 = 1200, a = 0.125;\r\no = a*2 + F1*0;\r\n"
EXP = "monoout o;\r\nfloat x = 1e17;\r\no = ((exp(x) > 1000) & 0.125) + ((exp(x*-1) == 0) & 0.125);\r\n"
asm = compiled(NAMES)
old_asm = asm.replace("float ztIntVarKF2=2;\r\n", "").replace("ztIntVarKF2", "F2")
check("ztIntVarKF2" in asm and "ztIntVarK" not in old_asm, "the texts of this and of the older compiler")
FILES = [
    ("F1 and F2 compiled at load", write("names", sw.code_component(10, 0, NAMES, assembly=asm, outputs=1))),
    ("stored code that read F2 for 2", write("names_old", sw.code_component(
        10, 0, NAMES, assembly=old_asm, outputs=1, code=stored_code(old_asm)))),
    ("exp of 1e17 and -1e17", write("exp", sw.code_component(10, 0, EXP, assembly=compiled(EXP), outputs=1))),
]


def heard(server, path):
    """Plays the file in the program; answers (its audio line, the nonzero samples the
    recorder took from its output port)."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=WORK, XDG_CONFIG_HOME=WORK, JACK_DEFAULT_SERVER=server)
    p = subprocess.Popen([QUORVANE, path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    said = []
    reader = threading.Thread(target=lambda: [said.append(x) for x in p.stderr], daemon=True)
    reader.start()
    rec = Recorder(server)
    look = jack.Client("look", no_start_server=True, servername=server)
    got = np.zeros(0, np.float32)
    deadline = time.time() + 90
    try:
        while time.time() < deadline and p.poll() is None and len(got) < 2048:
            ports = [q.name for q in look.get_ports(is_audio=True, is_output=True) if q.name.startswith("Quorvane")]
            if ports and "rec:in" not in [q.name for q in look.get_all_connections(ports[0])]:
                look.connect(ports[0], "rec:in")
            with rec.lock:  # every block as it came (a constant repeats whole blocks)
                s = np.concatenate(rec.blocks) if rec.blocks else np.zeros(0, np.float32)
            got = s[s != 0]
            time.sleep(0.05)
    finally:
        look.close()
        rec.close()
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        reader.join(30)  # what it said, to the end (the reader may lag behind the sound)
    line = next((x.strip() for x in said if x.startswith("audio: ")), None)
    return line, got


server_name = "qvtest-%d-0" % os.getpid()
server = start_server(server_name, 48000, 256)
try:
    for label, path in FILES:
        line, got = heard(server_name, path)
        check(line == "audio: jack" and len(got) >= 2048 and np.all(got == 0.25),
              "program, %s: plays 0.25 (%s, %d samples, %r)" % (label, line, len(got), np.unique(got)[:6]))
finally:
    stop_server(server)

print("code names on JACK:", "FAILED" if failures else "ok", flush=True)
os._exit(1 if failures else 0)
