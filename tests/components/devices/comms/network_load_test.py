"""The network server in the running program under loads that come and go (loopback peers),
with a Ticker 25 whose datagrams show when the main thread was held:
- a UDP echo server (In triggers Send) and a UDP server sending its state at each tick, each
  sent one datagram by 10,000 peers that then close: the ticks never pause over 0.5 s, the
  program's CPU use comes back to its rest once the peers are forgotten, and SIGTERM ends it
  within 3 s;
- a TCP server with Log on, one client sending 16-byte messages at about 2 MB/s: memory stays
  bounded and the ticks never pause over 0.5 s.
A load whose only fault was a pause of the ticks runs again (up to three tries): a busy machine
can pause them on its own."""
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import start_xvfb  # noqa: E402
from net_program import Ticks, cpu_seconds, end_program, instrumented, memory, start_program, ticker_parts  # noqa: E402
from spoiled_tries import retry_spoiled  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
# Under a sanitizer the log flood's memory growth is not measured (net_program.instrumented).
MEASURE_MEMORY = not instrumented(QUORVANE)
if not MEASURE_MEMORY:
    print("quorvane is built with a sanitizer: the log flood's memory growth is not measured")
IDLE_S = 30  # a datagram peer not heard from this long is forgotten
PEERS = 10000


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(cond, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def cpu_rate(pid, seconds):
    """The program's CPU time per second over the next `seconds`."""
    a, t = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - a) / (time.monotonic() - t)


def udp_peers(env):
    echo_port, state_port = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
    ticks = Ticks()
    # 0 After Load; 1 "udp"; 2, 3 the echo server and its port; 4, 5 the state server and its
    # port; 6 its Data; the Ticker 25 (index 7) triggers the state server's Send.
    comps = [sw.Comp(258, 2, 2), sw.preset_string(2, 8, ["udp"], current="udp"), sw.Comp(581, 20, 2),
             sw.preset_string(2, 14, [str(echo_port)], current=str(echo_port)), sw.Comp(581, 20, 22),
             sw.preset_string(2, 20, [str(state_port)], current=str(state_port)),
             sw.preset_string(2, 26, ["state"], current="state")]
    links = [sw.Link(0, 0, 2, 2), sw.Link(3, 0, 2, 0), sw.Link(1, 0, 2, 1), sw.Link(2, 2, 2, 4), sw.Link(2, 2, 2, 6),
             sw.Link(0, 0, 4, 2), sw.Link(5, 0, 4, 0), sw.Link(1, 0, 4, 1), sw.Link(6, 0, 4, 4),
             sw.Link(len(comps), 0, 4, 6)]
    more, more_links = ticker_parts(len(comps), ticks.port)
    p = start_program(QUORVANE, WORK, env, "udppeers", comps + more, links + more_links)
    try:
        # Running: the echo server answers, the state server sends at each tick.
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        probe.settimeout(0.5)
        got = set()
        end = time.monotonic() + 60
        while len(got) < 2 and time.monotonic() < end:
            probe.sendto(b"hello", ("127.0.0.1", echo_port))
            probe.sendto(b"hello", ("127.0.0.1", state_port))
            try:
                while len(got) < 2:
                    got.add(probe.recv(64))
            except socket.timeout:
                pass
        probe.close()
        if got != {b"hello", b"state"}:
            failures.append("udp: the servers did not answer (%r)" % got)
            return
        if not wait_for(lambda: len(ticks.times) > 25, 30):
            failures.append("udp: no ticks")
            return
        rest = cpu_rate(p.pid, 3.0)
        # 10,000 peers for each server, one datagram each, each closed at once.
        start = time.monotonic()
        for i in range(PEERS):
            for port in (echo_port, state_port):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.sendto(b"%d" % i, ("127.0.0.1", port))
                s.close()
        flooded = time.monotonic()
        time.sleep(3.0)
        gap = ticks.max_gap(start, time.monotonic())
        if gap > 0.5:
            failures.append("udp: the main thread was held %.2f s while %d peers came" % (gap, PEERS))
        # The peers go quiet: once forgotten, the program is back at its rest.
        time.sleep(max(0.0, flooded + IDLE_S + 2 - time.monotonic()))
        after = cpu_rate(p.pid, 3.0)
        print("udp: CPU at rest %.1f %%, after the peers %.1f %% of a core; longest tick gap %.2f s"
              % (100 * rest, 100 * after, ticks.max_gap(start, time.monotonic())))
        if after > 2 * rest + 0.03:
            failures.append("udp: CPU %.1f %% of a core at rest before, %.1f %% after the peers left"
                            % (100 * rest, 100 * after))
        gap = ticks.max_gap(start, time.monotonic())
        if gap > 0.5:
            failures.append("udp: the main thread was held %.2f s after the peers" % gap)
    finally:
        end_program(p, "udp peers", failures)
        ticks.close()


def log_flood(env, seconds=15.0, rate=2 << 20):
    # 0 After Load; 1 the TCP server, its Open output turning its Log on; 2 its port.
    port = free_port(socket.SOCK_STREAM)
    ticks = Ticks()
    comps = [sw.Comp(258, 2, 2), sw.Comp(581, 20, 2), sw.preset_string(2, 8, [str(port)], current=str(port))]
    links = [sw.Link(0, 0, 1, 2), sw.Link(2, 0, 1, 0), sw.Link(1, 0, 1, 7)]
    more, more_links = ticker_parts(len(comps), ticks.port)
    p = start_program(QUORVANE, WORK, env, "logflood", comps + more, links + more_links)
    try:
        c = None
        end = time.monotonic() + 60
        while c is None and time.monotonic() < end:
            try:
                c = socket.create_connection(("127.0.0.1", port), timeout=1)
            except OSError:
                time.sleep(0.1)
        if c is None:
            failures.append("log: the server did not accept")
            return
        if not wait_for(lambda: len(ticks.times) > 25, 30):
            failures.append("log: no ticks")
            return
        # 16-byte messages at about `rate` bytes a second, 64 KiB at a time.
        chunk = b"".join(b"message %07d\n" % i for i in range(4096))
        start = time.monotonic()
        sent, early = 0, None
        while time.monotonic() - start < seconds:
            due = start + sent / float(rate)
            time.sleep(max(0.0, due - time.monotonic()))
            c.sendall(chunk)
            sent += len(chunk)
            if early is None and time.monotonic() - start > 5:
                early = memory(p.pid, "VmRSS")
        stop = time.monotonic()
        time.sleep(1.0)
        late = memory(p.pid, "VmRSS")
        gap = ticks.max_gap(start, time.monotonic())
        print("log: %.1f MB in %.1f s; RSS %.1f MB after 5 s, %.1f MB at the end; longest tick gap %.2f s"
              % (sent / 1e6, stop - start, early / 1e6, late / 1e6, gap))
        if MEASURE_MEMORY and late - early > 8 << 20:
            failures.append("log: memory grew by %.1f MB in the last %.0f s of the flood"
                            % ((late - early) / 1e6, seconds - 5))
        if gap > 0.5:
            failures.append("log: the main thread was held %.2f s" % gap)
        c.close()
    finally:
        end_program(p, "log flood", failures)
        ticks.close()


xvfb, display = start_xvfb()
CONFIG = os.path.join(WORK, "config")
os.makedirs(CONFIG, exist_ok=True)
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=CONFIG, QV_HEADLESS="1")


def attempt(run):
    """One run of a load; a try whose only failures are the ticks' pauses is spoiled (a machine
    busy with other work can keep the main thread off the processor that long, whatever the
    program does; a program that holds it for the peers pauses on every try)."""
    def go(last):
        global failures
        mine, failures = failures, []
        try:
            run(env)
        finally:
            found, failures = failures, mine
        held = [f for f in found if "the main thread was held" in f]
        if held and len(held) == len(found) and not last:
            return "; ".join(held), []
        return "", found
    return go


try:
    failures += retry_spoiled("udp peers", attempt(udp_peers))
    failures += retry_spoiled("log flood", attempt(log_flood))
finally:
    xvfb.terminate()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
