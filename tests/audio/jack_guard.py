"""A guard for the test scripts that start JACK servers: `guard(limit)`, called before `jack`
is imported, runs the script again in a child process group and ends that child after `limit`
seconds. A JACK call that hangs while holding the interpreter lock stops any watchdog inside
the child, so only a parent can end it. The child's servers are started detached by jack_keeper.py
(no SIGKILL of the child's group reaches them), which ends them with SIGTERM when the child ends;
they carry the child's pid in their names (qvtest-<pid>-<n>), and the guard sends them SIGTERM
too, never SIGKILL, so that each gives back its slot in JACK's registry. Inside the child, `guard` arms a dump of every
thread's stack shortly before the limit, to show where a hang sits.

Before the child starts, a half-made JACK metadata store that no process holds (left by a JACK
process that died while it made it) is made anew (jack_keeper.heal_store): every JACK client
would otherwise wait 18 s in each open. The guard does the same after it killed a child.

`private_shm()`, called first by a test that kills JACK processes on purpose, runs the script
again with a /dev/shm of its own (a private mount namespace and a fresh tmpfs, for root): the
JACK registry, sockets and metadata store that its killed processes may leave broken are its
own, and go with it."""
import faulthandler
import os
import shutil
import signal
import subprocess
import sys
import time

import jack_keeper

_CHILD = "QV_JACK_GUARD_CHILD"
_PRIVATE = "QV_JACK_PRIVATE_SHM"


def private_shm():
    """Runs the script again in a mount namespace of its own with a fresh tmpfs on /dev/shm and
    exits with its status. Answers True inside that copy; False where no private /dev/shm can be
    made (not root, no unshare): the script then runs on the shared /dev/shm."""
    if os.environ.get(_PRIVATE) == "1":
        return True
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    mount = "mount -t tmpfs -o mode=1777 qvtest-shm /dev/shm"
    unshare = ["unshare", "--mount", "--propagation", "private", "sh", "-c"]
    if subprocess.run(unshare + [mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return False
    r = subprocess.run(unshare + [mount + ' && exec "$@"', "sh", sys.executable, os.path.abspath(sys.argv[0]),
                                  *sys.argv[1:]], env=dict(os.environ, **{_PRIVATE: "1"}))
    sys.exit(r.returncode)


def _end_servers(child_pid):
    tag = ("qvtest-%d-" % child_pid).encode()
    for _ in range(20):  # again each second while one lives: a server still starting may miss it
        servers = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if tag in f.read():
                        servers.append(int(pid))
            except OSError:
                pass
        if not servers:
            return
        for pid in servers:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        time.sleep(1)


def guard(limit):
    if os.environ.get(_CHILD) == "1":
        faulthandler.dump_traceback_later(max(1, limit - 60), exit=False)
        return
    jack_keeper.heal_store()
    child = subprocess.Popen([sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]],
                             env=dict(os.environ, **{_CHILD: "1"}), start_new_session=True)
    try:
        sys.exit(child.wait(limit))
    except subprocess.TimeoutExpired:
        print("FAIL: the test did not finish within %d s" % limit, flush=True)
        os.killpg(child.pid, signal.SIGKILL)
        child.wait(5)
        _end_servers(child.pid)
        jack_keeper.heal_store()
        sys.exit(1)
