"""End-to-end test of the package road with fixtures made by an independent writer.

Usage: package_script_test.py QVTOOL PROGRAM WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import schematic_writer as sw  # noqa: E402

QVTOOL, PROGRAM, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60)


def sample_root(v=115, caption="Sum", sub_children=300):
    # A module of 300 inputs (more than 255 children) inside the root, and the root's own
    # two Float inputs feeding one Float output through links with bend points.
    sub = sw.Module(x=20, y=4, caption="Wide", children=[sw.Comp(3, 1, 1 + (i % 200), "in%d" % i)
                                                         for i in range(sub_children)], sync_id=7)
    children = [
        sw.Comp(3, 2, 2, "a"),
        sw.Comp(3, 2, 6, "b"),
        sw.Comp(5, 12, 4, "sum"),
        sub,
    ]
    links = [sw.Link(0, 0, 2, 0, bends=[(5, 3), (7, 4)], pos_out=0, pos_in=0),
             sw.Link(1, 0, 2, 0, bends=[], pos_out=0, pos_in=1)]
    return sw.Module(x=10, y=10, caption=caption, children=children, links=links, flags=0x04)


def expected_tree(root):
    def comp(c, index):
        d = {"type": c.type_id if not isinstance(c, sw.Module) else 1, "x": c.x, "y": c.y,
             "caption": c.caption, "index": index}
        if isinstance(c, sw.Module):
            d["children"] = [comp(ch, i) for i, ch in enumerate(c.children)]
            d["links"] = [{"from": [l.start, l.out, l.pos_out], "to": [l.end, l.inp, l.pos_in],
                           "bends": [list(b) for b in l.bends]} for l in c.links]
        return d
    return comp(root, -1)


def strip(tree):
    # Compare what the writer controls (names come from the catalogue).
    d = {k: tree[k] for k in ("type", "x", "y", "caption") if k in tree}
    if "children" in tree:
        d["children"] = [strip(c) for c in tree["children"]]
        d["indices"] = [c["index"] for c in tree["children"]]
        d["links"] = tree["links"]
    return d


def expect_strip(root, v):
    t = expected_tree(root)
    t["x"], t["y"] = root.x, root.y
    s = strip(t)
    if v <= 1:
        for l in s["links"]:
            l["bends"] = []
    if v < 62:
        # Without saved positions the links keep the order they were read in.
        pass
    return s


program = open(PROGRAM, "rb").read()
hdr_fields = dict(width=320, height=240, full=1, options=5, module_zoom=12.5, default_zoom=9.0,
                  app="Adder", app2="Adder copy", about="Adds two numbers", steps=305, debug=0,
                  splash=0, nowt=1, maxcode=4096, day=24, month=11, year=2026, linkdepth=1)
root_a = sample_root(caption="First")
root_b = sample_root(caption="Second")
stream_a = sw.schematic(root_a, hdr=sw.header(**hdr_fields))
stream_b = sw.schematic(root_b, hdr=sw.header(**hdr_fields))

# 1. A package with two schematic entries, an ".inf" and a capital ".ZTE" entry.
packed = os.path.join(WORK, "packed")
with open(packed, "wb") as f:
    f.write(sw.append_package(program, [
        ("first.zte", sw.zip_container(stream_a, "any-name.bin")),
        ("notes.inf", b"release notes"),
        ("second.zte", sw.zip_container(stream_b)),
        ("CAPS.ZTE", b"not a schematic"),
    ]))
os.chmod(packed, 0o755)
r = run(QVTOOL, "dump", "--json", packed)
check(r.returncode == 0, "dump of the package succeeds: " + r.stderr)
if r.returncode == 0:
    doc = json.loads(r.stdout)
    h = doc["header"]
    check(h["windowWidth"] == 320 and h["windowHeight"] == 240, "header window size")
    check(h["startFullScreen"] == 1 and h["options"] == 5, "header flags")
    check(abs(h["moduleZoom"] - 12.5) < 1e-6 and abs(h["defaultZoom"] - 9.0) < 1e-6, "header zooms")
    check(h["appName"] == "Adder" and h["appNameCopy"] == "Adder copy", "header names")
    check(h["aboutText"] == "Adds two numbers" and h["loadStepCount"] == 305, "header about and steps")
    check(h["noWaveTableCacheFiles"] == 1 and h["maxCodeSize"] == 4096, "header flags 14 and 15")
    check((h["exportDay"], h["exportMonth"], h["exportYear"]) == (24, 11, 2026), "header date")
    check(h["linkDepthMode"] == 1 and h["fileVersion"] == 115, "header link depth and version")
    check(len(h) == 22, "22 header fields")
    got = strip(doc["root"])
    check(doc["root"]["caption"] == "Second", "the higher schematic entry is taken")
    check(got == expect_strip(root_b, 115), "tree and links as written")
    check(doc["root"]["children"][0]["name"] == "Float In" or doc["root"]["children"][0]["name"] != "",
          "catalogue names present")

# 2. The program with a package reports it; without one: "Invalid signature", 200 x 100.
r = run(packed, "--report")
check(r.returncode == 0 and "window: 320 x 240" in r.stdout, "program reads its package: " + r.stdout + r.stderr)
check("Second" in r.stdout, "program reports the tree")
bare = os.path.join(WORK, "bare")
shutil.copyfile(PROGRAM, bare)
os.chmod(bare, 0o755)
r = run(bare, "--report")
check("Invalid signature" in (r.stdout + r.stderr), "no package: Invalid signature")
check("window: 200 x 100" in r.stdout, "no package: 200 x 100 window")

# 3. qvtool pack writes the same kind of program from container files.
plain = os.path.join(WORK, "plain.zte")
with open(plain, "wb") as f:
    f.write(stream_a)
out = os.path.join(WORK, "packed-by-tool")
r = run(QVTOOL, "pack", "--runtime", PROGRAM, "--out", out, plain)
check(r.returncode == 0 and os.access(out, os.X_OK), "qvtool pack: " + r.stderr)
r = run(QVTOOL, "dump", "--json", out)
check(r.returncode == 0 and json.loads(r.stdout)["root"]["caption"] == "First", "packed by the tool loads")

# 4. Older file versions at the thresholds load as specified.
for v in (1, 3, 6, 11, 12, 54, 57, 60, 61, 62, 67, 69, 78, 88, 101, 107, 115):
    root = sample_root(v=v, sub_children=300 if v >= 107 else 200)
    root.sync_id = 0
    if v < 67:
        root.flags = 0
    stream = sw.schematic(root, v=v, hdr=sw.header(**hdr_fields))
    # The archive is always read as the current version; the module record layout of an
    # older file is only reachable through the document's own version, so these fixtures
    # go through qvtool's --version option.
    path = os.path.join(WORK, "v%d.tqz" % v)
    with open(path, "wb") as f:
        f.write(stream)
    r = run(QVTOOL, "dump", "--json", "--version", str(v), path)
    check(r.returncode == 0, "version %d loads: %s" % (v, r.stderr))
    if r.returncode == 0:
        got = strip(json.loads(r.stdout)["root"])
        check(got == expect_strip(root, v), "version %d tree" % v)

# 5. Refusals: an unknown type id and a truncated entry.
bad_root = sw.Module(caption="Bad", children=[sw.Comp(3, 1, 1, "ok"), sw.Comp(1199, 1, 3, "unknown")])
bad = os.path.join(WORK, "bad.tqz")
with open(bad, "wb") as f:
    f.write(sw.schematic(bad_root))
r = run(QVTOOL, "dump", "--json", bad)
check(r.returncode == 1 and "1199" in r.stderr and "Type not found" in r.stderr, "unknown type id refused: " + r.stderr)
trunc = os.path.join(WORK, "trunc")
data = sw.append_package(program, [("m.zte", stream_a)])
# Claim more data than the package holds: the entry's length field is the second u32 of
# the record, which starts 8 + 4 + 5 + 8 bytes before the end.
rec = len(data) - (8 + 4 + 5 + 8)
import struct  # noqa: E402
off, ln = struct.unpack_from("<II", data, rec)
data = data[:rec] + struct.pack("<II", off, ln + 1000) + data[rec + 8:]
with open(trunc, "wb") as f:
    f.write(data)
r = run(QVTOOL, "dump", "--json", trunc)
check(r.returncode == 1, "truncated entry refused")

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
