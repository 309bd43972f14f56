"""JACK's metadata store (a Berkeley DB environment in /dev/shm/jack_db-<uid>, shared by every
JACK client and server of the user) left half-made by a client killed while it made the store:
the next JACK test makes it anew before it starts (Python harness, and the keeper's heal that
the C++ fixture runs), a store that a live process holds is left alone, and the program, which
never removes the store itself, says once what is wrong and how to mend it.

The store is broken on purpose by a JACK client (jack_lsp) that strace kills with SIGKILL just
after it created the store's first region file, before it grew it: the file stays at 0 bytes,
and every later client would wait 18 s in each open ("BDB1546 unable to join the
environment"). All of it runs with a /dev/shm of its own (jack_guard.private_shm), so that the
broken store is never the one other tests use.

  jack_store_test.py QVTOOL"""
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from jack_guard import guard, private_shm  # noqa: E402

if not private_shm():
    print("skipped: no /dev/shm of our own can be made here (needs root and unshare)")
    sys.exit(77)
guard(600)

import jack  # noqa: E402
import jack_keeper  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

QVTOOL = sys.argv[1]
STORE = jack_keeper.STORE
JOIN_FAILED = "unable to join the environment"
jack.set_error_function(lambda msg: None)  # probing a starting server is noisy
jack.set_info_function(lambda msg: None)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def break_store():
    """A JACK client killed while it makes the store: answers the store's state after it."""
    shutil.rmtree(STORE, ignore_errors=True)  # the client makes the store only where there is none
    subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", os.path.join(STORE, "__db.001"),
                    "-e", "trace=lseek", "-e", "inject=lseek:signal=SIGKILL", "jack_lsp"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    return jack_keeper.store_state()


def lsp(server):
    """jack_lsp against `server`: (its ports, what it wrote on stderr)."""
    r = subprocess.run(["jack_lsp", "-s", server], capture_output=True, text=True, timeout=120)
    return r.stdout.split(), r.stderr


def heal_by_keeper_command():
    """What the C++ fixture (JackServer::Start) runs before it starts a server."""
    subprocess.run([sys.executable, jack_keeper.__file__, "heal"], check=True, timeout=60)


# The next JACK test, on each road a test takes: the Python harness heals inside
# start_server, the C++ fixture through the keeper's command.
for road, before in (("jack_peer.start_server", lambda: None), ("jack_keeper.py heal", heal_by_keeper_command)):
    state = break_store()
    if not check(state == "half-made: __db.001 of 0 bytes", "%s: the killed client left the store %s" % (road, state)):
        continue
    before()
    name = "qvtest-%d-store" % os.getpid()
    server = start_server(name, 48000, 256)
    try:
        ports, err = lsp(name)
        check("system:playback_1" in ports, "%s: the next client lists %r" % (road, ports))
        check(JOIN_FAILED not in err, "%s: the next client could not join the store: %s" % (road, err.strip()))
        check(jack_keeper.store_state() == "whole", "%s: the store is %s" % (road, jack_keeper.store_state()))
    finally:
        stop_server(server)

# A half-made store that a live process holds (its maker, still growing it) is left alone.
state = break_store()
if check(state.startswith("half-made"), "held: the killed client left the store %s" % state):
    holder = subprocess.Popen([sys.executable, "-c", "import sys; f = open(sys.argv[1]); sys.stdin.read()",
                               os.path.join(STORE, "__db.001")], stdin=subprocess.PIPE)
    try:
        for _ in range(600):
            if holder.pid in jack_keeper.store_holders():
                break
            time.sleep(0.05)
        said = jack_keeper.heal_store(quiet=True)
        check("left alone" in said and jack_keeper.store_state().startswith("half-made"),
              "held: the store held by pid %d was not left alone (%r, %s)" % (holder.pid, said, jack_keeper.store_state()))
    finally:
        holder.stdin.close()
        holder.wait(30)
    jack_keeper.heal_store(quiet=True)
    check(jack_keeper.store_state() == "absent", "held: once let go, the store is %s" % jack_keeper.store_state())

# The program meets a half-made store in its own JACK opens (the MIDI devices through JACK): it
# says so once, naming the folder and what mends it, and leaves the store as it is. The server
# keeps the store it made, removed from the path (as the store of a server that ends is, under
# the clients of the servers still running), and the killed client leaves a half-made one there.
name = "qvtest-%d-program" % os.getpid()
server = start_server(name, 48000, 256)
try:
    state = break_store()
    if check(state.startswith("half-made"), "program: the killed client left the store %s" % state):
        r = subprocess.run([QVTOOL, "midi-devices", "--json"], env=dict(os.environ, JACK_DEFAULT_SERVER=name),
                           capture_output=True, text=True, timeout=300)
        told = [line for line in r.stderr.splitlines() if STORE in line]
        check(len(told) == 1, "program: it said %d times what is wrong: %r" % (len(told), r.stderr))
        check(all("half-made" in t and "rm -r " + STORE in t for t in told), "program: it said %r" % told)
        try:
            devices = json.loads(r.stdout)
        except ValueError:
            devices = r.stdout
        check(isinstance(devices, dict) and devices.get("api") == "jack", "program: midi-devices %r" % (devices,))
        check(jack_keeper.store_state().startswith("half-made"),
              "program: it did not leave the store as it was: %s" % jack_keeper.store_state())
finally:
    stop_server(server)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
