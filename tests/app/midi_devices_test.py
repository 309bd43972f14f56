"""MIDI devices that come and go, as a performer meets them, on a private JACK dummy server with
JACK MIDI peers (python3-jack-client), the programs headless (offscreen):

- a schematic whose MIDI In has the first input device ticked and whose MIDI Out has the first
  output device ticked, saved by `qvtool eval --save` and exported by `qvtool export` while no
  MIDI program runs: the saved file and the exported package keep both ticks, and the exported
  program, run while the peer runs, connects to both of its ports;
- `quorvane --edit` started without the peer: the peer started afterwards is connected within a
  few seconds (the kept selection opens when its device comes); the peer gone and back under the
  same name is connected again.

Servers end with SIGTERM.

usage: midi_devices_test.py QUORVANE QVTOOL STUB WORKDIR
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(400)

import jack  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_reader as sr  # noqa: E402
import schematic_writer as sw  # noqa: E402

QUORVANE, QVTOOL, STUB, WORK = sys.argv[1], sys.argv[2], sys.argv[3], os.path.abspath(sys.argv[4])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(cond, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


# The MIDI In (144) at (2, 4) and the MIDI Out (330) at (2, 12) in the module "Keys" of the root, their option lists'
# records: list width, panel height, the count of ticked options, then each (MIDI In option 1: the first input device;
# MIDI Out option 0: the first output device).
MIDI_IN_AT = struct.pack("<hBB", 144, 2, 4) + sw.text("") + struct.pack("<ff", 12.0, 8.0)
MIDI_OUT_AT = struct.pack("<hBB", 330, 2, 12) + sw.text("") + struct.pack("<ff", 12.0, 8.0)


def option_list(kind, y, ticked):
    return sw.Comp(kind, 2, y, "", struct.pack("<ffi", 12.0, 8.0, len(ticked)) +
                   b"".join(struct.pack("<i", t) for t in ticked))


def ticks(stream, marker=MIDI_IN_AT):
    """The ticked options of the MIDI In (or Out) in an archive stream (None when it is not found)."""
    at = stream.find(marker)
    if at < 0:
        return None
    at += len(marker)
    (n,) = struct.unpack_from("<i", stream, at)
    return list(struct.unpack_from("<%di" % n, stream, at + 4)) if 0 <= n < 100 else None


SCHEMATIC = os.path.join(WORK, "keys.zte")
with open(SCHEMATIC, "wb") as f:
    keys_module = sw.Module(x=4, y=3, caption="Keys", children=[option_list(144, 4, [1]), option_list(330, 12, [0])])
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", children=[keys_module])))

server_name = "qvtest-%d-devices" % os.getpid()
server = start_server(server_name, 48000, 256)
ENV = dict(os.environ, HOME=WORK, XDG_CONFIG_HOME=os.path.join(WORK, "config"),
           XDG_DATA_HOME=os.path.join(WORK, "data"), QT_QPA_PLATFORM="offscreen", JACK_DEFAULT_SERVER=server_name)
jack.set_error_function(lambda m: None)
jack.set_info_function(lambda m: None)
watcher = jack.Client("watcher", no_start_server=True, servername=server_name)


class Peer:
    """A MIDI program with one output port, "keyboard:out", and one input port, "keyboard:in"."""

    def __init__(self, name="keyboard"):
        self.client = jack.Client(name, no_start_server=True, servername=server_name)
        self.port = self.client.midi_outports.register("out")
        self.inport = self.client.midi_inports.register("in")
        self.client.activate()
        self.name = self.port.name
        self.in_name = self.inport.name

    def close(self):
        self.client.deactivate()
        self.client.close()


def connected_to(port, prefix):
    """Whether `port` is connected to a port of the client whose name begins with `prefix`."""
    try:
        return any(p.name.startswith(prefix) for p in watcher.get_all_connections(port))
    except jack.JackError:
        return False


def has_client(name):
    try:
        return bool(watcher.get_uuid_for_client_name(name))
    except (jack.JackError, AttributeError):
        return False


running = []
try:
    # ---- Saved and exported while the device is absent.
    saved = os.path.join(WORK, "saved.zte")
    r = subprocess.run([QVTOOL, "eval", SCHEMATIC, "--save", saved], capture_output=True, text=True, env=ENV,
                       cwd=WORK, timeout=300)
    if check(r.returncode == 0, "qvtool eval --save runs: " + r.stderr[-300:]):
        with open(saved, "rb") as f:
            data = f.read()
        got = ticks(data)
        check(got == [1], "saved without the device, the MIDI In keeps its tick: %r" % got)
        got = ticks(data, MIDI_OUT_AT)
        check(got == [0], "saved without the device, the MIDI Out keeps its tick: %r" % got)
    r = subprocess.run([QVTOOL, "export", SCHEMATIC, "--module", "0", "--folder", os.path.join(WORK, "out"),
                        "--stub", STUB, "--name", "keys"], capture_output=True, text=True, env=ENV, cwd=WORK,
                       timeout=300)
    j = json.loads(r.stdout) if r.returncode == 0 else {}
    program = j.get("target")
    if check(r.returncode == 0 and program, "qvtool export runs: %s %s" % (r.stdout[-300:], r.stderr[-300:])):
        with open(program, "rb") as f:
            entries = sr.read_package(f.read())
        stream = sr.container_stream(entries[0][3])[0]
        got = ticks(stream)
        check(got == [1], "exported without the device, the MIDI In keeps its tick: %r" % got)
        got = ticks(stream, MIDI_OUT_AT)
        check(got == [0], "exported without the device, the MIDI Out keeps its tick: %r" % got)
        check(j.get("warnings") == [], "no warning: %r" % j.get("warnings"))
        keys = Peer()
        p = subprocess.Popen([program], env=ENV, cwd=WORK, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        running.append(p)
        check(wait_for(lambda: connected_to(keys.name, "qv-%d:" % p.pid), 60),
              "the exported program run beside the device connects to it")
        check(wait_for(lambda: connected_to(keys.in_name, "qv-%d:" % p.pid), 60),
              "the exported program run beside the device connects its MIDI Out to it")
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=60)
        running.remove(p)
        keys.close()

    # ---- The editor started without the device; the device comes, goes and comes back.
    p = subprocess.Popen([QUORVANE, "--edit", SCHEMATIC], env=ENV, cwd=WORK, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    running.append(p)
    own = "qv-%d" % p.pid
    # The program lists the devices at load and follows them through its one client of the
    # server: its MIDI client (without ports yet), or its JACK audio client when it plays through
    # this server; never a second client of its own.
    ours = lambda: [n for n in (own, own + "-devices", "Quorvane") if has_client(n)]  # noqa: E731
    check(wait_for(lambda: len(ours()) == 1 and not has_client(own + "-devices"), 120),
          "the program loaded and follows the devices through one client: %r" % ours())
    time.sleep(1.0)
    check(len(ours()) == 1 and not has_client(own + "-devices"), "one client, no MIDI port open: %r" % ours())
    started = time.time()
    keys = Peer()
    check(wait_for(lambda: connected_to(keys.name, own + ":"), 10),
          "a device that comes after the start is opened for the kept tick within seconds (%.0f ms)" %
          ((time.time() - started) * 1000))
    check(wait_for(lambda: connected_to(keys.in_name, own + ":"), 10), "and the MIDI Out's kept tick opens it too")
    check(not has_client(own + "-devices"), "MIDI ports open, no second client of its own: %r" % ours())
    keys.close()
    time.sleep(1.0)
    keys = Peer()
    check(wait_for(lambda: connected_to(keys.name, own + ":"), 10),
          "the device gone and back under its name is connected again")
    keys.close()
    p.send_signal(signal.SIGTERM)
    rc = p.wait(timeout=60)
    running.remove(p)
    check(rc == 0, "the program ends on SIGTERM with status 0 (%d)" % rc)
finally:
    for q in running:
        q.send_signal(signal.SIGTERM)
    for q in running:
        try:
            q.wait(timeout=60)
        except subprocess.TimeoutExpired:
            q.kill()
    watcher.close()
    stop_server(server)

print("FAILED: %d" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
