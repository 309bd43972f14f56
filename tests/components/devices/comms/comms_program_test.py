"""The program with every communication and system type: `quorvane --edit FILE` under Xvfb
loads a schematic holding the 17 types, paints it and ends with status 0 on SIGTERM without
a message (nothing is sent, so X10 asks for no back end);
`qvtool view` draws the same module. A Web URL trigger under Xvfb reaches a fake xdg-open
first on PATH with the address as its one argument. Network sends in the running program
(loopback peers): a slow reader gets every byte of 8 MiB while a Ticker 25's datagrams show
the main thread never held; a server's 8 MiB Send to five clients that never read and two that do;
a peer that never reads while a Ticker 25 queues 1 MiB at each tick (the 64 MiB bound); SIGTERM
with data queued, with a COM Port write stalled and while a Shell Execute waits for its program."""
import hashlib
import os
import pty
import select
import socket
import signal
import stat
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import run_loaded, start_xvfb  # noqa: E402
import net_program  # noqa: E402
from net_program import Ticks, instrumented, memory, ticker_parts  # noqa: E402
from spoiled_tries import retry_spoiled  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []

# Under a sanitizer the 64 MiB queue's memory bound is not measured (net_program.instrumented);
# the end of the connection at the bound still is.
MEASURE_MEMORY = not instrumented(QUORVANE)
if not MEASURE_MEMORY:
    print("quorvane is built with a sanitizer: the queue bound's memory growth is not measured")
IDS = [586, 581, 582, 653, 594, 544, 531, 530, 484, 455, 286, 279, 271, 351, 352, 353, 354]

# Time keeps its last reading: eight 16-bit fields.
PROPS = {484: struct.pack("<8H", 0, 1, 1, 2026, 12, 0, 0, 0)}
children = [sw.Comp(t, 2 + (i % 6) * 20, 2 + (i // 6) * 22, props=PROPS.get(t, b"")) for i, t in enumerate(IDS)]
root = sw.Module(children=[sw.Module(x=2, y=2, caption="Comms", children=children)])
path = os.path.join(WORK, "comms.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(root))

# A fake desktop opener: records its arguments, one per line.
bindir = os.path.join(WORK, "bin")
os.makedirs(bindir, exist_ok=True)
opened = os.path.join(WORK, "opened.txt")
if os.path.exists(opened):
    os.remove(opened)
fake = os.path.join(bindir, "xdg-open")
with open(fake, "w") as f:
    f.write("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '%s'; done\n" % opened)
os.chmod(fake, os.stat(fake).st_mode | stat.S_IEXEC)

# ---- Network sends in the running program

def pattern(size, seed):
    """Letters that differ from place to place (a lost or repeated piece shows)."""
    block = hashlib.sha256(b"%d" % seed).hexdigest().encode()
    out = bytearray()
    i = 0
    while len(out) < size:
        out += hashlib.sha256(block + b"%d" % i).hexdigest().encode()
        i += 1
    return bytes(out[:size]).translate(bytes.maketrans(b"0123456789", b"ghijklmnop")).decode()


def start_program(env, name, comps, links):
    return net_program.start_program(QUORVANE, WORK, env, name, comps, links)


def end_program(p, what, limit=3.0):
    net_program.end_program(p, what, failures, limit)


def listener(rcvbuf=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    s.settimeout(60)
    return s


def reset_or_closed(sock, timeout):
    """Waits until the connection was reset or closed by the far end; answers whether it was."""
    p = select.poll()
    p.register(sock, select.POLLHUP | select.POLLERR | select.POLLRDHUP)
    return bool(p.poll(timeout * 1000))


def accepted_on(port):
    """Connections to 127.0.0.1:port that a program accepted (a socket still in the backlog
    has no inode yet)."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sum(1 for r in rows if r[1] == "0100007F:%04X" % port and r[3] == "01" and r[9] != "0")


# A try whose only failures are pauses of the Ticker's datagrams (which a machine busy with
# other work can make whatever the program does) is made again, up to three times; a main
# thread held by a peer pauses them in every try (tests/modules/spoiled_tries.py).
def retry_paused(what, case, tries=3):
    global failures

    def attempt(last):
        global failures
        kept, failures = failures, []
        gaps = []
        try:
            case(gaps)
        finally:
            fails, failures = failures, kept
        # A try that failed for another reason counts as it came.
        return ("; ".join(gaps) if not fails else ""), fails + gaps

    failures += retry_spoiled(what, attempt, tries)


def network_cases(env):
    # A client sends 8 MiB to a peer reading 64 KiB at a time at 1 MiB/s (the client's Open
    # output triggers its Send): every byte arrives in order, without a reset, and the
    # Ticker 25's datagrams never pause over 0.5 s.
    ticks = Ticks()

    def slow_reader(gaps):
        peer = listener(4096)
        payload = pattern(8 << 20, 1)
        comps = [sw.Comp(258, 2, 2), sw.preset_string(2, 8, ["127.0.0.1"], current="127.0.0.1"),
                 sw.preset_string(2, 14, [str(peer.getsockname()[1])], current=str(peer.getsockname()[1])),
                 sw.preset_string(2, 20, [payload], current=payload), sw.Comp(582, 20, 2)]
        links = [sw.Link(0, 0, 4, 3), sw.Link(1, 0, 4, 0), sw.Link(2, 0, 4, 1), sw.Link(3, 0, 4, 5), sw.Link(4, 0, 4, 7)]
        more, more_links = ticker_parts(len(comps), ticks.port)
        p = start_program(env, "netslow", comps + more, links + more_links)
        try:
            conn, _ = peer.accept()
            start = time.monotonic()
            digest, got, error = hashlib.sha256(), 0, None
            conn.settimeout(30)
            try:
                while got < len(payload):
                    due = start + got / float(1 << 20)
                    time.sleep(max(0.0, due - time.monotonic()))
                    chunk = conn.recv(65536)
                    if not chunk:
                        error = "closed"
                        break
                    digest.update(chunk)
                    got += len(chunk)
            except OSError as e:
                error = str(e)
            end = time.monotonic()
            if error or got != len(payload) or digest.hexdigest() != hashlib.sha256(payload.encode()).hexdigest():
                failures.append("slow reader: %d of %d bytes (%s)" % (got, len(payload), error or "data differ"))
            gap = ticks.max_gap(start, end)
            if gap > 0.5:
                gaps.append("slow reader: the main thread was held %.2f s" % gap)
            conn.close()
        except socket.timeout:
            failures.append("slow reader: the client did not connect")
        end_program(p, "slow reader")
        peer.close()

    retry_paused("slow reader", slow_reader)

    # A server (the In output triggers its Send) sends 8 MiB (more than the system's buffers
    # for a loopback peer hold, about 3 MB) to five clients that never read and two that do:
    # the two get it, the datagrams never pause over 0.5 s, the five stay connected until the
    # stall rule ends them (30 s without progress), and the server goes on.
    def server_case(gaps):
        port = listener().getsockname()[1]  # a free port (the listener closes with it)
        payload = pattern(8 << 20, 2)
        comps = [sw.Comp(258, 2, 2), sw.preset_string(2, 8, [str(port)], current=str(port)),
                 sw.preset_string(2, 14, [payload], current=payload), sw.Comp(581, 20, 2)]
        links = [sw.Link(0, 0, 3, 2), sw.Link(1, 0, 3, 0), sw.Link(2, 0, 3, 4), sw.Link(3, 2, 3, 6)]
        more, more_links = ticker_parts(len(comps), ticks.port)
        p = start_program(env, "netserver", comps + more, links + more_links)
        readers, stalled = [], []
        deadline = time.time() + 60
        while len(readers) + len(stalled) < 7 and time.time() < deadline:
            c = socket.socket()
            if len(readers) >= 2:
                c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            try:
                c.connect(("127.0.0.1", port))
            except ConnectionRefusedError:
                c.close()
                time.sleep(0.05)
                continue
            (readers if len(readers) < 2 else stalled).append(c)
        while accepted_on(port) < 7 and time.time() < deadline:
            time.sleep(0.05)
        if accepted_on(port) < 7:
            failures.append("server: %d of 7 clients accepted" % accepted_on(port))

        def read_all(c, want, out):
            c.settimeout(20)
            data = b""
            try:
                while len(data) < want:
                    chunk = c.recv(1 << 20)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            out.append(data)

        for round_ in (1, 2):
            got = []
            threads = [threading.Thread(target=read_all, args=(c, len(payload), got)) for c in readers]
            for t in threads:
                t.start()
            go = time.monotonic()
            readers[0].sendall(b"go")
            for t in threads:
                t.join(30)
            if got != [payload.encode()] * 2:
                failures.append("server round %d: readers got %r bytes" % (round_, [len(g) for g in got]))
            if round_ == 2:
                break
            time.sleep(max(0.0, go + 3 - time.monotonic()))
            gap = ticks.max_gap(go, time.monotonic())
            if gap > 0.5:
                gaps.append("server: the main thread was held %.2f s" % gap)
            if any(reset_or_closed(c, 0) for c in stalled):
                failures.append("server: a client that never reads was ended within 3 s")
            ended = [reset_or_closed(c, max(0.1, go + 50 - time.monotonic())) and time.monotonic() - go for c in stalled]
            if not all(ended) or min(ended) < 25:
                failures.append("server: clients that never read ended after %r s (the rule: 30 s)" % ended)
        end_program(p, "server")
        for c in readers + stalled:
            c.close()

    retry_paused("server", server_case)

    # A peer that never reads while a Ticker 25 sends 1 MiB at each tick: the connection ends
    # once its queue would pass 64 MiB (the peer sees it reset), the program's memory stays
    # within that bound, and SIGTERM ends it promptly; SIGTERM with tens of MiB queued too.
    for sigterm_queued in (False, True):
        peer = listener(4096)
        payload = pattern(1 << 20, 3)
        comps = [sw.Comp(258, 2, 2), sw.preset_string(2, 8, ["127.0.0.1"], current="127.0.0.1"),
                 sw.preset_string(2, 14, [str(peer.getsockname()[1])], current=str(peer.getsockname()[1])),
                 sw.preset_string(2, 20, [payload], current=payload), sw.Comp(582, 20, 2), sw.Comp(181, 40, 2)]
        links = [sw.Link(0, 0, 4, 3), sw.Link(1, 0, 4, 0), sw.Link(2, 0, 4, 1), sw.Link(3, 0, 4, 5),
                 sw.Link(5, 0, 4, 7)]
        p = start_program(env, "netbound", comps, links)
        what = "never read" + (" (SIGTERM while queued)" if sigterm_queued else "")
        try:
            conn, _ = peer.accept()
            before = memory(p.pid, "VmRSS")
            if sigterm_queued:
                time.sleep(1.0)
                if reset_or_closed(conn, 0):
                    failures.append(what + ": ended before the bound")
            elif not reset_or_closed(conn, 20):
                failures.append(what + ": the connection was not ended by the queue bound")
            else:
                time.sleep(2.0)  # Sends go on after the end (refused)
                grown = memory(p.pid, "VmHWM") - before
                if MEASURE_MEMORY and grown > (64 + 48) << 20:
                    failures.append(what + ": memory grew by %d MiB" % (grown >> 20))
            conn.close()
        except socket.timeout:
            failures.append(what + ": the client did not connect")
        end_program(p, what)
        peer.close()
    ticks.close()


xvfb, display = start_xvfb()
CONFIG = os.path.join(WORK, "config")
os.makedirs(CONFIG, exist_ok=True)
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=CONFIG, QV_HEADLESS="1")
try:
    r = subprocess.run([QVTOOL, "view", path, "--out", os.path.join(WORK, "view.png"), "--edit", "--module", "0",
                        "--size", "1300x760"], env=env, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        failures.append("qvtool view: %d %s" % (r.returncode, r.stderr))
    painted, rc, text = run_loaded([QUORVANE, "--edit", path], env, settle=1.0)
    if not painted:
        failures.append("no first paint")
    if rc != 0:
        failures.append("exit status %r" % rc)
    if "Type not found" in text:
        failures.append("a type was not found: " + text)
    if "[Quorvane]" in text:
        failures.append("a message: " + text)

    # With a display (not headless) the Web URL goes to the desktop's opener.
    one = os.path.join(WORK, "weburl.tqz")
    with open(one, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[sw.Comp(455)])))
    env2 = dict(env, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
    env2.pop("QV_HEADLESS", None)
    url = "https://example.org/a;$(touch${IFS}pwned)|x"
    r = subprocess.run([QVTOOL, "eval", one, "--set", "0:0=" + url, "--trigger", "0:1", "--wait", "1500"],
                       env=env2, capture_output=True, text=True, timeout=120, cwd=WORK)
    if r.returncode != 0:
        failures.append("eval weburl: %d %s" % (r.returncode, r.stderr))
    for _ in range(50):
        if os.path.exists(opened):
            break
        threading.Event().wait(0.1)
    got = open(opened).read().splitlines() if os.path.exists(opened) else []
    # One argument, the address (as the desktop layer writes URLs); no shell ran it.
    if len(got) != 1 or not got[0].startswith("https://example.org/a;"):
        failures.append("xdg-open arguments: %r" % got)
    if os.path.exists(os.path.join(WORK, "pwned")):
        failures.append("a shell read the address")

    # A COM Port that After Load opens and gives 100 KB to send, on a pseudo-terminal whose far
    # end never reads: the write stalls, and SIGTERM still ends the program at once.
    far, near = pty.openpty()
    near_path = os.ttyname(near)
    os.close(near)
    cfg = os.path.join(WORK, "config-com")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "user.ini"), "w") as f:
        f.write('[Devices]\n"COM0"="%s"\n' % near_path)
    stalled = sw.Module(children=[sw.Comp(258, 2, 2), sw.preset_string(2, 10, ["x" * 100000], current="x" * 100000),
                                  sw.Comp(586, 20, 2)],
                        links=[sw.Link(0, 0, 2, 5), sw.Link(1, 0, 2, 7), sw.Link(0, 0, 2, 9)])
    one = os.path.join(WORK, "comstalled.tqz")
    with open(one, "wb") as f:
        f.write(sw.schematic(stalled))
    p = subprocess.Popen([QUORVANE, one], env=dict(env, QV_CONFIG_DIR=cfg), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    # Loaded and writing once bytes wait at the far end (never read); then the line fills.
    if not select.select([far], [], [], 60)[0]:
        failures.append("the COM Port wrote nothing")
    time.sleep(1.0)
    p.send_signal(signal.SIGTERM)
    start = time.time()
    try:
        rc = p.wait(20)
        if time.time() - start > 5:
            failures.append("SIGTERM with a stalled COM Port write: %.1f s to end" % (time.time() - start))
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        failures.append("SIGTERM with a stalled COM Port write: still running after 20 s")
    os.close(far)

    # A Shell Execute that After Load starts on a program that runs on (Back false: the trigger
    # waits for it, as the component's Done must come after the program ended): SIGTERM still
    # ends the program at once, leaving the started one running.
    waiting = sw.Module(children=[sw.Comp(258, 2, 2), sw.preset_string(2, 10, ["/bin/sleep"], current="/bin/sleep"),
                                  sw.preset_string(2, 18, ["1000"], current="1000"), sw.Comp(286, 20, 2)],
                        links=[sw.Link(1, 0, 3, 0), sw.Link(2, 0, 3, 1), sw.Link(0, 0, 3, 2)])
    one = os.path.join(WORK, "execwaits.tqz")
    with open(one, "wb") as f:
        f.write(sw.schematic(waiting))
    p = subprocess.Popen([QUORVANE, one], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def started_sleep():
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if ppid == p.pid and f.read() == b"/bin/sleep\x001000\x00":
                        return int(pid)
            except (OSError, ValueError, IndexError):
                continue
        return None

    child = None
    end = time.time() + 60
    while child is None and time.time() < end and p.poll() is None:
        child = started_sleep()
        time.sleep(0.05)
    if child is None:
        failures.append("Shell Execute did not start /bin/sleep 1000")
    p.send_signal(signal.SIGTERM)
    start = time.time()
    try:
        p.wait(20)
        if time.time() - start > 5:
            failures.append("SIGTERM while Shell Execute waits: %.1f s to end" % (time.time() - start))
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        failures.append("SIGTERM while Shell Execute waits for its program: still running after 20 s")
    if child:
        try:
            os.kill(child, signal.SIGTERM)
        except OSError:
            pass

    network_cases(env)
finally:
    xvfb.terminate()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
