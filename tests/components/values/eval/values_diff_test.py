"""Differential tests: an independent Python reader of State Machine maps and of parsing-rule
trees against the components, run through `qvtool eval` on random inputs."""
import json
import os
import random
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as w  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 1234
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
rng = random.Random(SEED)
failures = []
WS = " \t\r\n\v\f"


def eval_run(root, steps, name):
    path = os.path.join(WORK, name + ".tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(root))
    p = subprocess.run([QVTOOL, "eval", path] + steps, capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        failures.append("%s: exit %d %s" % (name, p.returncode, p.stderr.strip()))
        return None
    return [r["value"] for r in json.loads(p.stdout)["results"] if "get" in r]


# ---------------- State Machine maps
def read_int(t, i):
    j = i
    if j < len(t) and t[j] in "+-":
        j += 1
    k = j
    while k < len(t) and t[k].isdigit():
        k += 1
    if k == j:
        return None
    v = int(t[i:k])
    if not -2**31 <= v < 2**31:
        return None
    return v, k


def skip(t, i):
    while i < len(t) and t[i] in WS:
        i += 1
    return i


def py_read_map(t):
    """States as [(number, [(control, target)])], first index, correct."""
    states, first, i = [], -1, 0
    while True:
        j = skip(t, i)
        # state element
        if j < len(t) and t[j] == "s":
            r = read_int(t, skip(t, j + 1))
            if r:
                k = skip(t, r[1])
                if k < len(t) and t[k] == ";":
                    states.append((r[0], []))
                    if first < 0:
                        first = len(states) - 1
                    i = k + 1
                    continue
        r = read_int(t, j)
        if r:
            k = skip(t, r[1])
            if t[k:k + 2] == "->":
                r2 = read_int(t, skip(t, k + 2))
                if r2:
                    k2 = skip(t, r2[1])
                    if k2 < len(t) and t[k2] == ";":
                        if states:
                            states[-1][1].append((r[0], r2[0]))
                        i = k2 + 1
                        continue
        return states, first, i == len(t)


def py_machine(t, controls):
    states, first, ok = py_read_map(t)
    out = [ok]
    cur = states[first] if first >= 0 else None
    number = 0
    for c in controls:
        if cur is not None:
            for ctl, tgt in cur[1]:
                if ctl == c:
                    number = tgt
                    for s in states:
                        if s[0] == tgt:
                            cur = s
                    break
        out.append(number)
    return out


def random_map():
    parts = []
    for _ in range(rng.randint(0, 6)):
        ws = lambda: rng.choice(["", " ", "  ", "\n", "\t"])
        if rng.random() < 0.4:
            parts.append("s" + ws() + str(rng.randint(-2, 4)) + ws() + rng.choice([";", ";", ";", ""]))
        else:
            parts.append(str(rng.randint(-1, 3)) + ws() + rng.choice(["->", "->", "- >", ">"]) + ws()
                         + str(rng.randint(-2, 4)) + ws() + rng.choice([";", ";", ""]))
        parts.append(ws())
    t = "".join(parts)
    if rng.random() < 0.1:
        t += rng.choice(["x", "s", "99999999999;", "+5->1;"])
    return t


for n in range(60):
    text = random_map()
    controls = [rng.randint(-1, 3) for _ in range(6)]
    steps = ["--set", "0:1=" + json.dumps(text), "--get", "0:1"]
    for c in controls:
        steps += ["--set", "0:0=%d" % c, "--get", "0:0"]
    got = eval_run(w.Module(children=[w.Comp(268)]), steps, "map%d" % n)
    want = py_machine(text, controls)
    if got is not None and got != want:
        failures.append("map %r controls %r: got %r, want %r" % (text, controls, got, want))


# ---------------- Rule trees
# Node kinds: ("seq", a, b) ("or", a, b) ("opt", a) ("plus", a) ("star", a) ("alpha", next)
# ("alnum", next) ("range", text, next) ("str", text, next) ("int", next); None: no link.
class Overflow(Exception):
    pass


def match(node, t, i, depth=0):
    """Positions reachable are not all explored: like the rule machinery, each construct
    returns one end position (ordered choice, greedy repetition) or None."""
    if depth > 200:
        raise Overflow()
    if node is None:
        return None
    kind = node[0]
    if kind == "seq":
        a, b = node[1], node[2]
        if a is None and b is None:
            return None
        if a is None or b is None:
            return match(a or b, t, i, depth + 1)
        j = match(a, t, i, depth + 1)
        return None if j is None else match(b, t, j, depth + 1)
    if kind == "or":
        a, b = node[1], node[2]
        if a is None and b is None:
            return None
        if a is None or b is None:
            return match(a or b, t, i, depth + 1)
        j = match(a, t, i, depth + 1)
        return j if j is not None else match(b, t, i, depth + 1)
    if kind in ("opt", "plus", "star"):
        a = node[1]
        if a is None:
            return None
        lo, hi = {"opt": (0, 1), "plus": (1, None), "star": (0, None)}[kind]
        count, j = 0, i
        while hi is None or count < hi:
            k = match(a, t, j, depth + 1)
            if k is None:
                break
            count += 1
            if k == j:
                break
            j = k
        return j if count >= lo else None

    def then(j, nxt):
        return j if nxt is None else match(nxt, t, j, depth + 1)
    j = skip(t, i)
    if kind in ("alpha", "alnum"):
        if j < len(t) and (t[j].isascii() and (t[j].isalpha() if kind == "alpha" else t[j].isalnum())):
            return then(j + 1, node[1])
        return None
    if kind == "range":
        lit = node[1]
        if len(lit) < 2:
            return None
        if j < len(t) and lit[0] <= t[j] <= lit[1]:
            return then(j + 1, node[2])
        return None
    if kind == "str":
        if t.startswith(node[1], j):
            return then(j + len(node[1]), node[2])
        return None
    if kind == "int":
        r = read_int(t, j)
        return None if r is None else then(r[1], node[1])
    raise ValueError(kind)


def py_parse(tree, t):
    try:
        j = match(tree, t, 0)
    except Overflow:
        return False
    return j == len(t)


def random_tree(depth=0):
    if depth > 3 or rng.random() < 0.25:
        leaf = rng.choice(["alpha", "alnum", "range", "str", "int", None])
        nxt = random_tree(depth + 1) if rng.random() < 0.3 else None
        if leaf is None:
            return None
        if leaf == "range":
            return ("range", rng.choice(["az", "09", "a", "ca"]), nxt)
        if leaf == "str":
            return ("str", rng.choice(["ab", "x", "-", "a b"]), nxt)
        return (leaf, nxt)
    kind = rng.choice(["seq", "or", "opt", "plus", "star"])
    if kind in ("seq", "or"):
        return (kind, random_tree(depth + 1), random_tree(depth + 1))
    return (kind, random_tree(depth + 1))


def build(tree):
    """Components and links: parser at 0, its Rule output to the tree's root."""
    kids = [w.Comp(243)]
    links = []
    ids = {"seq": 252, "or": 246, "opt": 264, "plus": 255, "star": 248, "alpha": 254, "alnum": 251,
           "range": 265, "str": 247, "int": 245}

    def add(node, parent, out):
        if node is None:
            return
        k = len(kids)
        kids.append(w.Comp(ids[node[0]]))
        links.append(w.Link(parent, out, k, 0))
        if node[0] in ("seq", "or"):
            add(node[1], k, 0)
            add(node[2], k, 1)
        elif node[0] in ("opt", "plus", "star", "alpha", "alnum", "int"):
            add(node[1], k, 0)
        else:  # range, str: a string box with the text, then next
            box = len(kids)
            kids.append(w.Comp(88, 0, 0, "", struct.pack("<fBB", 10.0, 0, 0) + w.text(node[1])))
            links.append(w.Link(box, 0, k, 1))
            add(node[2], k, 0)
    add(tree, 0, 0)
    return w.Module(children=kids, links=links)


accepted = 0
TEXTS = ["", "a", "ab", " ab", "ab ", "a b", "x-5", "12", "-3 4", "abc12", "zz", "c", "b9", "ab ab", "  7x"]
for n in range(80):
    tree = random_tree()
    texts = rng.sample(TEXTS, 6)
    steps = []
    for t in texts:
        steps += ["--set", "0:0=" + json.dumps(t), "--get", "0:1"]
    got = eval_run(build(tree), steps, "rules%d" % n)
    want = [py_parse(tree, t) for t in texts]
    accepted += sum(want)
    if got is not None and got != want:
        failures.append("tree %r texts %r: got %r, want %r" % (tree, texts, got, want))

if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("map and rule differential cases agree (%d of %d parses accepted)" % (accepted, 80 * 6))
