"""The demo on private JACK dummy servers at 48 kHz and at 44.1 kHz, under Xvfb with X's own
key auto-repeat on: Z is held for 3 s, and Record, clicked on the panel a second and a half into
it, then Save write the take. The take has the server's rate in its header and holds one second
of it; the held note sounds once (no 50-ms stretch of the take is struck again, which a repeat
taken for a release and a new press would do). Servers end with SIGTERM.

usage: demo_jack_test.py DEMO WORKDIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(400)

import numpy as np  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from xsession import start_xvfb, window_shot  # noqa: E402

DEMO, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
CHECKS = [0]


def check(ok, what):
    CHECKS[0] += 1
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def find_panel(shot):
    """The Sound panel's top-left corner: the first row of its background colour (0xE4E8DC)."""
    w, h, rows = shot
    for y in range(h):
        xs = [x for x in range(w) if rows[y][x] == 0xE4E8DC]
        if len(xs) > 200:
            return xs[0], y
    return None


def run(rate):
    server_name = "qvtest-%d-demo-%d" % (os.getpid(), rate)
    server = start_server(server_name, rate, 256)
    xvfb, display = start_xvfb()
    tmp = tempfile.mkdtemp(dir=WORK)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=tmp, XDG_CONFIG_HOME=tmp,
               QV_CONFIG_DIR=os.path.join(tmp, "config"), JACK_DEFAULT_SERVER=server_name, JACK_NO_START_SERVER="1")
    env.pop("QV_HEADLESS", None)

    def xdo(*args):
        subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, timeout=30)

    if shutil.which("xset"):  # X servers repeat held keys by default; make sure
        subprocess.run(["xset", "r", "on"], env=env, capture_output=True)
    p = subprocess.Popen([DEMO, "/nologo"], env=env, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid, corner = None, None
        end = time.time() + 90
        while time.time() < end and corner is None:
            time.sleep(0.5)
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quorvane-demo$"], env=env,
                               capture_output=True, text=True)
            wid = r.stdout.split()[-1] if r.stdout.split() else None
            shot = window_shot(env, wid) if wid else None
            corner = find_panel(shot) if shot else None
        check(corner is not None, "%d Hz: the demo shows its Sound panel" % rate)
        if corner is None:
            return
        time.sleep(2)  # the engine runs on the server
        # One JACK client of the program: its audio client follows the graph for the MIDI devices
        # too (no client of its own for that), also when a MIDI program comes later.
        import jack
        own = "qv-%d" % p.pid
        watcher = jack.Client("watcher", no_start_server=True, servername=server_name)

        def clients():
            found = []
            for n in ("Quorvane", own, own + "-devices"):
                try:
                    if watcher.get_uuid_for_client_name(n):
                        found.append(n)
                except jack.JackError:
                    pass
            return found

        check(clients() == ["Quorvane"], "%d Hz: one JACK client, no MIDI port open: %r" % (rate, clients()))
        keys = jack.Client("keys", no_start_server=True, servername=server_name)
        keys.midi_outports.register("out")
        keys.activate()
        time.sleep(2)  # the program reads its device lists again after the port's notice
        # (The demo's MIDI In Select chose its device at load: it opens no port for this one.)
        check(clients() == ["Quorvane"], "%d Hz: a MIDI program that comes later adds no client of the program: %r"
              % (rate, clients()))
        keys.deactivate()
        keys.close()
        watcher.close()
        px, py = corner
        sq = 8
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", "--window", wid, px + 40 * sq, py + 38 * sq)
        xdo("keydown", "z")
        time.sleep(1.5)
        xdo("mousemove", "--window", wid, px + 7 * sq, py + 31 * sq)
        xdo("click", 1)  # Record
        time.sleep(1.5)
        xdo("keyup", "z")
        time.sleep(0.5)
        xdo("mousemove", "--window", wid, px + 19 * sq, py + 31 * sq)
        xdo("click", 1)  # Save
        take = os.path.join(tmp, "quorvane-take.wav")
        end = time.time() + 30
        while not os.path.exists(take) and time.time() < end:
            time.sleep(0.2)
        check(os.path.exists(take), "%d Hz: Save writes the take" % rate)
        if not os.path.exists(take):
            return
        time.sleep(0.5)
        with wave.open(take) as w:
            params = (w.getframerate(), w.getnframes())
            data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32767
        check(params == (rate, rate), "%d Hz: the take's rate and length are the server's, one second: %r" % (
            rate, params))
        win = rate // 20
        peaks = np.array([np.max(np.abs(data[i:i + win])) for i in range(0, len(data) - win + 1, win)])
        steady = float(np.percentile(peaks, 10)) if len(peaks) else 0.0  # the held level
        struck = int(np.sum(peaks > 1.5 * steady))
        check(steady > 0.02 and struck == 0,
              "%d Hz: the held key sounds one note (steady peak %.3f; %d of %d 50-ms stretches struck again: %s)" % (
                  rate, steady, struck, len(peaks), ["%.2f" % v for v in peaks]))
    finally:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        xvfb.terminate()
        xvfb.wait(10)
        stop_server(server)


for r in (48000, 44100):
    run(r)
print("%d passed, %d failed" % (CHECKS[0] - len(failures), len(failures)))
sys.exit(1 if failures else 0)
