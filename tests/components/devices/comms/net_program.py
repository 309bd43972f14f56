"""The network components in the running program: a Ticker 25 whose datagrams show when the
main thread was held, the schematic start with "Network Address" 127.0.0.1, the SIGTERM end,
and the program's memory and CPU time from /proc."""
import os
import signal
import socket
import subprocess
import threading
import time

import schematic_writer as sw


class Ticks:
    """A UDP socket on 127.0.0.1 noting when each datagram of the schematic's Ticker 25 comes."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.times = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            try:
                self.sock.recv(64)
                self.times.append(time.monotonic())
            except socket.timeout:
                pass

    def max_gap(self, start, end):
        """The longest time without a datagram between start and end (monotonic)."""
        times = [start] + [t for t in self.times if start < t < end] + [end]
        return max(b - a for a, b in zip(times, times[1:]))

    def close(self):
        self.stop.set()
        self.thread.join()
        self.sock.close()


def ticker_parts(first, ticks_port):
    """A Ticker 25 that sends "t" through a UDP Network Client opened by the After Load at
    index 0: the components (to append from index `first`) and their links."""
    comps = [sw.Comp(181, 60, 2), sw.preset_string(60, 8, ["127.0.0.1"], current="127.0.0.1"),
             sw.preset_string(60, 14, [str(ticks_port)], current=str(ticks_port)),
             sw.preset_string(60, 20, ["udp"], current="udp"), sw.Comp(582, 80, 2),
             sw.preset_string(60, 26, ["t"], current="t")]
    t, ip, port, typ, client, data = range(first, first + 6)
    links = [sw.Link(0, 0, client, 3), sw.Link(ip, 0, client, 0), sw.Link(port, 0, client, 1),
             sw.Link(typ, 0, client, 2), sw.Link(data, 0, client, 5), sw.Link(t, 0, client, 7)]
    return comps, links


def start_program(quorvane, work, env, name, comps, links):
    path = os.path.join(work, name + ".tqz")
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(children=comps, links=links)))
    cfg = os.path.join(work, "config-net")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "user.ini"), "w") as f:
        f.write('[Devices]\n"Network Address"="127.0.0.1"\n')
    return subprocess.Popen([quorvane, path], env=dict(env, QV_CONFIG_DIR=cfg), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def end_program(p, what, failures, limit=3.0):
    p.send_signal(signal.SIGTERM)
    start = time.time()
    try:
        p.wait(20)
        if time.time() - start > limit:
            failures.append("%s: SIGTERM took %.1f s to end the program" % (what, time.time() - start))
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        failures.append("%s: still running 20 s after SIGTERM" % what)


def instrumented(exe):
    """True when the executable is built with AddressSanitizer or ThreadSanitizer: its resident
    set then holds the shadow of every byte touched and the freed blocks the sanitizer's
    allocator keeps (AddressSanitizer's quarantine holds up to 256 MB), so memory bounds are
    not measured on it."""
    with open(exe, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def memory(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def cpu_seconds(pid):
    """User and system CPU time of the process so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / float(os.sysconf("SC_CLK_TCK"))
