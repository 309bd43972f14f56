"""qvtool play through the audio outputs.

JACK: a private dummy server per configuration and a python3-jack-client peer that records
ASIO Out's first port sample-exact; the schematic is a Mono Counter into ASIO Out channel 0,
so the recording must be one continuous ramp equal to what `qvtool render` gives from the
same start. ALSA: ALSA_CONFIG_PATH names a configuration whose "default" is a file PCM; the
raw file is the oracle of Direct Sound Out (a counter saturates to 32767 instead of
wrapping). Servers are ended with SIGTERM whatever happens."""
import json
import struct
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_guard import guard  # noqa: E402

guard(500)

import jack  # noqa: E402
import numpy as np  # noqa: E402
from jack_peer import Recorder, start_server, stop_server  # noqa: E402
from scipy.io import wavfile  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL = sys.argv[1]
jack.set_error_function(lambda msg: None)
jack.set_info_function(lambda msg: None)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def _watchdog():
    # A JACK client call that never returns must fail the test, not hold it until ctest's limit.
    print("FAIL: the test did not finish within 480 s", flush=True)
    os._exit(1)


_timer = threading.Timer(480, _watchdog)
_timer.daemon = True
_timer.start()


def finish(play, what):
    """Waits for a `qvtool play` run; one that does not end in 120 s is killed and fails."""
    try:
        return play.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        play.kill()
        so, se = play.communicate()
        check(False, what + ": play did not end within 120 s")
        return so, se


work = tempfile.mkdtemp()
counter_file = os.path.join(work, "counter.qvs")
with open(counter_file, "wb") as f:
    root = sw.Module(children=[sw.Comp(343, 10, 10), sw.asio_out(30, 10, selection=-1, inputs=2)],
                     links=[sw.Link(0, 0, 1, 0)])
    f.write(sw.schematic(root))

# ---- JACK: recorded ramp against the offline render
def play_ramp(name, rate, period, seconds, schematic, label):
    """Plays `schematic` (Mono Counter -> ASIO Out) with --jack 0 on server `name`, records ASIO
    Out's first port and checks it is one continuous ramp equal to the offline render."""
    env = dict(os.environ, JACK_DEFAULT_SERVER=name)
    rec = Recorder(name)
    play = subprocess.Popen([QVTOOL, "play", schematic, "--seconds", str(seconds), "--jack", "0", "--json"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    connected = False
    deadline = time.time() + 20
    while play.poll() is None and time.time() < deadline and not connected:
        try:
            if rec.client.get_ports("Quorvane:out_1"):
                rec.client.connect("Quorvane:out_1", "rec:in")
                connected = True
        except jack.JackError:
            pass
        time.sleep(0.005)
    so, se = finish(play, label)
    check(connected, "%s: ASIO Out's port appeared" % label)
    check(play.returncode == 0, "%s: play exits 0 (%s)" % (label, se))
    info = json.loads(so.strip().splitlines()[-1]) if so.strip() else {}
    check(info.get("driver") == "jack" and info.get("rate") == rate and info.get("frames") == period,
          "%s: JSON driver, rate, frames %r" % (label, {k: info.get(k) for k in ("driver", "rate", "frames")}))
    check(info.get("device") == "JACK (%s)" % name, "%s: device %r" % (label, info.get("device")))
    check(info.get("messages") == [], "%s: no boxes %r" % (label, info.get("messages")))
    # The outputs are read while the ASIO Out keeps its selection: its Code text shows the buffer.
    codes = [c["outputs"][0] for c in info.get("components", []) if c["type"] == 160]
    check(codes and "Buffer=" in str(codes[0]), "%s: ASIO Out's Code has its Buffer= line %r" % (label, codes[:1]))
    got = rec.samples()
    rec.close()
    nz = np.nonzero(got)[0]
    check(len(nz) > rate // 4, "%s: recorded %d non-zero samples" % (label, len(nz)))
    if not len(nz):
        return
    seg = got[nz[0]:nz[-1] + 1]
    first = int(seg[0])
    # One ramp: every step is +1, except where the server dropped whole late cycles (an xrun):
    # then it jumps forward by whole buffers, never back and never by part of a buffer.
    d = np.diff(seg.astype(np.float64))
    breaks = np.nonzero(d != 1)[0]
    jumps = d[breaks] - 1
    odd = [(int(breaks[i]), float(seg[breaks[i]]), float(jumps[i])) for i in np.nonzero((jumps <= 0) |
                                                                                         (jumps % period != 0))[0][:5]]
    check(not odd, "%s: the ramp only skips whole lost buffers (%d skips, the first %r; others (where, value, "
          "jump): %r)" % (label, len(jumps), list(jumps[:5]), odd))
    check(len(breaks) <= 2 * info.get("xruns", 0), "%s: %d skips with %r xruns" % (label, len(breaks),
                                                                                  info.get("xruns")))
    wav = os.path.join(work, "r.wav")
    total = (int(seg[-1]) + 1) / rate + 0.1
    twin = os.path.join(work, "twin.qvs")
    with open(twin, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[sw.Comp(343, 10, 10), sw.asio_out(30, 10, selection=0)],
                                       links=[sw.Link(0, 0, 1, 0)])))
    r = subprocess.run([QVTOOL, "render", twin, "--seconds", "%.4f" % total, "--rate", str(rate), "--block",
                        str(period), "--out", wav], capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "%s: render exits 0 (%s)" % (label, r.stderr))
    if r.returncode == 0:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            _, ref = wavfile.read(wav)
        ref0 = ref[:, 0]
        idx = seg.astype(np.int64)
        check(len(ref0) > idx[-1] and np.array_equal(ref0[idx], seg),
              "%s: recording equals the render from sample %d" % (label, first))


for n, (rate, period, seconds) in enumerate([(48000, 256, 1.0), (44100, 64, 1.0), (48000, 8192, 2.0)]):
    name = "qvtest-%d-%d" % (os.getpid(), n)
    server = start_server(name, rate, period)
    try:
        play_ramp(name, rate, period, seconds, counter_file, "%d/%d" % (rate, period))
    finally:
        stop_server(server)

# ---- JACK: the same schematic saved with its ASIO Out ticked (option 0, the private server)
# plays as the unticked one does: the driver that the load starts gets its section built.
ticked_file = os.path.join(work, "ticked.qvs")
with open(ticked_file, "wb") as f:
    f.write(sw.schematic(sw.Module(children=[sw.Comp(343, 10, 10), sw.asio_out(30, 10, selection=0, inputs=2)],
                                   links=[sw.Link(0, 0, 1, 0)])))
name = "qvtest-%d-ticked" % os.getpid()
server = start_server(name, 48000, 256)
try:
    play_ramp(name, 48000, 256, 1.0, ticked_file, "saved ticked")
finally:
    stop_server(server)

# ---- JACK: ASIO In 1 -> ASIO Out 1 returns a peer's signal at one constant delay
class Loop:
    """Plays (n + 1) / 65536 at frame n into our input and records our output."""

    def __init__(self, server):
        self.client = jack.Client("loop", no_start_server=True, servername=server)
        self.out = self.client.outports.register("out")
        self.inp = self.client.inports.register("in")
        self.n = 0
        self.lock = threading.Lock()
        self.sent, self.got = [], []
        self.client.set_process_callback(self.process)
        self.client.activate()

    def process(self, frames):
        sig = (np.arange(self.n, self.n + frames, dtype=np.float64) + 1) / 65536.0
        self.out.get_array()[:] = sig.astype(np.float32)
        with self.lock:
            self.got.append(self.inp.get_array().copy())
        self.n += frames

    def close(self):
        self.client.deactivate()
        self.client.close()


loop_file = os.path.join(work, "loop.qvs")
with open(loop_file, "wb") as f:
    asio_in = sw.Comp(158, 10, 10, "", struct.pack("<ffii", 12.0, 8.0, -1, 2))
    f.write(sw.schematic(sw.Module(children=[asio_in, sw.asio_out(30, 10, selection=-1, inputs=2)],
                                   links=[sw.Link(0, 0, 1, 0)])))
name = "qvtest-%d-loop" % os.getpid()
server = start_server(name, 48000, 256)
try:
    env = dict(os.environ, JACK_DEFAULT_SERVER=name)
    lp = Loop(name)
    play = subprocess.Popen([QVTOOL, "play", loop_file, "--seconds", "1.5", "--jack", "0", "--json"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wired = set()
    deadline = time.time() + 20
    while play.poll() is None and time.time() < deadline and len(wired) < 2:
        for src, dst in (("loop:out", "Quorvane:in_1"), ("Quorvane:out_1", "loop:in")):
            if (src, dst) in wired:
                continue
            try:
                if lp.client.get_ports(src) and lp.client.get_ports(dst):
                    lp.client.connect(src, dst)
                    wired.add((src, dst))
            except jack.JackError:
                pass
        time.sleep(0.005)
    so, se = finish(play, "loop")
    lp.close()
    check(play.returncode == 0 and len(wired) == 2, "loop: play exits 0 with both ports wired (%s)" % se)
    with lp.lock:
        got = np.concatenate(lp.got) if lp.got else np.zeros(0, np.float32)
    idx = np.nonzero(got)[0]
    check(len(idx) > 48000 // 4, "loop: %d samples came back" % len(idx))
    if len(idx):
        delays = idx - (np.rint(got[idx].astype(np.float64) * 65536.0).astype(np.int64) - 1)
        values, counts = np.unique(delays, return_counts=True)
        best = values[np.argmax(counts)]
        # Whole lost cycles (xruns) may shift the delay by whole buffers; otherwise one delay.
        check(counts.max() >= 0.8 * len(idx), "loop: one constant delay %r" % dict(zip(values[:5], counts[:5])))
        check(np.all((delays - best) % 256 == 0), "loop: delays differ only by whole buffers")
        check(np.array_equal(got[idx], ((idx - delays + 1) / 65536.0).astype(np.float32)),
              "loop: every sample comes back exactly")
finally:
    stop_server(server)

# ---- JACK: no server
env = dict(os.environ, JACK_DEFAULT_SERVER="qvtest-%d-none" % os.getpid())
r = subprocess.run([QVTOOL, "play", counter_file, "--seconds", "0.2", "--jack", "0", "--json"], env=env,
                   capture_output=True, text=True, timeout=60)
check(r.returncode == 0, "no server: exit 0 (%s)" % r.stderr)
if r.returncode == 0:
    info = json.loads(r.stdout.strip().splitlines()[-1])
    msgs = info["messages"]
    check(info["driver"] == "none", "no server: driver none")
    check(len(msgs) == 1 and "qvtest-%d-none" % os.getpid() in msgs[0], "no server: one message naming it %r" % msgs)
    outs = [c for c in info["components"] if c["type"] == 160]
    check(outs and "No audio code compiled" in outs[0]["outputs"][0], "no server: selection cleared")

# ---- ALSA: Direct Sound Out into a file PCM
alsa_dir = os.path.join(work, "alsa")
os.makedirs(alsa_dir)
conf = os.path.join(alsa_dir, "asound.conf")
raw = os.path.join(alsa_dir, "out.raw")
with open(conf, "w") as f:
    f.write('pcm.null { type null }\n')
    f.write('pcm.!default { type file slave.pcm "null" file "%s" format "raw" '
            'hint { show on description "Test default" } }\n' % raw)
ds_file = os.path.join(work, "ds.qvs")
with open(ds_file, "wb") as f:
    root = sw.Module(children=[sw.Comp(343, 10, 10), sw.ds_out(30, 10, selection=-1)], links=[sw.Link(0, 0, 1, 0)])
    f.write(sw.schematic(root))
env = dict(os.environ, ALSA_CONFIG_PATH=conf)
r = subprocess.run([QVTOOL, "play", ds_file, "--seconds", "0.5", "--alsa", "0", "--json"], env=env,
                   capture_output=True, text=True, timeout=60)
check(r.returncode == 0, "alsa: exit 0 (%s)" % r.stderr)
if r.returncode == 0:
    info = json.loads(r.stdout.strip().splitlines()[-1])
    check(info["driver"] == "alsa" and info["frames"] == 256, "alsa: driver and frames %r" % info)
    check(info["messages"] == [], "alsa: no boxes %r" % info["messages"])
    # "buffers": the stream's device buffers by the latency rule (21 at 44100 Hz with the
    # latency unset); "processed": the buffers that ran.
    check(info["rate"] != 44100 or info["buffers"] == 21, "alsa: 21 device buffers at 44100 %r" % info["buffers"])
    check(info["buffers"] > 0 and info["processed"] >= 4, "alsa: buffers and processed %r" % info)
    pcm = np.fromfile(raw, dtype="<i2").reshape(-1, 2)
    check(len(pcm) >= 256 * 4, "alsa: %d frames written" % len(pcm))
    if len(pcm):
        left, right = pcm[:, 0], pcm[:, 1]
        nz = np.nonzero(left)[0]
        # The counter is 0 once, then 1, 2, 3 ...: every later sample saturates at 32767.
        check(len(nz) > 0 and np.all(left[nz[0]:] == 32767), "alsa: left saturates at 32767")
        check(not np.any(right), "alsa: the unlinked right input is silent")

shutil.rmtree(work, ignore_errors=True)
if failures:
    print("\n".join(failures))
print("ok" if not failures else "", flush=True)
# No interpreter shutdown: a JACK client object finalised after its server went away may block.
os._exit(1 if failures else 0)
