"""The JACK side of the tests that start private dummy servers: `start_server` (a dummy server
that answers, tried again while the machine's server slots are taken), `stop_server` (SIGTERM,
never SIGKILL; the servers are started detached by jack_keeper.py, which ends each with SIGTERM
when its test ends) and `Recorder` (a python3-jack-client that records one input port). Import it
after `jack_guard.guard`."""
import os
import signal
import subprocess
import sys
import threading
import time

import jack
import numpy as np

import jack_keeper


def server_command(name, rate, period, driver_args=()):
    """jackd's command line for a private dummy server, with the settings of the C++ tests'
    JackServer (jack_fixture.h): real-time mode, so that the server's cycle and its clients'
    process threads keep their deadlines on a busy machine (without it a late client loses
    that cycle's MIDI events; where real time is refused jackd goes on without it), and a
    10 s client timeout."""
    return ["jackd", "-n", name, "-R", "-t", "10000", "-d", "dummy", "-r", str(rate), "-p", str(period),
            *map(str, driver_args)]


class Server:
    """A server started through the keeper (jack_keeper.py): not a child of the test, so that
    no SIGKILL meant for the test reaches it; the keeper ends it when the test ends."""

    def __init__(self, pid):
        self.pid = pid
        self._fd = os.pidfd_open(pid)

    def poll(self):
        """None while the server runs, else 0 (its status belongs to the keeper)."""
        import select
        ready, _, _ = select.select([self._fd], [], [], 0)
        return 0 if ready or not jack_keeper.alive(self.pid) else None

    def terminate(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def wait(self, timeout=None):
        end = None if timeout is None else time.time() + timeout
        while self.poll() is None:
            if end is not None and time.time() > end:
                raise subprocess.TimeoutExpired("jackd", timeout)
            time.sleep(0.02)
        return 0


def start_server(name, rate, period, driver_args=()):
    """Starts a dummy server named `name` and returns it once a client can open on it. A
    server that exits at once (JACK keeps at most 8 servers a machine, and other tests may
    hold them) is started again a little later, for up to two minutes, after the slots of
    dead test servers are freed. driver_args: more options of the dummy driver (e.g.
    ("-C", 2, "-P", 2) for its port counts)."""
    jack_keeper.heal_store()  # a half-made metadata store would cost every client 18 s
    deadline = time.time() + 120
    reclaimed = False
    while True:
        # QV_JACK_LOG=DIR keeps each server's own output in DIR/NAME.log.
        log_dir = os.environ.get("QV_JACK_LOG")
        log = os.path.join(log_dir, name + ".log") if log_dir else ""
        r = subprocess.run([sys.executable, jack_keeper.__file__, "start", str(os.getpid()), log, "--",
                            *server_command(name, rate, period, driver_args)],
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("jackd %s: the keeper failed: %s" % (name, r.stderr.strip()))
        proc = Server(int(r.stdout))
        for _ in range(600):  # 30 s for a server that runs to answer
            try:
                c = jack.Client("probe", no_start_server=True, servername=name)
                c.close()
                return proc
            except jack.JackError:
                if proc.poll() is not None:
                    break
                time.sleep(0.05)
        if proc.poll() is None:
            stop_server(proc)
            raise RuntimeError("jackd %s did not answer" % name)
        if not reclaimed:
            reclaimed = True
            jack_keeper.reclaim()
        if time.time() > deadline:
            raise RuntimeError("jackd %s exited at once; %s" % (name, jack_keeper.describe()))
        time.sleep(0.5)


def stop_server(proc):
    proc.terminate()  # SIGTERM, never SIGKILL: a killed server keeps its registry slot
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        print("jackd (pid %d) did not end within 30 s of SIGTERM" % proc.pid, flush=True)


class Recorder:
    def __init__(self, server):
        self.client = jack.Client("rec", no_start_server=True, servername=server)
        self.port = self.client.inports.register("in")
        self.lock = threading.Lock()
        self.blocks = []
        self.client.set_process_callback(self.process)
        self.client.activate()

    def process(self, frames):
        data = self.port.get_array().copy()
        with self.lock:
            self.blocks.append(data)

    def samples(self):
        # A cycle in which the writer was late hands the reader the previous cycle's buffer
        # again (a server-side xrun): such exact repeats are dropped, since the ramp never
        # repeats a block itself.
        with self.lock:
            kept = [b for i, b in enumerate(self.blocks)
                    if i == 0 or not b.any() or not np.array_equal(b, self.blocks[i - 1])]
            return np.concatenate(kept) if kept else np.zeros(0, np.float32)

    def close(self):
        self.client.deactivate()
        self.client.close()
