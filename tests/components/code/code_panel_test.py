"""A code component's edit through `qvtool panel`, on the run-mode window's road: a press on
the face opens the editor, typed text reaches the component, and Tab, Escape or a press outside
the editor (which holds the pointer while open) ends the edit with one change record; the face
drawn again afterwards leaves nothing stale in the window's kept picture.

usage: code_panel_test.py QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


SRC = "monoout o;\r\no = 0.25;"
ASM = subprocess.run([QVTOOL, "dsp"], input=SRC.encode(), capture_output=True, timeout=60).stdout.decode()
path = os.path.join(WORK, "code_panel.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, children=[
        sw.code_component(4, 4, SRC, assembly=ASM, outputs=1, height=10.0)])))

# The text area at zoom 8 spans x 40..200, y 32..112 of the item's picture.
for how, ending in (("Tab", "key Tab"), ("Escape", "key Escape"), ("outside", "down 5 150; up 5 150")):
    out = os.path.join(WORK, "code_panel_%s.png" % how)
    r = subprocess.run([QVTOOL, "panel", path, "--out", out, "--item", "0", "--mouse",
                        "down 60 50; type x; " + ending], capture_output=True, text=True, env=ENV, timeout=120)
    check(r.returncode == 0, "%s: qvtool panel: %s" % (how, r.stderr[-300:]))
    if r.returncode != 0:
        continue
    rep = json.loads(r.stdout)
    check(rep["edits"] == [{"path": "0", "id": 101, "old": SRC, "new": "x" + SRC}],
          "%s ends the edit with one change record: %s" % (how, rep["edits"]))
    check(rep["controls"] == [], "%s: the editor is closed: %s" % (how, rep["controls"]))
    check(rep["stale"] == [], "%s: the face is drawn again, nothing stale: %s" % (how, rep["stale"]))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
