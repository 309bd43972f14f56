"""The JACK side of the tests that start private dummy servers: `start_server` (a dummy server
that answers, tried again while the machine's server slots are taken), `stop_server` (SIGTERM,
never SIGKILL) and `Recorder` (a python3-jack-client that records one input port). Import it
after `jack_guard.guard`."""
import os
import subprocess
import threading
import time

import jack
import numpy as np

from jack_guard import die_with_parent


def server_command(name, rate, period, driver_args=()):
    """jackd's command line for a private dummy server, with the settings of the C++ tests'
    JackServer (jack_fixture.h): real-time mode, so that the server's cycle and its clients'
    process threads keep their deadlines on a busy machine (without it a late client loses
    that cycle's MIDI events; where real time is refused jackd goes on without it), and a
    10 s client timeout."""
    return ["jackd", "-n", name, "-R", "-t", "10000", "-d", "dummy", "-r", str(rate), "-p", str(period),
            *map(str, driver_args)]


def start_server(name, rate, period, driver_args=()):
    """Starts a dummy server named `name` and returns its process once a client can open on
    it. A server that exits at once (JACK keeps at most 8 servers a machine, and other tests
    may hold them) is started again a little later, for up to two minutes. driver_args: more
    options of the dummy driver (e.g. ("-C", 2, "-P", 2) for its port counts)."""
    deadline = time.time() + 120
    while True:
        # QV_JACK_LOG=DIR keeps each server's own output in DIR/NAME.log.
        log_dir = os.environ.get("QV_JACK_LOG")
        out = open(os.path.join(log_dir, name + ".log") if log_dir else os.devnull, "ab")
        proc = subprocess.Popen(server_command(name, rate, period, driver_args), stdout=out, stderr=out,
                                preexec_fn=die_with_parent)
        out.close()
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
        if time.time() > deadline:
            raise RuntimeError("jackd %s exited at once (all server slots taken?)" % name)
        time.sleep(0.5)


def stop_server(proc):
    proc.terminate()  # SIGTERM
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass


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
