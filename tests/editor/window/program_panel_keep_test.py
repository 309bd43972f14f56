"""A module's front panel area survives a save and a reload: what the loaded schematic shows is
what the saved one shows again. Panels whose area runs past the symbol's margins (wider or
taller than the symbol allows) are laid out once at load; the saved schematic then holds that
layout and reloads to the same area and the same panel picture, on every road that saves:
- `quorvane --edit FILE` under Xvfb with a Float inserted (F) away from the panels, kept by the
  edit snapshot (QV_EDIT_SNAPSHOT), and that snapshot opened and kept by the program again;
- `qvtool panel --save`;
- `qvtool edit --out` after Make Module, a deletion undone and a move undone;
- `qvtool export`: the schematic packed into the exported program.

usage: program_panel_keep_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_reader  # noqa: E402
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)


def path(name):
    return os.path.join(WORK, name)


# (caption, panel area as written, the Module GUI's symbol size): the root's own panel, larger
# than its symbol both ways; a module's panel past the right margin; a panel that fits.
CASES = [("Root", (0.0, 0.0, 20.0, 20.0), (6, 3)),
         ("Wide", (0.0, 0.0, 9.0, 3.0), (10, 6)),
         ("Fits", (2.0, 1.0, 4.0, 2.0), (10, 6))]
kids = [sw.Module(x=4, y=4 + 8 * i, caption=cap, size=(10, 6), panel_kind=2,
                  children=[sw.module_gui(2, 2, area=area, symbol=symbol)])
        for i, (cap, area, symbol) in enumerate(CASES[1:])]
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), panel_kind=2,
                 children=kids + [sw.module_gui(20, 20, area=CASES[0][1], symbol=CASES[0][2])])
SRC = path("panels.zte")
with open(SRC, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="PanelKeep")))


def qvtool(*args):
    return subprocess.run([QVTOOL, *args], capture_output=True, text=True, timeout=120)


def panels(file):
    """{caption: panel area} of every module in a schematic as qvtool reads it; None when unread."""
    r = qvtool("dump", "--json", file)
    try:
        doc = json.loads(r.stdout)["root"]
    except (ValueError, KeyError):
        return None
    found = {}

    def walk(m):
        if m.get("panel") is not None:
            found[m.get("caption")] = m["panel"]
        for c in m.get("children", []):
            walk(c)
    walk(doc)
    return found


def picture(file, *extra):
    """The size of the root's panel picture."""
    r = qvtool("panel", file, "--out", path("panel.png"), *extra)
    try:
        return json.loads(r.stdout.splitlines()[0])["size"]
    except (ValueError, KeyError, IndexError):
        return None


loaded = panels(SRC)
check(loaded is not None and sorted(loaded) == sorted(c for c, _, _ in CASES),
      "every module's panel is read: %r" % (loaded,))
check(loaded is not None and loaded.get("Fits") == [2, 1, 4, 2], "a panel that fits keeps its area: %r"
      % ((loaded or {}).get("Fits"),))
shown = picture(SRC)


def same(what, file):
    got = panels(file)
    for cap, _, _ in CASES:
        check(got is not None and got.get(cap) == loaded.get(cap),
              "%s: %s's panel %r, loaded %r" % (what, cap, (got or {}).get(cap), loaded.get(cap)))


# ---- qvtool's roads.
saved = path("panel_saved.zte")
check(picture(SRC, "--save", saved) == shown, "qvtool panel --save draws what it loaded")
same("qvtool panel --save", saved)
check(picture(saved) == shown, "the panel picture after qvtool panel --save is %r, loaded %r" % (picture(saved), shown))
for ops in ("select 0; makemodule", "select 0; delete; undo", "select 1; move 2,2; undo"):
    out = path("edited.zte")
    if os.path.exists(out):
        os.remove(out)
    r = qvtool("edit", SRC, "--do", ops, "--out", out)
    check(r.returncode == 0 and os.path.exists(out), "qvtool edit --do %r wrote its schematic: %s" % (ops, r.stderr))
    same("qvtool edit --do %r" % ops, out)

# The export's schematic, packed into the exported program.
folder = os.path.abspath(path("export"))
shutil.rmtree(folder, ignore_errors=True)
os.makedirs(folder)
r = qvtool("export", SRC, "--module", "/", "--folder", folder, "--name", "PanelKeep",
           "--stub", os.path.join(os.path.dirname(QUORVANE), "quorvane-stub"))
entries = []
try:
    with open(os.path.join(folder, "PanelKeep"), "rb") as f:
        entries = schematic_reader.read_package(f.read())
except (OSError, ValueError) as e:
    check(False, "the exported program holds its schematic: %s %s" % (e, r.stdout[-300:]))
for name, _, _, data in entries[:1]:
    with open(path("exported.zte"), "wb") as f:
        f.write(schematic_reader.container_stream(data)[0])
    same("qvtool export", path("exported.zte"))

# ---- The program: the edit snapshot kept when it ends, then that snapshot opened again.
source = SRC
for round_ in (1, 2):
    prog = Program(QUORVANE, path("run%d" % round_), source, os.path.basename(source)[:-4], trace=True)
    try:
        check(prog.wid is not None, "round %d: the window shows" % round_)
        m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
        if prog.wid and m:
            # An edit away from the panels (F inserts a Float in the root's empty corner): the
            # snapshot is first written when something changes.
            prog.xdo("windowfocus", "--sync", prog.wid)
            prog.xdo("mousemove", int(m.group(1)) + 50 * 8, int(m.group(2)) + 40 * 8)
            prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "f")
            wait_for(lambda: os.path.exists(prog.snap), timeout=60)
    finally:
        prog.stop()
    check(os.path.exists(prog.snap), "round %d: the program kept its snapshot when it ended" % round_)
    if not os.path.exists(prog.snap):
        break
    same("quorvane --edit, round %d" % round_, prog.snap)
    check(picture(prog.snap) == shown, "round %d: the root's panel picture %r, loaded %r"
          % (round_, picture(prog.snap), shown))
    source = path("kept.zte")
    shutil.copyfile(prog.snap, source)
finish()
