"""Components a load drops on the way leave no trace in their level: a child whose record is
damaged (an ASIO In's output count) ends the load with its error, in `qvtool edit` and in the
program (`quorvane --edit`, which refuses the file naming it, with the error, and exit status
1); a plug-in host component
replaced by its stand-alone counterpart (Audio In, Audio Out, Voices, MultiVoice) inside a
module lets the module be deleted, the delete undone and redone, and the document closed; the
links into a replaced Voices or MultiVoice come to the inputs of the same names.

usage: load_dropped_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import wait_for  # noqa: E402

QUORVANE, QV, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def w(name):
    return os.path.join(WORK, name)


# An ASIO In whose record says 512 outputs (more than it may have), after a component that
# loads well: the load stops at the ASIO In with its error.
damaged = w("damaged.zte")
with open(damaged, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40), children=[
        sw.Comp(36, 2, 4), sw.Comp(158, 4, 30, "", struct.pack("<ffii", 12.0, 8.0, -1, 512))])))
p = subprocess.run([QV, "edit", damaged, "--do", "select none"], capture_output=True, text=True, timeout=60)
check(p.returncode == 1 and "ASIO In: the saved output count 512 is damaged" in p.stderr,
      f"qvtool edit on the damaged ASIO In: exit {p.returncode}, {p.stderr.strip()[-200:]!r}")

env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=w("home"), QV_CONFIG_DIR=w("config"))
for d in (env["HOME"], env["QV_CONFIG_DIR"]):
    os.makedirs(d, exist_ok=True)
err = w("program.txt")
with open(err, "wb") as e:
    prog = subprocess.Popen([QUORVANE, "--edit", damaged], env=env, stdout=subprocess.DEVNULL, stderr=e)
try:
    try:
        rc = prog.wait(120)
    except subprocess.TimeoutExpired:
        rc = None
finally:
    if prog.poll() is None:
        prog.send_signal(signal.SIGTERM)
        try:
            prog.wait(60)
        except subprocess.TimeoutExpired:
            prog.kill()
            prog.wait(10)
with open(err, errors="replace") as f:
    told = f.read()
# A file named at the start that fails to load is refused as other bad files are: one message
# naming it, with the load's error, and exit status 1.
check(rc == 1 and "Cannot open " + damaged + ": it is not a schematic" in told and
      "ASIO In: the saved output count 512 is damaged" in told,
      f"the program refused the file with the load's error (ended: {rc}): {told.strip()[-300:]!r}")

# Each host component alone in a module: deleted, undone, redone, undone; then the document
# is closed with the history (the module, replaced child and all, is deleted then).
empty = w("empty.tqs")
with open(empty, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40))))
for t, what in ((500, "Audio In"), (487, "Audio Out"), (486, "Voices"), (1019, "MultiVoice")):
    made = w(f"host{t}.tqs")
    p = subprocess.run([QV, "edit", empty, "--do", f"add 1 at 4,4; show 0; add {t} at 20,4; up", "--out", made,
                        "--plain"], capture_output=True, text=True, timeout=60)
    check(p.returncode == 0, f"{what}: the module was made: {p.stderr.strip()[-200:]}")
    for ops in ("select 0; delete; undo; redo; undo", "select 0; delete", "enter 0; up"):
        p = subprocess.run([QV, "edit", made, "--do", ops], capture_output=True, text=True, timeout=60)
        check(p.returncode == 0, f"{what} replaced at the load, {ops}: exit {p.returncode} {p.stderr.strip()[-200:]}")
# A MultiVoice's links at the load: the stand-alone Multi Voices that replaces it takes MIDI
# first, so each link comes to the input of the same name (Max, Hold, NoRpt), the MIDI In
# made beside it on the MIDI input; a Voices' link into Max stays on Max.
for t, wired, want in ((1019, (0, 5, 8), ["MIDI", "Max", "Hold", "NoRpt"]), (486, (1,), ["MIDI", "Max"])):
    ops = ["add 1 at 4,4", "show 0", f"add {t} at 20,4"]
    for k, i in enumerate(wired):
        ops += [f"add 29 at 2,{10 + 6 * k}", f"link 0/{k + 1}:o0 > 0/0:i{i}"]
    made = w(f"wired{t}.tqs")
    p = subprocess.run([QV, "edit", empty, "--do", "; ".join(ops + ["up"]), "--out", made, "--plain"],
                       capture_output=True, text=True, timeout=60)
    check(p.returncode == 0, f"{t}: the wired module was made: {p.stderr.strip()[-200:]}")
    p = subprocess.run([QV, "dump", made, "--json"], capture_output=True, text=True, timeout=60)
    try:
        module = json.loads(p.stdout)["root"]["children"][0]
        voices = module["children"][0]
        pins = {e["id"]: [q["label"] for q in e["inputs"]] for e in json.loads(subprocess.run(
            [QV, "catalogue", "--json"], capture_output=True, text=True, timeout=60).stdout)
            if e["id"] in (365, 492)}[voices["type"]]
        got = sorted(pins[link["to"][1]] for link in module["links"] if link["to"][0] == 0)
    except (ValueError, KeyError, IndexError, TypeError) as e:
        got = "unreadable: %r %s" % (e, p.stderr[-200:])
    check(got == sorted(want), f"{t} replaced at the load: its links come to the inputs {got}, want {sorted(want)}")
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
