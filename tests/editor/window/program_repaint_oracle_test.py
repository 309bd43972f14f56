"""Every catalogue entry through the editor's actions in `quorvane --edit` under Xvfb, and after
each action the window's picture equals a full repaint of the same state.

The program runs in its paint-check mode (QV_PAINT_CHECK=LOG, docs/testing.md): once the
window is idle after an input event or a paint, it renders the whole picture afresh into a
separate picture through the same painting code and compares it with the window's own picture
(what is on the screen), and writes a verdict line per comparison. The driver sends real
key and mouse events to the X server (XTest, as xdotool does) and waits for the verdict after
each action, so the road is the user's and each difference is named by its action and entry.

The fixture (made by `qvtool edit`, our own code): the entries, each with a source linked into
each of its first inputs that has one of its type, packed into modules, one screen each; the
modules stand side by side in the root. Per module: entered (a click, Page Down, Home); per
entry: a click selects it, Right moves it a step, Delete, Ctrl+Z, Ctrl+Y, Ctrl+Z, Ctrl+Z (the
move taken back), Ctrl+Y, a drag by the mouse, Ctrl+Z, a click on empty space; then the whole
module banded, its Make Module button clicked, Ctrl+Z, Ctrl+Y, Ctrl+Z, the selection deleted,
Ctrl+Z, Ctrl+Y, Ctrl+Z, a click on empty space, and Page Up leaves it (Home). One program
process runs them all; its message boxes (a device the load cannot open ...) are written to
its standard error (QV_HEADLESS), not shown.

Before its click, each entry's sources act on it through their faces: a value typed into a
variable's box (with Return) or a Trigger's face clicked. Before each module is left: a Float
inserted at the pointer with F, undone and redone.

Entries that cannot take part are in EXCEPTIONS, differences that are known in KNOWN, each
with the reason.

QV_TRACE_ORACLE=1 prints each action's verdict as it comes; QV_PAINT_CHECK_PICTURES=DIR keeps
the pictures of each difference (docs/testing.md).

usage: program_repaint_oracle_test.py QUORVANE QVTOOL WORKDIR [TYPE...]
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
sys.path.insert(0, os.path.join(HERE, ".."))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from paint_check import attach  # noqa: E402
from catalogue_exceptions import (NO_COMPONENT, NO_COMPONENT_IDS, ONCE_PER_ENGINE_IDS,  # noqa: E402
                                  REPLACED, REPLACED_IDS)

QUORVANE, QV, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
ONLY = [int(a) for a in sys.argv[4:]]
os.makedirs(WORK, exist_ok=True)

# type -> reason: the entry is left out. Differences known for an entry: KNOWN[type] = reason
# (the entry's differences are reported but do not fail the check).
EXCEPTIONS = {t: NO_COMPONENT for t in NO_COMPONENT_IDS}
for t in REPLACED_IDS:
    EXCEPTIONS[t] = REPLACED + ": the window shows the counterpart, checked under its own entry"
KNOWN = {}

# Sources linked into the inputs, per connector type (variables and plain sources).
SOURCES = {1: 117, 2: 118, 3: 119, 4: 144, 5: 19, 6: 12, 9: 17, 13: 403, 15: 406, 23: 147, 33: 438, 39: 36}
MAX_SOURCES = 4
# Sources whose faces take input: a value typed into the box reaches the entry's input; a
# Trigger's face clicked sends a trigger.
TRIGGER = 17
FACE_ACTIONS = {117: "a key into a source's box", 118: "a key into a source's box", 119: "a key into a source's box",
                TRIGGER: "a click on a Trigger's face"}
# A small window: each check renders what it shows, so fewer items a screen cost less.
SCREEN_W, SCREEN_H = int(os.environ.get("QV_ORACLE_W", 800)), int(os.environ.get("QV_ORACLE_H", 600))
GRID = 8  # pixels per square at the view's zoom after Home
# Squares of a module's inside used for entries (the window is 40 pixels smaller than the screen).
COLS, ROWS = (SCREEN_W - 40) // GRID - 7, (SCREEN_H - 40) // GRID - 6
EMPTY_X, EMPTY_Y = (COLS + 2) * GRID, ROWS * GRID // 2  # a point on empty space

cat = json.loads(subprocess.run([QV, "catalogue", "--json"], capture_output=True, text=True, check=True).stdout)
entries = [e for e in cat if (not ONLY or e["id"] in ONLY) and e["id"] not in EXCEPTIONS]
ONCE = set(ONCE_PER_ENGINE_IDS)
by_type = {e["id"]: e for e in cat}


def extent(e):
    """(left, top, width, height) of an entry's area in squares, relative to its position."""
    x0, y0, x1, y1 = e.get("area") or (0, 0, 6, 3)
    return x0, y0, max(2, x1 - x0), max(2, y1 - y0)


# ---- Packing: each entry's cell holds its sources (a column on the left) and the entry.
modules, cur, x, y, row_h = [], [], 1, 1, 0
SRC_W = 16
for e in entries:
    x0, y0, w, h = extent(e)
    srcs = []
    for k, conn in enumerate(e["inputs"]):
        s = SOURCES.get(conn["type"])
        if s is not None and s != e["id"] and s not in ONCE and len(srcs) < MAX_SOURCES:
            srcs.append((k, s))
    cw = (SRC_W if srcs else 0) + min(w, COLS - SRC_W - 2) + 3
    ch = max(min(h, ROWS - 2), 4 * len(srcs)) + 3
    if x + cw > COLS:
        x, y, row_h = 1, y + row_h, 0
    if y + ch > ROWS and cur:
        modules.append(cur)
        cur, x, y, row_h = [], 1, 1, 0
    ex, ey = x + (SRC_W if srcs else 0) - x0, y - y0 + 1
    cur.append({"e": e, "at": (ex, ey), "srcs": srcs, "box": (ex + x0, ey + y0, w, h)})
    x += cw
    row_h = max(row_h, ch)
if cur:
    modules.append(cur)


def module_at(m):
    per_row = (COLS - 2) // 12
    return (2 + 12 * (m % per_row), 2 + 6 * (m // per_row))


base = os.path.join(WORK, "base.tqs")
with open(base, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40)),
                         hdr=sw.header(width=SCREEN_W - 40, height=SCREEN_H - 40, options=1 | 2, app="Repaint")))
ops = []
for m, cells in enumerate(modules):
    mx, my = module_at(m)
    ops += [f"add 1 at {mx},{my}", f"show {m}"]
    child = 0
    for c in cells:
        ops.append(f"add {c['e']['id']} at {c['at'][0]},{c['at'][1]}")
        c["child"] = child
        child += 1
        for j, (k, s) in enumerate(c["srcs"]):
            ops += [f"add {s} at {c['at'][0] - SRC_W},{c['box'][1] + 4 * j}",
                    f"link {m}/{child}:o0 > {m}/{c['child']}:i{k}"]
            child += 1
    ops.append("up")
fixture = os.path.join(WORK, "repaint.tqs")
dofile = os.path.join(WORK, "build_ops.txt")
with open(dofile, "w") as f:
    f.write("\n".join(ops) + "\n")
p = subprocess.run([QV, "edit", base, "--do-file", dofile, "--out", fixture, "--plain"], capture_output=True,
                   text=True, timeout=900)
if p.returncode != 0:
    rep = json.loads(p.stdout) if p.stdout.startswith("{") else {}
    print("the fixture could not be built:", rep.get("error"), p.stderr[-500:])
    sys.exit(1)


LOG = os.path.join(WORK, "paint_check.log")
if os.path.exists(LOG):
    os.remove(LOG)


class ProgramEnded(Exception):
    pass


started = time.time()
prog = Program(QUORVANE, os.path.join(WORK, "run"), fixture, "repaint", screen=f"{SCREEN_W}x{SCREEN_H}x24",
               extra_env={"QV_PAINT_CHECK": LOG, "QV_HEADLESS": "1"})
results = []  # (module, entry or None, action, verdict)
unanswered = []
compared = 0
inserts = [0]  # inserts the action log recorded
made = [0]  # Make Module clicks the action log recorded
try:
    check(prog.wid is not None, "window 'repaint'")
    if prog.wid:
        xt, v = attach(prog, LOG)
        check(bool(wait_for(lambda: v.after(0, 0) is not None, timeout=120)), "a first verdict")
        state = {"inputs": 0, "seen": 0}

        def act(what, module, entry, fn):
            """Runs an action (fn returns the releases it makes) and waits for its verdict."""
            global compared
            state["inputs"] += fn()
            i = wait_for(lambda: v.after(state["inputs"], state["seen"]), timeout=30, step=0.005)
            if i is None:
                unanswered.append((module, entry, what))
                if prog.p.poll() is not None:
                    raise ProgramEnded(f"the program ended with {prog.p.returncode} after {what} "
                                       f"(module {module}, entry {entry}): {prog.stderr()[-600:]}")
                if os.environ.get("QV_TRACE_ORACLE"):
                    subprocess.run(["import", "-window", "root", os.path.join(WORK, "noverdict.png")], env=prog.env)
                # A box may have opened: the program's boxes are answered with Return.
                for w in prog.visible("Quorvane"):
                    subprocess.run(["xdotool", "key", "--window", w, "Return"], env=prog.env)
                v.read()
                state["seen"] = len(v.lines)
                state["inputs"] = v.lines[-1]["inputs"] if v.lines else state["inputs"]
                return
            state["seen"] = i + 1
            compared += 1
            verdict = v.lines[i]
            results.append((module, entry, what, verdict))
            if os.environ.get("QV_TRACE_ORACLE"):
                print("%.2f" % (time.time() - started), module, entry, what, verdict, flush=True)

        def click(x, y, b=1):
            xt.move(x, y)
            xt.button(b, True)
            xt.button(b, False)
            return 1

        def drag(x0, y0, x1, y1, steps=6, b=1):
            xt.move(x0, y0)
            xt.button(b, True)
            for s in range(1, steps + 1):
                xt.move(x0 + (x1 - x0) * s // steps, y0 + (y1 - y0) * s // steps)
            xt.button(b, False)
            return 1

        def key(k):
            return lambda: xt.key(k)

        def make_module_button(cells):
            """The window point of the Make Module button under the whole module's selection:
            the bar starts half a square right of the items' left edge, one pixel under them,
            its buttons two squares wide."""
            rects = []
            for c in cells:
                rects.append(c["box"])
                for j, (k, src) in enumerate(c["srcs"]):
                    sx0, sy0, sw_, sh_ = extent(by_type[src])
                    rects.append((c["at"][0] - SRC_W + sx0, c["box"][1] + 4 * j + sy0, sw_, sh_))
            left = min(r[0] for r in rects) * GRID
            bottom = max(min(r[1] + r[3], ROWS + 4) for r in rects) * GRID
            return left + GRID // 2 + 3 * GRID, bottom + 1 + GRID

        def face_action(src, fx, fy):
            def run():
                n = click(fx, fy)
                if src == TRIGGER:
                    return n
                # The box took the click: a value typed and sent with Return.
                return n + xt.key("7") + xt.key("Return")
            return run

        xt.move(SCREEN_W - 60, SCREEN_H - 60)
        act("start", None, None, lambda: click(SCREEN_W - 60, SCREEN_H - 60))
        act("Home", None, None, key("Home"))
        for m, cells in enumerate(modules):
            mx, my = module_at(m)
            act("select the module", m, None, lambda: click(mx * GRID + 4, my * GRID + 4))
            act("enter (Page Down)", m, None, key("Next"))
            act("Home", m, None, key("Home"))
            for c in cells:
                t = c["e"]["id"]
                bx, by, bw, bh = c["box"]
                px, py = bx * GRID + 3, by * GRID + 3
                for j, (k, src) in enumerate(c["srcs"]):
                    if src not in FACE_ACTIONS:
                        continue
                    sx0, sy0, sw_, sh_ = extent(by_type[src])
                    fx = (c["at"][0] - SRC_W + sx0) * GRID + sw_ * GRID // 2
                    fy = (c["box"][1] + 4 * j + sy0) * GRID + sh_ * GRID // 2
                    act(FACE_ACTIONS[src] + f" (input {k})", m, t, face_action(src, fx, fy))
                act("select (click)", m, t, lambda: click(px, py))
                act("move (Right)", m, t, key("Right"))
                act("delete", m, t, key("Delete"))
                act("undo the delete", m, t, key("ctrl+z"))
                act("redo the delete", m, t, key("ctrl+y"))
                act("undo the delete again", m, t, key("ctrl+z"))
                act("undo the move", m, t, key("ctrl+z"))
                act("redo the move", m, t, key("ctrl+y"))
                act("move by a drag", m, t, lambda: drag(px + GRID, py, px + 3 * GRID, py + GRID))
                act("undo the drag", m, t, key("ctrl+z"))
                act("deselect (a click on empty space)", m, t, lambda: click(EMPTY_X, EMPTY_Y))
            act("band over the module's inside", m, None,
                lambda: drag(2, 2, COLS * GRID - 2, ROWS * GRID - 2, steps=8))
            # Make Module: the second button of the bar under the selection (Delete, Make Module,
            # Link Selected), taken back, made again and taken back.
            logged = prog.log_size()
            bx, by = make_module_button(cells)
            act("Make Module (the selection's button)", m, None, lambda: click(bx, by))
            made[0] += prog.log_size() > logged
            act("undo Make Module", m, None, key("ctrl+z"))
            act("redo Make Module", m, None, key("ctrl+y"))
            act("undo Make Module again", m, None, key("ctrl+z"))
            act("delete the whole", m, None, key("Delete"))
            act("undo", m, None, key("ctrl+z"))
            act("redo", m, None, key("ctrl+y"))
            act("undo again", m, None, key("ctrl+z"))
            act("deselect (a click on empty space)", m, None, lambda: click(EMPTY_X, EMPTY_Y))
            # A Float inserted at the pointer (F), taken back and made again.
            xt.move(EMPTY_X, EMPTY_Y)
            logged = prog.log_size()
            act("insert a Float (F at the pointer)", m, None, key("f"))
            inserts[0] += prog.log_size() > logged
            act("undo the insert", m, None, key("ctrl+z"))
            act("redo the insert", m, None, key("ctrl+y"))
            act("deselect (a click on empty space)", m, None, lambda: click(EMPTY_X - 4 * GRID, EMPTY_Y))
            act("leave (Page Up)", m, None, key("Prior"))
            act("Home", m, None, key("Home"))
        xt.close()
        check(prog.p.poll() is None, "the program runs on")
except ProgramEnded as e:
    check(False, str(e))
finally:
    prog.stop()

spent = time.time() - started
by_type = {e["id"]: e for e in cat}
differences = 0
for m, t, what, verdict in results:
    if verdict["pixels"] == 0:
        continue
    differences += 1
    name = f"{t} {by_type[t]['name']}" if t is not None else f"module {m}"
    where = "%d pixels within x %d..%d y %d..%d" % (verdict["pixels"], verdict["rect"][0],
                                                   verdict["rect"][0] + verdict["rect"][2] - 1, verdict["rect"][1],
                                                   verdict["rect"][1] + verdict["rect"][3] - 1)
    if t in KNOWN:
        print(f"known: {name}: after {what}: {where} ({KNOWN[t]})")
    else:
        check(False, f"{name}: after {what}: the picture differs from a full repaint: {where}")
for m, t, what in unanswered:
    name = f"{t} {by_type[t]['name']}" if t is not None else f"module {m}"
    check(False, f"{name}: no verdict after {what}")
print(f"{len(cat)} entries, {len(entries)} taking part in {len(modules)} modules, {compared} pictures compared, "
      f"{differences} differing, {inserts[0]} of {len(modules)} letter-key inserts and "
      f"{made[0]} Make Module clicks recorded, {spent:.1f} s")
finish()
