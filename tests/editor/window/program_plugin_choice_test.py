"""The plug-in list of an empty VST Plugin in the program's editor view, under Xvfb with real
input (xdotool): `quorvane --edit FILE` ("Plugins Folder" a folder holding Debian's 3BandEQ
and a file that is no plug-in). A press on the empty face opens "Select Plug-in"; OK (Return)
with no row chosen loads nothing, so the next press opens the list again; so does Cancel
(Escape). A row chosen with the mouse and OK loads that plug-in: its editor window shows.

usage: program_plugin_choice_test.py QUORVANE WORKDIR
"""
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
PLUGIN = "/usr/lib/vst/3BandEQ-vst.so"
Z = 8  # Root's zoom
VST_AT = (4, 4)

# VST Plugin (140) as saved before a plug-in was chosen: no chunk, no name, no connectors.
empty_vst = sw.Comp(140, VST_AT[0], VST_AT[1], "", struct.pack("<i", 0) + sw.text("") + struct.pack("<BB", 0, 0))
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[empty_vst])
path = os.path.join(WORK, "choice.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Choice")))
folder = os.path.join(WORK, "plugins")
os.makedirs(folder, exist_ok=True)
link = os.path.join(folder, os.path.basename(PLUGIN))
if not os.path.lexists(link):
    os.symlink(PLUGIN, link)
with open(os.path.join(folder, "not-a-plugin.so"), "w") as f:
    f.write("text, not a library\n")

prog = Program(QUORVANE, WORK, path, "choice", trace=True, settings='"Plugins Folder"="%s"\n' % folder)
env, wid, xdo, visible = prog.env, prog.wid, prog.xdo, prog.visible
LIST = "Select Plug-in"
EDITOR = os.path.basename(PLUGIN)

try:
    check(wid is not None, "window 'choice'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))
        face = (org[0] + (VST_AT[0] + 5) * Z, org[1] + (VST_AT[1] + 3) * Z)

        def open_list(what):
            """A press on the empty face: the list's window, None when it did not show (a
            loaded plug-in shows its editor instead)."""
            xdo("windowfocus", "--sync", wid)
            xdo("mousemove", *face)
            xdo("click", 1)
            wait_for(lambda: visible(LIST) or visible(EDITOR), timeout=30)
            check(bool(visible(LIST)), "%s: a press on the empty face opens the plug-in list" % what)
            check(not visible(EDITOR), "%s: no plug-in is loaded (its editor is not shown)" % what)
            return visible(LIST)[0] if visible(LIST) else None

        def close_list(key):
            dlg = visible(LIST)
            if dlg:
                xdo("windowactivate", "--sync", dlg[0])
                xdo("key", key)
            check(wait_for(lambda: not visible(LIST), timeout=30), "the list closes on %s" % key)

        # OK with no row chosen: nothing is loaded; the next press lists the folder again.
        if open_list("first press"):
            close_list("Return")
        # Cancel: the same.
        if open_list("after OK with no row chosen"):
            close_list("Escape")
        dlg = open_list("after Cancel")
        if dlg:
            # The first row (3BandEQ, the list being sorted) chosen with the mouse, then OK.
            out = subprocess.run(["xdotool", "getwindowgeometry", dlg], env=env, capture_output=True, text=True).stdout
            pos = re.search(r"Position: (-?\d+),(-?\d+)", out)
            if pos:
                xdo("mousemove", int(pos.group(1)) + 40, int(pos.group(2)) + 15)
                xdo("click", 1)
            xdo("key", "Return")
            check(bool(wait_for(lambda: visible(EDITOR), timeout=60)), "a row chosen and OK load the plug-in (its editor shows)")
finally:
    prog.stop()
finish()
