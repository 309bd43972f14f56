"""A plug-in's editor in the program: `quorvane --edit FILE` under Xvfb ("Internal" set,
"Plugins Folder" holding Debian's 3BandEQ), real input by xdotool and python3-xlib.

A press on the VST Plugin's face shows the editor, in which the plug-in's own window draws,
and the keyboard goes back to the schematic window. The window's close button (the window
manager's close request, WM_DELETE_WINDOW) and Escape only hide it: the next press shows the
same window with the same plug-in window in it, drawing. Deleting the component (a press on
its title band, then Delete) hides the editor; Ctrl+Z brings the component and its editor back. The program then ends on SIGTERM with exit 0
and no X error on stderr.

usage: vst_program_editor_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "editor", "window"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for, failures  # noqa: E402
from Xlib import X, display, protocol  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
PLUGIN = "/usr/lib/vst/3BandEQ-vst.so"
NAME = os.path.basename(PLUGIN)
Z = 8  # Root's zoom
AT = (4, 4)

root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)),
                           sw.Comp(140, AT[0], AT[1], "",
                                   struct.pack("<i", 0) + sw.text(NAME) + struct.pack("<BB", 2, 2))])
path = os.path.join(WORK, "vsteditor.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Editor")))
folder = os.path.join(WORK, "plugins")
os.makedirs(folder, exist_ok=True)
link = os.path.join(folder, NAME)
if not os.path.lexists(link):
    os.symlink(PLUGIN, link)

settings = '"Internal"=dword:00000001\n"Plugins Folder"="%s"\n' % folder
prog = Program(QUORVANE, WORK, path, "vsteditor", trace=True, settings=settings)
env, wid, xdo, visible = prog.env, prog.wid, prog.xdo, prog.visible
xd = display.Display(env["DISPLAY"])


def varied(picture):
    return len({p for row in picture[2] for p in row}) if picture else 0


def children(w):
    try:
        return [c.id for c in xd.create_resource_object("window", int(w)).query_tree().children]
    except Exception:  # noqa: BLE001 - a window gone
        return []


def top_of(w):
    """The top-level window (child of the root) holding window w."""
    root_id = xd.screen().root.id
    while w:
        try:
            parent = xd.create_resource_object("window", w).query_tree().parent.id
        except Exception:  # noqa: BLE001
            return None
        if parent == root_id:
            return w
        w = parent
    return None


def focus_top():
    f = xd.get_input_focus().focus
    return top_of(f.id) if hasattr(f, "id") else None


def close_by_button(w):
    """What a window manager's close button sends: WM_DELETE_WINDOW in WM_PROTOCOLS."""
    win = xd.create_resource_object("window", int(w))
    ev = protocol.event.ClientMessage(window=win, client_type=xd.intern_atom("WM_PROTOCOLS"),
                                      data=(32, [xd.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    win.send_event(ev, event_mask=0)
    xd.flush()


def plugins_in_snapshot():
    snap = prog.snap
    if not os.path.exists(snap):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", snap], capture_output=True, text=True)
    if r.returncode:
        return None
    found = []

    def walk(c):
        if c.get("type") == 140:
            found.append(c)
        for k in c.get("children", []):
            walk(k)
    walk(json.loads(r.stdout)["root"])
    return len(found)


def dismiss_boxes():
    """Answers the message boxes the plug-in's requests post (opcode 17 shows one)."""
    for _ in range(10):
        boxes = visible("Quorvane")
        if not boxes:
            return
        xdo("windowactivate", "--sync", boxes[-1])
        xdo("key", "Return")
        time.sleep(0.5)


try:
    check(wid is not None, "window 'vsteditor'")
    m = None
    end = time.time() + 90
    while wid and not m and time.time() < end:
        dismiss_boxes()
        m = re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr())
        time.sleep(0.3)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        def press_face():
            xdo("mousemove", *at(AT[0] + 5, AT[1] + 4))
            xdo("click", 1)
            return wait_for(lambda: visible(NAME), timeout=30)

        prog.enter_module(at)
        dismiss_boxes()
        check(not visible(NAME), "no editor is shown after the load")

        # ---- Shown: the plug-in's window is in it and draws; the keyboard is the schematic's.
        shown = press_face()
        check(len(shown or []) == 1, "a press on the face shows the editor: %r" % (shown,))
        editor = shown[0] if shown else None
        inner = children(editor) if editor else []
        check(len(inner) >= 1, "the plug-in's own window is inside the editor")
        time.sleep(1.0)
        check(varied(grab(env, editor)) > 100 if editor else False, "the plug-in draws its editor")
        check(wait_for(lambda: focus_top() == int(wid), timeout=10),
              "the schematic window has the keyboard after the show (focus in %r, not %r)" % (focus_top(), wid))
        # The keyboard in the editor, then a press on the face: the schematic takes it back.
        if editor:
            xdo("windowfocus", "--sync", editor)
            check(focus_top() == int(editor), "the editor can take the keyboard")
            check(press_face() == [editor], "a press on the face of a shown editor keeps it")
            check(wait_for(lambda: focus_top() == int(wid), timeout=10),
                  "a show gives the keyboard back to the schematic window (focus in %r)" % (focus_top(),))

        # ---- The close button hides the window, and the next press shows the same one.
        for way in ("the close button", "Escape"):
            if not editor:
                break
            if way == "Escape":
                xdo("windowfocus", "--sync", editor)
                xdo("key", "Escape")
            else:
                close_by_button(editor)
            check(wait_for(lambda: not visible(NAME), timeout=20), "%s hides the editor" % way)
            time.sleep(0.5)
            again = press_face()
            check(again == [editor], "after %s a press shows the same window again: %r, %r" % (way, again, editor))
            check(wait_for(lambda: focus_top() == int(wid), timeout=10),
                  "after %s and a show the schematic window has the keyboard (%r)" % (way, focus_top()))
            check(children(editor) == inner, "after %s the plug-in's window is still inside: %r" % (way, children(editor)))
            time.sleep(1.0)
            pic = grab(env, editor)
            check(varied(pic) > 100, "after %s the plug-in draws again (%d colours)" % (way, varied(pic)))

        # ---- Deleted (a press on its title band selects it, Delete deletes): the editor goes.
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", *at(AT[0] + 3, AT[1] + 0.7))
        xdo("click", 1)
        time.sleep(0.3)
        xdo("key", "--clearmodifiers", "--window", wid, "Delete")
        check(wait_for(lambda: plugins_in_snapshot() == 0, timeout=20),
              "Delete took the VST Plugin out: %r plug-ins in the snapshot" % (plugins_in_snapshot(),))
        check(wait_for(lambda: not visible(NAME), timeout=20), "the deleted component's editor goes")
        time.sleep(0.5)
        # ---- Undone (Ctrl+Z): the component comes back, and its editor, shown before, with it.
        xdo("key", "--clearmodifiers", "--window", wid, "ctrl+z")
        check(wait_for(lambda: plugins_in_snapshot() == 1, timeout=20),
              "Ctrl+Z brings the VST Plugin back: %r plug-ins in the snapshot" % (plugins_in_snapshot(),))
        back = wait_for(lambda: visible(NAME), timeout=20)
        check(back == [editor], "the undone component's editor shows again, the same window: %r" % (back,))
        time.sleep(1.0)
        check(varied(grab(env, editor)) > 100 if editor else False, "after the undo the plug-in draws again")
        time.sleep(0.5)
finally:
    prog.stop()
    rc = prog.p.returncode
err = prog.stderr()
check(rc == 0, "the program ends with exit 0 on SIGTERM (%r)" % rc)
xerr = [line for line in err.splitlines() if "X error" in line or "XCB error" in line or "BadWindow" in line]
check(not xerr, "no X error: %r" % xerr[:5])
if failures:
    print(err[-3000:])
finish()
