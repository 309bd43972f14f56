"""qvtool edit: a front-panel item resized and taken back gives the saved bytes again, redo
gives the bytes of the action, and bad panel ops get their messages.

usage: panel_script_test.py QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from edittool import check, edit, failures, read, w  # noqa: E402,F401
import edittool  # noqa: E402

edittool.setup(sys.argv)
QV, WORK = edittool.QV, edittool.WORK


root = sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                 children=[sw.Module(x=4, y=4, caption="M", size=(20, 14))])
with open(w("seed.tqs"), "wb") as f:
    f.write(sw.schematic(root))
# Module M gets a Module GUI: its panel component is the item resized.
edit(w("seed.tqs"), "show 0; add 16 at 2,2", out=w("mgui.tqs"))
edit(w("mgui.tqs"), "select none", out=w("p0.tqs"))
# A module with a panel of its own has no automatic panel to toggle (the window offers no
# button): refused, nothing recorded or written.
p = edit(w("mgui.tqs"), "autogui 0", out=w("never.tqs"), expect=1)
check(json.loads(p.stdout).get("error") == "op 1: the automatic panel cannot be toggled on 0" and
      not os.path.exists(w("never.tqs")), p.stdout)
p = edit(w("mgui.tqs"), "panelresize 0 0/0 5,3; undo", out=w("p1.tqs"))
edit(w("mgui.tqs"), "panelresize 0 0/0 5,3", out=w("p2.tqs"))
edit(w("mgui.tqs"), "panelresize 0 0/0 5,3; undo; redo", out=w("p3.tqs"))
ops = json.loads(p.stdout)["ops"]
check(ops[0]["actions"] == ["ActResizeGuiObject"] and ops[1]["undo"] == 0 and not ops[1]["modified"], p.stdout)
check(read(w("p1.tqs")) == read(w("p0.tqs")), "panel resize undo gives the load's bytes")
check(read(w("p2.tqs")) == read(w("p3.tqs")) != read(w("p0.tqs")), "panel resize redo gives the action's bytes")
# Inside one of two synchronised copies: one replica, taken back with the action.
sroot = sw.Module(x=10, y=10, caption="Root", size=(60, 30),
                  children=[sw.Module(x=4, y=4, caption="S", size=(20, 14), sync_id=5),
                            sw.Module(x=30, y=4, caption="S", size=(20, 14), sync_id=5)])
with open(w("sync.tqs"), "wb") as f:
    f.write(sw.schematic(sroot))
p = edit(w("sync.tqs"), "show 0; add 16 at 2,2", out=w("smgui.tqs"))
check(json.loads(p.stdout)["ops"][1]["replicas"] == 1, p.stdout)
edit(w("smgui.tqs"), "select none", out=w("s0.tqs"))
p = edit(w("smgui.tqs"), "panelresize 0 0/0 6,4; undo", out=w("s1.tqs"))
ops = json.loads(p.stdout)["ops"]
check(ops[0]["replicas"] == 1 and ops[1]["actions"] == ["ActResizeGuiObject", "ActResizeGuiObject"], p.stdout)
check(read(w("s1.tqs")) == read(w("s0.tqs")), "synchronised panel resize undo gives the load's bytes")
edit(w("smgui.tqs"), "panelresize 0 0/0 6,4", out=w("s2.tqs"))
edit(w("smgui.tqs"), "panelresize 0 0/0 6,4; undo; redo", out=w("s3.tqs"))
check(read(w("s2.tqs")) == read(w("s3.tqs")) != read(w("s0.tqs")), "synchronised panel resize redo")

# Toggling the automatic panel of the selected one of two synchronised modules reaches the
# other copy too (the shown root lies above both); one undo takes both back.
edit(w("sync.tqs"), "select none", out=w("t0.tqs"))
p = edit(w("sync.tqs"), "autogui 0; undo", out=w("t1.tqs"))
ops = json.loads(p.stdout)["ops"]
check(ops[0]["replicas"] == 1 and ops[1]["actions"] == ["ActToggleAutoGUI", "ActToggleAutoGUI"], p.stdout)
check(read(w("t1.tqs")) == read(w("t0.tqs")), "synchronised toggle undo gives the load's bytes")

# The action log names the module shown (the file's root: [0] below the top module) though the panel edited is the
# module's below it; the copies are still found from the panel's module.
log = w("panel.log")
if os.path.exists(log):
    os.remove(log)
p = subprocess.run([QV, "edit", w("smgui.tqs"), "--do", "panelresize 0 0/0 6,4"], capture_output=True, text=True,
                   timeout=60, env=dict(os.environ, QV_ACTION_LOG=log))
check(p.returncode == 0 and json.loads(p.stdout)["ops"][0]["replicas"] == 1, p.stdout + p.stderr)
import struct  # noqa: E402
check(os.path.exists(log) and read(log) == b"\x00" + struct.pack("<ii", 1, 0), f"panel action log {read(log).hex() if os.path.exists(log) else None}")

# Bad input.
p = edit(w("mgui.tqs"), "panelresize 0 0/0 0,3", expect=1)
check(json.loads(p.stdout).get("error") == "op 1: size below one square", p.stdout)
p = edit(w("mgui.tqs"), "panelresize 0 0 2,2", expect=1)
check(json.loads(p.stdout).get("error") == "op 1: 0 is no panel item of 0", p.stdout)
p = edit(w("mgui.tqs"), "panelresize 0 0/0", expect=2)
check("op 1: expected MOD ITEM W,H" in p.stderr, p.stderr)

edittool.finish()
