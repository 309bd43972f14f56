"""Http Post through `qvtool eval` against a loopback server that holds its answer: the
submit returns at once (the steps after it run while the server waits), and Ok with its
trigger follows when the answer comes; a server that is quick answers the same way.

Usage: http_post_wait_test.py QVTOOL WORKDIR"""
import json
import os
import shutil
import socket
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


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


class Server:
    """Answers one POST; with `hold_until`, only once that file exists (or the client left)."""

    def __init__(self, hold_until=None):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.hold_until = hold_until
        self.seen = []
        self.answered_while_waiting = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.sock.accept()
        data = b""
        while b"\r\n\r\n" not in data:
            more = conn.recv(4096)
            if not more:
                return
            data += more
        head, body = data.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            k, _, v = line.partition(b":")
            if k.strip().lower() == b"content-length":
                length = int(v)
        while len(body) < length:
            more = conn.recv(4096)
            if not more:
                break
            body += more
        self.seen.append((head.split(b" ")[1].decode(), body.decode()))
        if self.hold_until:
            # The condition: the tool got past the submit (its next step wrote the file).
            deadline = time.monotonic() + 120
            while not os.path.exists(self.hold_until) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.answered_while_waiting = os.path.exists(self.hold_until)
        try:
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nok!")
        except OSError:
            pass
        conn.close()


CASES = [
    # (name, server holds its answer until the step after the submit has run)
    ("a server that holds its answer", True),
    ("a quick server", False),
]
for name, hold in CASES:
    marker = os.path.join(WORK, name.replace(" ", "_") + ".saved")
    server = Server(hold_until=marker if hold else None)
    path = os.path.join(WORK, "post.tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=[w.Comp(605, 0, 0)])))
    steps = ["--http-port", str(server.port), "--set", "0:0=127.0.0.1", "--set", "0:1=form.php",
             "--set", '0:2=["a","b"]', "--set", '0:3=["1","2"]', "--watch", "0:0", "--trigger", "0:4",
             "--save", marker, "--wait-for", "0:0", "--get", "0:0"]
    p = subprocess.run([QVTOOL, "eval", path] + steps, capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        failures.append("%s: exit %d (%s)" % (name, p.returncode, p.stderr.strip()))
        continue
    res = json.loads(p.stdout)["results"]
    server.thread.join(timeout=60)
    check(name + ": request", server.seen, [("/form.php", "a=1&b=2")])
    if hold:
        check(name + ": the steps after the submit ran while the server held its answer",
              server.answered_while_waiting, True)
    # One trigger on Ok, when the answer is in (the wait step), and Ok true.
    check(name + ": Ok triggers", [r["step"] for r in res if "fired" in r], [8])
    check(name + ": Ok", [r["value"] for r in res if "get" in r], [True])

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
