"""MIDI In Devices and MIDI Out Devices against the MIDI In / MIDI Out option lists, with the
devices a schematic ticked present, absent or fewer at load (a private JACK dummy server and
python3-jack-client peers). An option index of a MIDI In or MIDI Out is an index into these
lists: a tick kept for an absent device keeps its place in both, listed unavailable."""
import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_guard import guard  # noqa: E402

guard(400)

import jack  # noqa: E402

from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL = sys.argv[1]
SERVER = "qvtest-%d-devlists" % os.getpid()
jack.set_error_function(lambda msg: None)
jack.set_info_function(lambda msg: None)

ABSENT = "<absent device>"


def selector(selected=()):
    return struct.pack("<ffi", 12.0, 8.0, len(selected)) + b"".join(struct.pack("<i", i) for i in selected)


def model(first, names):
    """count, names and availability as the lists should read: one entry per option."""
    entries = ([first] if first else []) + names
    avail = [0 if n == ABSENT else 1 for n in entries]
    return [len(entries), entries, avail]


def main():
    failures = []
    work = tempfile.mkdtemp()
    # MIDI In: PC Keyboard and input device 1 ticked; MIDI Out: output device 1 ticked.
    root = sw.Module(caption="root", children=[
        sw.Comp(144, 2, 2, "in", selector([0, 2])),
        sw.Comp(330, 20, 2, "out", selector([1])),
        sw.Comp(514, 2, 20, "indevs"),
        sw.Comp(515, 20, 20, "outdevs"),
    ])
    path = os.path.join(work, "lists.zte")
    with open(path, "wb") as f:
        f.write(sw.schematic(root))
    server = start_server(SERVER, 48000, 256)
    env = dict(os.environ, JACK_DEFAULT_SERVER=SERVER)
    peers = []
    try:
        # peers present at load -> (in names, out names) the lists should show
        cases = [
            (0, [ABSENT, ABSENT], [ABSENT, ABSENT]),
            (1, ["p1:o", ABSENT], ["p1:i", ABSENT]),
            (2, ["p1:o", "p2:o"], ["p1:i", "p2:i"]),
        ]
        for count, ins, outs in cases:
            while len(peers) < count:
                c = jack.Client("p%d" % (len(peers) + 1), no_start_server=True, servername=SERVER)
                c.midi_outports.register("o")
                c.midi_inports.register("i")
                c.activate()
                peers.append(c)
            gets = [a for i in (2, 3) for o in range(3) for a in ("--get", "%d:%d" % (i, o))]
            r = subprocess.run([QVTOOL, "eval", path, *gets], env=env, capture_output=True, text=True, timeout=60)
            if r.returncode != 0:
                failures.append("%d peers: eval exit %d %s" % (count, r.returncode, r.stderr[-400:]))
                continue
            values = [x["value"] for x in json.loads(r.stdout)["results"]]
            for what, got, want in (("in", values[:3], model("PC Keyboard", ins)),
                                    ("out", values[3:], model(None, outs))):
                if got != want:
                    failures.append("%d peers, %s devices: %r, want %r" % (count, what, got, want))
    finally:
        for c in peers:
            c.deactivate()
            c.close()
        stop_server(server)
    if failures:
        print("\n".join(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
