"""Value components through `qvtool eval`: each case builds a schematic with the
independent encoder, runs steps and compares the results with the expected answers."""
import json
import math
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as w  # noqa: E402

QVTOOL = sys.argv[1]
WORK = sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

failures = []


def C(type_id, props=b"", caption=""):
    return w.Comp(type_id, 0, 0, caption, props)


def L(a, out, b, inp):
    return w.Link(a, out, b, inp)


def run(children, links=(), steps=(), version=115, name="case", expect_rc=0):
    path = os.path.join(WORK, name + ".tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=children, links=links), v=version))
    args = [QVTOOL, "eval", path] + (["--version", str(version)] if version != 115 else []) + list(steps)
    p = subprocess.run(args, capture_output=True, text=True, timeout=60, cwd=WORK)
    if p.returncode != expect_rc:
        failures.append("%s: exit %d (%s)" % (name, p.returncode, p.stderr.strip()))
        return None
    return json.loads(p.stdout) if expect_rc == 0 else p


def gets(res):
    return [r["value"] for r in res["results"] if "get" in r]


def fired(res, name=None):
    return [(r["step"], r["fired"]) for r in res["results"] if "fired" in r and (name is None or r["fired"] == name)]


def close(a, b):
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-6)
    return a == b


def check(name, got, want):
    if not close(got, want):
        failures.append("%s: got %r, want %r" % (name, got, want))


# ---- Pure functions: one table of (type, input steps, get, expected)
PURE = [
    ("Float Add", 59, ["0:0=1.5", "0:1=2.25"], "0:0", 3.75),
    ("Float Sub", 63, ["0:0=1.5", "0:1=2.25"], "0:0", -0.75),
    ("Float Div unlinked denominator", 66, ["0:0=-3"], "0:0", "inf"),
    ("Float Div", 66, ["0:0=3", "0:1=4"], "0:0", 0.75),
    ("Float Mult as Int", 56, ["0:0=2.5", "0:1=3"], "0:0:Int", 7),
    ("Float Mult as Int negative", 56, ["0:0=-2.5", "0:1=3"], "0:0:Int", -7),
    ("Float Min equal", 57, ["0:0=2", "0:1=2"], "0:0", 2),
    ("Float Max", 58, ["0:0=2", "0:1=5"], "0:0", 5),
    ("Float Abs", 304, ["0:0=-2"], "0:0", 2),
    ("Float Inverse of 0", 305, [], "0:0:String", "0"),
    ("Float Invert of 0", 306, [], "0:0", 3.4028235e38),
    ("Float Power", 99, ["0:0=3", "0:1=2"], "0:0", 8),
    ("Log10 of 0", 240, ["0:0=0"], "0:0", 0),
    ("Log10 of -5", 240, ["0:0=-5"], "0:0", 0),
    ("Log10", 240, ["0:0=1000"], "0:0", 3),
    ("Pitch 57", 283, ["0:0=57"], "0:0", 440 / 44100),
    ("Pitch 69", 283, ["0:0=69"], "0:0", 880 / 44100),
    ("Float Equals", 313, ["0:0=1", "0:1=1"], "0:0", True),
    ("Float Less", 208, ["0:0=1", "0:1=2"], "0:0", True),
    ("Int Equals", 95, ["0:0=3", "0:1=4"], "0:0", False),
    ("Int Less", 309, ["0:0=3", "0:1=4"], "0:0", True),
    ("Int Less Equal", 310, ["0:0=4", "0:1=4"], "0:0", True),
    ("Int Greater", 311, ["0:0=4", "0:1=4"], "0:0", False),
    ("Int Greater Equal", 312, ["0:0=4", "0:1=4"], "0:0", True),
    ("Int Add wraps", 292, ["0:0=2147483647", "0:1=1"], "0:0", -2147483648),
    ("Int Sub", 291, ["0:0=3", "0:1=10"], "0:0", -7),
    ("Int Mult wraps", 289, ["0:0=65536", "0:1=65537"], "0:0", 65536),
    ("Int Div unlinked", 290, ["0:0=7"], "0:0", 0),
    ("Int Div truncates", 290, ["0:0=-7", "0:1=2"], "0:0", -3),
    ("Int Div min by -1", 290, ["0:0=-2147483648", "0:1=-1"], "0:0", -2147483648),
    ("Int Mod min by -1", 301, ["0:0=-2147483648", "0:1=-1"], "0:0", 0),
    ("Int Mod unlinked", 301, ["0:0=7"], "0:0", 0),
    ("Int Mod sign", 301, ["0:0=-7", "0:1=3"], "0:0", -1),
    ("Int Min", 300, ["0:0=3", "0:1=-3"], "0:0", -3),
    ("Int Max", 299, ["0:0=3", "0:1=-3"], "0:0", 3),
    ("Int Abs min", 302, ["0:0=-2147483648"], "0:0", -2147483648),
    ("Int Inverse", 303, ["0:0=5"], "0:0", -5),
    ("Not unlinked", 256, [], "0:0", True),
    ("String Add unlinked", 128, [], "0:0", ""),
    ("String Add", 128, ['0:0="ab"', "0:1=cd"], "0:0", "abcd"),
    ("Add (general) floats", 127, ["0:0:Float=1.5", "0:1:Float=2"], "0:0:Float", 3.5),
    ("Multiply floats", 164, ["0:0:Float=2.5", "0:1:Float=4"], "0:0:Float", 10),
    ("Divide ints 7/0", 174, ["0:0:Int=7", "0:1:Int=0"], "0:0:Int", -1),
    ("Divide ints -7/2", 174, ["0:0:Int=-7", "0:1:Int=2"], "0:0:Int", -3),
    ("Modulus floats", 173, ["0:0:Float=7.9", "0:1:Float=3.2"], "0:0:Float", 1),
]
for name, tid, sets, get, want in PURE:
    steps = []
    for s in sets:
        steps += ["--set", s]
    # Inputs that the steps do not set stay unlinked: declare an unused source only when set.
    res = run([C(tid)], steps=steps + ["--get", get], name="pure_%d" % tid)
    if res:
        check(name, gets(res)[0], want)


def edit_types(src, ops, out):
    """Runs `qvtool edit SRC --do OPS --out OUT` and returns the saved file's connector types
    as `dump --json` reads them back: [(name, inputs, outputs)] by child."""
    p = subprocess.run([QVTOOL, "edit", src, "--do", ops, "--out", out], capture_output=True, text=True, timeout=120)
    if p.returncode:
        failures.append("edit %r: exit %d (%s)" % (ops, p.returncode, p.stderr.strip()))
        return []
    d = json.loads(subprocess.run([QVTOOL, "dump", "--json", out], capture_output=True, text=True,
                                  timeout=120).stdout)
    return [(c["name"], c["inputs"], c["outputs"]) for c in d["root"]["children"]]


# Multiply, Divide and Modulus keep the types their links gave them through a save and a load;
# an input whose last link is removed goes back to Template (20).
empty = os.path.join(WORK, "empty.tqz")
with open(empty, "wb") as f:
    f.write(w.schematic(w.Module(children=[], links=[]), v=115))
got = edit_types(empty, "add 164 at 16,4; add 174 at 16,12; add 173 at 16,20; add 11 at 2,2; add 11 at 2,8; "
                        "add 11 at 30,4; link 3:o0 > 0:i0; link 4:o0 > 0:i1; link 0:o0 > 5:i0; "
                        "link 3:o0 > 1:i0; link 4:o0 > 2:i1", os.path.join(WORK, "arith_types.tqz"))
check("general arithmetic types after a load", got[:3],
      [("Mult", [2, 2], [2]), ("Div", [2, 20], [20]), ("Modulus", [20, 2], [20])])
got = edit_types(os.path.join(WORK, "arith_types.tqz"), "unlink 3:o0 > 0:i0; unlink 3:o0 > 1:i0",
                 os.path.join(WORK, "arith_unlinked.tqz"))
check("general arithmetic input unlinked", got[:2], [("Mult", [20, 2], [2]), ("Div", [20, 20], [20])])

# Float Inverse of 0 is +0 (never -0).
res = run([C(305)], steps=["--set", "0:0=-0", "--get", "0:0"], name="inv_zero")
if res:
    check("Float Inverse of -0", str(gets(res)[0]), "0")

# One forward for a wave reaching Float Add on both inputs; a new wave is forwarded again.
res = run([C(59)], steps=["--watch", "0:0", "--set", "0:0=1@w", "--set", "0:1=2@w", "--set", "0:0=3"], name="once")
if res:
    check("Float Add forwards once per wave", [s for s, _ in fired(res)], [2, 4])

# Two links into input 0 of Float Add are summed.
res = run([C(59), C(59), C(59)], links=[L(0, 0, 2, 0), L(1, 0, 2, 0)],
          steps=["--set", "0:0=1", "--set", "1:0=2", "--set", "2:1=10", "--get", "2:0"], name="sum_links")
if res:
    check("two links summed", gets(res), [13])

# Log10 after its input's last link is removed: no link from the start gives 0.
# Pitch to Frequency forwards every trigger (no change-id test).
res = run([C(283)], steps=["--watch", "0:0", "--set", "0:0=1@w", "--set", "0:0=2@w"], name="p2f_fwd")
if res:
    check("Pitch to Frequency forwards each trigger", len(fired(res)), 2)

# ---- Switches and selectors
sel_true = struct.pack("<B", 1)
res = run([C(293, sel_true)], steps=["--set", "0:0=5", "--set", "0:1=9", "--get", "0:0"], name="isel_saved")
if res:
    check("Int Select saved true reads input 1", gets(res)[-1], 9)
res = run([C(293, b"")], version=74, steps=["--set", "0:0=5", "--set", "0:1=9", "--get", "0:0"], name="isel_v74")
if res:
    check("Int Select version 74 stays false", gets(res)[-1], 5)
res = run([C(101, b"\x00")], steps=["--watch", "0:0", "--trigger", "0:1", "--trigger", "0:0",
                                     "--set", "0:2=true", "--set", "0:2=true"], name="fsel")
if res:
    check("Select forwards by selector", [s for s, _ in fired(res)], [3, 4])
res = run([C(97, b"\x00")], steps=["--watch", "0:0", "--set", "0:1=4@a", "--set", "0:1=5@a", "--set", "0:0=2@a",
                                    "--get", "0:0"], name="fswitch")
if res:
    check("Switch fires", [s for s, _ in fired(res)], [2, 4])
    check("Switch value", gets(res), [2])
res = run([C(100, struct.pack("<f", 0))], steps=["--watch", "0:0", "--set", "0:0=3", "--trigger", "0:1",
                                                  "--set", "0:0=4", "--get", "0:0"], name="fhold")
if res:
    check("Sample and Hold fires on input 1 only", [s for s, _ in fired(res)], [3])
    check("Sample and Hold holds", gets(res), [3])
res = run([C(259)], steps=["--watch", "0:0", "--trigger", "0:0", "--set", "0:1=true", "--trigger", "0:0@x",
                           "--trigger", "0:0@x"], name="tswitch")
if res:
    check("Trigger Switch", [s for s, _ in fired(res)], [4])

# ---- Trigger tools
res = run([C(197, b"\x00")], steps=["--watch", "0:0", "--set", "0:0=true", "--set", "0:0=true", "--set", "0:0=false",
                                     "--set", "0:0=true"], name="btot")
if res:
    check("Bool to True Trigger", [s for s, _ in fired(res)], [2, 5])
res = run([C(231)], steps=["--watch", "0:0", "--set", "0:1=3"] + ["--trigger", "0:0"] * 7, name="tdiv")
if res:
    check("Trigger Div by 3", [s for s, _ in fired(res)], [5, 8])

counter = struct.pack("<iBiiii", 0, 1, 2, 0, 2, 0)
steps = ["--watch", "0:1", "--watch", "0:2"]
for k in range(5):
    steps += ["--trigger", "0:0", "--get", "0:0"]
res = run([C(257, counter)], steps=steps, name="counter2")
if res:
    check("Counter type 2 values", gets(res), [1, 2, 1, 0, 1])
    check("Counter reached", fired(res), [(5, "0:1"), (9, "0:2")])
counter0 = struct.pack("<iBiiii", 0, 1, 3, 0, 0, 0)
res = run([C(257, counter0)], steps=["--watch", "0:0"] + ["--trigger", "0:0", "--get", "0:0"] * 4, name="counter0")
if res:
    check("Counter type 0 stops at max", gets(res), [1, 2, 3, 3])
    check("Counter type 0 value triggers", len(fired(res)), 3)

res = run([C(272)], steps=["--watch", "0:1", "--watch", "0:2", "--set", "0:0=5", "--set", "0:1=10",
                           "--trigger", "0:2"], name="loop5")
if res:
    check("Int Loop steps", [n for _, n in fired(res)], ["0:1"] * 5 + ["0:2"])
res = run([C(272)], steps=["--watch", "0:1", "--set", "0:0=5000", "--trigger", "0:2"], name="loop5000")
if res:
    check("Int Loop limit", len(fired(res)), 1000)
res = run([C(272)], steps=["--watch", "0:1", "--set", "0:0=5000", "--set", "0:3=true", "--trigger", "0:2"],
          name="loop_nolim")
if res:
    check("Int Loop no limit", len(fired(res)), 5000)
res = run([C(204)], steps=["--set", "0:0=5", "--get", "0:0"], name="crash")
if res:
    check("Crash text", gets(res), ["Divide by zero"])

# ---- Text files
txt = os.path.join(WORK, "ab.txt")
with open(txt, "wb") as f:
    f.write(b"a\nb\n")
res = run([C(288)], steps=["--watch", "0:0", "--watch", "0:1", "--set", "0:0=ab.txt", "--trigger", "0:1",
                           "--get", "0:0"], name="textload")
if res:
    check("Text Load text", gets(res), ["a\r\nb"])
    check("Text Load order", [n for _, n in fired(res)], ["0:0", "0:1"])
os.mkfifo(os.path.join(WORK, "fifo"))
res = run([C(288)], steps=["--watch", "0:1", "--set", "0:0=fifo", "--trigger", "0:1", "--get", "0:0"], name="fifo")
if res:
    check("Text Load of a FIFO fails silently", (gets(res), fired(res)), ([""], []))
# A file above the bound (64 MiB; sparse, so it costs nothing here) is refused before reading.
with open(os.path.join(WORK, "huge.txt"), "wb") as f:
    f.truncate((64 << 20) + 1)
res = run([C(288)], steps=["--watch", "0:0", "--watch", "0:1", "--set", "0:0=huge.txt", "--trigger", "0:1"],
          name="huge")
if res:
    check("Text Load of a file above 64 MiB fails silently", fired(res), [])
res = run([C(287)], steps=["--watch", "0:0", "--set", '0:0="x\\r\\ny\\u00e9"', "--set", "0:1=out.txt",
                           "--trigger", "0:2"], name="textsave")
if res:
    with open(os.path.join(WORK, "out.txt"), "rb") as f:
        check("Text Save bytes", f.read(), b"x\r\ny\xe9")
    check("Text Save done", len(fired(res)), 1)
# A read-only file is not replaced and no Done is sent (run as user 65534 when root, who may
# write anything); nor is a device, a folder or a file in a missing folder.
ro_dir = os.path.join(WORK, "ro")
os.makedirs(ro_dir)
ro = os.path.join(ro_dir, "locked.txt")
with open(ro, "wb") as f:
    f.write(b"old")
os.chmod(ro, 0o444)
save_case = os.path.join(ro_dir, "save.tqz")
with open(save_case, "wb") as f:
    f.write(w.schematic(w.Module(children=[C(287)], links=[]), v=115))
as_user = []
if os.geteuid() == 0:
    os.chown(ro_dir, 65534, 65534)
    os.chown(ro, 65534, 65534)
    os.chmod(WORK, 0o755)
    as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
for target, label in [(ro, "a read-only file"), ("/dev/full", "a device"), (ro_dir, "a folder"),
                      (os.path.join(WORK, "missing", "x.txt"), "a missing folder")]:
    p = subprocess.run(as_user + [QVTOOL, "eval", save_case, "--watch", "0:0", "--set", '0:0="new"',
                                  "--set", "0:1=" + json.dumps(target), "--trigger", "0:2"],
                       capture_output=True, text=True, timeout=60, cwd=ro_dir, env=dict(os.environ, HOME=ro_dir))
    check("Text Save to %s: exit" % label, p.returncode, 0)
    if p.returncode == 0:
        check("Text Save to %s sends no Done" % label, fired(json.loads(p.stdout)), [])
with open(ro, "rb") as f:
    check("Text Save keeps a read-only file", f.read(), b"old")
check("Text Save leaves no temporary", sorted(os.listdir(ro_dir)), ["locked.txt", "save.tqz"])
res = run([C(277)], steps=["--set", '0:0=["b","B","a"]', "--get", "0:0", "--get", "0:0:String"], name="sort")
if res:
    check("Sort String Array", gets(res), [["B", "a", "b"], "B\r\na\r\nb\r\n"])
res = run([C(273, b"\x00")], steps=["--watch", "0:1", "--set", '0:0=["x","y"]', "--set", "0:1=-1", "--trigger", "0:2",
                           "--get", "0:0"], name="getat")
if res:
    check("Get At out of range", (gets(res), len(fired(res))), ([""], 1))
res = run([C(31), C(7), C(249)], steps=["--get", "0:0", "--get", "1:0", "--get", "2:0"], name="strings")
if res:
    check("Code to String, Float to String, New Line", gets(res), ["CInstEditML::R2L_GetString", "", "\r\n"])

# ---- Float arrays
res = run([C(87, struct.pack("<i", 0))],
          steps=["--watch", "0:0", "--set", "0:0=4", "--set", "0:1=2", "--set", "0:2=1.5", "--get", "0:0",
                 "--save", "fa.tqz"], name="farray")
if res:
    check("Float Array", gets(res), [1.5])
    check("Float Array triggers", [s for s, _ in fired(res)], [3, 4])
    res2 = subprocess.run([QVTOOL, "eval", os.path.join(WORK, "fa.tqz"), "--set", "0:1=2", "--get", "0:0"],
                          capture_output=True, text=True)
    check("Float Array saved", json.loads(res2.stdout)["results"][0]["value"], 1.5)
res = run([C(87, struct.pack("<i", 0))], steps=["--set", "0:0=2147483647", "--set", "0:1=3", "--get", "0:0"],
          name="farray_huge")
if res:
    check("Float Array size 2^31-1 does nothing", gets(res), [0])
res = run([C(87, struct.pack("<i", 1 << 30))], name="farray_damaged", expect_rc=1)
# A negative size reads no data (the load goes on): the array is empty, a Value sets nothing.
res = run([C(87, struct.pack("<i", -3))], steps=["--set", "0:1=0", "--set", "0:2=4", "--get", "0:0"],
          name="farray_negative")
if res:
    check("Float Array negative size reads no data", gets(res), [0])
res = run([C(182, struct.pack("<i", 0))], steps=["--set", "0:0=2147483647", "--get", "0:0"], name="gcreate_huge")
if res:
    check("Graph Create N 2^31-1 does nothing", gets(res), [[]])
res = run([C(182, struct.pack("<i", 5) + b"\x00" * 8)], name="gcreate_damaged", expect_rc=1)

stack_steps = ["--set", "0:0=1", "--trigger", "0:1", "--set", "0:0=2", "--trigger", "0:1", "--set", "0:0=3",
               "--trigger", "0:1", "--get", "0:0", "--get", "0:1", "--get", "0:2", "--save", "stack.tqz"]
res = run([C(238, struct.pack("<i", 0))], steps=stack_steps, name="stack")
if res:
    check("Float Stack", gets(res), [3, 3, [3, 2, 1]])
    with open(os.path.join(WORK, "stack.tqz"), "rb") as f:
        data = f.read()
    check("Float Stack record", struct.pack("<iffff", 3, 1, 2, 3, 0)[:16] in data, True)
# Deep stacks and queues load and change without a hang: 3,000,000 values in the record (a 12 MB
# file), then 200,000 pushes (of 0: In is unlinked) or pops from an Int Loop; the array form
# lists a stack top first, a queue front first. (Building the array form by inserting or
# erasing at its front took many minutes for this.)
import array as _array
deep, steps_n = 3000000, 200000
# (name, type, value code, loop output to the trigger input, expected top, count, array head, array tail)
DEEP = [("Float Stack", 238, "f", 1, 0, deep + steps_n, [0, 0], 0),
        ("Int Stack", 588, "i", 1, 0, deep + steps_n, [0, 0], 0),
        ("Float Queue", 559, "f", 2, steps_n, deep - steps_n, [steps_n, steps_n + 1], deep - 1)]
for name, tid, code, trig, top, count, head, tail in DEEP:
    vals = _array.array(code, range(deep))
    if sys.byteorder != "little":
        vals.byteswap()
    deep_path = os.path.join(WORK, "deep_%d.tqz" % tid)
    with open(deep_path, "wb") as f:
        f.write(w.schematic(w.Module(children=[C(272), C(tid, struct.pack("<i", deep) + vals.tobytes())],
                                     links=[L(0, 1, 1, trig)]), v=115))
    try:
        p = subprocess.run([QVTOOL, "eval", deep_path, "--get", "1:1", "--set", "0:3=true", "--set",
                            "0:0=%d" % steps_n, "--trigger", "0:2", "--get", "1:1", "--get", "1:0", "--get", "1:2"],
                           capture_output=True, text=True, timeout=300, cwd=WORK)
    except subprocess.TimeoutExpired:
        failures.append("deep %s: no answer in 300 s" % name)
        continue
    if p.returncode:
        failures.append("deep %s: exit %d (%s)" % (name, p.returncode, p.stderr.strip()))
        continue
    got = gets(json.loads(p.stdout))
    arr = got[3]
    check("deep %s count, then count and top" % name, got[:3], [deep, count, top])
    check("deep %s array form" % name, (len(arr), arr[:2], arr[-1]), (count, head, tail))
res = run([C(168)], steps=["--set", "0:1=2", "--set", "0:2=1", "--set", "0:0=[10,11,12,13]", "--get", "0:0"],
          name="section")
if res:
    check("Section", gets(res), [[11, 12]])

# ---- Array operations
res = run([C(232)], steps=["--set", "0:0=[1,5,5,2]", "--get", "0:0", "--get", "0:1"], name="gmax")
if res:
    check("Max Float Array", gets(res), [1, 5])
res = run([C(229)], steps=["--set", "0:0=[1,10,0.1]", "--get", "0:0"], name="db")
if res:
    check("Decibel", gets(res), [[0, 20, -20]])
res = run([C(195, struct.pack("<i", 0))], steps=["--set", "0:0=[0.5,-2,1]", "--get", "0:0"], name="norm")
if res:
    check("Norm", gets(res), [[0.25, -1, 0.5]])
res = run([C(182, struct.pack("<i", 0))], steps=["--watch", "0:0", "--set", "0:0=4", "--set", "0:1=2",
                                                  "--set", "0:2=1.5", "--trigger", "0:3", "--trigger", "0:3",
                                                  "--get", "0:0"], name="gcreate")
if res:
    check("Graph Create", gets(res), [[0, 0, 1.5, 0]])
    check("Graph Create triggers (load, N, set)", [s for s, _ in fired(res)], [0, 2, 5])

# Graph FFT against numpy: the first power-of-two entries, magnitude |X| and phase of
# X_k = sum_j x_j e^(+2 pi i jk/n) (n times numpy's inverse), as the FFT display computes them.
import numpy as np  # noqa: E402
rng = np.random.default_rng(7)
sig = rng.standard_normal(1000).astype(np.float32)
res = run([C(178)], steps=["--set", "0:0=" + json.dumps([float(x) for x in sig]), "--get", "0:0", "--get", "0:1"],
          name="fft")
if res:
    mag, ph = gets(res)
    X = np.fft.ifft(sig[:512].astype(np.float64)) * 512
    check("Graph FFT uses 512 points", len(mag), 512)
    check("Graph FFT magnitude", np.allclose(mag, np.abs(X), rtol=1e-4, atol=1e-3), True)
    sel = np.abs(X.imag) > 1e-3  # bins with a real-only value follow the atan rule, not numpy's
    d = (np.array(ph)[sel] - np.degrees(np.angle(X))[sel] + 180.0) % 360.0 - 180.0
    check("Graph FFT phase", bool(np.all(np.abs(d) < 1e-2)), True)
# A quarter-turn sine: the phases of `qvtool fft magphase` (the display's routine), +90 at bin 1.
res = run([C(178)], steps=["--set", "0:0=[0,1,0,-1]", "--get", "0:1"], name="fft_sign")
if res:
    p = subprocess.run([QVTOOL, "fft", "magphase"], input="0 1 0 -1", capture_output=True, text=True, timeout=60)
    check("Graph FFT phases as fft magphase", gets(res), [json.loads(p.stdout)["phases"]])
    check("Graph FFT phase sign", gets(res), [[0, 90, 0, -90]])
res = run([C(178)], steps=["--set", "0:0=[2,2,2,2,2,2,2,2]", "--get", "0:0"], name="fft_const")
if res:
    check("Graph FFT constant", gets(res), [[16, 0, 0, 0, 0, 0, 0, 0]])

# ---- Time, threads, keys, settings
res = run([C(181), C(181)], steps=["--watch", "0:0", "--watch", "1:0", "--tick", "120"], name="tick25")
if res:
    check("two Ticker 25 share one 40 ms timer", [n for _, n in fired(res)], ["0:0", "1:0"] * 3)
res = run([C(262)], steps=["--watch", "0:0", "--trigger", "0:0", "--tick", "10"], name="tthread")
if res:
    check("Trigger Thread leaves at the next drain", [s for s, _ in fired(res)], [3])
res = run([C(261)], steps=["--watch", "0:0", "--trigger", "0:1", "--set", "0:1=-5", "--trigger", "0:0"],
          name="sleep")
if res:
    check("Sleep: time input does nothing, negative does not wait", [s for s, _ in fired(res)], [4])
KEYS = [("65", True), ("a", True), ("A", True), ("left ctrl", False), ("0", False), (";", False), ("", False)]
for text, want in KEYS:
    res = run([C(253)], steps=["--key", "65:down", "--set", "0:0=" + json.dumps(text), "--get", "0:0"],
              name="key")
    if res:
        check("Is Key Pressed %r" % text, gets(res), [want])
res = run([C(253)], steps=["--key", "17:down", "--set", '0:0="left ctrl"', "--get", "0:0", "--key", "17:up",
                           "--get", "0:0"], name="key_ctrl")
if res:
    check("Is Key Pressed ctrl", gets(res), [True, False])
res = run([C(167, struct.pack("<ffi", 12, 8, 1))], steps=["--get", "0:0"], name="settings")
if res:
    check("Settings sample rate", gets(res), [44100])

# ---- Edit boxes: the string box's notation, the number boxes' values and records
def edit(tid, value_bytes):
    return C(tid, struct.pack("<fBB", 10.0, 0, 0) + value_bytes)


STRING_CASES = [
    ("10,20,100,50", "Area", [10, 20, 100, 50]),
    ("5", "Area", [0, 0, 0, 5]),
    ("(255:0:0:255)", "Colour", 0xFF0000FF),
    ("(128:255:255:255)", "Colour", 0x80FFFFFF),
    ("(300:-5:0:0)", "Colour", 0xFF000000),
    ("(1:2:3)", "Colour", 0xFFFFFFFF),
    ("rEd", "Colour", 0xFFFF0000),
    ("1, 2.5 ,x", "FloatArray", [1, 2.5, 0]),
    ("1, 2.5 ,x", "IntArray", [1, 2, 0]),
    ("1, 2.5 ,x", "StringArray", ["1", "2.5", "x"]),
    ("1,2,3", "Graph", [1, 2, 3]),
    ("", "FloatArray", None),
]
for text, typ, want in STRING_CASES:
    res = run([edit(88, w.text(text))], steps=["--get", "0:0:" + typ], name="editstr")
    if res:
        check("String box %r as %s" % (text, typ), gets(res), [want])
res = run([edit(88, w.text("a"))], steps=["--watch", "0:0", "--set", "0:0=a", "--get", "0:0"], name="editstr_trig")
if res:
    check("String box: unchanged text still sends", (len(fired(res)), gets(res)), (1, ["a"]))
res = run([edit(11, struct.pack("<f", 1 / 3))], steps=["--get", "0:0:String", "--get", "0:0"], name="editfloat")
if res:
    check("Float box one third", gets(res)[1], 1 / 3)
res = run([edit(29, struct.pack("<i", 0))], steps=["--watch", "0:0", "--set", "0:0=-7", "--get", "0:0",
                                                   "--save", "int.tqz"], name="editint")
if res:
    check("Int box value and trigger", (gets(res), len(fired(res))), ([-7], 1))
    with open(os.path.join(WORK, "int.tqz"), "rb") as f:
        check("Int box record", struct.pack("<fBBi", 10.0, 0, 0, -7) in f.read(), True)

# ---- State machine
def machine_steps(map_text, controls):
    steps = ["--set", "0:1=" + json.dumps(map_text), "--get", "0:1"]
    for c in controls:
        steps += ["--set", "0:0=%d" % c, "--get", "0:0"]
    return steps


MAPS = [
    ("s 0; 5->1; s 1; 5->0;", [5, 5, 7, 5], [True, 1, 0, 0, 1]),
    ("s 0; 1->9; 2->1; s 1;", [1, 2], [True, 9, 1]),  # 9 is never defined: state 0's transitions stay
    ("s 0; 1->2", [1], [False, 0]),
    ("s 0; 1->2;\n", [1], [False, 2]),
    ("  s 0; 1->2;", [1], [True, 2]),
    ("", [1], [True, 0]),
]
for text, controls, want in MAPS:
    res = run([C(268)], steps=machine_steps(text, controls), name="smach")
    if res:
        check("State machine %r" % text, gets(res), want)
res = run([C(268)], steps=["--watch", "0:0", "--set", "0:1=\"s 0; 5->1; s 1; 5->0;\"", "--set", "0:0=5",
                           "--set", "0:0=7", "--trigger", "0:2", "--get", "0:0"], name="smach_fire")
if res:
    check("State machine sends on steps and Init", ([s for s, _ in fired(res)], gets(res)), ([3, 5], [0]))
res = run([C(266)], steps=["--watch", "0:0", "--set", "0:1=3", "--set", "0:2=4", "--set", "0:0=3", "--set", "0:0=4",
                           "--set", "0:0=2", "--set", "0:0=4", "--set", "0:0=4"], name="inttrans")
if res:
    check("Int Transition 3 -> 4 once", [s for s, _ in fired(res)], [5])

# ---- Parsing rules: Parser(0) -> Sequence(1) -> String "abc"(2) and Integer(3)
def parser_case(text, name):
    kids = [C(243), C(252), C(247), C(245), edit(88, w.text("abc"))]
    links = [L(0, 0, 1, 0), L(1, 0, 2, 0), L(1, 1, 3, 0), L(4, 0, 2, 1)]
    return run(kids, links, ["--watch", "3:1", "--watch", "0:2", "--watch", "0:3",
                             "--set", "0:0=" + json.dumps(text), "--get", "0:1", "--get", "3:1"], name=name)


for text, ok in [("abc 42", True), ("abc42x", False), ("  abc   42", True), ("abc 42 ", False)]:
    res = parser_case(text, "parse")
    if res:
        check("parse %r" % text, gets(res), [ok, 42])
        check("parse %r fires" % text, [n for _, n in fired(res)][-3:], ["0:2", "3:1", "0:3"])
res = run([C(243)], steps=["--watch", "0:2", "--watch", "0:3", "--watch", "0:1", "--set", "0:0=x", "--get", "0:1"],
          name="parse_norule")
if res:
    check("parser without a rule", ([n for _, n in fired(res)], gets(res)), (["0:1"], [False]))
# Rule Range and Plus/Star
# Characters above 127 order as code-page characters: "a" to "\u00ff" holds "z" and "\u00e9";
# a reversed range never matches.
for rng, text, ok in [("az", "q", True), ("az", "Q", False), ("a", "a", False), ("a\u00ff", "z", True),
                      ("a\u00ff", "\u00e9", True), ("\u00e0\u00ff", "z", False), ("za", "q", False)]:
    res = run([C(243), C(265), edit(88, w.text(rng))], [L(0, 0, 1, 0), L(2, 0, 1, 1)],
              ["--set", "0:0=" + text, "--get", "0:1"], name="range")
    if res:
        check("Range %r on %r" % (rng, text), gets(res), [ok])
res = run([C(243), C(255), C(254)], [L(0, 0, 1, 0), L(1, 0, 2, 0)], ["--set", "0:0=abc", "--get", "0:1"],
          name="plus")
if res:
    check("Plus of Alpha", gets(res), [True])
# Alpha and Alnum classify as the "C" locale does, whatever the user's locale: under a Latin-1
# locale (made here with localedef) the code-page letter \u00e9 is still no letter.
loc_dir = os.path.join(WORK, "locales")
os.makedirs(loc_dir)
made = subprocess.run(["localedef", "-i", "de_DE", "-f", "ISO-8859-1", os.path.join(loc_dir, "de_DE.ISO-8859-1")],
                      capture_output=True, text=True).returncode in (0, 1)  # 1: made, with warnings
for lc in ["C"] + (["de_DE.ISO-8859-1"] if made and os.path.isdir(os.path.join(loc_dir, "de_DE.ISO-8859-1")) else []):
    for cls, text, ok in [(254, "abc", True), (254, "ab\u00e9", False), (251, "a1", True), (251, "a1\u00e9", False)]:
        path = os.path.join(WORK, "class%d.tqz" % cls)
        with open(path, "wb") as f:
            f.write(w.schematic(w.Module(children=[C(243), C(255), C(cls)], links=[L(0, 0, 1, 0), L(1, 0, 2, 0)]), v=115))
        p = subprocess.run([QVTOOL, "eval", path, "--set", "0:0=" + json.dumps(text), "--get", "0:1"],
                           capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, LOCPATH=loc_dir, LC_ALL=lc, LANG=lc))
        check("Plus of %s on %r under %s" % ("Alpha" if cls == 254 else "Alnum", text, lc),
              gets(json.loads(p.stdout)) if p.returncode == 0 else p.stderr, [ok])
res = run([C(243), C(248)], [L(0, 0, 1, 0)], ["--set", '0:0=""', "--get", "0:1"], name="star_empty")
if res:
    check("Star without a rule", gets(res), [False])
# A rule that reaches itself before consuming anything ends the parse normally, as a failure.
res = run([C(243), C(252), C(247), edit(88, w.text("a"))],
          [L(0, 0, 1, 0), L(1, 0, 1, 0), L(1, 1, 2, 0), L(3, 0, 2, 1)],
          ["--watch", "0:3", "--set", "0:0=a", "--get", "0:1"], name="ruleloop")
if res:
    check("rule loop fails and still sends after", (gets(res), len(fired(res))), ([False], 1))
res = run([C(243), C(245)], [L(0, 0, 1, 0)], ["--set", "0:0=16777217", "--get", "1:1"], name="int24")
if res:
    check("Rule Integer as float", gets(res), [16777216])

# The post-load sequence: After Load fires during the load (step 0).
res = run([C(258)], steps=["--watch", "0:0"], name="afterload")
if res:
    check("After Load at step 0", fired(res), [(0, "0:0")])

# Paths: captions and nested modules.
inner = w.Module(x=2, y=2, caption="inner", children=[w.Comp(59, 1, 1, "adder")])
res = run([C(292), inner], steps=["--set", "inner/adder:0=2", "--set", "1/0:1=3", "--get", "inner/0:0"],
          name="paths")
if res:
    check("caption and nested paths", gets(res), [5])

# A chain of 600 Float Adds (longer than the engine walks in one stretch), a Float box into
# every input 1 and Float boxes at both ends: a value typed into the head reaches the end
# box, and so does a value typed into a box half-way down (the wave enters the chain there).
N_CHAIN = 600
ones = [float(k % 7) * 0.25 for k in range(N_CHAIN)]
kids = [edit(11, struct.pack("<f", 0.0))]                                  # 0: head box
kids += [C(59) for _ in range(N_CHAIN)]                                    # 1..N: Adds
kids += [edit(11, struct.pack("<f", v)) for v in ones]                     # N+1..2N: boxes
kids += [edit(11, struct.pack("<f", 0.0))]                                 # 2N+1: end box
links = [L(0, 0, 1, 0)] + [L(k, 0, k + 1, 0) for k in range(1, N_CHAIN)]
links += [L(N_CHAIN + 1 + k, 0, 1 + k, 1) for k in range(N_CHAIN)] + [L(N_CHAIN, 0, 2 * N_CHAIN + 1, 0)]
end, mid = "%d:0" % (2 * N_CHAIN + 1), N_CHAIN // 2
res = run(kids, links, ["--set", "0:0=2.5", "--get", end, "--get", "%d:0" % N_CHAIN,
                        "--set", "%d:0=100" % (N_CHAIN + 1 + mid), "--get", end], name="chain")
if res:
    check("Float Add chain: head, then a box half-way", gets(res),
          [2.5 + sum(ones), 2.5 + sum(ones), 2.5 + sum(ones) - ones[mid] + 100])

# ---- Faces: on every row of a box that has both an input and an output label, the two label
# plates stand apart (the box's body shows between them) and each plate shows its text on one
# line (ink on the plate's middle lines: a label wrapped in two leaves them empty), in the
# schematic window's own picture (`qvtool view --edit`, zoom 16).
def bad_label_rows(picture, comp_x, comp_y, area_w, rows, z=16):
    """The rows (0-based) whose label plates touch or whose text does not cross the middle."""
    from PIL import Image
    im = Image.open(picture).convert("RGB")
    body = (96, 96, 96)
    bad = []
    for r in rows:
        y = int((comp_y + 2 * r + 3) * z)
        xs = range(int((comp_x + 1.2) * z), int((comp_x + area_w - 2.8) * z))
        plates, cur = [], None  # per plate: ink pixels on the five middle lines
        for x in xs:
            if im.getpixel((x, y)) != body:
                cur = (cur or 0) + sum(1 for dy in (-2, -1, 0, 1, 2) if min(im.getpixel((x, y + dy))) > 200)
            elif cur is not None:
                plates.append(cur)
                cur = None
        if cur is not None:
            plates.append(cur)
        if len(plates) != 2 or min(plates) < 4:
            bad.append((r, plates))
    return bad


FACES = [  # (type id, record, rows holding an input label and an output label)
    (257, struct.pack("<iBiiii", 0, 1, 0, 0, 0, 0), [0, 1, 2]),
    (272, b"", [1, 2]),
    (559, struct.pack("<i", 0), [0, 1, 2]),
    (587, struct.pack("<i", 0), [0, 1, 2]),
    (588, struct.pack("<i", 0), [0, 1, 2]),
    (589, struct.pack("<i", 0), [0, 1, 2]),
    (590, struct.pack("<i", 0), [0, 1, 2]),
    (591, b"", [0]),
    (204, b"", [0]),
]
with open(os.path.join(WORK, "catalogue.json"), "w") as f:
    subprocess.run([QVTOOL, "catalogue", "--json"], stdout=f, check=True)
with open(os.path.join(WORK, "catalogue.json")) as f:
    AREAS = {e["id"]: e["area"] for e in json.load(f)}
face_path = os.path.join(WORK, "faces.tqz")
with open(face_path, "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(t, 2 + 18 * k, 2, "", rec) for k, (t, rec, _) in enumerate(FACES)])))
face_png = os.path.join(WORK, "faces.png")
p = subprocess.run([QVTOOL, "view", face_path, "--out", face_png, "--edit", "--module", "/", "--zoom", "16",
                    "--size", "%dx%d" % (16 * (18 * len(FACES) + 4), 16 * 50)], capture_output=True, text=True)
if p.returncode:
    failures.append("faces: view exit %d (%s)" % (p.returncode, p.stderr.strip()))
else:
    for k, (t, _, rows) in enumerate(FACES):
        x0, y0, aw, _ = AREAS[t]
        bad = bad_label_rows(face_png, 2 + 18 * k + x0, 2 + y0, aw, rows)
        if bad:
            failures.append("face of type %d: rows (row, ink per plate) %r" % (t, bad))

# ---- Faces of every standard box: each box is placed as the user places it (`qvtool edit`,
# add TYPE at X,Y) and drawn in the schematic window's picture (`qvtool view --edit`) at the
# window's first zoom (8) and at 16.
# On every row, each label shows as its own plate (the box's body between neighbours) with its
# text across the plate's middle (a label wrapped in two lines leaves the middle empty).
FACE_EXCEPTIONS = {  # type id: why its rows are not held to this
    **{t: "the editor does not place it" for t in
       (14, 39, 429, 430, 462, 463, 554, 610, 611, 646, 647, 651, 652, 654, 655, 656, 658, 659, 1018, 1019)},
    **{t: "an output label of a whole sentence, wider than the widest box" for t in (268, 448, 490, 527, 528, 608)},
    408: "draws its list of choices over the rows",
    487: "draws its list of devices over the rows",
    1025: "the board's pin numbers are drawn between the plates",
}
FACE_ZOOMS, PAGE = (8, 16), 200  # zooms; page side in grid squares


def row_plates(px, z, cx, cy, inner_w, pin_y):
    """Per plate crossed by the middle line of the row at pin_y, between the pin discs: the
    count of text pixels (lighter than any plate, faint ones included) on its five middle lines."""
    body, y = (96, 96, 96), int((cy + pin_y) * z)
    plates, cur = [], None
    for x in range(int((cx + 1.0) * z), int((cx + inner_w - 1.0) * z)):
        if px[x, y] != body:
            cur = (cur or 0) + sum(1 for dy in (-2, -1, 0, 1, 2) if min(px[x, y + dy]) > 135)
        elif cur is not None:
            plates.append(cur)
            cur = None
    if cur is not None:
        plates.append(cur)
    return plates


with open(os.path.join(WORK, "catalogue.json")) as f:
    CATALOGUE = json.load(f)
boxes = [e for e in CATALOGUE if e["form"] == "standard box" and e["id"] not in FACE_EXCEPTIONS]
check("standard boxes to look at", len(boxes) > 400, True)
pages, page, fx, fy, shelf = [], [], 2, 2, 0
for e in boxes:  # shelves of boxes on square pages
    aw, ah = e["area"][2], e["area"][3]
    if fx + aw + 2 > PAGE:
        fx, fy, shelf = 2, fy + shelf + 3, 0
    if fy + ah + 2 > PAGE:
        pages.append(page)
        page, fx, fy, shelf = [], 2, 2, 0
    page.append((e, fx + 1, fy + 2))
    fx, shelf = fx + aw + 3, max(shelf, ah)
pages.append(page)
empty_path = os.path.join(WORK, "empty.tqz")
with open(empty_path, "wb") as f:
    f.write(w.schematic(w.Module()))
crowded = []
for k, page in enumerate(pages):
    tqz = os.path.join(WORK, "boxes%d.tqz" % k)
    ops = "; ".join("add %d at %d,%d" % (e["id"], cx, cy) for e, cx, cy in page)
    p = subprocess.run([QVTOOL, "edit", empty_path, "--do", ops, "--out", tqz], capture_output=True, text=True,
                       timeout=600)
    if p.returncode:
        failures.append("boxes page %d: edit exit %d (%s)" % (k, p.returncode, p.stdout[-300:]))
        continue
    for z in FACE_ZOOMS:
        png = os.path.join(WORK, "boxes%d_z%d.png" % (k, z))
        p = subprocess.run([QVTOOL, "view", tqz, "--out", png, "--edit", "--module", "/", "--zoom", str(z),
                            "--size", "%dx%d" % (z * PAGE, z * PAGE)], capture_output=True, text=True, timeout=600)
        if p.returncode:
            failures.append("boxes page %d: view exit %d (%s)" % (k, p.returncode, p.stderr.strip()))
            continue
        from PIL import Image
        px = Image.open(png).convert("RGB").load()
        for e, cx, cy in page:
            inner_w = e["area"][2] - 2
            for pin_y in sorted({p["at"][1] for p in e["inputs"] + e["outputs"]}):
                want = sum(1 for p in e["inputs"] if p["label"] and p["at"] == [0, pin_y]) + \
                       sum(1 for p in e["outputs"] if p["label"] and p["at"] == [inner_w, pin_y])
                if not want:
                    continue
                plates = row_plates(px, z, cx, cy, inner_w, pin_y)
                if len(plates) < want or sum(1 for c in plates if c >= (4 if z > 8 else 2)) < want:
                    crowded.append((z, e["id"], e["name"], (pin_y - 3) // 2, plates))
check("standard boxes whose labels touch or wrap (zoom, id, name, row, text per plate)", crowded, [])

# ---- eval's own answers to bad arguments
p = run([C(59)], steps=["--get", "9:0"], name="badpath", expect_rc=2)
p = run([C(59)], steps=["--bogus"], name="badarg", expect_rc=2)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all value eval cases passed")
