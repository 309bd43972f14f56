"""Device steps of `qvtool eval`: --watch with a type reports the value with each trigger,
--wait lets real time drive the timers, --setting is taken before the steps and checked.
Each case builds a schematic with the independent encoder."""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as w  # noqa: E402

QVTOOL, WORK, PHIDGET = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def run(children, links=(), steps=(), name="case", expect_rc=0, pre=()):
    path = os.path.join(WORK, name + ".tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=children, links=links)))
    p = subprocess.run([QVTOOL, "eval", path] + list(pre) + list(steps), capture_output=True, text=True,
                       timeout=120, cwd=WORK)
    if p.returncode != expect_rc:
        failures.append("%s: exit %d, want %d (%s)" % (name, p.returncode, expect_rc, p.stderr.strip()))
        return None
    return json.loads(p.stdout) if expect_rc == 0 else p


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


# --watch PATH:OUT:TYPE: every fired report carries the value pulled as TYPE; without a
# TYPE no value.
res = run([w.Comp(59), w.Comp(59)], steps=["--watch", "0:0:Float", "--watch", "1:0", "--set", "0:0=1.5",
                                            "--set", "0:1=2", "--set", "1:0=4"], name="watch_typed")
if res:
    got = [(r["step"], r["fired"], r.get("value")) for r in res["results"] if "fired" in r]
    check("watch typed values", got, [(3, "0:0", 1.5), (4, "0:0", 3.5), (5, "1:0", None)])
res = run([w.Comp(59)], steps=["--watch", "0:0:String", "--set", "0:0=2.5"], name="watch_string")
if res:
    check("watch as String", [r.get("value") for r in res["results"] if "fired" in r], ["2.5"])

# --wait MS: a 10 ms Timer ticks in real time, while --tick 0 moves no time.
res = run([w.Comp(327)], steps=["--watch", "0:0", "--set", "0:0=10", "--trigger", "0:1", "--tick", "0",
                                "--wait", "300", "--trigger", "0:2", "--wait", "100"], name="wait_timer")
if res:
    steps = [r["step"] for r in res["results"] if "fired" in r]
    if steps.count(4) != 0:
        failures.append("wait_timer: ticks during --tick 0: %r" % steps)
    n = steps.count(5)
    if not 5 <= n <= 31:
        failures.append("wait_timer: %d ticks in 300 ms of real time" % n)
    if steps.count(7) != 0:
        failures.append("wait_timer: ticks after Stop: %r" % steps)

# Bad arguments: exit 2 and nothing run.
for name, args in [("wait_bad", ["--wait", "x"]), ("wait_negative", ["--wait", "-5"]),
                   ("setting_without_value", ["--setting", "Phidgets Library"]),
                   ("setting_empty_name", ["--setting", "=x"])]:
    pre = args if args[0] == "--setting" else []
    steps = [] if pre else args
    run([w.Comp(59)], steps=steps, pre=pre, name=name, expect_rc=2)
# A setting is accepted before the steps (its use is checked with the device components).
res = run([w.Comp(59)], pre=["--setting", "Phidgets Library=" + PHIDGET], steps=["--get", "0:0"], name="setting")
if res:
    check("setting run", [r["value"] for r in res["results"] if "get" in r], [0])

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
