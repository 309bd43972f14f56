"""Timers, logic, numbers, strings, stacks, colours, arrays, array maths, FFT and graph
components through `qvtool eval`: each case builds a schematic with the independent encoder,
runs steps and compares the results with the expected answers."""
import http.server
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as w  # noqa: E402

QVTOOL = sys.argv[1]
WORK = sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []
I32 = lambda *v: struct.pack("<%di" % len(v), *v)  # noqa: E731


def C(type_id, props=b""):
    return w.Comp(type_id, 0, 0, "", props)


def run(children, steps, version=115, name="case", links=()):
    path = os.path.join(WORK, name + ".tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=children, links=links), v=version))
    args = [QVTOOL, "eval", path] + (["--version", str(version)] if version != 115 else []) + list(steps)
    p = subprocess.run(args, capture_output=True, text=True, timeout=120, cwd=WORK)
    if p.returncode != 0:
        failures.append("%s: exit %d (%s)" % (name, p.returncode, p.stderr.strip()))
        return None
    return json.loads(p.stdout)


def gets(res):
    return [r["value"] for r in res["results"] if "get" in r] if res else None


def fired(res):
    return [(r["fired"], r["id"]) for r in res["results"] if "fired" in r] if res else None


def close(a, b):
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return math.isclose(a, b, rel_tol=1e-5, abs_tol=1e-5)
    return a == b


def check(name, got, want):
    if not close(got, want):
        failures.append("%s: got %r, want %r" % (name, got, want))


# ---- One get per case: (name, component, props, steps, get, expected)
CASES = [
    ("Int Shift Left 1 by 33", 508, b"", ["0:0=1", "0:1=33"], "0:0", 2),
    ("Int Shift Right -8 by 1", 509, b"", ["0:0=-8", "0:1=1"], "0:0", -4),
    ("Int Not 0", 1023, b"", ["0:0=0"], "0:0", -1),
    ("Hex to Int blanks", 511, b"", ['0:0="  1A zz"'], "0:0", 26),
    ("Hex to Int FFFFFFFF", 511, b"", ["0:0=FFFFFFFF"], "0:0", -1),
    ("Int to Hex 1", 510, b"", ["0:0=1"], "0:0", "01"),
    ("Tan of pi/2 as float", 412, b"", ["0:0=1.5707964"], "0:0", 0),
    ("Sin Inverse of 2", 413, b"", ["0:0=2"], "0:0", 0),
    ("String Replace past the end", 437, b"", ['0:0="Hello World"', "0:1=9", "0:2=XYZ"], "0:0", "Hello WorXY"),
    ("String Find reverse", 435, b"", ['0:0="Hello World"', "0:1=o", "0:2=true", "0:3=true"], "0:0", 7),
    ("String to ASCII 200", 432, b"", ['0:0="\\u00c8"'], "0:0", 200),
    ("Binary to Hex", 1000, b"", ["0:0=111111111"], "0:0", "01FF"),
    ("Format String %.2f", 407, b"", ["0:0:Float=3.14159", "0:1=%.2f"], "0:0", "3.14"),
    ("HSV to Colour red", 1003, b"", ["0:1=0", "0:2=255", "0:3=255"], "0:0", 0xFFFF0000),
    ("HSV text overrides", 1003, b"", ['0:0="0, 255, 255"', "0:1=120"], "0:0", 0xFFFF0000),
    ("Colour To HSV cyan", 1002, b"", ["0:0:Colour=0xFF00FFFF"], "0:0", "180,255,255"),
    ("If Then Else INT >=", 1006, b"", ["0:0=INT", "0:1:Int=5", "0:2=>=", '0:3=["10","5","1"]', '0:4=["a","b","c"]',
                                        "0:5=none"], "0:0", "b"),
    ("Resample smooth linear", 529, b"", ["0:0=[0,10]", "0:2=1", "0:3=true", "0:1=3"], "0:0",
     [0, 6.666667, 6.666667]),
    ("Split at comma", 572, b"", ['0:0="a, b,,c "', "0:1=,"], "0:0", ["a", "b", "", "c"]),
    ("Join with separator", 573, b"", ['0:0=["a","b","c"]', "0:1=-"], "0:0", "a-b-c"),
    ("Float Array Add", 360, b"", ["0:0=[1,2,3]", "0:1=[10]"], "0:0", [11, 2, 3]),
    ("Multiply Pair", 502, b"", ["0:0=[1,2,3]", "0:1=[2,2]"], "0:0", [2, 4]),
    ("Append Float Array", 1010, b"", ["0:0=[1,2]", "0:1=[3]"], "0:0", [1, 2, 3]),
]
for name, tid, props, sets, get, want in CASES:
    steps = []
    for s in sets:
        steps += ["--set", s]
    res = run([C(tid, props)], steps + ["--get", get], name="c%d_%d" % (tid, len(failures)))
    if res:
        check(name, gets(res)[-1], want)

# ---- Random Number after Seed 1
res = run([C(483, I32(0))], ["--set", "0:1=1"] + ["--trigger", "0:0", "--get", "0:0"] * 3, name="rand")
check("Random after Seed 1", gets(res), [41, 18467, 6334])

# ---- Counter: Inc past the largest value; a version-74 record loads 0
res = run([C(326, I32(2147483647))], ["--trigger", "0:0", "--get", "0:0"], name="counter")
check("Counter wraps to 0", gets(res), [0])
res = run([C(326, b"")], ["--get", "0:0"], version=74, name="counter74")
check("Counter v74", gets(res), [0])

# ---- Slide: 3, 6, 9, 10 then stop
res = run([C(328)], ["--set", "0:2=3", "--set", "0:1=20", "--set", "0:0=0", "--watch", "0:0", "--set", "0:0=10"] +
          ["--tick", "20", "--get", "0:0"] * 6, name="slide")
check("Slide steps", gets(res), [3, 6, 9, 10, 10, 10])
# Loaded with its Target, Rate and Step linked from Float boxes (0, 20, 3): the load's late Init
# reads them, so the first new Target slides as well.
box = lambda v: C(11, struct.pack("<fBBf", 8.0, 0, 0, v))  # noqa: E731
res = run([C(328), box(0.0), box(20.0), box(3.0)],
          ["--watch", "0:0", "--set", "1:0=10"] + ["--tick", "20", "--get", "0:0"] * 5, name="slide_loaded",
          links=[w.Link(1, 0, 0, 0), w.Link(2, 0, 0, 1), w.Link(3, 0, 0, 2)])
check("Slide loaded with linked inputs", gets(res), [3, 6, 9, 10, 10])

# ---- Timer: Dur 100, then 0 (stopped but started), then 50
res = run([C(327)], ["--watch", "0:0", "--set", "0:0=100", "--trigger", "0:1", "--tick", "200",
                     "--set", "0:0=0", "--tick", "200", "--set", "0:0=50", "--tick", "100"], name="timer")
if res:
    check("Timer triggers", len(fired(res)), 4)

# ---- Ticker 100: every 10 ms
res = run([C(460)], ["--watch", "0:0", "--tick", "50"], name="ticker")
if res:
    check("Ticker 100 triggers", len(fired(res)), 5)

# ---- Stacks: String Stack a, b, c
steps = ["--set", "0:0=a", "--trigger", "0:1", "--set", "0:0=b", "--trigger", "0:1", "--set", "0:0=c",
         "--trigger", "0:1", "--get", "0:0", "--get", "0:1", "--get", "0:2"]
res = run([C(590, I32(0))], steps, name="stack")
check("String Stack", gets(res), ["c", 3, ["c", "b", "a"]])
res = run([C(590, I32(2) + b"\x01x\x01y")], ["--get", "0:2"], name="stack_loaded")
check("String Stack loaded", gets(res), [["y", "x"]])

# ---- Float Array: Set at 5 on empty; outputs 0, 1, 2 fire with one id
res = run([C(350, I32(0))], ["--watch", "0:0", "--watch", "0:1", "--watch", "0:2", "--set", "0:0=7", "--set", "0:1=5",
                             "--trigger", "0:2", "--get", "0:0"], name="farray")
if res:
    check("Float Array Set at 5", gets(res), [[0, 0, 0, 0, 0, 7]])
    check("Float Array outputs", [n for n, _ in fired(res)][-3:], ["0:0", "0:1", "0:2"])

# ---- Float History 3 after 1..4
steps = ["--set", "0:0=3"]
for v in (1, 2, 3, 4):
    steps += ["--set", "0:1=%d" % v, "--trigger", "0:2"]
res = run([C(449, I32(0))], steps + ["--get", "0:0", "--set", "0:3=true", "--get", "0:0"], name="history")
check("History", gets(res), [[4, 3, 2], [2, 3, 4]])
# A history loaded from the file answers its values oldest first at once when "Rev" is set.
res = run([C(449, I32(3) + struct.pack("<3f", 4, 3, 2))], ["--set", "0:3=true", "--get", "0:0"], name="history_loaded")
check("History loaded, reversed", gets(res), [[2, 3, 4]])

# ---- FFT of [0, 1, 0, -1]
res = run([C(479, I32(0, 0))], ["--set", "0:0=[0,1,0,-1]", "--get", "0:1"], name="fft")
check("FFT imaginary", gets(res), [[0, -0.5, 0, 0.5]])

# ---- Real/Img (0, 0): magnitude 0, phase not a number
res = run([C(503, I32(0, 0))], ["--set", "0:0=[0]", "--set", "0:1=[0]", "--get", "0:0", "--get", "0:1"], name="ri")
check("Real/Img of 0", gets(res), [[0], ["nan"]])

# ---- Array Builder record: two inputs beyond the catalogue's two
res = run([C(1009, I32(2, 23, 2))], ["--set", "0:0:Float=1", "--set", "0:1:Float=2", "--set", "0:2:Float=3", "--get", "0:0"],
          name="builder")
check("Array Builder", gets(res), [[1, 2, 3]])
# A damaged builder record (an impossible type pair) fails the load, without a crash.
path = os.path.join(WORK, "builder_bad.tqz")
with open(path, "wb") as f:
    f.write(w.schematic(w.Module(children=[C(1009, I32(2, 24, 2))]), v=115))
p = subprocess.run([QVTOOL, "eval", path, "--get", "0:0"], capture_output=True, text=True, timeout=60)
check("damaged record exit", p.returncode, 1)


# ---- Http Post through --http-port to a loopback server
class Handler(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        Handler.seen.append((self.path, self.headers.get("User-Agent"), self.rfile.read(n).decode()))
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"ok!")

    def log_message(self, *a):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
res = run([C(605)], ["--http-port", str(server.server_address[1]), "--set", "0:0=127.0.0.1", "--set", "0:1=form.php",
                     "--set", '0:2=["a","b"]', "--set", '0:3=["1","x&y"]', "--watch", "0:0", "--trigger", "0:4",
                     "--wait-for", "0:0", "--get", "0:0"],
          name="post")
check("Http Post Ok", gets(res), [True])
check("Http Post request", Handler.seen, [("/form.php", "Posting", "a=1&b=x%26y")])
server.shutdown()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
