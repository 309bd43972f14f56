"""Every catalogue entry through the editor's life cycle, on `qvtool edit`'s own roads (the
window's action runner, the program's load and save): an action and its inverse give back the
file before, and a load of a saved file saves the same bytes.

Per entry, in a fresh document (an empty root): the entry inserted (beside its partner, and
with a source linked into each input it can take one on), saved; its insert undone gives the
empty file, redone the file again; then for each of Delete, Make Module and a Ctrl-drag copy:
the action, its undo (the file before), its redo (the file after the action alone) and undo;
the module made of it is loaded, saved, deleted and undone.
A load of the saved file saves the same bytes. One `qvtool edit` process runs many entries
(its `load` op starts a fresh document), so the check costs little; an entry whose op fails is
reported and the run goes on after it. The schematic editor has no Cut or Paste: a copy is
the Ctrl-drag.

Entries that cannot take part, or a part of it, are in EXCEPTIONS with the reason.

usage: lifecycle_oracle_test.py QVTOOL WORKDIR [TYPE...]
"""
import json
import os
import subprocess
import sys
import shutil
import struct
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QV, KEEP = sys.argv[1], sys.argv[2]
ONLY = [int(a) for a in sys.argv[3:]]
os.makedirs(KEEP, exist_ok=True)
# Each save replaces its file whole and syncs it: thousands of them go to a folder in memory
# where there is one; the files of a failed comparison are kept in WORKDIR.
WORK = tempfile.mkdtemp(prefix="lifecycle_", dir="/dev/shm" if os.path.isdir("/dev/shm") else KEEP)
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


from catalogue_exceptions import (NO_COMPONENT, NO_COMPONENT_IDS, ONCE_PER_ENGINE, ONCE_PER_ENGINE_IDS,  # noqa: E402
                                  ONCE_PER_ENGINE_NO_MODULE_IDS, ONCE_PER_LEVEL, ONCE_PER_LEVEL_IDS, REPLACED,
                                  REPLACED_IDS)

# type -> {part of the check: reason}; "all" leaves the entry out; "load", "d" (delete), "m"
# (Make Module), "c" (Ctrl-drag copy) leave out that part.
EXCEPTIONS = {t: {} for t in NO_COMPONENT_IDS + ONCE_PER_ENGINE_IDS + REPLACED_IDS + ONCE_PER_LEVEL_IDS}
for t in NO_COMPONENT_IDS:
    EXCEPTIONS[t]["all"] = NO_COMPONENT
for t in ONCE_PER_ENGINE_NO_MODULE_IDS:
    EXCEPTIONS[t]["m"] = ONCE_PER_ENGINE
for t in ONCE_PER_ENGINE_IDS:
    EXCEPTIONS[t]["c"] = ONCE_PER_ENGINE
for t in REPLACED_IDS:
    EXCEPTIONS[t]["load"] = REPLACED
for t in ONCE_PER_LEVEL_IDS:
    EXCEPTIONS[t]["c"] = ONCE_PER_LEVEL

# Partners: entries that share something (a device, a store, a slot) and are placed together.
PARTNERS = {
    158: [160], 160: [158],  # ASIO In and Out share the driver
    552: [169], 169: [552],  # DirectSound In and Out
}

# Partners that share something, built together and taken through the same actions: the
# MIDI selectors (the device lists), pictures sharing the bitmap store, a module with its
# panel, synchronised copies of a module (an edit in one reaches the other).
GROUPS = [
    {"id": "midi", "name": "MIDI In, MIDI Out and the MIDI selectors", "count": 6, "select": "0,1,2,3,4,5",
     "build": ["add 144 at 4,4", "add 330 at 40,4", "add 512 at 4,20", "add 513 at 40,20", "add 514 at 4,36",
               "add 515 at 40,36", "link 0:o0 > 1:i0"]},
    {"id": "bitmaps", "name": "Bitmap Files and a Bitmap Create sharing the store", "count": 3, "select": "0,1,2",
     "build": ["add 105 at 4,4", "add 105 at 4,30", "add 282 at 60,4"]},
    {"id": "panel", "name": "a module with its panel", "count": 1, "select": "0",
     "build": ["add 1 at 4,4", "show 0", "add 71 at 4,4", "add 118 at 4,12", "up",
               "autogui 0"]},
    {"id": "synced", "name": "synchronised copies of a module", "count": 2, "select": "0",
     "build": ["add 1 at 4,4", "show 0", "add 118 at 4,4", "add 117 at 4,10", "up", "sync 0 7", "select 0",
               "copydrag 0,12", "show 0", 'text 0/0 "5"', "up"]},
]



def png(width, rgb):
    """A 4-pixel-high picture `width` pixels wide of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, 4, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# Bitmap Files holding pictures in the store (the last sharing the first one's picture), loaded
# from a file: all of them, and the second alone, through the same actions.
PICTURES = os.path.join(WORK, "pictures.tqs")
with open(PICTURES, "wb") as f:
    pics = [png(3, (255, 0, 0)), png(5, (0, 255, 0)), png(7, (0, 0, 255)), png(3, (255, 0, 0))]
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40),
                                   children=[sw.Comp(105, 2 + 12 * k, 2, props=struct.pack("<Bi", 0, len(p)) + p)
                                             for k, p in enumerate(pics)])))
GROUPS += [
    {"id": "pictures", "name": "Bitmap Files with pictures in the store", "count": 4, "select": "0,1,2,3",
     "build": [f"load {PICTURES}"]},
    {"id": "picture", "name": "one of the Bitmap Files with pictures in the store", "count": 4, "select": "1",
     "build": [f"load {PICTURES}"]},
]

with open(os.path.join(WORK, "empty.tqs"), "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40))))
EMPTY = os.path.join(WORK, "empty.tqs")

cat = json.loads(subprocess.run([QV, "catalogue", "--json"], capture_output=True, text=True, check=True).stdout)
entries = [e for e in cat if not ONLY or e["id"] in ONLY]

# Sources linked into the inputs, per connector type: variables and plain sources.
SOURCES = {1: 117, 2: 118, 3: 119, 4: 144, 5: 19, 6: 12, 9: 17, 13: 403, 15: 406, 23: 147, 33: 438, 39: 36}


def F(t, step):
    return os.path.join(WORK, f"e{t}_{step}.tqs")


def script(e):
    """The ops of one entry and the comparisons to make: [(file, file, what)]."""
    t = e["id"]
    ex = EXCEPTIONS.get(t, {})
    sel = e.get("select", "0")
    if "build" in e:  # a group of partners: built, then taken through the same actions
        ops = [f"load {EMPTY}"] + e["build"] + [f"save {F(t, 'a')}"]
        cmp = []
        base = F(t, "a")
        if "load" not in ex:
            ops += [f"load {F(t, 'a')}", f"save {F(t, 'l')}"]
            cmp += [(F(t, "a"), F(t, "l"), "load and save again")]
        return life(t, ex, sel, e["count"], base, ops, cmp)
    ops = [f"load {EMPTY}", f"save {F(t, 'empty')}", f"add {t} at 20,20"]
    placed = 1
    for p in PARTNERS.get(t, []):
        ops.append(f"add {p} at 60,20")
        placed += 1
    ops += [f"save {F(t, 'alone')}"]
    # Sources linked into the inputs (after the partner, so the entry stays child 0).
    src_at = 0
    for k, conn in enumerate(e["inputs"]):
        s = SOURCES.get(conn["type"])
        if s is None or s == t:
            continue
        ops += [f"add {s} at 2,{2 + 4 * src_at}", f"link {placed}:o0 > 0:i{k}"]
        placed += 1
        src_at += 1
    ops += [f"save {F(t, 'a')}", "undo", "redo", f"save {F(t, 'a2')}"]
    cmp = [(F(t, "a"), F(t, "a2"), "the last insert undone and redone")]
    if not src_at:
        ops += ["undo" for _ in range(1 + len(PARTNERS.get(t, [])))]
        ops += [f"save {F(t, 'u')}"]
        ops += ["redo" for _ in range(1 + len(PARTNERS.get(t, [])))]
        ops += [f"save {F(t, 'a3')}"]
        cmp += [(F(t, "empty"), F(t, "u"), "insert undone"), (F(t, "a"), F(t, "a3"), "insert undone and redone")]
    if "load" not in ex:
        ops += [f"load {F(t, 'a')}", f"save {F(t, 'l')}"]
        cmp += [(F(t, "a"), F(t, "l"), "load and save again")]
    base = F(t, "l") if "load" not in ex else F(t, "a")
    return life(t, ex, sel, placed, base, ops, cmp)


def life(t, ex, sel, count, base, ops, cmp):
    """Delete, Make Module and a Ctrl-drag copy of the selection `sel` among `count` children,
    each done, undone, redone and undone, from the file `base`."""
    for name, act in (("d", "delete"), ("m", "makemodule"), ("c", "copydrag 0,12")):
        if name in ex:
            continue
        ops += [f"select {sel}", act, f"save {F(t, name)}", "undo", f"save {F(t, name + 'u')}", "redo",
                f"save {F(t, name + 'r')}", "undo", f"save {F(t, name + 'uu')}"]
        cmp += [(base, F(t, name + "u"), act + " undone"), (F(t, name), F(t, name + "r"), act + " undone and redone"),
                (base, F(t, name + "uu"), act + " undone, redone and undone")]
    if "m" not in ex and "load" not in ex:
        # The module made of it, loaded: saved again as it was; the module deleted and undone.
        ops += [f"load {F(t, 'm')}", f"save {F(t, 'ml')}", f"select {count - len(sel.split(','))}", "delete", "undo",
                f"save {F(t, 'mlu')}"]
        cmp += [(F(t, "m"), F(t, "ml"), "its module loaded and saved again"),
                (F(t, "m"), F(t, "mlu"), "its module loaded, deleted and undone")]
    return ops, cmp


def run_chunk(chunk):
    """Runs the entries of the chunk in one process; an op that fails reports the entry and
    the run goes on with the next entry."""
    start = time.time()
    plans = [(e, *script(e)) for e in chunk]
    i = 0
    while i < len(plans):
        ops, owner = [], []
        for j in range(i, len(plans)):
            ops += plans[j][1]
            owner += [j] * len(plans[j][1])
        dofile = os.path.join(WORK, "ops.txt")
        with open(dofile, "w") as f:
            f.write("\n".join(ops) + "\n")
        for e, _, _ in plans[i:]:
            for name in os.listdir(WORK):
                if name.startswith(f"e{e['id']}_"):
                    os.remove(os.path.join(WORK, name))
        p = subprocess.run([QV, "edit", EMPTY, "--do-file", dofile, "--plain"], capture_output=True, text=True,
                           timeout=1800)
        stopped = None
        if p.returncode == 1 and p.stdout.startswith("{"):
            rep = json.loads(p.stdout)
            n = len(rep["ops"])  # the failing op is the next one
            stopped = owner[n] if n < len(owner) else None
            if stopped is not None:
                e = plans[stopped][0]
                fail(f"{e['id']} {e['name']}: {rep.get('error')} (op {ops[n]!r})")
        elif p.returncode != 0:
            # A crash: the entry whose files stop first.
            stopped = next((j for j in range(i, len(plans)) if not all(os.path.exists(a) and os.path.exists(b)
                                                                         for a, b, _ in plans[j][2])), len(plans) - 1)
            e = plans[stopped][0]
            fail(f"{e['id']} {e['name']}: qvtool ended with {p.returncode}: {p.stderr.strip()[-400:]}")
        end = stopped if stopped is not None else len(plans)
        for e, _, cmp in plans[i:end]:
            for a, b, what in cmp:
                if not (os.path.exists(a) and os.path.exists(b)):
                    fail(f"{e['id']} {e['name']}: {what}: no file")
                    continue
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    if fa.read() != fb.read():
                        for x in (a, b):
                            shutil.copy(x, KEEP)
                        fail(f"{e['id']} {e['name']}: {what}: the file differs ({os.path.basename(a)} "
                             f"{os.path.basename(b)})")
        i = end + 1 if stopped is not None else len(plans)
    return time.time() - start


try:
    todo = [e for e in entries if "all" not in EXCEPTIONS.get(e["id"], {})]
    started = time.time()
    run_chunk(todo + GROUPS)
    # A module whose four module inputs are deleted shrinks back to three squares, as a load
    # of the same file sizes it; the undo gives its height for four inputs back.
    a, b, c, u = (os.path.join(WORK, f"borders_{n}.tqs") for n in "abcu")
    ops = ("add 1 at 4,4; show 0; add 3 at 2,2; add 3 at 2,6; add 3 at 2,10; add 3 at 2,14; up; save %s; show 0; "
           "select 0/0,0/1,0/2,0/3; delete; up; save %s; load %s; save %s" % (a, b, b, c))
    p = subprocess.run([QV, "edit", EMPTY, "--do", ops, "--plain"], capture_output=True, text=True)
    q = subprocess.run([QV, "edit", a, "--do", "show 0; select 0/0,0/1,0/2,0/3; delete; undo; up; save %s" % u, "--plain"],
                       capture_output=True, text=True)
    if p.returncode or q.returncode:
        fail(f"module borders deleted: qvtool ended with {p.returncode} {q.returncode}: {p.stderr} {q.stderr}")
    else:
        def height(path):
            d = json.loads(subprocess.run([QV, "dump", "--json", path], capture_output=True, text=True).stdout)
            return d["root"]["children"][0]["size"][1]
        with open(a, "rb") as fa, open(b, "rb") as fb, open(c, "rb") as fc, open(u, "rb") as fu:
            ba, bb, bc, bu = fa.read(), fb.read(), fc.read(), fu.read()
        if bb != bc or bu != ba or height(a) != 10:
            fail(f"module borders deleted: height before {height(a)} (want 10); after the delete a load saves the "
                 f"same bytes: {bb == bc}; the undo gives the file before: {bu == ba}")
    # The entries side by side, forty to a schematic: each inserted, then all made into one
    # module, undone and redone; the window's edit snapshot after the last action equals the
    # save of the same state, and a load of that save saves the same bytes.
    mixed = [e for e in todo if not {"m", "load"} & set(EXCEPTIONS.get(e["id"], {}))]
    snap = os.path.join(WORK, "snapshot.tqs")
    for c in range(0, len(mixed), 40):
        group = mixed[c:c + 40]
        ops = [f"add {e['id']} at {4 + 60 * (k % 4)},{4 + 24 * (k // 4)}" for k, e in enumerate(group)]
        ops += ["band 0,0 255,255", "makemodule", "undo", "redo"]
        out, again = os.path.join(WORK, f"mixed{c}.tqs"), os.path.join(WORK, f"mixed{c}_again.tqs")
        names = f"{group[0]['id']}..{group[-1]['id']}"
        if os.path.exists(snap):
            os.remove(snap)
        p = subprocess.run([QV, "edit", EMPTY, "--do", "; ".join(ops), "--out", out, "--plain"], capture_output=True,
                           text=True, timeout=600, env=dict(os.environ, QV_EDIT_SNAPSHOT=snap))
        if p.returncode != 0:
            fail(f"entries {names} side by side: qvtool ended with {p.returncode}: {p.stdout[-300:]} {p.stderr[-300:]}")
            continue
        with open(out, "rb") as f:
            saved = f.read()
        with open(snap, "rb") as f:
            if f.read() != saved:
                shutil.copy(snap, KEEP)
                shutil.copy(out, KEEP)
                fail(f"entries {names} side by side: the edit snapshot differs from the save")
        p = subprocess.run([QV, "edit", out, "--do", "select none", "--out", again, "--plain"], capture_output=True,
                           text=True, timeout=600)
        with open(again, "rb") as f:
            if p.returncode != 0 or f.read() != saved:
                shutil.copy(out, KEEP)
                fail(f"entries {names} side by side: load and save again differ ({p.returncode})")
    spent = time.time() - started
finally:
    shutil.rmtree(WORK, ignore_errors=True)
compared = sum(len(script(e)[1]) for e in todo + GROUPS)
print(f"{len(entries)} entries, {len(todo)} taking part, {len(GROUPS)} groups of partners, {compared} comparisons, "
      f"{spent:.1f} s")
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
