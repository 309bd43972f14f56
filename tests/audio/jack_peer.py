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


def start_server(name, rate, period):
    """Starts a dummy server; one that exits at once (the machine's server slots are all
    taken by other tests) is tried again for up to a minute."""
    deadline = time.time() + 60
    while True:
        null = open(os.devnull, "wb")
        proc = subprocess.Popen(["jackd", "-n", name, "--no-realtime", "-t", "10000", "-d", "dummy", "-r", str(rate), "-p",
                                 str(period)], stdout=null, stderr=null, preexec_fn=die_with_parent)
        for _ in range(200):
            try:
                c = jack.Client("probe", no_start_server=True, servername=name)
                c.close()
                return proc
            except jack.JackError:
                if proc.poll() is not None:
                    break
                time.sleep(0.05)
        if proc.poll() is None:
            proc.terminate()
            proc.wait(timeout=10)
            raise RuntimeError("jackd did not answer")
        if time.time() > deadline:
            raise RuntimeError("jackd exited")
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
