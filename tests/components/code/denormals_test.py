"""Generated code runs with denormals flushed on every road a user meets: DSP code whose
product falls below the normal range gives 0, and a denormal it reads counts as 0, in `qvtool
rundsp` (SSE2 and x87 index forms), in the signal analyser through `qvtool eval`, in `qvtool
render`, and in the program playing on a private JACK dummy server (its audio thread) and on
ALSA (a file PCM). A feedback that dies away reaches 0 instead of staying denormal. The server
ends with SIGTERM.

usage: denormals_test.py QVTOOL QUORVANE WORKDIR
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

import jack  # noqa: E402
import numpy as np  # noqa: E402
from jack_peer import Recorder, start_server, stop_server  # noqa: E402
from scipy.io import wavfile  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, QUORVANE, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(args, text=None, timeout=300):
    return subprocess.run([QVTOOL] + args, input=text.encode() if text is not None else None,
                          capture_output=True, timeout=timeout)


# p: a product below the normal range (1e-40 kept, 0 flushed); q: a denormal operand times 1e30
# (1e-10 when used, 0 when read as 0); s: a one-pole that dies away (0 once flushed, else it
# sticks among the smallest denormals, where round-to-nearest gives it back unchanged).
PROBE = ("monoout p;\nmonoout q;\nmonoout s;\nfloat t=1e-30, d=1e-40, y=1;\n"
         "p = t*1e-10;\nq = d*1e30;\ny = y*0.9;\ns = y;\n")
for form in ([], ["--x87"]):
    what = "rundsp " + (" ".join(form) or "(SSE2)")
    r = run(["rundsp", "--samples", "1000"] + form, PROBE)
    lines = r.stdout.decode().splitlines()
    check(r.returncode == 0 and len(lines) == 1000, "%s runs: %r" % (what, r.stderr[-200:]))
    if lines:
        check(lines[0] == "sample 0: p=0,0,0,0 q=0,0,0,0 s=0.9,0.9,0.9,0.9",
              "%s: the denormal product and operand are 0: %s" % (what, lines[0]))
        check(lines[-1] == "sample 999: p=0,0,0,0 q=0,0,0,0 s=0,0,0,0",
              "%s: the decay reaches 0: %s" % (what, lines[-1]))

# The same probes in one value: 0.25 exactly when flushed, about 0.55 when not.
LEVEL = "float t=1e-30, d=1e-40, q;\nq = t*1e-10;\no = 0.25 + (q*1e30)*1e9 + (d*1e30)*2e9;\n"


def compiled(src):
    """The text typed into a Code component and the assembly the component's own compile gives."""
    src = src.replace("\n", "\r\n")
    blank = os.path.join(WORK, "blank.qvs")
    with open(blank, "wb") as fh:
        fh.write(sw.schematic(sw.Module(children=[sw.code_component(10, 0, "monoout o;", assembly="monoout o;",
                                                                    outputs=1)])))
    r = run(["code", blank, "0", "--source", src])
    asm = json.loads(r.stdout)["assembly"] if r.returncode == 0 else None
    check(asm is not None, "the component compiles its source (%r)" % r.stderr[-200:])
    return src, asm or ""


def write(name, root, hdr=None):
    path = os.path.join(WORK, name + ".qvs")
    with open(path, "wb") as fh:
        fh.write(sw.schematic(root, hdr=hdr))
    return path


# ---- the signal analyser through qvtool eval (the main thread's road)
src, asm = compiled("polyout o;\n" + LEVEL)
path = write("analyser", sw.Module(children=[sw.code_component(4, 4, src, assembly=asm, outputs=1),
                                             sw.Comp(145, 40, 2)], links=[sw.Link(0, 1, 1, 0)], size=(60, 30)))
r = run(["eval", path, "--set", "1:1:Int=8", "--trigger", "1:2", "--get", "1:0:FloatArray"])
got = [x["value"] for x in json.loads(r.stdout)["results"] if "get" in x] if r.returncode == 0 else r.stderr[-300:]
check(got == [[0.25] * 8], "eval, the analyser: 0.25 on every sample: %r" % (got,))

# ---- qvtool render (the offline road)
src, asm = compiled("monoout o;\n" + LEVEL)
path = write("render", sw.Module(children=[sw.code_component(10, 0, src, assembly=asm, outputs=1), sw.asio_out(40, 0)],
                                 links=[sw.Link(0, 1, 1, 0)], size=(60, 50)))
out = os.path.join(WORK, "render.wav")
r = run(["render", path, "--seconds", "0.05", "--rate", "8000", "--out", out])
if r.returncode == 0:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        left = wavfile.read(out)[1][:, 0]
    check(len(left) > 0 and np.all(left == np.float32(0.25)), "render: 0.25 on every sample: %r" % (left[:4],))
else:
    check(False, "render: exit %d %r" % (r.returncode, r.stderr[-300:]))

# ---- the program: its audio thread on JACK and on ALSA
OPT_ESC_QUITS, OPT_START_DEFAULT_AUDIO = 1, 4
program_file = write("program", sw.Module(children=[sw.code_component(10, 0, src, assembly=asm, outputs=1),
                                                    sw.general_output_border(40, 4, 6, 0)],
                                          links=[sw.Link(0, 1, 1, 0)], size=(60, 50)),
                     hdr=sw.header(width=200, height=100, options=OPT_ESC_QUITS | OPT_START_DEFAULT_AUDIO))


def start_program(env):
    p = subprocess.Popen([QUORVANE, program_file], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True)
    said = []
    reader = threading.Thread(target=lambda: [said.append(x) for x in p.stderr], daemon=True)
    reader.start()
    p.reader = reader
    return p, said


def end_program(p):
    """Ends the program and reads what it said to the end (the reader may lag behind the sound
    on a busy machine)."""
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    p.reader.join(30)


def driver_line(said):
    return next((x.strip() for x in said if x.startswith("audio: ") or x.startswith("No audio device")), None)


server_name = "qvtest-%d-0" % os.getpid()
server = start_server(server_name, 48000, 256)
try:
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=WORK, XDG_CONFIG_HOME=WORK,
               JACK_DEFAULT_SERVER=server_name)
    p, said = start_program(env)
    rec = Recorder(server_name)
    look = jack.Client("look", no_start_server=True, servername=server_name)
    heard = np.zeros(0, np.float32)
    deadline = time.time() + 90
    while time.time() < deadline and p.poll() is None and np.count_nonzero(heard) < 4096:
        ports = [q.name for q in look.get_ports(is_audio=True, is_output=True) if q.name.startswith("Quorvane")]
        if ports and "rec:in" not in [q.name for q in look.get_all_connections(ports[0])]:
            look.connect(ports[0], "rec:in")
        with rec.lock:  # every block (samples() drops repeated blocks, and a constant repeats)
            heard = np.concatenate(rec.blocks) if rec.blocks else np.zeros(0, np.float32)
        time.sleep(0.05)
    look.close()
    rec.close()
    end_program(p)
    line = driver_line(said)
    nz = heard[np.nonzero(heard)]
    check(line == "audio: jack", "program: plays through JACK (%s)" % line)
    check(len(nz) >= 4096 and np.all(nz == np.float32(0.25)),
          "program on JACK: 0.25 on every sample heard (%d samples, %r)" % (len(nz), np.unique(nz)[:4]))
finally:
    stop_server(server)

alsa_dir = os.path.join(WORK, "alsa")
os.makedirs(alsa_dir, exist_ok=True)
conf, raw = os.path.join(alsa_dir, "asound.conf"), os.path.join(alsa_dir, "out.raw")
with open(conf, "w") as fh:
    fh.write('pcm.null { type null }\n')
    fh.write('pcm.!default { type file slave.pcm "null" file "%s" format "raw" '
             'hint { show on description "Test default" } }\n' % raw)
if os.path.exists(raw):
    os.remove(raw)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=WORK, XDG_CONFIG_HOME=WORK, ALSA_CONFIG_PATH=conf,
           JACK_DEFAULT_SERVER="qvtest-%d-absent" % os.getpid())
p, said = start_program(env)
deadline = time.time() + 90
while time.time() < deadline and p.poll() is None and \
        (not os.path.exists(raw) or os.path.getsize(raw) < 4 * 8192):
    time.sleep(0.05)
end_program(p)
line = driver_line(said)
pcm = np.fromfile(raw, dtype="<i2").reshape(-1, 2) if os.path.exists(raw) else np.zeros((0, 2), np.int16)
left = pcm[:, 0][np.nonzero(pcm[:, 0])]
check(line is not None and line.startswith("audio: alsa"), "program: plays through ALSA (%s)" % line)
check(len(left) >= 4096 and np.all(np.abs(left.astype(int) - 8192) <= 1),
      "program on ALSA: 0.25 on every sample (%d samples, %r)" % (len(left), np.unique(left)[:4]))

print("denormals:", "FAILED" if failures else "ok", flush=True)
os._exit(1 if failures else 0)
