"""A Custom Dialog opened where no window can be shown (qvtool, headless) counts as shown and
closed: the trigger that opened it returns and the run goes on, as with the message boxes.

Linking a wire into the dialog's Show input delivers a trigger (the relink trigger), so an edit
that wires a button to Show opens it; so does a trigger sent into Show by `qvtool eval`.

usage: customdlg_script_test.py QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
for old in os.listdir(WORK):
    if old.endswith(".tqs"):
        os.remove(os.path.join(WORK, old))
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(what, args):
    """Runs qvtool with ARGS; None (a failure noted) when it did not end by itself."""
    try:
        p = subprocess.run([QVTOOL] + args, capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    except subprocess.TimeoutExpired:
        check(False, "%s: still running after 60 s (the dialog's modal loop never ended)" % what)
        return None
    check(p.returncode == 0, "%s: exit %d %s" % (what, p.returncode, p.stderr.strip()[-300:]))
    return p


EMPTY = os.path.join(WORK, "empty.tqs")
with open(EMPTY, "wb") as f:
    f.write(sw.schematic(sw.Module(10, 10, "Root", [], size=(40, 30))))

# Children: 0 button (Trigger), 1 Custom Dialog, 2 Float value box 2.5.
ADD = "add 17 at 4,4; add 285 at 20,4; add 11 at 4,20; text 2 \"2.5\""
EDITS = [
    ("wire into Show", ADD + "; link 0:o0 > 1:i3"),
    ("wire into Show, undo, redo", ADD + "; link 0:o0 > 1:i3; undo; redo"),
    ("wire into Hide", ADD + "; link 0:o0 > 1:i4"),
]
for name, ops in EDITS:
    out = os.path.join(WORK, name.replace(" ", "_").replace(",", "") + ".tqs")
    p = run("edit: " + name, ["edit", EMPTY, "--do", ops, "--out", out])
    if p is None or p.returncode != 0:
        continue
    check(os.path.exists(out), "edit: %s: nothing saved" % name)
    doc = json.loads(subprocess.run([QVTOOL, "dump", "--json", out], capture_output=True, text=True).stdout)
    kids = doc["root"]["children"]
    check([c["type"] for c in kids] == [17, 285, 11], "edit: %s: children %r" % (name, [c["type"] for c in kids]))
    check(len(doc["root"]["links"]) == 1, "edit: %s: links %r" % (name, doc["root"]["links"]))

# The wired schematic run: a trigger into Show, then the steps after it still run.
wired = os.path.join(WORK, "wire_into_Show.tqs")
if os.path.exists(wired):
    p = run("eval: trigger Show", ["eval", wired, "--trigger", "1:3", "--get", "2:0:Float", "--trigger", "1:3",
                                   "--get", "2:0:Float"])
    if p is not None and p.returncode == 0:
        values = [r.get("value") for r in json.loads(p.stdout)["results"]]
        check(values == [2.5, 2.5], "eval: the values pulled after each trigger: %r" % values)

if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
