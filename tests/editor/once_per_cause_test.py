"""Every catalogue entry's inputs act at most once per cause, on `qvtool edit`'s own roads
with its trigger count (--count-triggers: each op's report lists the inputs triggered and
how often): a source linked into an input, the link removed and made again, moved to another
input, the move undone and redone, and the saved file loaded. For each of those causes no
input of the level is triggered twice.

One `qvtool edit` process runs all entries (its `load` op starts a fresh document); an entry
whose op fails is reported and the run goes on after it. Entries that cannot take part are in
EXCEPTIONS with the reason.

usage: once_per_cause_test.py QVTOOL WORKDIR [TYPE...]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QV, KEEP = sys.argv[1], sys.argv[2]
ONLY = [int(a) for a in sys.argv[3:]]
os.makedirs(KEEP, exist_ok=True)
WORK = tempfile.mkdtemp(prefix="once_", dir="/dev/shm" if os.path.isdir("/dev/shm") else KEEP)
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


from catalogue_exceptions import (NO_COMPONENT, NO_COMPONENT_IDS, ONCE_PER_ENGINE_IDS,  # noqa: E402
                                  ONCE_PER_LEVEL_IDS, REPLACED_IDS)

EXCEPTIONS = {t: NO_COMPONENT for t in NO_COMPONENT_IDS}
# A source per connector type: variables and plain sources (a Trigger button for triggers).
SOURCES = {1: 117, 2: 118, 3: 119, 4: 144, 5: 19, 6: 12, 9: 17, 13: 403, 15: 406, 23: 147, 33: 438, 39: 36}
# The second choice, for the source's own entry.
SECOND = {1: 88, 2: 11, 3: 29, 4: 34, 5: 201, 6: 540, 9: 181, 15: 256, 23: 195, 33: 277, 39: 42}

cat = json.loads(subprocess.run([QV, "catalogue", "--json"], capture_output=True, text=True, check=True).stdout)
# Other types: the entry with the fewest inputs whose first output has the type (no device,
# no module border, none the engine or a level holds once).
ONCE = set(ONCE_PER_ENGINE_IDS + ONCE_PER_LEVEL_IDS + REPLACED_IDS)
for e in sorted(cat, key=lambda e: len(e["inputs"])):
    if e["outputs"] and e.get("class") and e["id"] not in EXCEPTIONS and e["id"] not in ONCE \
            and e["category"] != "External" and e["form"] not in ("module input box", "module output box"):
        SOURCES.setdefault(e["outputs"][0]["type"], e["id"])
entries = [e for e in cat if (not ONLY or e["id"] in ONLY) and e["id"] not in EXCEPTIONS]
EMPTY = os.path.join(WORK, "empty.tqs")
unsourced = []  # connector types of inputs no source stands for
with open(EMPTY, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40))))


def cases(e):
    """(ops, [(op index, cause)]) of one entry: each input with a source of its type."""
    t, ops, causes = e["id"], [], []

    def op(text, cause=None):
        if cause:
            causes.append((len(ops), cause))
        ops.append(text)
    for k, conn in enumerate(e["inputs"]):
        s = SOURCES.get(conn["type"])
        if s == t:
            s = SECOND.get(conn["type"])
        if s is None:
            unsourced.append(conn["type"])
            continue
        saved = os.path.join(WORK, f"e{t}_{k}.tqs")
        op(f"load {EMPTY}")
        op(f"add {t} at 20,20")
        op(f"add {s} at 2,2")
        op(f"link 1:o0 > 0:i{k}", (k, "a link made"))
        op(f"save {saved}")
        op(f"unlink 1:o0 > 0:i{k}", (k, "the link removed"))
        op(f"link 1:o0 > 0:i{k}", (k, "the link made again"))
        other = next((j for j, c in enumerate(e["inputs"]) if j != k and c["type"] == conn["type"]), None)
        if other is not None:
            op(f"movelink 0:i{k} > 0:i{other}", (k, f"the link moved to input {other}"))
            op("undo", (k, "the move undone"))
            op("redo", (k, "the move redone"))
        op(f"load {saved}", (k, "the file loaded"))
    return ops, causes


def run(chunk):
    plans = [(e, *cases(e)) for e in chunk]
    plans = [p for p in plans if p[1]]
    i, checked = 0, 0
    while i < len(plans):
        ops, owner, first = [], [], []
        for j in range(i, len(plans)):
            first.append(len(ops))
            ops += plans[j][1]
            owner += [j] * len(plans[j][1])
        dofile = os.path.join(WORK, "ops.txt")
        with open(dofile, "w") as f:
            f.write("\n".join(ops) + "\n")
        p = subprocess.run([QV, "edit", EMPTY, "--do-file", dofile, "--plain", "--count-triggers"],
                           capture_output=True, text=True, timeout=1800)
        if not p.stdout.startswith("{"):
            # A crash: nothing reported; the entries are tried one by one to name it.
            if len(plans) - i == 1:
                e = plans[i][0]
                fail(f"{e['id']} {e['name']}: qvtool ended with {p.returncode}: {p.stderr.strip()[-300:]}")
                i += 1
                continue
            for j in range(i, len(plans)):
                checked += run([plans[j][0]])
            return checked
        rep = json.loads(p.stdout)
        done = rep["ops"]
        for j in range(i, len(plans)):
            e, eops, causes = plans[j]
            base = first[j - i]
            for at, (k, cause) in causes:
                if base + at >= len(done):
                    break
                checked += 1
                twice = [(w, n) for w, n in done[base + at].get("triggers", []) if n > 1]
                if twice:
                    fail(f"{e['id']} {e['name']}: input {k}: {cause}: inputs triggered more than once {twice}")
        if p.returncode == 1:
            n = len(done)  # the failing op is the next one
            j = owner[n] if n < len(owner) else len(plans) - 1
            e = plans[j][0]
            fail(f"{e['id']} {e['name']}: {rep.get('error')} (op {ops[n]!r})")
            i = j + 1
        elif p.returncode != 0:
            fail(f"qvtool ended with {p.returncode}: {p.stderr.strip()[-300:]}")
            break
        else:
            i = len(plans)
    return checked


started = time.time()
try:
    checked = run(entries)
finally:
    shutil.rmtree(WORK, ignore_errors=True)
print(f"{len(cat)} entries, {len(entries)} taking part, {checked} causes counted, {time.time() - started:.1f} s")
print(f"inputs without a source of their type (left out): {len(unsourced)}, types {sorted(set(unsourced))}")
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
