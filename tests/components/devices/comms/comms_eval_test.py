"""The communication and system components through `qvtool eval` on schematics from the
independent encoder: a socat pty pair for the COM Port, python3 socket clients for the
Network Server, the HTTP peer for the image download, the SQLite ODBC driver, /bin/sh
scripts and the desktop opener's record ("opens")."""
import json
import os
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
os.close(peer)
socat.send_signal(signal.SIGTERM)
socat.wait()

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

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
