"""`qvtool pellix` on the simulated board: the reports written, the Pellix outputs, the GSM
add-on's counts, arrays and status, from scripts."""
import json
import os
import shutil
import subprocess
import sys

QVTOOL, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def run(lines, name, expect_rc=0):
    path = os.path.join(WORK, name + ".txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    p = subprocess.run([QVTOOL, "pellix", path, "--json"], capture_output=True, text=True, timeout=300)
    if p.returncode != expect_rc:
        failures.append("%s: exit %d (%s)" % (name, p.returncode, p.stderr.strip()))
        return None
    return json.loads(p.stdout) if expect_rc == 0 else p


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


r = run(["inputs 01 80 1023 0 0 0 0 0 0 5", "start", "set 12 1", "ticks 2"], "io")
if r:
    check("start report", r["reports"][0], "53")
    check("mask of output 12", r["reports"][-1], "42420008")
    check("inputs 8 and 9", [i + 1 for i, v in enumerate(r["pellix"]["inputs"]) if v], [8, 9])
    check("analog", r["pellix"]["analog"], [1023, 0, 0, 0, 0, 0, 0, 5])
    check("board", (r["pellix"]["on"], r["pellix"]["board"]), (True, 1))
    check("gsm unknown yet", (r["gsm"]["board"], r["gsm"]["signal"]), (1, -1))

r = run(["gsm on", "start", "ticks 1", "send %s|+4412345" % ("x" * 110), "ticks 300"], "send110")
if r:
    chunks = [bytes.fromhex(h) for h in r["reports"] if h.startswith("4b4d")]
    check("chunk count", len(chunks), 3)
    check("last chunk", chunks[-1], b"KM100,11," + b"x" * 10)
    check("sent", r["sent"], [["+4412345", "x" * 110]])
    check("gsm after send", (r["gsm"]["board"], r["gsm"]["status"], r["gsm"]["count"]), (2, 0, 0))

# An error to the prepare fails that try (status 2); the message stays queued and goes out
# at the next try.
r = run(["gsm on", "start", "ticks 1", "error KD", "send hi|+1", "ticks 300"], "prepare_error")
if r:
    check("prepares", sum(1 for h in r["reports"] if h == "4b44"), 2)
    check("sent after the retry", (r["sent"], r["gsm"]["status"], r["gsm"]["count"]), ([["+1", "hi"]], 0, 0))

r = run(["gsm on", "start", "incoming Hello there|+3531", "ticks 200", "unplug", "ticks 3"], "receive")
if r:
    check("received", (r["gsm"]["messages"], r["gsm"]["numbers"]), (["Hello there"], ["+3531"]))
    check("unplugged", (r["pellix"]["on"], r["gsm"]["board"]), (False, 0))

for name, line in [("bad_set", "set 17 1"), ("bad_word", "fly"), ("bad_send", "send nobar"),
                   ("bad_inputs", "inputs zz 0")]:
    run(["start", line], name, expect_rc=2)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
