"""qvtool panel: a text set from the schematic into a ready-made control reaches the window.

An Edit Control's Set text and a Popup List's Set index change the text the control draws; the tool's kept picture must show the new text
(no stale rectangle), as the program's window would.

usage: control_set_panel_test.py QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

qvtool, work = sys.argv[1:3]
os.makedirs(work, exist_ok=True)
failures = []
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def number(v, x, y):
    return sw.Comp(11, x, y, "", struct.pack("<fBBf", 8.0, 0, 0, v))


def string_box(t, x, y):
    return sw.Comp(88, x, y, "", struct.pack("<fBB", 10.0, 0, 0) + sw.text(t))


def int_box(v, x, y):
    return sw.Comp(29, x, y, "", struct.pack("<fBBi", 8.0, 0, 0, v))


# Children 0-3 the area's numbers, 4 the Area, 5 the control (its shown text in its record),
# 6 the Module GUI whose View it draws on, then the boxes on the control's inputs.
CASES = [
    # (name, control type, its record, {input: box}, input triggered, shown text after)
    ("edit set", 193, sw.text("Hello"), {5: string_box("Bye", 12, 20)}, 5, "Bye"),
    ("popup set", 194, sw.text("one"), {5: string_box("one,two", 12, 20), 7: int_box(1, 12, 26)}, 7, "two"),
]

for name, ctype, record, boxes, trigger_in, shown in CASES:
    kids = [number(1.0, 2, 2), number(1.0, 2, 6), number(14.0, 2, 10), number(2.5, 2, 14),
            sw.Comp(54, 12, 2), sw.Comp(ctype, 22, 2, "", record), sw.module_gui(30, 2, symbol=(20, 8))]
    links = [sw.Link(0, 0, 4, 0), sw.Link(1, 0, 4, 1), sw.Link(2, 0, 4, 2), sw.Link(3, 0, 4, 3),
             sw.Link(6, 0, 5, 0), sw.Link(4, 0, 5, 1)]
    for i, box in boxes.items():
        links.append(sw.Link(len(kids), 0, 5, i))
        kids.append(box)
    path = os.path.join(work, name.replace(" ", "_") + ".qvs")
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(caption="Root", size=(20, 8), children=kids, links=links, panel_kind=2)))
    out = os.path.join(work, name.replace(" ", "_") + ".png")
    # The input triggered as a change on the schematic would trigger it.
    r = subprocess.run([qvtool, "panel", path, "--out", out, "--mouse", "trigger 5 %d" % trigger_in,
                        "--value", "5:1"], capture_output=True, text=True, timeout=120, env=env)
    check(r.returncode == 0, "%s: exit %d (%s)" % (name, r.returncode, r.stderr[-300:]))
    if r.returncode != 0:
        continue
    rep = json.loads(r.stdout)
    check(rep["values"].get("5:1") == shown, "%s: text %r" % (name, rep["values"]))
    check(rep.get("stale") == [], "%s: the new text reached the window: stale %s" % (name, rep.get("stale")))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
