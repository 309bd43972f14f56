"""The communication and system components through `qvtool eval` on schematics from the
independent encoder: a socat pty pair for the COM Port, python3 socket clients for the
Network Server, the HTTP peer for the image download, the SQLite ODBC driver, /bin/sh
scripts and the desktop opener's record ("opens")."""
import json
import os
import pty
import resource
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as w  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []
X10_MSG = "To use the X10 interface you need ActiveHome scripting installed on your system"


def run(children, links=(), steps=(), name="case", pre=()):
    path = os.path.join(WORK, name + ".tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=children, links=links)))
    p = subprocess.run([QVTOOL, "eval", path] + list(pre) + list(steps), capture_output=True, text=True,
                       timeout=120, cwd=WORK)
    if p.returncode != 0:
        failures.append("%s: exit %d (%s)" % (name, p.returncode, p.stderr.strip()))
        return None
    return json.loads(p.stdout)


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


def gets(res):
    return [r.get("value") for r in res["results"] if "get" in r]


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


# COM Port on a socat pty pair: "AB" goes out with its zero byte, the log says so.
a, b = os.path.join(WORK, "ptyA"), os.path.join(WORK, "ptyB")
socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b])
for _ in range(300):
    if os.path.exists(a) and os.path.exists(b):
        break
    time.sleep(0.01)
peer = os.open(b, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
res = run([w.Comp(586)], pre=["--setting", "COM3=" + a],
          steps=["--set", "0:0=3", "--set", "0:11=true", "--trigger", "0:5", "--set", "0:7=AB", "--trigger", "0:9",
                 "--wait", "300", "--get", "0:0", "--get", "0:3"], name="com")
if res:
    check("com port", gets(res), [True, "COM3:Open\r\nSent 2 bytes : \"AB\"\r\n"])
    try:
        check("com bytes", os.read(peer, 16), b"AB\x00")
    except BlockingIOError:
        failures.append("com: nothing arrived")


# A peer that floods a line without its terminator: In takes it in pieces of at most 64 KiB.
stop_flood = threading.Event()


def flood():
    data = b"x" * 300000 + b"\n"
    while data and not stop_flood.is_set():
        try:
            data = data[os.write(peer, data):]
        except BlockingIOError:
            select.select([], [peer], [], 0.05)


flooder = threading.Thread(target=flood, daemon=True)
flooder.start()
res = run([w.Comp(586)], pre=["--setting", "COM3=" + a],
          steps=["--set", "0:0=3", "--set", "0:8=10", "--watch", "0:1:String", "--trigger", "0:5", "--wait-for", "0:1",
                 "--wait", "1000"],
          name="com_flood")
if res:
    pieces = [len(r["value"]) for r in res["results"] if r.get("fired") == "0:1"]
    if not pieces or max(pieces) > 65536:
        failures.append("com flood: pieces of In %r" % pieces[:8])
stop_flood.set()
flooder.join()
os.close(peer)
socat.send_signal(signal.SIGTERM)
socat.wait()

def run_bounded(children, steps, name, pre=(), limit=90):
    """qvtool eval that must end within the limit (a run that blocks): (result or None, CPU
    seconds it took). Its cost is counted in CPU time, which a machine busy with other work
    does not spoil as it does the time it takes. A larger stack limit lets the arguments carry
    several megabytes of Data."""
    path = os.path.join(WORK, name + ".tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=children)))
    big = lambda: resource.setrlimit(resource.RLIMIT_STACK, (256 << 20, 256 << 20))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.Popen([QVTOOL, "eval", path] + list(pre) + list(steps), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, cwd=WORK, preexec_fn=big)

    def cpu():
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        return after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    try:
        out, err = p.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        failures.append("%s: did not end within %d s" % (name, limit))
        return None, cpu()
    if p.returncode != 0:
        failures.append("%s: exit %d (%s)" % (name, p.returncode, err.strip()))
        return None, cpu()
    return json.loads(out), cpu()


# COM Port whose far end reads nothing (a pseudo-terminal never read) with 100 KB queued:
# Close returns at once, and so does the end of the run (the component's destruction).
far, near = pty.openpty()
near_path = os.ttyname(near)
os.close(near)
for close_first in (True, False):
    steps = ["--set", "0:0=4", "--set", "0:11=true", "--trigger", "0:5", "--set", "0:7=" + "x" * 100000,
             "--trigger", "0:9", "--wait", "300"] + (["--trigger", "0:6"] if close_first else []) + ["--get", "0:0"]
    name = "com stalled" + (" close" if close_first else " exit")
    res, took = run_bounded([w.Comp(586)], steps, name, pre=["--setting", "COM4=" + near_path])
    if res:
        check(name, gets(res), [False] if close_first else [True])
    if took > 10:
        failures.append("%s: took %.1f s of CPU" % (name, took))
os.close(far)

# Network Client to a server that accepts and never reads: 72 MB of Sends (600 of 120 KB)
# return at once; the connection is ended once its queue would pass 64 MiB, reported closed,
# and later Sends are refused; the run ends.
stall = socket.socket()
stall.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
stall.bind(("127.0.0.1", 0))
stall.listen(1)
steps = ["--set", "0:0=127.0.0.1", "--set", "0:1=%d" % stall.getsockname()[1], "--set", "0:8=true",
         "--trigger", "0:3", "--wait", "1000", "--get", "0:0", "--set", "0:5=" + "d" * 120000]
steps += ["--trigger", "0:7"] * 600
steps += ["--wait", "300", "--trigger", "0:7", "--get", "0:0", "--get", "0:3"]
res, took = run_bounded([w.Comp(582)], steps, "client stalled", pre=["--setting", "Network Address=127.0.0.1"])
if res:
    opened, closed, log = gets(res)
    check("client stalled open", (opened, closed), (True, False))
    if "Connection with server terminated\r\nSocket closed\r\n" not in log:
        failures.append("client stalled log: %r" % log[-300:])
    if "No connection - cannot send data" not in log:
        failures.append("client stalled: later sends not refused: %r" % log[-300:])
if took > 15:
    failures.append("client stalled: took %.1f s of CPU" % took)
stall.close()

# Network Client closed while it connects (the server's backlog is full): the attempt is
# abandoned, Open stays false and no connection reaches the server.
busy = socket.socket()
busy.bind(("127.0.0.1", 0))
busy.listen(0)
filler = socket.create_connection(busy.getsockname())


def connecting_to(port):
    """Whether a socket of this machine is connecting (SYN sent) to 127.0.0.1:port."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return any(r[2] == "0100007F:%04X" % port and r[3] == "02" for r in rows)


def free_backlog():
    # Once the client's attempt waits (Open triggered), Close follows 200 ms later; then the
    # backlog frees, so that an attempt still under way connects.
    deadline = time.time() + 30
    while not connecting_to(busy.getsockname()[1]) and time.time() < deadline:
        time.sleep(0.02)
    time.sleep(0.6)
    busy.accept()[0].close()


t = threading.Thread(target=free_backlog)
t.start()
res, took = run_bounded([w.Comp(582)], ["--set", "0:0=127.0.0.1", "--set", "0:1=%d" % busy.getsockname()[1],
                                        "--set", "0:8=true", "--trigger", "0:3", "--wait", "200", "--trigger", "0:4",
                                        "--wait", "4000", "--get", "0:0", "--get", "0:3"],
                        "client closed while connecting", pre=["--setting", "Network Address=127.0.0.1"])
t.join()
if res:
    check("client closed while connecting", gets(res), [False, "Trying to connect...\r\n"])
busy.setblocking(False)
try:
    busy.accept()
    failures.append("client closed while connecting: a connection reached the server")
except BlockingIOError:
    pass
filler.close()
busy.close()

# Network Server: three python clients; Send reaches all of them; one client's text on In.
port = free_port()
got = []


def connect_when_listening(deadline):
    # The server listens once qvtool has started and loaded, which takes longer on a busy machine.
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port))
        except ConnectionRefusedError:
            if time.time() > deadline:
                raise
            time.sleep(0.02)


def clients():
    deadline = time.time() + 20
    cs = [connect_when_listening(deadline) for _ in range(3)]
    time.sleep(0.3)
    cs[1].sendall(b"abc")
    for c in cs:
        c.settimeout(5)
        got.append(c.recv(100))
        c.close()


t = threading.Thread(target=clients)
t.start()
res = run([w.Comp(581)], pre=["--setting", "Network Address=127.0.0.1"],
          steps=["--set", "0:0=%d" % port, "--set", "0:7=true", "--trigger", "0:2", "--wait", "1500",
                 "--set", "0:4=hello", "--trigger", "0:6", "--wait", "300", "--get", "0:0", "--get", "0:1",
                 "--get", "0:2"], name="server")
t.join(10)
if res:
    check("server gets", gets(res), [True, "127.0.0.1", "abc"])
check("server clients", got, [b"hello"] * 3)

# UDP Network Client whose first datagram is refused (the peer's port is bound by a socket
# connected elsewhere, so the system answers port unreachable): the log says the connection
# ended, and once the peer takes datagrams the next Send reaches it. A second client's round
# trip to a gate socket tells the peer when to start taking them.
peer_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
peer_sock.bind(("127.0.0.1", 0))
peer_sock.connect(("127.0.0.1", 9))
gate = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
gate.bind(("127.0.0.1", 0))
gate.settimeout(30)
udp_got = []


def udp_peer():
    try:
        _, sender = gate.recvfrom(16)
        peer_sock.connect(("0.0.0.0", 0))  # AF_UNSPEC in effect: datagrams from anyone
        gate.sendto(b"go", sender)
        peer_sock.settimeout(10)
        udp_got.append(peer_sock.recv(64))
    except OSError as e:
        udp_got.append(repr(e))


t = threading.Thread(target=udp_peer)
t.start()
udp = lambda i, port: ["--set", "%d:0=127.0.0.1" % i, "--set", "%d:1=%d" % (i, port), "--set", "%d:2=udp" % i,
                       "--set", "%d:8=true" % i, "--trigger", "%d:3" % i]
res = run([w.Comp(582), w.Comp(582)], pre=["--setting", "Network Address=127.0.0.1"],
          steps=udp(0, peer_sock.getsockname()[1]) + udp(1, gate.getsockname()[1]) +
          ["--wait", "500", "--set", "0:5=first", "--trigger", "0:7", "--wait", "500", "--watch", "1:1",
           "--set", "1:5=?", "--trigger", "1:7", "--wait-for", "1:1", "--set", "0:5=second", "--trigger", "0:7",
           "--wait", "500", "--get", "0:3"], name="udp_refused")
t.join(40)
if res:
    log = gets(res)[0].split("\r\n", 1)[1]
    check("udp refused log", log, 'Sent 5 bytes : "first"\r\nConnection with server terminated\r\n'
                                  'Sent 6 bytes : "second"\r\n')
check("udp refused then taken", udp_got, [b"second"])
peer_sock.close()
gate.close()

# Image download: the Image output fires once for a picture, never for a 404.
http = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "http_peer.py"), os.path.join(WORK, "requests")],
                        stdout=subprocess.PIPE, text=True)
hport = int(http.stdout.readline())
for path, want in [("/big.png", 1), ("/missing", 0), ("/short.png", 0)]:
    res = run([w.Comp(653)], steps=["--set", "0:0=http://127.0.0.1:%d%s" % (hport, path), "--watch", "0:0",
                                    "--trigger", "0:1", "--wait", "1500"], name="download")
    if res:
        check("download " + path, len([r for r in res["results"] if "fired" in r]), want)
http.terminate()
http.wait()

# X10 without a back end: one message per run, no output.
res = run([w.Comp(594)], steps=["--set", "0:0=sendplc a1 on", "--watch", "0:1", "--trigger", "0:1", "--trigger",
                                "0:1"], name="x10")
if res:
    check("x10 messages", res["messages"], [X10_MSG])
    check("x10 out", [r for r in res["results"] if "fired" in r], [])

# Web URL and Shell Execute "open" reach the desktop opener as one target each; a script
# with Back false has run when Done fires; Find Files counts.
folder = os.path.join(WORK, "files")
os.makedirs(folder)
for n in ("a.txt", "b.TXT", "c.dat"):
    open(os.path.join(folder, n), "w").close()
script = os.path.join(WORK, "mark.sh")
with open(script, "w") as f:
    f.write("#!/bin/sh\nsleep 0.2\necho \"$1\" > marked\n")
os.chmod(script, 0o755)
res = run([w.Comp(455), w.Comp(286), w.Comp(286), w.Comp(271)],
          steps=["--set", "0:0=https://example.org/?q=a b", "--trigger", "0:1",
                 "--set", "1:0=open", "--set", "1:1=" + os.path.join(folder, "a.txt"), "--trigger", "1:2",
                 "--set", "2:0=" + script, "--set", "2:1=$HOME;x", "--watch", "2:0", "--trigger", "2:2",
                 "--set", "3:0=" + folder + "/*.txt", "--trigger", "3:1", "--get", "3:1"], name="system")
if res:
    check("opens", res["opens"], ["https://example.org/?q=a b", os.path.join(folder, "a.txt")])
    check("find count", gets(res), [2])
    check("shell done", len([r for r in res["results"] if "fired" in r]), 1)
    with open(os.path.join(WORK, "marked")) as f:
        check("shell argument", f.read(), "$HOME;x\n")

# ODBC: DataBase -> Query -> Loop -> Get Fields over three rows within one Open trigger.
db = os.path.join(WORK, "data.db")
con = sqlite3.connect(db)
con.execute("CREATE TABLE t(id INTEGER, name TEXT)")
con.executemany("INSERT INTO t VALUES(?, ?)", [(1, "alpha"), (2, "beta"), (3, "gamma")])
con.commit()
con.close()
links = [w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(2, 0, 3, 0)]
res = run([w.Comp(351), w.Comp(352), w.Comp(354), w.Comp(353)], links=links,
          steps=["--get", "0:1", "--set", "0:0=DRIVER=SQLite3;Database=" + db, "--trigger", "0:1", "--get", "0:1",
                 "--set", "1:1=SELECT * FROM t ORDER BY id", "--set", "3:1=NAME", "--watch", "3:1:String",
                 "--watch", "1:1", "--trigger", "1:2"], name="odbc")
if res:
    check("odbc open", gets(res), [False, True])
    fired = [(r["step"], r["fired"], r.get("value")) for r in res["results"] if "fired" in r]
    last = fired[-1][0] if fired else None
    check("odbc values", fired, [(last, "3:1", "alpha"), (last, "3:1", "beta"), (last, "3:1", "gamma"),
                                 (last, "1:1", None)])
    check("odbc messages", res["messages"], [])

# Text crosses to the driver as UTF-8 and back: a query naming a stored non-ASCII text finds
# its row, the field comes back as typed, and a diagnostic quotes the query's own text.
con = sqlite3.connect(db)
con.execute("INSERT INTO t VALUES(4, 'caf\u00e9 \u00fc')")
con.commit()
con.close()
res = run([w.Comp(351), w.Comp(352), w.Comp(354), w.Comp(353), w.Comp(353)], links=links + [w.Link(3, 0, 4, 0)],
          steps=["--set", "0:0=DRIVER=SQLite3;Database=" + db, "--trigger", "0:1",
                 "--set", "1:1=SELECT id, name FROM t WHERE name = 'caf\u00e9 \u00fc'", "--set", "3:1=id",
                 "--set", "4:1=name", "--watch", "3:1:String", "--watch", "4:1:String", "--trigger", "1:2",
                 "--set", "1:1=SELECT nom\u00e9 FROM t", "--trigger", "1:2"], name="odbc_text")
if res:
    fired = [(r["fired"], r.get("value")) for r in res["results"] if "fired" in r]
    check("odbc text values", fired, [("3:1", "4"), ("4:1", "caf\u00e9 \u00fc")])
    check("odbc text messages", res["messages"], ["Database error: [SQLite]no such column: nom\u00e9 (1)"])

# A connect text too long for the driver's 16-bit length is refused whole, never cut short.
res = run([w.Comp(351)], steps=["--set", "0:0=DRIVER=SQLite3;Database=" + db + ";X=" + "a" * 70000,
                                "--trigger", "0:1", "--get", "0:1"], name="odbc_long")
if res:
    check("odbc long connect", (gets(res), res["messages"]),
          ([False], ["Database error: the connect text is longer than 32767 bytes"]))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
