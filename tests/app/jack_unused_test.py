"""A program that never uses JACK never opens a client of it, neither while it runs nor when it
ends: a schematic without audio or MIDI, a private JACK dummy server as the default, and a peer
on that server that records every client registration. Cases: the program run and ended with
SIGTERM, the same in the editing view, and `--report` (which loads the schematic into an engine
and ends by itself). Servers end with SIGTERM."""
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

guard(300)

import jack  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402

QUORVANE = sys.argv[1]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


work = tempfile.mkdtemp(prefix="qv-jack-unused-")
config = os.path.join(work, "config")
os.makedirs(config)
path = os.path.join(work, "values.qvs")
OPT_ESC_QUITS = 1  # no default audio
with open(path, "wb") as f:
    f.write(sw.schematic(sw.Module(children=[sw.Comp(3, 4, 4, "a"), sw.Comp(5, 14, 4, "sum")], links=[sw.Link(0, 0, 1, 0)]),
                         hdr=sw.header(width=200, height=100, options=OPT_ESC_QUITS)))

server_name = "qvtest-%d-0" % os.getpid()
server = None
seen = []
seen_lock = threading.Lock()


def registered(name, register):
    with seen_lock:
        seen.append((name, bool(register)))


def settle(watch, n):
    """Registers and ends a marker client and waits until the watcher has heard it go: every
    registration before it has been heard by then."""
    mark = "qvmark%d" % n
    jack.Client(mark, no_start_server=True, servername=server_name).close()
    deadline = time.time() + 30
    while time.time() < deadline:
        with seen_lock:
            if (mark, False) in seen:
                return True
        time.sleep(0.02)
    return False


def others():
    with seen_lock:
        return [name for name, reg in seen if reg and not name.startswith("qvmark")]


# (name, arguments, a line on stderr that says the program runs (then SIGTERM), or None: it ends)
CASES = [
    ("run ended with SIGTERM", [path], "No audio device ("),
    ("editing view ended with SIGTERM", ["--edit", path], "No audio device ("),
    ("--report", ["--report", path], None),
]
try:
    server = start_server(server_name, 48000, 256)
    watch = jack.Client("watch", no_start_server=True, servername=server_name)
    watch.set_client_registration_callback(registered)
    watch.activate()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work, XDG_CONFIG_HOME=work, QV_CONFIG_DIR=config,
               JACK_DEFAULT_SERVER=server_name)
    for n, (name, args, ready) in enumerate(CASES):
        check(settle(watch, 2 * n), "%s: the watcher hears registrations" % name)
        with seen_lock:
            del seen[:]
        p = subprocess.Popen([QUORVANE] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
        said = []
        reader = threading.Thread(target=lambda: [said.append(l) for l in p.stderr], daemon=True)
        reader.start()
        if ready:
            deadline = time.time() + 60
            while time.time() < deadline and p.poll() is None and not any(l.startswith(ready) for l in said):
                time.sleep(0.05)
            check(any(l.startswith(ready) for l in said), "%s: the program runs (%r)" % (name, said[-5:]))
            during = others()
            check(during == [], "%s: no JACK client while it runs (%r)" % (name, during))
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        try:
            rc = p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            rc = p.wait()
        reader.join(5)
        check(rc == 0, "%s: exit status 0 (%r, %r)" % (name, rc, said[-5:]))
        check(settle(watch, 2 * n + 1), "%s: the watcher hears registrations after the end" % name)
        check(others() == [], "%s: no JACK client at its end (%r)" % (name, others()))
    watch.deactivate()
    watch.close()
finally:
    if server:
        stop_server(server)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
