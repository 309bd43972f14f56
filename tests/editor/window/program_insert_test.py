"""Inserting and copying by mouse in the program's editor view, under Xvfb with xdotool:
`quorvane --edit` on an empty schematic; from the menu a right press on empty space opens
(families, then their types, walked with the arrow keys and Return), a MIDI In, a voice section
(M to P), an oscillator (Sawtooth), an envelope (ADSR4), a filter (Biquad) and an audio output
(DS Out) are made where the menu was opened; a second DS Out is refused (greyed, one per
engine); a selection dragged with Ctrl held is copied, the original staying; F still inserts a
Float. Each step is read from the edit snapshot (QV_EDIT_SNAPSHOT).

usage: program_insert_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)
Z = 8

# The level menu as the program builds it: families in order, each with its types in order
# (every type the program makes, none superseded; a name shared in a family gets a suffix).
cat = json.loads(subprocess.run([QVTOOL, "catalogue", "--json"], capture_output=True, text=True).stdout)
families = {}
for t in cat:
    if "sup" in t["tags"] or not t.get("class"):
        continue
    families.setdefault(t["category"] or "Other", []).append(t)
ORDER = sorted(families)


def place(type_id, taken=()):
    """(family index, item index) of a type in the menu, skipping the greyed types `taken`."""
    for fi, fam in enumerate(ORDER):
        names = [t["name"] for t in families[fam]]
        items = sorted(families[fam], key=lambda t: t["name"])
        ids = [t["id"] for t in items]
        if type_id in ids:
            assert names.count(items[ids.index(type_id)]["name"]) == 1, "a name of its own"
            shown = [i for i in ids if i not in taken]
            return fi, shown.index(type_id)
    return None


root = sw.Module(x=10, y=10, caption="Root", size=(30, 20))
path = os.path.join(WORK, "insert.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Insert")))


def children(snap):
    if not os.path.exists(snap):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", snap], capture_output=True, text=True)
    try:
        return json.loads(r.stdout)["root"]["children"]
    except (ValueError, KeyError):
        return None


prog = Program(QUORVANE, WORK, path, "insert", trace=True)
xdo, wid = prog.xdo, prog.wid
try:
    check(wid is not None, "window 'insert'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + gx * Z, org[1] + gy * Z

        def menu_insert(type_id, gx, gy, taken=()):
            """A right press at square (gx, gy), then the type's family and the type by keys."""
            fi, ti = place(type_id, taken)
            xdo("mousemove", *at(gx, gy))
            xdo("click", 3)
            time.sleep(0.6)
            for _ in range(fi + 1):
                xdo("key", "Down")
            xdo("key", "Right")
            time.sleep(0.3)
            for _ in range(ti):
                xdo("key", "Down")
            xdo("key", "Return")
            time.sleep(0.3)

        xdo("windowfocus", "--sync", wid)
        wanted = [(144, "MIDI In", 4, 4), (13, "voice section", 18, 4), (27, "oscillator", 30, 4),
                  (28, "envelope", 30, 14), (47, "filter", 44, 4), (169, "audio output", 58, 4)]
        count = 0
        for type_id, what, gx, gy in wanted:
            menu_insert(type_id, gx, gy)
            count += 1
            got = wait_for(lambda: (children(prog.snap) or []) if len(children(prog.snap) or []) >= count else None,
                           timeout=30)
            made = [c for c in (got or []) if c["type"] == type_id]
            check(len(made) == 1, "the menu made a %s (%s)" % (what, [c["type"] for c in got or []]))
            if made:
                check(abs(made[0]["x"] - gx) <= 2 and abs(made[0]["y"] - gy) <= 2,
                      "the %s stands at the press (%d, %d), not (%d, %d)" % (what, made[0]["x"], made[0]["y"], gx, gy))
        # One DS Out an engine: the second is greyed; Return on the item after it makes nothing
        # of type 169.
        menu_insert(160, 4, 30, taken=(169,))  # the ASIO Out, one per engine too: made
        got = wait_for(lambda: (children(prog.snap) or []) if len(children(prog.snap) or []) >= count + 1 else None,
                       timeout=30)
        check(got is not None and sum(1 for c in got if c["type"] == 169) == 1 and
              sum(1 for c in got if c["type"] == 160) == 1, "the greyed DS Out is skipped: one DS Out, one ASIO Out")
        count += 1

        # Ctrl-drag of the selected Sawtooth: a copy at the drop, the original where it was.
        xdo("mousemove", *at(32, 5))
        xdo("click", 1)
        time.sleep(0.4)
        x0, y0 = at(32, 5)
        xdo("keydown", "ctrl")
        xdo("mousedown", 1)
        for step in range(1, 9):
            xdo("mousemove", x0 + step * 2 * Z // 8, y0 + step * 3 * Z)
        xdo("mouseup", 1)
        xdo("keyup", "ctrl")
        got = wait_for(lambda: (children(prog.snap) or []) if len(children(prog.snap) or []) >= count + 1 else None,
                       timeout=30)
        saws = sorted((c["x"], c["y"]) for c in got or [] if c["type"] == 27)
        check(len(saws) == 2 and (30, 4) in saws, "Ctrl-drag copied the Sawtooth, the original stays (%r)" % saws)
        count += 1

        # The letter keys insert: F makes a Float at the pointer.
        xdo("mousemove", *at(6, 40))
        xdo("click", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "f")
        got = wait_for(lambda: (children(prog.snap) or []) if len(children(prog.snap) or []) >= count + 1 else None,
                       timeout=30)
        check(got is not None and any(c["type"] == 11 for c in got), "F inserted a Float")
        check(prog.p.poll() is None, "the program runs on")
finally:
    prog.stop()
finish()
