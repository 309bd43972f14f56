"""qvtool dump of a module of 32,770 children (made by the schematic writer): each child's index
is its place in the list, past 32,767 too, in the text and the JSON form."""
import json
import os
import re
import subprocess
import sys
import tempfile

writer_dir = sys.argv[2]
sys.path.insert(0, writer_dir)
import schematic_writer as w  # noqa: E402

qvtool = sys.argv[1]
failures = []


def check(cond, what):
    print(("ok: " if cond else "FAIL: ") + what, flush=True)
    if not cond:
        failures.append(what)


N = 32770
path = os.path.join(tempfile.mkdtemp(prefix="qv-dump-index-"), "wide.qvs")
inner = w.Module(x=4, y=4, caption="Wide", children=[w.Comp(3, 1 + i % 200, 1 + (i // 200) % 200, "c%d" % i)
                                                       for i in range(N)])
with open(path, "wb") as f:
    f.write(w.schematic(w.Module(children=[inner])))

p = subprocess.run([qvtool, "dump", "--json", path], capture_output=True, text=True, timeout=300)
check(p.returncode == 0, "dump --json exits 0 (%s)" % p.stderr.strip()[-300:])
if p.returncode == 0:
    kids = json.loads(p.stdout)["root"]["children"][0]["children"]
    got = [k["index"] for k in kids]
    check(len(kids) == N and got == list(range(N)), "JSON: indices 0..%d (from 32766: %r)" % (N - 1, got[32766:]))
    check([k["caption"] for k in kids[32767:]] == ["c32767", "c32768", "c32769"], "JSON: the last children in order")

p = subprocess.run([qvtool, "dump", path], capture_output=True, text=True, timeout=300)
check(p.returncode == 0, "dump exits 0 (%s)" % p.stderr.strip()[-300:])
if p.returncode == 0:
    got = [int(m.group(1)) for m in re.finditer(r'^    \[(-?\d+)\] .* "c\d+"$', p.stdout, re.M)]
    check(got == list(range(N)), "text: indices 0..%d (from 32766: %r)" % (N - 1, got[32766:]))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
