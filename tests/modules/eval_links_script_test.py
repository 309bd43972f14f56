"""`qvtool eval` links its own sources and sinks as a load links the file's: every link first,
then the components adopt their types, so that sets on the inputs of a Selector, a Bus
Create and watches on a Multiplexer's outputs run in any order.

Usage: eval_links_script_test.py QVTOOL WORKDIR
"""
import itertools
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
FLOAT = 2


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def write(name, comp):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(0, 0, "", [comp], [])))
    return path


def run(path, steps):
    p = subprocess.run([QVTOOL, "eval", path] + steps, capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        check(False, "%s %r: exit %d %s" % (os.path.basename(path), steps, p.returncode, p.stderr.strip()))
        return None
    return [r["value"] for r in json.loads(p.stdout)["results"] if "get" in r]


# A Selector with two Float inputs (and its spare): sets on both, in either order.
sel = write("selector.tqz", sw.selector(2, 2, 2, FLOAT))
sets = [["--set", "0:1=4"], ["--set", "0:2=5"]]
for order in itertools.permutations(sets):
    for index, want in ((0, 4), (1, 5)):
        got = run(sel, sum(order, []) + ["--set", "0:0=%d" % index, "--get", "0:0"])
        check(got == [want], "selector %r index %d: %r" % (order, index, got))

# A Multiplexer with three Float outputs (two usable): watches on both and a set, in any order.
mux = write("multiplexer.tqz", sw.multiplexer(2, 2, 3, FLOAT))
parts = [["--watch", "0:0"], ["--watch", "0:1"], ["--set", "0:1=2.5"]]
for order in itertools.permutations(parts):
    got = run(mux, sum(order, []) + ["--set", "0:0=1", "--get", "0:1"])
    check(got == [2.5], "multiplexer %r: %r" % (order, got))

# A Bus Create with three channel inputs: the names and the three channels, in any order.
bus = write("bus.tqz", sw.bus_create(2, 2, 3))
chans = [["--set", '0:0="a,b,c"']] + [["--set", "0:%d:Float=%d" % (k, k)] for k in (1, 2, 3)]
for order in itertools.permutations(chans):
    run(bus, sum(order, []))

if failures:
    sys.exit(1)
print("ok")
