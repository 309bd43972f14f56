"""Modules clicked and their action buttons hovered in `quorvane --edit` under Xvfb, in the
paint-check mode (QV_PAINT_CHECK, docs/testing.md): after each gesture the window's picture
equals a full repaint of the same state.
- A plain click (no move) on a module whose file sets its flag 0x04: the click clears the
  flag, so the module counts among its synchronised copies again: its sync mark and its "x2"
  count, and its copy's, show at once.
- The pointer moved button by button across the action buttons under one selected module (and,
  for comparison, under a selected Add): each button's highlight and tooltip come and go
  without leaving a stale strip of the module's frame.

QV_PAINT_CHECK_PICTURES=DIR keeps the pictures of each difference.

usage: program_module_repaint_test.py QUORVANE QVTOOL WORKDIR
"""
import os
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
Z = 8  # pixels per square
ADD = 59


def labelled(c, caption):
    c.caption = caption
    return c


def module(x, y, caption="", sync_id=0, flags=0, children=None):
    return sw.Module(x=x, y=y, caption=caption, sync_id=sync_id, flags=flags,
                     children=children if children is not None else [sw.Comp(ADD, 5, 5)])


# (name, root's children, gestures). A gesture: ("click", x, y) a press and release in place,
# ("hover", y, x0, x1) the pointer moved from x0 to x1 along row y, four pixels a step, each
# step's picture compared.
CASES = [
    # A carries flag 0x04 and shares sync id 5 with B; C and the module inside N share id 7.
    ("sync04", [module(10, 10, "A", 5, 0x04), module(25, 10, "B", 5), module(40, 10, "C", 7),
                module(55, 10, "N", children=[module(5, 5, "D", 7)])],
     [("click", 96, 98)]),
    # A module with labelled connectors, selected by a click, its buttons hovered.
    ("module_buttons", [sw.Module(x=30, y=20, size=(6, 6), children=[
        sw.general_input_border(5, 5, 20, 0, "A long input label"), sw.general_input_border(5, 10, 20, 0, "in two"),
        labelled(sw.general_output_border(40, 5, 20, 0), "output label text")])],
     [("click", 264, 184), ("hover", 217, 226, 362), ("hover", 217, 358, 226)]),
    # The same over an Add's buttons.
    ("add_buttons", [sw.Comp(ADD, 30, 20)], [("click", 244, 172), ("hover", 201, 226, 330)]),
]

# QV_CASES=NAME[,NAME...] runs only those cases.
if os.environ.get("QV_CASES"):
    CASES = [c for c in CASES if c[0] in os.environ["QV_CASES"].split(",")]
results = []  # (case, gesture, verdict)
unanswered = []
for name, children, gestures in CASES:
    path = os.path.join(WORK, name + ".zte")
    root = sw.Module(caption="Root", children=children)
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=800, height=600, options=3, app=name)))
    log = os.path.join(WORK, name + "_paint_check.log")
    if os.path.exists(log):
        os.remove(log)
    extra = {"QV_PAINT_CHECK": log, "QV_HEADLESS": "1"}
    if os.environ.get("QV_PAINT_CHECK_PICTURES"):
        extra["QV_PAINT_CHECK_PICTURES"] = os.path.join(os.environ["QV_PAINT_CHECK_PICTURES"], name)
        os.makedirs(extra["QV_PAINT_CHECK_PICTURES"], exist_ok=True)
    prog = Program(QUORVANE, os.path.join(WORK, name), path, name, screen="800x600x24", extra_env=extra)
    try:
        check(prog.wid is not None, name + ": window")
        if not prog.wid:
            continue
        xt, v = attach(prog, log)
        check(bool(wait_for(lambda: v.after(0, 0) is not None, timeout=120)), name + ": a first verdict")
        v.read()
        state = {"inputs": v.lines[-1]["inputs"] if v.lines else 0, "seen": len(v.lines)}

        def verdict(what, inputs):
            """The first verdict past those seen that counts `inputs` (each mouse move is
            compared when the window is idle after it)."""
            i = wait_for(lambda: v.after(inputs, state["seen"]), timeout=30, step=0.005)
            if i is None:
                unanswered.append(what)
                v.read()
                state["seen"] = len(v.lines)
                return
            state["seen"] = i + 1
            results.append((what, v.lines[i]))

        for g in gestures:
            if g[0] == "click":
                xt.move(g[1], g[2])
                xt.button(1, True)
                xt.button(1, False)
                state["inputs"] += 1
                verdict("%s: click at %d,%d" % (name, g[1], g[2]), state["inputs"])
            else:
                _, y, x0, x1 = g
                step = 4 if x1 > x0 else -4
                for x in range(x0, x1 + step, step):
                    xt.move(x, y)
                    verdict("%s: pointer at %d,%d" % (name, x, y), state["inputs"])
        check(prog.p.poll() is None, name + ": the program runs on")
    finally:
        prog.stop()

for what, verdict in results:
    if verdict["pixels"]:
        r = verdict["rect"]
        check(False, "after %s: the picture differs from a full repaint: %d pixels in %r" % (what, verdict["pixels"], r))
for what in unanswered:
    check(False, "no verdict after " + what)
print("%d pictures compared" % len(results))
finish()
