#!/usr/bin/env python3
"""An ASIO In and an ASIO Out that chose the JACK server keep every saved link when their file is
opened on a server with fewer channels than they saved: an ASIO In with 6 saved outputs and an
ASIO Out with 4 saved inputs, four links between them, opened (`qvtool dump --json`) on private
JACK dummy servers of several channel counts, in both orders of the two in the file. The
connectors the driver has are Mono, the linked ones beyond it stay typed Template, the unlinked
ones beyond it are put away; a save (`qvtool eval --save`) writes the four links again. Servers
end with SIGTERM.

usage: asio_load_links_test.py QVTOOL WRITER_DIR WORKDIR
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
SAVED_IN, SAVED_OUT, LINKS = 6, 4, 4
MONO, TEMPLATE = 6, 20


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def schematic(path, in_first):
    """ASIO In (option 0, 6 outputs) and ASIO Out (option 0, 4 inputs); output k -> input k."""
    asio_in = w.Comp(158, 2, 2, "", struct.pack("<ffii", 12.0, 8.0, 0, SAVED_IN))
    asio_out = w.asio_out(30, 2, 0, SAVED_OUT)
    kids = [asio_in, asio_out] if in_first else [asio_out, asio_in]
    a, b = (0, 1) if in_first else (1, 0)
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(x=10, y=10, caption="Root", size=(60, 40), children=kids,
                                     links=[w.Link(a, k, b, k) for k in range(LINKS)])))


def dump(path, env):
    p = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True, env=env, timeout=120)
    if p.returncode != 0:
        return None
    return json.loads(p.stdout)


def expected(channels, saved):
    """Connector types after the load: the driver's channels Mono, the linked ones beyond them
    Template, the unlinked ones beyond them gone."""
    n = max(channels, LINKS)
    return [MONO if k < channels else TEMPLATE for k in range(n)]


# (capture channels, playback channels): the ASIO In's and the ASIO Out's driver channels.
SERVERS = [(2, 2), (1, 3), (8, 8)]
for n, (capture, playback) in enumerate(SERVERS):
    name = "qvtest-%d-%d" % (os.getpid(), n)
    server = start_server(name, 48000, 256, ("-C", capture, "-P", playback))
    try:
        env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1")
        for in_first in (True, False):
            what = "%d in, %d out, %s first" % (capture, playback, "ASIO In" if in_first else "ASIO Out")
            path = os.path.join(WORK, "asio%d%d.qvs" % (n, in_first))
            schematic(path, in_first)
            d = dump(path, env)
            check(d is not None, what + ": the file opens")
            if d is None:
                continue
            root = d["root"]
            kids = {c["type"]: c for c in root["children"]}
            check(len(root["links"]) == LINKS, "%s: %d links after the load (want %d) %s" % (
                what, len(root["links"]), LINKS, d["messages"]))
            check(kids[158]["outputs"] == expected(capture, SAVED_IN), "%s: ASIO In outputs %r, want %r" % (
                what, kids[158]["outputs"], expected(capture, SAVED_IN)))
            check(kids[160]["inputs"] == expected(playback, SAVED_OUT), "%s: ASIO Out inputs %r, want %r" % (
                what, kids[160]["inputs"], expected(playback, SAVED_OUT)))
            saved = path + ".saved.qvs"
            p = subprocess.run([QVTOOL, "eval", path, "--save", saved], capture_output=True, text=True,
                               env=env, timeout=120)
            check(p.returncode == 0, what + ": saved " + p.stderr[-300:])
            again = dump(saved, env) if p.returncode == 0 else None
            check(again is not None and len(again["root"]["links"]) == LINKS,
                  "%s: the save opened again holds %s links" % (what, again and len(again["root"]["links"])))
    finally:
        stop_server(server)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
