"""qvtool midi-devices and midi-run against a private JACK dummy server and a JACK peer
made with python3-jack-client. The server is ended with SIGTERM whatever happens."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_guard import guard  # noqa: E402

guard(500)

import jack  # noqa: E402

from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL = sys.argv[1]
SERVER = "qvtest-%d-py" % os.getpid()
jack.set_error_function(lambda msg: None)  # probing a starting server is noisy
jack.set_info_function(lambda msg: None)


class Peer:
    def __init__(self):
        self.client = jack.Client("peer", no_start_server=True, servername=SERVER)
        self.out = self.client.midi_outports.register("out")
        self.inp = self.client.midi_inports.register("in")
        self.lock = threading.Lock()
        self.pending, self.received = [], []
        self.client.set_process_callback(self.process)
        self.client.activate()

    def process(self, frames):
        self.out.clear_buffer()
        with self.lock:
            for ev in self.pending:
                self.out.write_midi_event(0, ev)
            self.pending = []
            for _, data in self.inp.incoming_midi_events():
                self.received.append(bytes(data))

    def send(self, ev):
        with self.lock:
            self.pending.append(bytes(ev))

    def connected(self, port):
        return len(self.client.get_all_connections(port)) > 0


def selector(selected=()):
    return struct.pack("<ffi", 12.0, 8.0, len(selected)) + b"".join(struct.pack("<i", i) for i in selected)


def main():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    server = start_server(SERVER, 48000, 256)
    env = dict(os.environ, JACK_DEFAULT_SERVER=SERVER)
    try:
        peer = Peer()
        out = subprocess.run([QVTOOL, "midi-devices", "--json"], env=env, capture_output=True, text=True, timeout=30)
        devices = json.loads(out.stdout)
        check(devices == {"api": "jack", "inputs": ["peer:out"], "outputs": ["peer:in"]}, "midi-devices: %r" % devices)

        root = sw.Module(caption="root", children=[
            sw.Comp(144, 2, 2, "in", selector()),
            sw.Comp(235, 20, 2, "split"),
            sw.Comp(330, 20, 12, "out", selector()),
            sw.Comp(199, 2, 20, "ev"),
            sw.Comp(505, 20, 24, "text"),
        ], links=[sw.Link(0, 0, 1, 0), sw.Link(0, 0, 2, 0), sw.Link(3, 0, 2, 0), sw.Link(0, 0, 4, 0)])
        work = tempfile.mkdtemp()
        path = os.path.join(work, "midi.zte")
        with open(path, "wb") as f:
            f.write(sw.schematic(root))
        run = subprocess.Popen([QVTOOL, "midi-run", path, "--seconds", "3", "--in", "peer:out", "--out", "peer:in",
                                "--trigger", "ev:4", "--json"], env=env, stdout=subprocess.PIPE, text=True)
        for _ in range(400):
            if peer.connected(peer.out) and peer.connected(peer.inp):
                break
            time.sleep(0.01)
        check(peer.connected(peer.out), "MIDI In did not connect")
        time.sleep(0.2)
        for ev in ([0x90, 0x3C, 0x40], [0xF8], [0x3E, 0x64], [0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7], [0xF1, 0x05]):
            peer.send(ev)
        stdout, _ = run.communicate(timeout=60)
        check(run.returncode == 0, "midi-run exit %r" % run.returncode)
        report = json.loads(stdout)
        check(report["api"] == "jack", "api")
        check(report["in"] == ["peer:out"] and report["out"] == ["peer:in"], "ticked %r %r" % (report["in"], report["out"]))
        check(report["delivered"] >= 3, "delivered %r" % report["delivered"])
        check(report["dropped"]["system"] >= 3, "system %r" % report["dropped"])
        check(report["dropped"]["unsent"] >= 1, "unsent (status 0 from Midi Event) %r" % report["dropped"])
        comps = {c["caption"]: c for c in report["components"]}
        check(comps["split"]["outputs"][:4] == [144, 1, 62, 100], "splitter %r" % comps["split"])
        check(comps["text"]["outputs"][0] == "F07E7F0601F7", "sysex text %r" % comps["text"])
        check(comps["in"]["type"] == 144, "type")
        with peer.lock:
            got = list(peer.received)
        check(got == [bytes([0x90, 0x3C, 0x40]), bytes([0x90, 0x3E, 0x64]),
                      bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])], "echo %r" % got)

        # Devices saved in the schematic open as it loads.
        saved = sw.Module(caption="root", children=[sw.Comp(144, 2, 2, "in", selector([1])),
                                                     sw.Comp(330, 20, 12, "out", selector([0]))],
                          links=[sw.Link(0, 0, 1, 0)])
        saved_path = os.path.join(work, "saved.zte")
        with open(saved_path, "wb") as f:
            f.write(sw.schematic(saved))
        r = subprocess.run([QVTOOL, "midi-run", saved_path, "--seconds", "0.3", "--json"], env=env,
                           capture_output=True, text=True, timeout=60)
        rep = json.loads(r.stdout) if r.returncode == 0 else {}
        check(rep.get("in") == ["peer:out"] and rep.get("out") == ["peer:in"], "saved selection %r" % rep)

        bad = os.path.join(work, "bad.zte")
        with open(bad, "wb") as f:
            f.write(sw.schematic(root)[:40])
        r = subprocess.run([QVTOOL, "midi-run", bad, "--seconds", "0.1", "--json"], env=env, capture_output=True,
                           timeout=30)
        check(r.returncode == 1, "truncated schematic exit %r" % r.returncode)
        # The server stops during traffic: one message, and the run ends normally.
        run = subprocess.Popen([QVTOOL, "midi-run", path, "--seconds", "2", "--in", "peer:out", "--out", "peer:in",
                                "--json"], env=env, stdout=subprocess.PIPE, text=True)
        for _ in range(400):
            if peer.connected(peer.out) and peer.connected(peer.inp):
                break
            time.sleep(0.01)
        for i in range(50):
            peer.send([0x90, i, 0x40])
        time.sleep(0.3)
        stop_server(server)
        stdout, _ = run.communicate(timeout=60)
        check(run.returncode == 0, "midi-run after server loss exit %r" % run.returncode)
        rep = json.loads(stdout) if run.returncode == 0 else {}
        msgs = rep.get("messages", [])
        check(len(msgs) == 1 and "JACK server has stopped" in msgs[0], "server loss messages %r" % msgs)
    finally:
        stop_server(server)  # SIGTERM
        # Clients of a stopped server are never closed: their semaphore files are ours to remove.
        for name in os.listdir("/dev/shm"):
            if ("_%s_" % SERVER) in name:
                try:
                    os.unlink(os.path.join("/dev/shm", name))
                except OSError:
                    pass
    if failures:
        print("\n".join(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
