"""A Preset Parameter Array through `qvtool eval`, on a schematic from the independent writer:
its entry count follows input N where a user builds (the program run with --edit), and comes
only from the file in a program run as an exported one.

Usage: preset_array_script_test.py QVTOOL WORKDIR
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


def run(path, mode, steps):
    p = subprocess.run([QVTOOL, "eval", path] + mode + steps, capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        check(False, "%r %r: exit %d %s" % (mode, steps, p.returncode, p.stderr.strip()))
        return None
    return [r["value"] for r in json.loads(p.stdout)["results"] if "get" in r]


# 0 manager (2 programs), 1 array of 4 entries in two rows.
SCH = os.path.join(WORK, "array.tqz")
with open(SCH, "wb") as f:
    f.write(sw.schematic(sw.Module(0, 0, "", [
        sw.preset_manager(2, 2, names=["A", "B"], programs=2),
        sw.preset_array(12, 2, [[1, 2, 3, 4], [5, 6, 7, 8]])], [sw.Link(0, 0, 1, 0)])))

EDIT, EXPORTED = ["--edit"], []
GROW = ["--set", "1:9=9", "--set", "1:1=6", "--get", "1:0:FloatArray", "--set", "0:1=1", "--get", "1:0:FloatArray"]
cases = [
    # (mode, steps, expected results)
    (EDIT, GROW, [[1, 2, 3, 4, 9, 9], [5, 6, 7, 8, 9, 9]]),
    (EDIT, ["--set", "1:1=6", "--set", "1:2=20", "--get", "1:2:Int", "--set", "1:2=-3", "--get", "1:2:Int"], [5, 0]),
    (EDIT, ["--set", "1:9=7", "--set", "1:1=8", "--set", "1:10:FloatArray=[1,1,1,1,1]", "--get", "1:0:FloatArray",
            "--set", "1:10:FloatArray=[1,2,3,4,5,6,7,8,9,10]", "--get", "1:0:FloatArray"],
     [[1, 1, 1, 1, 1, 7, 7, 7], [1, 2, 3, 4, 5, 6, 7, 8]]),
    (EDIT, ["--set", "1:1=2", "--get", "1:0:FloatArray", "--set", "1:1=4", "--get", "1:0:FloatArray"],
     [[1, 2], [1, 2, 0, 0]]),
    (EXPORTED, GROW, [[1, 2, 3, 4], [5, 6, 7, 8]]),
]
for mode, steps, want in cases:
    got = run(SCH, mode, steps)
    check(got == want, "%r %r: %r, wanted %r" % (mode, steps, got, want))

if failures:
    sys.exit(1)
print("ok")
