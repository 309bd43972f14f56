#!/usr/bin/env python3
"""A JACK server that takes the connection and never answers: a Unix socket at the server's
path in /dev/shm (where libjack finds a named server's socket) that accepts and stays silent.
A file whose ASIO Out chose that server (two Impulses linked into it) is opened
- by `qvtool edit` (the program's load, edit and save roads): it ends, the device unstarted with
  "The audio device could not be started." and the reason, and the saved file keeps both links;
- by `quorvane --edit` under Xvfb: the window comes up with that box over it and the box's OK
  closes it; when the silent socket goes and a JACK dummy server of that name starts, the
  device starts (its ports appear on the server); SIGTERM ends the program.
JACK's metadata store is whole at the end.

usage: jack_silent_server_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from jack_guard import guard  # noqa: E402

guard(400)

import jack_keeper  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1:4]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
SILENT = "qvtest-%d-0" % os.getpid()
SOCKET = "/dev/shm/jack_%s_%d_0" % (SILENT, os.getuid())
BOX = "Quorvane"
WHY = "JACK server '%s': the server does not answer" % SILENT


class SilentServer:
    """Accepts every connection on the socket and never writes a byte."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(64)
        self.conns = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(c)

    def close(self):
        self.sock.close()
        for c in self.conns:
            c.close()
        os.unlink(self.path)


def links(path):
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True, timeout=120)
    return json.loads(r.stdout)["root"]["links"] if r.returncode == 0 else None


# An ASIO Out (the JACK device chosen) fed by two Impulses, made where no server runs.
seed, linked = os.path.join(WORK, "seed.tqs"), os.path.join(WORK, "linked.tqs")
with open(seed, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40),
                                   children=[sw.asio_out(40, 4, selection=0, inputs=2)])))
absent = dict(os.environ, JACK_DEFAULT_SERVER="qvtest-%d-absent" % os.getpid(), JACK_NO_START_SERVER="1",
              QV_CONFIG_DIR=os.path.join(WORK, "config"))
r = subprocess.run([QVTOOL, "edit", seed, "--do", "add 36 at 2,4; add 36 at 2,10; link 1:o0 > 0:i0; link 2:o0 > 0:i1",
                    "--plain", "--out", linked], env=absent, capture_output=True, text=True, timeout=120)
check(r.returncode == 0, "fixture: %s" % r.stderr[-300:])
before = links(linked)
check(before is not None and len(before) == 2, "fixture: two links into the ASIO Out (%s)" % before)

server = SilentServer(SOCKET)
try:
    env = dict(absent, JACK_DEFAULT_SERVER=SILENT)
    out = os.path.join(WORK, "saved.tqs")
    try:
        r = subprocess.run([QVTOOL, "edit", linked, "--do", "wait 200; select none", "--plain", "--out", out], env=env,
                           capture_output=True, text=True, timeout=90)
        check(r.returncode == 0, "qvtool edit on the silent server ends (exit %d)" % r.returncode)
        check("The audio device could not be started." in r.stderr and WHY in r.stderr,
              "qvtool edit says why the device did not start: %r" % r.stderr[-300:])
        check(links(out) == before, "the file saved on the silent server keeps its links (%s)" % links(out))
    except subprocess.TimeoutExpired:
        check(False, "qvtool edit on the silent server ends (still waiting after 90 s)")

    prog = Program(QUORVANE, os.path.join(WORK, "window"), linked, "linked",
                   extra_env={"JACK_DEFAULT_SERVER": SILENT, "JACK_NO_START_SERVER": "1"})
    try:
        check(prog.wid is not None, "the window comes up")
        if prog.wid:
            shown = wait_for(lambda: prog.visible(BOX), timeout=60)
            check(bool(shown), "a box says the device could not be started (its text: qvtool above)")
            if shown:
                prog.xdo("key", "--clearmodifiers", "Return")
                check(bool(wait_for(lambda: not prog.visible(BOX), timeout=30)), "the box's OK closes it")
            # The server answers later: the silent socket goes, a server of that name starts.
            server.close()
            server = None
            real = start_server(SILENT, 48000, 256, ("-C", 2, "-P", 2))
            try:
                ports = wait_for(lambda: "Quorvane:out_1" in subprocess.run(
                    ["jack_lsp"], env=env, capture_output=True, text=True, timeout=30).stdout, timeout=60)
                check(bool(ports), "the device starts once a server of that name answers")
            finally:
                prog.p.send_signal(15)
                try:
                    prog.p.wait(30)
                except subprocess.TimeoutExpired:
                    pass
                stop_server(real)
    finally:
        prog.p.send_signal(15)
        try:
            code = prog.p.wait(30)
            check(True, "SIGTERM ends the program (exit %d)" % code)
        except subprocess.TimeoutExpired:
            check(False, "SIGTERM ends the program (still running after 30 s)")
        prog.stop()
finally:
    if server:
        server.close()
check(not jack_keeper.store_state().startswith("half-made"), "JACK's store is whole: %s" % jack_keeper.store_state())
finish()
