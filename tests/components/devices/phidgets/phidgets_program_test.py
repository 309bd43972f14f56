"""A Phidgets board in the program's window: under Xvfb, `quorvane --edit FILE` with the
stand-in library as its "Phidgets Library" and a board that attaches on open
(QVS_PHIDGET_BOARD); an After Load starts an 8/8/8 kit whose digital output 0 is fed by a Not.
The board opens, attaches and gets its output written (the stand-in's calls, QVS_LOG_FILE).
The user selects the kit and presses Delete: the board is closed. Ctrl+Z brings the kit back
and leaves the board closed (no open) until its Start is triggered again. The same with a board
plugged in only after the delete and the undo: the kit was still waiting for it (opening, not
attached), and the delete closes that too, so the board, once plugged in, finds no open handle
and the kit stays closed.

usage: phidgets_program_test.py QUORVANE QVTOOL STANDIN WORKDIR
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "editor", "window"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, STANDIN, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4]
os.makedirs(WORK, exist_ok=True)
Z = 8            # the view's zoom, pixels per grid square
GX, GY = 20, 2   # the kit's grid position (its box: 10 x 37 squares)

root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Comp(258, 2, 2), sw.Comp(645, GX, GY), sw.Comp(256, 2, 10)],
                 links=[sw.Link(0, 0, 1, 0), sw.Link(2, 0, 1, 2)])
path = os.path.join(WORK, "kit.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=1000, height=800, options=1 | 2, app="Kit",
                                             module_zoom=float(Z), default_zoom=float(Z))))
LOG = os.path.join(WORK, "standin.log")
if os.path.exists(LOG):
    os.remove(LOG)


def calls():
    if not os.path.exists(LOG):
        return []
    with open(LOG) as f:
        return f.read().split("\n")[:-1]


def kits_in_snapshot(prog):
    """How many 8/8/8 kits the edit snapshot holds (None while it cannot be read)."""
    if not os.path.exists(prog.snap):
        return None
    r = subprocess.run([QVTOOL, "dump", prog.snap], capture_output=True, text=True)
    return r.stdout.count("(type 645)") if r.returncode == 0 else None


def delete_and_undo(board, plug=None):
    """Runs the program on a board; the kit deleted once it is open (attached, or without a
    plug file still waiting for its board), then the undo; then the board plugged in. Answers
    the stand-in's calls from the delete on."""
    for f in (LOG, plug):
        if f and os.path.exists(f):
            os.remove(f)
    prog = Program(QUORVANE, WORK, path, "Kit", trace=True, screen="1280x1024x24",
                   settings='[Devices]\n"Phidgets Library"="%s"\n' % STANDIN,
                   extra_env={"QVS_LOG_FILE": LOG, "QVS_PHIDGET_BOARD": board})
    after = []
    try:
        check(prog.wid is not None, "the program's window")
        m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()),
                     timeout=90) if prog.wid else None
        check(m is not None, "the schematic window's origin was traced")
        ready = "open(h1,-1)" if plug else "setOutputState(h1,0,1)"
        opened = wait_for(lambda: ready in calls(), timeout=60)
        check(opened, "the board opened (and, plugged in, attached and got its output written): %r" % calls())
        if m and opened:
            org = (int(m.group(1)), int(m.group(2)))
            check(calls()[5:7] == ["close(h1)", "open(h1,-1)"], "closed before it opens: %r" % calls())
            before = len(calls())
            x, y = org[0] + (GX + 5) * Z, org[1] + (GY + 30) * Z  # inside the box, below the pins' labels
            prog.xdo("windowfocus", "--sync", prog.wid)
            prog.xdo("mousemove", x, y)
            prog.xdo("click", 1)
            prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "Delete")
            check(wait_for(lambda: kits_in_snapshot(prog) == 0, timeout=30), "the kit deleted")
            check(calls()[before:] == ["close(h1)"], "the delete closes the board: %r" % calls()[before:])
            prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "ctrl+z")
            check(wait_for(lambda: kits_in_snapshot(prog) == 1, timeout=30), "the kit back after the undo")
            if plug:
                with open(plug, "w"):
                    pass
                check(wait_for(lambda: any(c.startswith("plugged(") for c in calls()), timeout=60),
                      "the board plugged in")
            after = calls()[before:]
    finally:
        prog.stop()
    check(calls()[-1:] == ["delete(h1)"], "the handle deleted at the end: %r" % calls()[-3:])
    return after


# Attached when deleted: closed by the delete; nothing opens it again.
after = delete_and_undo("69")
check(after == ["close(h1)"], "the undo leaves the board closed: %r" % after)
# Still waiting for its board when deleted: closed all the same, so the board plugged in later
# attaches to nothing.
PLUG = os.path.join(WORK, "plugged")
after = delete_and_undo("69;plug=" + PLUG, PLUG)
check(after == ["close(h1)", "plugged(h1,closed)"], "the board plugged in after the undo finds it closed: %r" % after)
finish()
