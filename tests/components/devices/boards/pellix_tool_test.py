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

# Stop with a send under way: the send ends as failed ("status 2", Count sent) whether the
# message was still queued or already taken off the queue, and after Start a new send goes out.
# (The status query that finds the add-on comes about 20 ticks in; the message is taken off
# the queue about 55 ticks later; a silent submit holds it there.)
for name, hold, kept in [("stop_queued", [], 1), ("stop_in_flight", ["silent KS"], 0)]:
    head = ["gsm on", "start", "ticks 1"] + hold + ["send first|+1", "ticks %d" % (45 if kept else 120), "stop"]
    r = run(head, name)
    if r:
        check(name + " cut", (r["gsm"]["status"], r["gsm"]["count"], r["pellix"]["board"]), (2, kept, 0))
    r = run(head + ["start", "ticks 1", "send second|+2", "ticks 800"], name + "_again")
    if r:
        want = [["+1", "first"], ["+2", "second"]] if kept else [["+2", "second"]]
        check(name + " after start", (r["sent"], r["gsm"]["status"], r["gsm"]["count"]), (want, 0, 0))

# Two boards, each with its GSM add-on: a board keeps its number when the other leaves or
# comes back, so each add-on drives its own board.
two = ["gsm on", "start", "pair", "gsm on", "start", "ticks 1"]
for name, change in [("first_deleted", ["use 1", "delete"]),
                     ("first_restarted", ["use 1", "stop", "start", "ticks 1", "send toA|+1"])]:
    r = run(two + change + ["use 2", "send toB|+2", "ticks 400"], name)
    if not r:
        continue
    a, b = r["pairs"]
    check(name + " second board", (b["pellix"]["board"], b["gsm"]["board"], b["gsm"]["status"], b["sent"]),
          (2, 2, 0, [["+2", "toB"]]))
    if a["pellix"] is None:
        check(name + " first gone", (a["gsm"]["board"], a["sent"]), (0, []))
    else:
        check(name + " first board", (a["pellix"]["board"], a["gsm"]["status"], a["sent"]), (1, 0, [["+1", "toA"]]))

# One reply lost in a lone send: the step times out, the send fails (or, before the message
# is taken off the queue, is tried again), and the board's inputs update again.
for cmd, status, sent in [("KD", 0, [["+1", "hi"]]), ("KT", 2, []), ("KM", 2, []), ("KS", 2, [])]:
    r = run(["gsm on", "start", "ticks 1", "silent " + cmd, "send hi|+1", "ticks 600",
             "inputs 01 00 0 0 0 0 0 0 0 7", "ticks 3"], "silent_" + cmd)
    if r:
        check("silent %s outcome" % cmd, (r["gsm"]["status"], r["gsm"]["count"], r["sent"]), (status, 0, sent))
        check("silent %s inputs" % cmd, (r["pellix"]["inputs"][8], r["pellix"]["analog"][7]), (True, 7))

for name, line in [("bad_use", "use 2"), ("bad_set", "set 17 1"), ("bad_word", "fly"), ("bad_send", "send nobar"),
                   ("bad_inputs", "inputs zz 0")]:
    run(["start", line], name, expect_rc=2)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
