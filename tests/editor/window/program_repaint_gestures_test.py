"""The mouse gestures and self-changing faces of the editor in `quorvane --edit` under Xvfb, in
its paint-check mode: after each action (and after each repaint of its own) the window's
picture equals a full repaint of the same state.

The companion of program_repaint_oracle_test.py (every catalogue entry selected, moved,
deleted, banded ...), lean, over a few representative entries: a standard box (Add), value
boxes (Float, Int), a panel control (SliderH), a module with a front panel (entered; a
module takes its size from its panel, not a corner), and the two stream boxes whose
template inputs grow (Selector, Matrix). Through real key and mouse events (XTest):
- a resize by the corner of the one selected item (the Float, the slider), larger and then
  smaller, each with Ctrl+Z and Ctrl+Y;
- link drags, each with Ctrl+Z and Ctrl+Y: a new link drawn from an output to an input (into
  the Selector's and the Matrix's growing inputs and a plain one), a link's end moved to
  another input (also from the Selector's grown input to the Matrix's), a link's end dropped
  on empty space (unlinked), a link bent by its middle and its bend point dragged; and a link
  drag from an output let go on empty space (nothing made);
- inserts from the level's catalogue menu (a right press on empty space, a family, a type),
  Ctrl+Z, Ctrl+Y; the menu opened, a family's list opened, both closed with Escape;
- a Tick25 driving a Counter into an Int, at the root (ticking through all the gestures, an
  Add and a slider overlapping it; also selected) and inside the module: watched while
  nothing is input, the Int's face repainting itself, each of those pictures compared; then
  Shift (which does nothing here) tapped, each compared.
Each action's verdict is the first comparison made after the program handled its input; the
watch takes every comparison made in it. Each action is also checked to have done its edit
(the action log grew; at the end the edit snapshot holds the links and inserts), so a
gesture that missed its target fails rather than passing unseen.

Differences that are known are in KNOWN (action -> reason). QV_TRACE_ORACLE=1 prints each
verdict; QV_PAINT_CHECK_PICTURES=DIR keeps the pictures of each difference (docs/testing.md).

usage: program_repaint_gestures_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from paint_check import attach  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QV, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
KNOWN = {}
SCREEN_W, SCREEN_H = 800, 600
Z = 8  # pixels per square at the view's zoom after Home

cat = json.loads(subprocess.run([QV, "catalogue", "--json"], capture_output=True, text=True, check=True).stdout)
by_type = {e["id"]: e for e in cat}

# The root's children (index: type, square). The module (0) has a front panel (its Module GUI)
# and holds a Tick25 driving a Counter into an Int; Float A feeds the first Add's first input.
FLOAT, ADD, SELECTOR, MATRIX, SLIDER, MODULE, INT = 11, 59, 137, 541, 71, 1, 29
MODULE_AT, MODULE_SIZE = (36, 36), (16, 12)
ITEMS = [(MODULE,) + MODULE_AT, (FLOAT, 4, 4), (FLOAT, 4, 14), (ADD, 30, 4), (ADD, 30, 16), (SELECTOR, 50, 4),
         (MATRIX, 50, 18), (SLIDER, 4, 26)]
M, FA, FB, ADD1, ADD2, SEL, MAT, SLI = range(len(ITEMS))


def pin(index, kind, n):
    """The window point of a connector: kind "i" or "o", n its number (a grown one two squares
    under the one before)."""
    t, x, y = ITEMS[index]
    pins = by_type[t]["inputs" if kind == "i" else "outputs"]
    ax, ay = pins[min(n, len(pins) - 1)]["at"]
    return (x + ax) * Z, (y + ay + 2 * max(0, n - len(pins) + 1)) * Z


def rect(index):
    """An item's rectangle in squares (x, y, w, h): a module's is its size, a square left of
    its place as every item's."""
    t, x, y = ITEMS[index]
    if index == M:
        return x - 1, y, MODULE_SIZE[0], MODULE_SIZE[1]
    x0, y0, w, h = by_type[t]["area"]
    return x + x0, y + y0, w, h


def corner(index):
    """The window point inside the resize corner of an item (its last square)."""
    x, y, w, h = rect(index)
    return (x + w) * Z - Z // 2, (y + h) * Z - Z // 2


def inside(index):
    """A point on an item's body, clear of its connectors, its name, its panel and its resize
    corner (on a module: the left of its body, beside its panel)."""
    x, y, w, h = rect(index)
    if index == M:
        return x * Z + 6, (y + h // 2) * Z
    return (x + w // 2) * Z, (y + 1) * Z + 3


panel = sw.module_gui(8, 8, area=(1.0, 1.0, 12.0, 8.0), symbol=MODULE_SIZE)
ticking = [panel, sw.Comp(181, 4, 20), sw.Comp(326, 20, 20, "", struct.pack("<i", 0)),
           sw.Comp(INT, 34, 22, "", struct.pack("<fBBi", 8.0, 0, 0, 0))]
module = sw.Module(x=MODULE_AT[0], y=MODULE_AT[1], caption="Ticking", size=MODULE_SIZE, children=ticking,
                   links=[sw.Link(1, 0, 2, 0), sw.Link(2, 0, 3, 0)], panel_kind=2)
base = os.path.join(WORK, "base.tqs")
with open(base, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40), children=[module]),
                         hdr=sw.header(width=SCREEN_W - 40, height=SCREEN_H - 40, options=1 | 2, app="Gestures")))
# Below them a Tick25 drives a Counter into an Int at the root as well: its face repaints
# itself all along the gestures, under an Add and a slider that overlap it.
T0 = len(ITEMS)
ops = [f"add {t} at {x},{y}" for t, x, y in ITEMS[1:]] + [f"link {FA}:o0 > {ADD1}:i0"]
ops += ["add 181 at 4,48", "add 326 at 16,48", f"add {INT} at 28,50", f"link {T0}:o0 > {T0 + 1}:i0",
        f"link {T0 + 1}:o0 > {T0 + 2}:i0", f"add {ADD} at 36,50", f"add {SLIDER} at 24,52"]
fixture = os.path.join(WORK, "gestures.tqs")
p = subprocess.run([QV, "edit", base, "--do", "; ".join(ops), "--out", fixture, "--plain"], capture_output=True,
                   text=True, timeout=120)
if p.returncode != 0:
    print("the fixture could not be built:", p.stdout[-500:], p.stderr[-500:])
    sys.exit(1)

# The level menu as the program builds it (program_insert_test.py): families in order, each
# with its types by name.
families = {}
for t in cat:
    if "sup" in t["tags"] or not t.get("class"):
        continue
    families.setdefault(t["category"] or "Other", []).append(t)
ORDER = sorted(families)


def menu_place(type_id):
    for fi, fam in enumerate(ORDER):
        ids = [t["id"] for t in sorted(families[fam], key=lambda t: t["name"])]
        if type_id in ids:
            return fi, ids.index(type_id)
    raise KeyError(type_id)


LOG = os.path.join(WORK, "paint_check.log")
if os.path.exists(LOG):
    os.remove(LOG)

started = time.time()
prog = Program(QUORVANE, os.path.join(WORK, "run"), fixture, "gestures", screen=f"{SCREEN_W}x{SCREEN_H}x24",
               extra_env={"QV_PAINT_CHECK": LOG, "QV_HEADLESS": "1"})
results = []  # (action, verdict)
unanswered, undone = [], []
try:
    check(prog.wid is not None, "window 'gestures'")
    if prog.wid:
        xt, v = attach(prog, LOG)
        check(bool(wait_for(lambda: v.after(0, 0) is not None, timeout=120)), "a first verdict")
        state = {"inputs": 0, "seen": 0}

        def act(what, fn, edits=True):
            """Runs an action (fn returns the releases it makes), waits for its verdict; with
            `edits` the action log must have grown."""
            logged = prog.log_size()
            state["inputs"] += fn()
            i = wait_for(lambda: v.after(state["inputs"], state["seen"]), timeout=30, step=0.005)
            if i is None:
                unanswered.append(what)
                if prog.p.poll() is not None:
                    raise RuntimeError(f"the program ended with {prog.p.returncode} after {what}: "
                                       f"{prog.stderr()[-600:]}")
                v.read()
                state["seen"] = len(v.lines)
                state["inputs"] = v.lines[-1]["inputs"] if v.lines else state["inputs"]
                return
            state["seen"] = i + 1
            # The program's own count from here: a menu counts the keys it takes its own way.
            state["inputs"] = max(state["inputs"], v.lines[i]["inputs"])
            results.append((what, v.lines[i]))
            if edits and prog.log_size() == logged:
                undone.append(what)
            if os.environ.get("QV_TRACE_ORACLE"):
                print("%.2f" % (time.time() - started), what, v.lines[i], flush=True)

        def click(x, y, b=1):
            xt.move(x, y)
            xt.button(b, True)
            xt.button(b, False)
            return 1

        def drag(a, b, steps=8):
            (x0, y0), (x1, y1) = a, b
            xt.move(x0, y0)
            xt.button(1, True)
            for s in range(1, steps + 1):
                xt.move(x0 + (x1 - x0) * s // steps, y0 + (y1 - y0) * s // steps)
            xt.button(1, False)
            return 1

        def key(k):
            return lambda: xt.key(k)

        def menu_at(x):
            """A shown window beside the program's own whose left edge stands at window x (a
            menu opens at the pointer; Qt may keep a closed one mapped elsewhere)."""
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*"], env=prog.env,
                               capture_output=True, text=True)
            for w in r.stdout.split():
                if w == prog.wid:
                    continue
                g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", w], env=prog.env,
                                   capture_output=True, text=True).stdout
                m = re.search(r"X=(-?\d+)", g)
                if m and abs(int(m.group(1)) - (xt.ox + x)) <= 4:
                    return w
            return None

        def open_menu(at):
            n = click(*at, b=3)
            # The keys go to the menu once its window shows.
            check(bool(wait_for(lambda: menu_at(at[0]), timeout=30)), "the level's menu opened at %r" % (at,))
            return n

        def with_undo(what, fn):
            act(what, fn)
            act(f"undo ({what})", key("ctrl+z"), edits=False)
            act(f"redo ({what})", key("ctrl+y"), edits=False)

        EMPTY = (70 * Z, 30 * Z)
        deselect = lambda: click(*EMPTY)  # noqa: E731
        xt.move(*EMPTY)
        act("start", deselect, edits=False)
        act("Home", key("Home"), edits=False)

        # ---- Resizes by the corner of the one selected item.
        # (A module takes its size from its panel area, not from a corner.)
        for index, name in ((FA, "the Float"), (SLI, "the slider")):
            act(f"select {name}", lambda: click(*inside(index)), edits=False)
            cx, cy = corner(index)
            with_undo(f"resize {name} by its corner", lambda: drag((cx, cy), (cx + 3 * Z, cy + 2 * Z)))
            # Smaller again by the corner where it now stands (these keep their height), past
            # its first size.
            cx = cx + 3 * Z
            with_undo(f"resize {name} smaller", lambda: drag((cx, cy), (cx - 5 * Z, cy - 2 * Z)))
            act("deselect", deselect, edits=False)

        # ---- Link drags.
        with_undo("a new link into the Selector's growing input", lambda: drag(pin(FB, "o", 0), pin(SEL, "i", 1)))
        with_undo("a new link into the Matrix's growing input", lambda: drag(pin(ADD1, "o", 0), pin(MAT, "i", 1)))
        # The Float B's link moved from the Selector's growing input to the Matrix's, and its
        # end dropped on empty space: the one shrinks as the other grows.
        with_undo("a link's end moved from the Selector's growing input to the Matrix's",
                  lambda: drag(pin(SEL, "i", 1), pin(MAT, "i", 2)))
        with_undo("a link's end dropped off the Matrix's growing input", lambda: drag(pin(MAT, "i", 2), (58 * Z, 34 * Z)))
        act("undo the drop", key("ctrl+z"), edits=False)
        act("undo the move", key("ctrl+z"), edits=False)
        act("a link drag let go on empty space (nothing made)",
            lambda: drag(pin(ADD2, "o", 0), (44 * Z, 30 * Z)), edits=False)
        with_undo("a new link from the Selector into an Add", lambda: drag(pin(SEL, "o", 0), pin(ADD2, "i", 1)))
        with_undo("a link's end moved to another input", lambda: drag(pin(ADD1, "i", 0), pin(ADD2, "i", 0)))
        with_undo("a link's end dropped on empty space", lambda: drag(pin(ADD2, "i", 0), (40 * Z, 12 * Z)))
        # The Float B to Selector link, pressed at its middle (its curve passes the midpoint of
        # its ends) and dragged: a new bend point.
        (ax, ay), (bx, by) = pin(FB, "o", 0), pin(SEL, "i", 1)
        mid = ((ax + bx) // 2, (ay + by) // 2)
        bend = (mid[0], mid[1] + 6 * Z)
        with_undo("a link bent by its middle", lambda: drag(mid, bend))
        with_undo("a link's bend point dragged", lambda: drag(bend, (bend[0] - 4 * Z, bend[1] + 10 * Z)))
        act("deselect", deselect, edits=False)

        # ---- Inserts from the level's menu: a right press on empty space, the family (Down
        # to it, Right), the type (Down to it), Return.
        for type_id, at in ((ADD, (66 * Z, 6 * Z)), (SELECTOR, (66 * Z, 16 * Z)), (FLOAT, (62 * Z, 48 * Z))):
            fi, ti = menu_place(type_id)

            def menu_insert():
                n = open_menu(at)
                keys = ["Down"] * (fi + 1) + ["Right"] + ["Down"] * ti + ["Return"]
                for k in keys:
                    xt.key(k)
                return n + len(keys)
            with_undo(f"insert a {by_type[type_id]['name']} from the menu", menu_insert)
            act("deselect", deselect, edits=False)

        def menu_closed():
            n = open_menu((70 * Z, 40 * Z))
            return n + xt.key("Down") + xt.key("Right") + xt.key("Escape") + xt.key("Escape")
        act("the level's menu opened and closed with Escape", menu_closed, edits=False)

        # The edits all redone, as the edit snapshot keeps them: the links drawn (the one the
        # Float B into the Selector bent), the one moved and then dropped gone, the inserts made.
        def edited():
            r = subprocess.run([QV, "dump", "--json", prog.snap], capture_output=True, text=True)
            if r.returncode != 0:
                return None
            root = json.loads(r.stdout)["root"]
            links = sorted((l["from"][0], l["to"][0], l["to"][1], len(l["bends"])) for l in root["links"])
            return links, [c["type"] for c in root["children"][T0 + 5:]]
        want = (sorted([(FB, SEL, 1, 1), (ADD1, MAT, 1, 0), (SEL, ADD2, 1, 0), (T0, T0 + 1, 0, 0),
                        (T0 + 1, T0 + 2, 0, 0)]), [ADD, SELECTOR, FLOAT])
        got = wait_for(lambda: os.path.exists(prog.snap) and edited() == want, timeout=30)
        check(bool(got), "the edit snapshot holds the gestures' edits: %r, not %r"
              % (want, os.path.exists(prog.snap) and edited()))

        def watch(what, count=20, taps=10):
            """Every comparison the program makes while nothing is input, until `count`; then
            `taps` taps of Shift, each compared."""
            first = len(v.lines)
            got = wait_for(lambda: (v.read() or True) and len(v.lines) >= first + count, timeout=30)
            check(bool(got), "%s: the Int's face repainted itself (%d comparisons)" % (what, len(v.lines) - first))
            for line in v.lines[first:]:
                results.append((what, line))
            state["seen"] = len(v.lines)
            # A face that changed without asking for a repaint makes no comparison of its own:
            # Shift, which does nothing here, makes the program compare at its own moments.
            for k in range(taps):
                act(f"{what}: Shift tapped ({k + 1})", key("shift"), edits=False)

        # ---- The Ints a Tick25 drives repaint themselves while nothing is input: at the root
        # (beside the gestures' results), then inside the module.
        watch("the root's ticking Int, nothing input")
        act("select the ticking Int", lambda: click(30 * Z, 49 * Z + 3), edits=False)
        watch("the root's ticking Int selected, nothing input")
        act("deselect", deselect, edits=False)
        act("select the module", lambda: click(*inside(M)), edits=False)
        act("enter (Page Down)", key("Next"), edits=False)
        act("Home", key("Home"), edits=False)
        watch("the module's ticking Int, nothing input")
        xt.close()
        check(prog.p.poll() is None, "the program runs on")
except RuntimeError as e:
    check(False, str(e))
finally:
    prog.stop()

spent = time.time() - started
differences = 0
for what, verdict in results:
    if verdict["pixels"] == 0:
        continue
    differences += 1
    r = verdict["rect"]
    where = "%d pixels within x %d..%d y %d..%d" % (verdict["pixels"], r[0], r[0] + r[2] - 1, r[1], r[1] + r[3] - 1)
    if what in KNOWN:
        print(f"known: after {what}: {where} ({KNOWN[what]})")
    else:
        check(False, f"after {what}: the picture differs from a full repaint: {where}")
for what in unanswered:
    check(False, f"no verdict after {what}")
for what in undone:
    check(False, f"{what}: no edit recorded (the gesture missed its target)")
print(f"{len(results)} pictures compared, {differences} differing, {spent:.1f} s")
finish()
