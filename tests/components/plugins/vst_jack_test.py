"""A schematic with a VST Plugin plays through JACK: `qvtool play --jack` ("Internal" set) on
a private dummy server (ended with SIGTERM), a Mono Counter through Debian's 3BandEQ into ASIO
Out, recorded by a python3-jack-client peer. The plug-in runs once per JACK period, so the
recording is the counter one period late, and equal sample for sample (within float rounding)
to `qvtool render` of the same schematic at the same rate and block; a server
cycle lost on a loaded machine (xrun) only drops whole periods. Without "Internal" the plug-in
never processes: the output stays silent.

usage: vst_jack_test.py QVTOOL MODULES_DIR AUDIO_TESTS_DIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import warnings

QVTOOL, MODULES, AUDIO = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, AUDIO)
from jack_guard import guard  # noqa: E402

guard(300)

import jack  # noqa: E402
import numpy as np  # noqa: E402
from jack_peer import Recorder, start_server, stop_server  # noqa: E402
from scipy.io import wavfile  # noqa: E402

sys.path.insert(0, MODULES)
import schematic_writer as sw  # noqa: E402

jack.set_error_function(lambda msg: None)
jack.set_info_function(lambda msg: None)
failures = []
RATE, PERIOD, SECONDS = 48000, 256, 1.0


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def vst(x, y, name, ins, outs):
    return sw.Comp(140, x, y, "", struct.pack("<i", 0) + sw.text(name) + struct.pack("<BB", ins, outs))


work = tempfile.mkdtemp()
for d in ("internal", "plain", "home"):
    os.makedirs(os.path.join(work, d))
with open(os.path.join(work, "internal", "user.ini"), "w") as f:
    f.write('[]\n"Internal"=dword:00000001\n')


def schematic(name, selection):
    """Mono Counter -> 3BandEQ (2 in, 2 out) -> ASIO Out channel 0."""
    path = os.path.join(work, name)
    root = sw.Module(children=[sw.Comp(343, 2, 10), vst(20, 10, "3BandEQ-vst.so", 2, 2),
                               sw.asio_out(40, 10, selection=selection, inputs=2)],
                     links=[sw.Link(0, 0, 1, 0), sw.Link(1, 0, 2, 0)])
    with open(path, "wb") as f:
        f.write(sw.schematic(root))
    return path


played = schematic("play.qvs", -1)


def play(config, tries=3):
    """`qvtool play` on a fresh server; (JSON report, recording). A server starved by other work
    can refuse the program's client (it then plays through no driver): that try is made again,
    up to `tries`; the last one is checked whatever came."""
    for n in range(tries):
        last = n + 1 == tries
        info, got = play_once(config, n, last)
        if info is not None:
            return info, got
        print("%s: try %d of %d spoiled: %s" % (config, n + 1, tries, got), flush=True)


def play_once(config, n, last):
    """One run; (None, why) when it was spoiled and this is not the last try."""
    name = "qvtest-%d-%s-%d" % (os.getpid(), config, n)
    server = start_server(name, RATE, PERIOD)
    env = dict(os.environ, JACK_DEFAULT_SERVER=name, HOME=os.path.join(work, "home"),
               QV_CONFIG_DIR=os.path.join(work, config))
    try:
        rec = Recorder(name)
        p = subprocess.Popen([QVTOOL, "play", played, "--seconds", str(SECONDS), "--jack", "0", "--json"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        connected = False
        deadline = time.time() + 30
        while p.poll() is None and time.time() < deadline and not connected:
            try:
                if rec.client.get_ports("Quorvane:out_1"):
                    rec.client.connect("Quorvane:out_1", "rec:in")
                    connected = True
            except jack.JackError:
                pass
            time.sleep(0.005)
        try:
            so, se = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            so, se = p.communicate()
            check(False, "%s: play did not end within 120 s" % config)
        info = json.loads(so.strip().splitlines()[-1]) if so.strip() else {}
        # QV_TEST_SPOIL_TRIES=N counts the first N tries as spoiled, to show this road.
        refused = p.returncode == 0 and not connected and info.get("driver") == "none"
        forced = n < int(os.environ.get("QV_TEST_SPOIL_TRIES", "0"))
        if not last and (refused or forced):
            rec.close()
            return None, ("the server refused the program's client" if refused else
                          "counted as spoiled by QV_TEST_SPOIL_TRIES")
        check(connected, "%s: ASIO Out's port appeared" % config)
        check(p.returncode == 0, "%s: play exits 0 (%s)" % (config, se[-500:]))
        got = rec.samples()
        rec.close()
        return info, got
    finally:
        stop_server(server)


try:
    info, got = play("internal")
    check(info.get("driver") == "jack" and info.get("rate") == RATE and info.get("frames") == PERIOD,
          "JSON driver, rate, frames %r" % {k: info.get(k) for k in ("driver", "rate", "frames")})
    ramp = np.nonzero(got > 1.5)[0]  # the counter's values from 2 on (the first period is the plug-in's 1.0)
    check(len(ramp) > RATE // 4, "recorded %d ramp samples" % len(ramp))
    if len(ramp):
        seg = got[ramp[0]:]
        seg = seg[:np.nonzero(seg)[0][-1] + 1]
        values = np.rint(seg.astype(np.float64)).astype(np.int64)
        d = np.diff(values)
        jumps = d[d != 1] - 1
        check(np.all(jumps > 0) and np.all(jumps % PERIOD == 0),
              "the ramp only skips whole lost periods %r" % list(jumps[:5]))
        # The render at the same block: frame k holds the counter's k - PERIOD.
        twin = schematic("twin.qvs", 0)
        wav = os.path.join(work, "twin.wav")
        total = (values[-1] + 2 * PERIOD + 1) / RATE
        r = subprocess.run([QVTOOL, "render", twin, "--seconds", "%.4f" % total, "--rate", str(RATE), "--block",
                            str(PERIOD), "--out", wav], capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, HOME=os.path.join(work, "home"),
                                    QV_CONFIG_DIR=os.path.join(work, "internal")))
        check(r.returncode == 0, "render exits 0 (%s)" % r.stderr[-500:])
        if r.returncode == 0:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                ref = wavfile.read(wav)[1][:, 0]
            frames = values + PERIOD
            # The plug-in's filters carry the history of every buffer since it was loaded,
            # which differs in its first buffers between a live run and a render: equal within
            # float rounding, while one sample off would differ by 1.
            near = frames[-1] < len(ref) and np.all(np.abs(ref[frames] - seg) <= 1e-6 * np.maximum(1, values))
            check(near, "each recorded sample equals the render's one period after the counter's value")
            check(np.all(np.abs(seg - values) < 1e-3 * np.maximum(1, values)),
                  "the plug-in passes the counter through (3BandEQ at its defaults)")
    # Without "Internal": loaded, never processing; the port plays silence.
    info, got = play("plain")
    check(info.get("driver") == "jack", "plain: played through JACK %r" % info.get("driver"))
    check(len(got) > 0 and not np.any(got), "plain: without Internal the output stays silent")
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("\n".join(failures))
print("ok" if not failures else "", flush=True)
# No interpreter shutdown: a JACK client object finalised after its server went away may block.
os._exit(1 if failures else 0)
