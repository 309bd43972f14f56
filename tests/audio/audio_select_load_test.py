#!/usr/bin/env python3
"""An Audio Select applies its index when its schematic is opened: a file whose ASIO Out chose the
JACK server (option 0) and whose Audio Select's index (an Int) names that device is opened with
`qvtool eval` on a private JACK dummy server; the device runs (Open ASIO Settings says so), and a
save writes the choice again, once and again (each save opened in turn). A file without the
choice starts it; an index of -1 leaves none running. A trigger with the running device's index
still switches it off. Servers end with SIGTERM.

usage: audio_select_load_test.py QVTOOL WRITER_DIR WORKDIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_guard import guard  # noqa: E402

guard(300)

from jack_peer import start_server, stop_server  # noqa: E402

QVTOOL, WRITER_DIR, WORK = sys.argv[1:4]
sys.path.insert(0, WRITER_DIR)
import schematic_writer as w  # noqa: E402

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []
LIST = (13.5, 9.25)  # the ASIO Out's list width and panel height: its record's tag in the file


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def schematic(path, selection, index):
    """Counter -> ASIO Out (option `selection`), Open ASIO Settings, Audio Select fed by an Int."""
    kids = [w.Comp(343, 0, 0), w.Comp(160, 20, 0, "", struct.pack("<ffii", LIST[0], LIST[1], selection, 2)),
            w.Comp(1004, 0, 20), w.Comp(546, 0, 30), w.Comp(29, 0, 40, "", struct.pack("<fBBi", 8.0, 0, 0, index))]
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=kids, links=[w.Link(0, 0, 1, 0), w.Link(4, 0, 3, 0)])))


def choice(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(struct.pack("<ff", *LIST))
    return struct.unpack_from("<i", data, at + 8)[0] if at >= 0 else None


def opened(path, env, steps=()):
    """eval: waits for the start, then `steps`, asks whether ASIO runs, saves. (runs, saved choice)."""
    out = path + ".saved.qvs"
    p = subprocess.run([QVTOOL, "eval", path, "--wait", "300", *steps, "--get", "2:0", "--save", out],
                       capture_output=True, text=True, env=env, timeout=120)
    if p.returncode != 0:
        return None, None, p.stderr[-500:]
    r = json.loads(p.stdout)
    return r["results"][-1]["value"], choice(out), r["messages"]


name = "qvtest-%d-0" % os.getpid()
server = start_server(name, 48000, 256)
try:
    env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1")
    # (case, the file's ASIO Out option, the Audio Select's index, runs, saved choice)
    for case, selection, index, runs, saved in (
            ("the device chosen and named by the index", 0, 0, True, 0),
            ("no device chosen, the index names one", -1, 0, True, 0),
            ("the device chosen, index -1", 0, -1, False, -1)):
        path = os.path.join(WORK, "select%d%d.qvs" % (selection + 1, index + 1))
        schematic(path, selection, index)
        for k in range(3):
            got_runs, got_saved, messages = opened(path, env)
            check((got_runs, got_saved) == (runs, saved),
                  "%s, opened %s: the device runs %r (want %r), the save chooses %r (want %r) %s" % (
                      case, "again" if k else "first", got_runs, runs, got_saved, saved, messages or ""))
            path = path + ".saved.qvs"
    # The index of the running device, sent to the Audio Select (the tool's source adds to the
    # Int's 0), switches it off.
    path = os.path.join(WORK, "select11.qvs")
    got_runs, got_saved, messages = opened(path, env, ["--set", "3:0=0"])
    check((got_runs, got_saved) == (False, -1), "the running device's index sent switches it off (%r, %r) %s" % (
        got_runs, got_saved, messages or ""))
finally:
    stop_server(server)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
