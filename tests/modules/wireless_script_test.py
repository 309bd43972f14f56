"""Wireless bindings through the whole load road, on fixtures from the independent writer.

Usage: wireless_script_test.py QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def dump(name, stream, *extra):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(stream)
    r = subprocess.run([QVTOOL, "dump", "--json", *extra, path], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        check(False, "%s: exit %d %s" % (name, r.returncode, r.stderr))
        return None
    return json.loads(r.stdout)


FLOAT, VIEW = 2, 7


def tree(v, paths):
    # root: A (0) holds the output "G" (0) and B (1); B holds the inputs "G" (0), "g" (1),
    # and an Int "G" (2).
    b = sw.Module(10, 4, "B", [sw.wireless_in(2, 2, "G", FLOAT, order=5, v=v),
                               sw.wireless_in(2, 6, "g", FLOAT, v=v),
                               sw.wireless_in(2, 10, "G", 3, v=v)])
    a = sw.Module(10, 4, "A", [sw.wireless_out(2, 2, "G", FLOAT, paths=paths, v=v), b])
    return sw.Module(0, 0, "", [a])


for v in (115, 101, 100, 62, 58, 57):
    # The saved binding names the Int input on purpose: restored as saved, untested.
    doc = dump("saved_%d.tqz" % v, sw.schematic(tree(v, [[0, 1], [2, 1]]), v=v), "--version", str(v))
    if doc is None:
        continue
    w = doc["wireless"]
    check(len(w) == 1 and w[0]["out"] == [0, 0] and w[0]["label"] == "G" and w[0]["type"] == 401
          and w[0]["data_type"] == FLOAT and w[0]["flags"] == 1, "v%d: output listed %r" % (v, w))
    ins = [i["in"] for i in w[0]["inputs"]] if w else []
    if v >= 101:
        check(ins == [[0, 1, 0], [0, 1, 2]], "v%d: restored bindings %r" % (v, ins))
    else:
        check(ins == [], "v%d: no saved paths, nothing bound before a relink %r" % (v, ins))
    orders = [i["order"] for i in w[0]["inputs"]] if w else []
    if v >= 101:
        check(orders[0] == 5, "v%d: order index read %r" % (v, orders))
    check(doc["messages"] == [], "v%d: no messages %r" % (v, doc["messages"]))
    relinked = dump("saved_%d_relink.tqz" % v, sw.schematic(tree(v, [[0, 1], [2, 1]]), v=v),
                    "--version", str(v), "--relink")
    if relinked:
        ins = [i["in"] for i in relinked["wireless"][0]["inputs"]]
        check(ins == [[0, 1, 0]], "v%d: relink applies the matching rule %r" % (v, ins))

# A saved path to a module: the message, then the search decides.
doc = dump("to_module.tqz", sw.schematic(tree(115, [[1], [0, 1]])))
if doc:
    check(doc["messages"] == ["Error: loading wireless - found non wireless in - Type=1, Path:[noname]\\A\\B"],
          "message for a module %r" % doc["messages"])
    check([i["in"] for i in doc["wireless"][0]["inputs"]] == [[0, 1, 0]], "searched after the failure")

# A path that does not resolve, and one cut short.
doc = dump("missing.tqz", sw.schematic(tree(115, [[9, 9], [0, 1]])))
if doc:
    check(doc["messages"] == ["Error: loading wireless - could not find wireless input for \\A\\G"],
          "message for a missing input %r" % doc["messages"])

stream = sw.schematic(tree(115, [[0, 1]]))
for cut in (len(stream) // 3, len(stream) // 2, len(stream) - 5):
    path = os.path.join(WORK, "cut.tqz")
    with open(path, "wb") as f:
        f.write(stream[:cut])
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True, timeout=60)
    check(r.returncode == 1 and r.stderr.strip() != "", "cut at %d: clean error" % cut)

# A connector type out of range is a load error.
bad = sw.Module(0, 0, "", [sw.wireless_out(2, 2, "G", 77)])
path = os.path.join(WORK, "badtype.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(bad))
r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True, timeout=60)
check(r.returncode == 1, "bad connector type refused")

if failures:
    sys.exit(1)
print("ok")
