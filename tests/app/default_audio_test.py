"""Default audio through the program's own load, one case a row: the header's option on or off,
the root's audio connectors (a Mono output fed by a Counter, a Mono input, none), the
schematic's own Direct Sound Out (fed by a Counter), and a private JACK dummy server running
or not. The program says which driver runs ("audio: jack", "audio: alsa", or "No audio
device (...)"); ALSA's "default" is a file PCM (ALSA_CONFIG_PATH) whose samples are read back:
a Counter saturates at 32767 on the left channel. The demo plays through JACK, else ALSA.
A new user whose "JACK Servers" setting names a second server that runs (the first of the list
absent) hears the program there: its output reaches a recorder on that server. Servers end with
SIGTERM."""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(500)

import numpy as np  # noqa: E402
import jack  # noqa: E402
from jack_peer import Recorder, start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402

QUORVANE, DEMO = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


work = tempfile.mkdtemp(prefix="qv-default-audio-")
OPT_ESC_QUITS, OPT_START_DEFAULT_AUDIO = 1, 4


def schematic(name, header_on, connectors, own_ds):
    """connectors: "out" (Counter -> root Mono output), "in" (a root Mono input) or None;
    own_ds: a Direct Sound Out of the schematic's own fed by a Counter."""
    children, links = [], []
    if connectors == "out":
        children += [sw.Comp(343, 4, 4), sw.general_output_border(20, 4, 6, 0)]
        links.append(sw.Link(0, 0, 1, 0))
    elif connectors == "in":
        children.append(sw.general_input_border(2, 10, 6, 0))
    if own_ds:
        n = len(children)
        children += [sw.Comp(343, 4, 20), sw.ds_out(20, 20, selection=-1)]
        links.append(sw.Link(n, 0, n + 1, 0))
    opts = OPT_ESC_QUITS | (OPT_START_DEFAULT_AUDIO if header_on else 0)
    path = os.path.join(work, name + ".qvs")
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(children=children, links=links),
                             hdr=sw.header(width=200, height=100, options=opts)))
    return path


def run(program, args, env, want_samples):
    """Runs the program until it says which driver runs (and, for ALSA, until the file PCM
    holds samples); answers (the line, the file PCM's frames)."""
    raw = env["QV_RAW"]
    if os.path.exists(raw):
        os.remove(raw)
    p = subprocess.Popen([program] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    said = []
    reader = threading.Thread(target=lambda: [said.append(l) for l in p.stderr], daemon=True)
    reader.start()

    def decided():
        return next((l.strip() for l in said if l.startswith("audio: ") or l.startswith("No audio device (")), None)

    deadline = time.time() + 60
    while time.time() < deadline and decided() is None and p.poll() is None:
        time.sleep(0.05)
    line = decided()
    if line and line.startswith("audio: alsa") and want_samples:
        while time.time() < deadline and p.poll() is None and \
                (not os.path.exists(raw) or os.path.getsize(raw) < 4 * 2048):
            time.sleep(0.05)
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    reader.join(5)
    pcm = np.fromfile(raw, dtype="<i2").reshape(-1, 2) if os.path.exists(raw) else np.zeros((0, 2), np.int16)
    return line or ("no decision: %r" % said[-5:]), pcm


alsa_dir = os.path.join(work, "alsa")
os.makedirs(alsa_dir)
conf = os.path.join(alsa_dir, "asound.conf")
raw = os.path.join(alsa_dir, "out.raw")
with open(conf, "w") as f:
    f.write('pcm.null { type null }\n')
    f.write('pcm.!default { type file slave.pcm "null" file "%s" format "raw" '
            'hint { show on description "Test default" } }\n' % raw)

# (name, header option, root connectors, own Direct Sound Out, JACK running, driver, samples)
CASES = [
    ("root output", True, "out", False, False, "alsa", True),
    ("root output, JACK", True, "out", False, True, "jack", False),
    ("root output, option off", False, "out", False, False, "none", False),
    ("no connectors, own output", True, None, True, False, "none", False),
    ("no connectors, own output, JACK", True, None, True, True, "none", False),
    ("root input, own output", True, "in", True, False, "alsa", True),
    ("root input, own output, JACK", True, "in", True, True, "alsa", True),
    ("root input, own output, option off", False, "in", True, True, "none", False),
]

server_name = "qvtest-%d-0" % os.getpid()
server = None
try:
    server = start_server(server_name, 48000, 256)
    for name, on, conn, own, jack_on, want, samples in CASES:
        path = schematic(name.replace(" ", "_").replace(",", ""), on, conn, own)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work, XDG_CONFIG_HOME=work,
                   ALSA_CONFIG_PATH=conf, QV_RAW=raw,
                   JACK_DEFAULT_SERVER=server_name if jack_on else "qvtest-%d-absent" % os.getpid())
        line, pcm = run(QUORVANE, [path], env, samples)
        got = line[len("audio: "):].split(":")[0] if line.startswith("audio: ") else \
            ("none" if line.startswith("No audio device (") else line)
        check(got == want, "%s: driver %s (%s)" % (name, want, line))
        if want == "none":
            why = "the root module has no audio connectors" if on else "the schematic does not ask for default audio"
            check(why in line, "%s: the reason is given (%s)" % (name, line))
        if samples:
            left, right = pcm[:, 0], pcm[:, 1]
            nz = np.nonzero(left)[0]
            check(len(pcm) >= 2048 and len(nz) > 0 and np.all(left[nz[0]:] == 32767) and not np.any(right),
                  "%s: the file PCM holds the Counter on the left channel (%d frames, %d non-zero)" %
                  (name, len(pcm), len(nz)))
        else:
            check(len(pcm) == 0, "%s: nothing reaches ALSA (%d frames)" % (name, len(pcm)))
    # The demo: its root's outputs are wired to the devices and its header asks for default audio.
    for jack_on, want in ((True, "jack"), (False, "alsa")):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work, XDG_CONFIG_HOME=work,
                   ALSA_CONFIG_PATH=conf, QV_RAW=raw,
                   JACK_DEFAULT_SERVER=server_name if jack_on else "qvtest-%d-absent" % os.getpid())
        line, pcm = run(DEMO, [], env, want == "alsa")
        check(line == "audio: " + want, "the demo plays through %s (%s)" % (want, line))
        if want == "alsa":
            check(len(pcm) >= 2048, "the demo's stream reaches ALSA's file PCM (%d frames)" % len(pcm))
    # A new user's settings name a second server; the first of the list does not answer.
    second_name = "qvtest-%d-1" % os.getpid()
    second = start_server(second_name, 48000, 256)
    try:
        config = os.path.join(work, "new-user")
        os.makedirs(config)
        with open(os.path.join(config, "user.ini"), "w") as f:
            f.write('[]\n"JACK Servers"="%s"\n' % second_name)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work, QV_CONFIG_DIR=config, ALSA_CONFIG_PATH=conf,
                   JACK_DEFAULT_SERVER="qvtest-%d-absent" % os.getpid())
        p = subprocess.Popen([QUORVANE, schematic("second_server", True, "out", False)], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        said = []
        threading.Thread(target=lambda: [said.append(l) for l in p.stderr], daemon=True).start()
        rec = Recorder(second_name)
        look = jack.Client("look", no_start_server=True, servername=second_name)
        heard = 0
        deadline = time.time() + 60
        while time.time() < deadline and p.poll() is None and heard == 0:
            ports = [q.name for q in look.get_ports(is_audio=True, is_output=True)
                     if q.name.startswith("Quorvane")]
            if ports and "rec:in" not in [q.name for q in look.get_all_connections(ports[0])]:
                look.connect(ports[0], "rec:in")
            heard = int(np.count_nonzero(rec.samples()))
            time.sleep(0.05)
        line = None
        while line is None and time.time() < deadline and p.poll() is None:
            line = next((l.strip() for l in said if l.startswith("audio: ") or l.startswith("No audio device (")),
                        None)
            time.sleep(0.05)
        look.close()
        rec.close()
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        check(line == "audio: jack", "a second server of the user's list: the program plays through JACK (%s)" % (
            line or "".join(said[-5:])))
        check(heard > 0, "a second server of the user's list: its recorder hears the program (%d samples)" % heard)
        # The demo, a program carrying its schematic, run by the same user.
        line, _ = run(DEMO, [], dict(env, QV_RAW=raw), False)
        check(line == "audio: jack", "a second server of the user's list: the demo plays through JACK (%s)" % line)
    finally:
        stop_server(second)
finally:
    if server is not None:
        stop_server(server)

print("default audio:", "FAILED" if failures else "ok", flush=True)
os._exit(1 if failures else 0)
