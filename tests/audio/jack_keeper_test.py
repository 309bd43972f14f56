"""A test killed with SIGKILL (as ctest ends one past its limit, with every process below it,
and as the guard ends its child's process group), or one that crashes with its JACK client in the
middle of a cycle, leaves no JACK server holding a slot: the server that the test's
jack_peer.start_server started is ended (with SIGTERM; one hung on the dead client is killed and
its slot freed), and its registry slot is free again; so is the slot of a server that dies on its
own while its test lives.

The test kills JACK servers and clients on purpose, any of which may die while it makes JACK's
metadata store: it runs with a /dev/shm of its own (jack_guard.private_shm), so that a store it
leaves half-made is its own and goes with it. Where that cannot be made, a half-made store it
leaves on the shared /dev/shm is made anew at its end."""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import jack_keeper  # noqa: E402
from jack_guard import private_shm  # noqa: E402

PRIVATE = private_shm()

CHILD = r'''
import os, signal, sys, time
sys.path.insert(0, %r)
from jack_peer import start_server
server = start_server("qvtest-%%d-1" %% os.getpid(), 48000, 256)
print(server.pid, flush=True)
if sys.argv[1] == "crash":
    # A client whose process dies inside its process callback.
    import jack
    c = jack.Client("crash", no_start_server=True, servername="qvtest-%%d-1" %% os.getpid())
    c.outports.register("out")
    cycles = [0]
    def process(frames):
        cycles[0] += 1
        if cycles[0] == 50:
            os.kill(os.getpid(), signal.SIGSEGV)
    c.set_process_callback(process)
    c.activate()
time.sleep(600)
''' % HERE


def below(pid):
    """The processes below `pid` (children, their children, ...)."""
    parents = {}
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % p) as f:
                parents[int(p)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [pid]
    while todo:
        q = todo.pop()
        kids = [c for c, pp in parents.items() if pp == q]
        out += kids
        todo += kids
    return out


failures = []
# A server hangs on about half of such crashes: three of them.
for how in ("the test and every process below it killed", "the test's process group killed", "crash", "crash", "crash",
            "the server killed on its own"):
    child = subprocess.Popen([sys.executable, "-c", CHILD, how], stdout=subprocess.PIPE, text=True,
                             start_new_session=True, stderr=subprocess.DEVNULL)
    line = child.stdout.readline().strip()
    if not line.isdigit():
        failures.append("%s: no server started (%r)" % (how, line))
        child.kill()
        child.wait()
        continue
    server = int(line)
    name = "qvtest-%d-1" % child.pid
    if how.startswith("the test and"):
        for p in [child.pid] + below(child.pid):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
    elif how == "crash":
        how = "a test that crashed in its client's process callback"
    elif how == "the server killed on its own":
        # The server dies while its test lives (a crash of its own): the keeper frees its slot.
        os.kill(server, signal.SIGKILL)
        end = time.time() + 60
        while time.time() < end and any(n == name for _, _, n in jack_keeper.slots()):
            time.sleep(0.1)
        os.killpg(child.pid, signal.SIGKILL)
    else:
        os.killpg(child.pid, signal.SIGKILL)
    child.wait()
    end = time.time() + 120
    while time.time() < end and (jack_keeper.alive(server) or any(n == name for _, _, n in jack_keeper.slots())):
        time.sleep(0.1)
    if jack_keeper.alive(server):
        failures.append("%s: its server (pid %d) still runs" % (how, server))
    taken = [(p, a) for p, a, n in jack_keeper.slots() if n == name]
    if taken:
        failures.append("%s: %s still holds a slot (%s)" % (how, name, jack_keeper.describe()))
        jack_keeper.reclaim(quiet=True)

if not PRIVATE:
    jack_keeper.heal_store()
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
