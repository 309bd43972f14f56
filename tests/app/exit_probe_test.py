"""The tool and the program end with a device probe out. A file whose ASIO Out chooses JACK
(option 0: the server JACK_DEFAULT_SERVER names) is opened while that server does not answer:
the start fails, and the watch over the kept choice probes the server on a thread of its own.
A stand-in server (a Unix socket where libjack looks for the server) turns the start away at
once and holds every later connection, which is the probe's:

- held for a while, then closed: `qvtool dump --json FILE` and `quorvane --edit FILE` (ended by
  SIGTERM while the probe is held) wait for the probe's answer: each still runs when the
  stand-in closes the probe's connection, then ends with status 0, the tool's output whole;
- never answered: both end all the same within a bounded time, with status 0 and the tool's
  output whole (the probe is abandoned).

Before the probe was waited for, the process went on to its exit with the probe out, and its
answer was written into the destroyed queue of posted calls (the address sanitizer's report).

usage: exit_probe_test.py QVTOOL QUORVANE WORKDIR
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import check, finish, wait_for  # noqa: E402

QVTOOL, QUORVANE, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

HOLD = 2.0  # how long the stand-in holds a probe in the "late" mode (the end waits up to 4 s)
BOUND = 40.0  # a generous limit for an end that abandons a probe on a busy machine


class StandIn:
    """A Unix socket at the JACK server's path. A connection that sends nothing is libjack's
    look for the server; the first one that sends a request (the start) is closed at once;
    later ones (the probes) are held: `hold` seconds, or until the client goes (None)."""

    def __init__(self, name, hold):
        self.path = "/dev/shm/jack_%s_%d_0" % (name, os.getuid())
        self.hold = hold
        self.lock = threading.Lock()
        self.requests = 0
        self.held = []  # per held connection: {"client_left": bool, "at": accept time, "end": time}
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(self.path)
        self.sock.listen(16)
        self.open = True
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while self.open:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(c,), daemon=True).start()

    def serve(self, c):
        at = time.monotonic()
        if not select.select([c], [], [], 30)[0] or not c.recv(4096):
            c.close()
            return
        with self.lock:
            self.requests += 1
            first = self.requests == 1
            if not first:
                rec = {"client_left": False, "at": at, "end": None}
                self.held.append(rec)
        if first:
            c.close()
            return
        # Held: the client waits for an answer; its end of the socket closes when it goes.
        while True:
            left = None if self.hold is None else max(0.0, at + self.hold - time.monotonic())
            if left == 0.0:
                break
            r = select.select([c], [], [], left)[0]
            if r and not c.recv(4096):
                rec["client_left"] = True
                break
        rec["end"] = time.monotonic()
        c.close()

    def first_held(self):
        with self.lock:
            return dict(self.held[0]) if self.held else None

    def close(self):
        self.open = False
        self.sock.close()
        if os.path.exists(self.path):
            os.unlink(self.path)


def fixture(path):
    root = sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                     children=[sw.Comp(343, 4, 4, "count"), sw.asio_out(24, 4, selection=0, inputs=2)],
                     links=[sw.Link(0, 0, 1, 0)])
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Probe")))


def environment(server, home):
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               QV_CONFIG_DIR=os.path.join(home, "config"), QT_QPA_PLATFORM="offscreen", JACK_DEFAULT_SERVER=server)
    env.pop("QV_HEADLESS", None)
    return env


def text(path):
    with open(path, errors="replace") as f:
        return f.read()


def dump(path, env):
    """(status, root children's types or None, stderr) of `qvtool dump --json`."""
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True, env=env, timeout=300)
    try:
        kids = [c["type"] for c in json.loads(r.stdout)["root"]["children"]]
    except (ValueError, KeyError, TypeError):
        kids = None
    return r.returncode, kids, r.stderr


SRC = os.path.join(WORK, "probe.zte")
fixture(SRC)
plain = environment("qvtest-%d-none" % os.getpid(), os.path.join(WORK, "home"))
status, KIDS, said = dump(SRC, plain)
check(status == 0 and KIDS and len(KIDS) == 2, "the fixture dumps without a server (%r, %r, %s)" % (status, KIDS, said))

for mode, hold in (("late", HOLD), ("hung", None)):
    # ---- The tool.
    server = "qvtest-%d-%s-tool" % (os.getpid(), mode)
    stand = StandIn(server, hold)
    try:
        env = environment(server, os.path.join(WORK, "home-" + mode))
        started = time.monotonic()
        status, kids, said = dump(SRC, env)
        ended = time.monotonic()
        rec = stand.first_held()
        check(rec is not None, "%s, tool: the watch probed the server (%s)" % (mode, said.strip()[-300:]))
        check("The audio device could not be started" in said, "%s, tool: the start failed (%r)" % (mode, said[-300:]))
        check(status == 0 and kids == KIDS and "AddressSanitizer" not in said,
              "%s, tool: status 0 and the whole dump, no sanitizer report (%r, %r, %s)" %
              (mode, status, kids, said.strip()[-2000:]))
        if rec and mode == "late":
            check(not rec["client_left"], "late, tool: the tool waits for the probe's answer before it ends")
        check(ended - started < BOUND, "%s, tool: ends in bounded time (%.1f s)" % (mode, ended - started))
    finally:
        stand.close()

    # ---- The program, ended by SIGTERM while the probe is held.
    server = "qvtest-%d-%s-program" % (os.getpid(), mode)
    stand = StandIn(server, hold)
    work = os.path.join(WORK, "program-" + mode)
    os.makedirs(work)
    path = os.path.join(work, "probe.zte")
    shutil.copyfile(SRC, path)
    err_path = os.path.join(work, "stderr.txt")
    env = environment(server, os.path.join(work, "home"))
    p = None
    try:
        with open(err_path, "wb") as err:
            p = subprocess.Popen([QUORVANE, "--edit", path], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err)
        held = wait_for(lambda: stand.first_held() is not None or p.poll() is not None, 120)
        check(held and p.poll() is None, "%s, program: runs and probes the server (status %r): %s" %
              (mode, p.poll(), text(err_path)[-500:]))
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        started = time.monotonic()
        try:
            status = p.wait(BOUND + 60)
        except subprocess.TimeoutExpired:
            p.kill()
            status = p.wait(30)
        ended = time.monotonic()
        said = text(err_path)
        check(status == 0, "%s, program: SIGTERM ends it with status 0 (%r): %s" % (mode, status, said[-800:]))
        check(ended - started < BOUND, "%s, program: ends in bounded time (%.1f s)" % (mode, ended - started))
        rec = stand.first_held()
        if rec and mode == "late":
            check(not rec["client_left"], "late, program: the program waits for the probe's answer before it ends")
        check("AddressSanitizer" not in said and "runtime error" not in said,
              "%s, program: no sanitizer report: %s" % (mode, said[-2000:]))
    finally:
        if p and p.poll() is None:
            p.kill()
            p.wait()
        stand.close()
finish()
