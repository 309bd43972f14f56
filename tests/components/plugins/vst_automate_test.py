"""A parameter moved in a plug-in's editor is kept: `quorvane --edit FILE` under Xvfb with the
edit snapshot (QV_EDIT_SNAPSHOT) on, a VST Plugin holding the tests' own plug-in with an editor
(TESTVST_EDITOR, see testvst.cpp). A press on the face shows the editor; after an edit (an
arrow key moves the component) the snapshot holds the plug-in's chunk "gain=0.25". The plug-in then moves its parameter from its editor, telling the
host (audioMasterAutomate) and changing its chunk; nothing else changes, and the snapshot comes
to hold "gain=0.75". The program ends on SIGTERM with exit 0.

usage: vst_automate_test.py QUORVANE TESTVST_DIR WORKDIR
"""
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "editor", "window"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for, failures  # noqa: E402

QUORVANE, TESTVST, WORK = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
os.makedirs(WORK, exist_ok=True)
NAME = "Bass.Pro.so"
Z = 8  # Root's zoom
AT = (4, 4)
GO = os.path.join(WORK, "move-parameter")
if os.path.exists(GO):
    os.remove(GO)

# Saved with the plug-in's MIDI input and audio input, and its two outputs.
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)),
                           sw.Comp(140, AT[0], AT[1], "",
                                   struct.pack("<i", 0) + sw.text(NAME) + struct.pack("<BB", 2, 2))])
path = os.path.join(WORK, "vstautomate.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Editor")))

settings = '"Plugins Folder"="%s"\n' % TESTVST
prog = Program(QUORVANE, WORK, path, "vstautomate", trace=True, settings=settings,
               extra_env={"TESTVST_EDITOR": GO})
wid, xdo, visible = prog.wid, prog.xdo, prog.visible


def kept():
    """The snapshot's bytes (empty before the first write)."""
    try:
        with open(prog.snap, "rb") as f:
            return f.read()
    except OSError:
        return b""


try:
    check(wid is not None, "window 'vstautomate'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        prog.enter_module(at)
        xdo("mousemove", *at(AT[0] + 5, AT[1] + 4))
        xdo("click", 1)
        check(wait_for(lambda: visible(NAME), timeout=30), "a press on the face shows the editor")
        # An edit (the component selected by a press on its title band, moved by an arrow key)
        # writes the snapshot, with the chunk as loaded.
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", *at(AT[0] + 3, AT[1] + 0.7))
        xdo("click", 1)
        xdo("key", "--clearmodifiers", "--window", wid, "Right")
        check(wait_for(lambda: b"gain=0.25" in kept(), timeout=30),
              "after an edit the snapshot holds the plug-in's chunk as loaded")
        with open(GO, "w") as f:
            f.write("move\n")
        check(wait_for(lambda: b"gain=0.75" in kept(), timeout=30),
              "the parameter moved in the editor reaches the snapshot (%r)" %
              (re.findall(rb"gain=[0-9.]+", kept()),))
finally:
    prog.stop()
    rc = prog.p.returncode
check(rc == 0, "the program ends with exit 0 on SIGTERM (%r)" % rc)
if failures:
    print(prog.stderr()[-3000:])
finish()
