"""Component faces in the program's editor view, under Xvfb with real input (xdotool):
`quorvane --edit FILE` ("Internal" set, "Plugins Folder" a folder holding Debian's 3BandEQ)
enters Root and draws every component there. A VST Plugin that loaded 3BandEQ with the
schematic shows no editor until a press on its face shows it, painted by the plug-in. A press
on the face of an empty VST Plugin lists the folder ("Select Plug-in"); choosing the plug-in
loads it and shows its editor window, and the face then carries the editor's picture. A press on a Code component's text opens the code editor exactly over the text;
a declaration typed in takes its keyword and name colours as it is typed, Tab
ends the edit, which the edit snapshot records with the text compiled (a second output); a
second edit ended by a press outside closes the editor and is recorded too.

usage: program_faces_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
PLUGIN = "/usr/lib/vst/3BandEQ-vst.so"
Z = 8  # Root's zoom


def vst(x, y, name, ins=0, outs=0):
    """VST Plugin (140) without a chunk; with no name as saved before a plug-in was chosen."""
    return sw.Comp(140, x, y, "", struct.pack("<i", 0) + sw.text(name) + struct.pack("<BB", ins, outs))


LOADED_AT, VST_AT, CODE_AT, CODE_W, CODE_H = (4, 4), (30, 4), (4, 30), 24.0, 8.0
SOURCE = "streamin in;\r\nstreamout out;\r\nout = in * 2;"
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)), vst(*LOADED_AT, os.path.basename(PLUGIN), 2, 2),
                           vst(*VST_AT, ""),
                           sw.code_component(*CODE_AT, SOURCE, width=CODE_W, height=CODE_H)])
path = os.path.join(WORK, "faces.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Faces")))
folder = os.path.join(WORK, "plugins")
os.makedirs(folder, exist_ok=True)
link = os.path.join(folder, os.path.basename(PLUGIN))
if not os.path.lexists(link):
    os.symlink(PLUGIN, link)


def count(picture, test):
    return sum(1 for row in picture[2] for p in row if test(p)) if picture else 0


def magenta(p):  # the keyword and operator colour (FF00FF), anti-aliased edges left out
    return p[0] > 200 and p[1] < 90 and p[2] > 200


def blue(p):  # the name colour (0000FF)
    return p[0] < 90 and p[1] < 90 and p[2] > 200


def text_lines(picture):
    """The picture's bands of rows holding text, each as a picture; the scroll bar (the last
    20 columns) left out."""
    if not picture:
        return []
    w, h, rows = picture
    ink = [any(sum(p) < 500 for p in row[:w - 20]) for row in rows]
    bands, y = [], 0
    while y < h:
        if ink[y]:
            y0 = y
            while y < h and ink[y]:
                y += 1
            bands.append((w - 20, y - y0, [row[:w - 20] for row in rows[y0:y]]))
        y += 1
    return bands


def varied(picture):
    """Distinct colours in a picture."""
    return len({p for row in picture[2] for p in row}) if picture else 0


def code_component():
    """The Code component of Root in the last snapshot, as `qvtool code` reports it."""
    snap = os.path.join(WORK, "snapshot.tqs")
    if not os.path.exists(snap):
        return None
    r = subprocess.run([QVTOOL, "code", snap, "3"], capture_output=True, text=True)
    return json.loads(r.stdout) if r.returncode == 0 else None


settings = '"Internal"=dword:00000001\n"Plugins Folder"="%s"\n' % folder
prog = Program(QUORVANE, WORK, path, "faces", trace=True, settings=settings)
env, wid = prog.env, prog.wid


xdo, visible = prog.xdo, prog.visible


def all_visible():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", ""], env=env, capture_output=True, text=True)
    return set(r.stdout.split())


def geometry(w):
    r = subprocess.run(["xdotool", "getwindowgeometry", w], env=env, capture_output=True, text=True).stdout
    pos = re.search(r"Position: (-?\d+),(-?\d+)", r)
    size = re.search(r"Geometry: (\d+)x(\d+)", r)
    return (int(pos.group(1)), int(pos.group(2)), int(size.group(1)), int(size.group(2))) if pos and size else None


def dismiss_boxes():
    """Answers the message boxes a plug-in's requests post (opcode 17 shows one) with Return."""
    for _ in range(10):
        boxes = visible("Quorvane")
        if not boxes:
            return
        xdo("windowactivate", "--sync", boxes[-1])
        xdo("key", "Return")
        time.sleep(0.5)


try:
    check(wid is not None, "window 'faces'")
    traced = lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr())
    # The schematic's plug-in loads with the schematic; its requests post message boxes.
    m = None
    end = time.time() + 90
    while wid and not m and time.time() < end:
        dismiss_boxes()
        m = traced()
        time.sleep(0.3)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            """Screen point of a level point in squares (zoom 8, view origin 0)."""
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        def click(gx, gy):
            xdo("mousemove", *at(gx, gy))
            xdo("click", 1)
            time.sleep(0.3)

        def face(gx, gy, w, h):
            """The window's picture of a rectangle of the level, in squares."""
            pic = grab(env, wid)
            if not pic:
                return None
            x0, y0 = at(gx, gy)
            x0, y0 = x0 - org[0], y0 - org[1]
            rows = [row[x0:x0 + w * Z] for row in pic[2][y0:y0 + h * Z]]
            return w * Z, h * Z, rows

        prog.enter_module(at)

        # ---- The loaded VST Plugin: its editor was hidden after the load; a press on its
        # face shows it.
        dismiss_boxes()
        name = os.path.basename(PLUGIN)
        check(not visible(name), "no editor window is shown after the load")
        click(LOADED_AT[0] + 5, LOADED_AT[1] + 4)
        shown = wait_for(lambda: visible(name), timeout=30)
        check(len(shown or []) == 1, "a press on the loaded plug-in's face shows its editor")
        if shown:
            pic = grab(env, shown[0])
            check(varied(pic) > 100, "the plug-in paints its editor (%d colours)" % varied(pic))
            xdo("windowunmap", shown[0])  # out of the way of the next one
            time.sleep(0.5)

        # ---- The empty VST Plugin: a press on its face lists the folder.
        empty_face = face(VST_AT[0] + 2, VST_AT[1] + 2, 10, 6)
        check(varied(empty_face) > 4, "Root's level is drawn with the VST Plugin's face")
        click(VST_AT[0] + 5, VST_AT[1] + 4)
        chooser = wait_for(lambda: visible("Select Plug-in"), timeout=30)
        check(bool(chooser), "a press on the empty face opens the plug-in list")
        if chooser:
            geo = geometry(chooser[0])
            # The list's one item (the folder's one plug-in), then OK (Return).
            xdo("mousemove", geo[0] + 40, geo[1] + 15)
            xdo("click", 1)
            xdo("key", "Return")
            editor = wait_for(lambda: visible(os.path.basename(PLUGIN)), timeout=60)
            check(bool(editor), "the plug-in's editor window is shown")
            dismiss_boxes()
            time.sleep(1.5)
            if editor:
                geo = geometry(editor[0])
                check(geo is not None and geo[2:] == (392, 372), "the editor window has 3BandEQ's size: %r" % (geo,))
                pic = grab(env, editor[0])
                check(varied(pic) > 100, "the plug-in paints its editor (%d colours)" % varied(pic))
                # Away from the schematic, so that the face can be read from the window.
                xdo("windowmove", editor[0], 600, 0)
                time.sleep(1.0)
            loaded_face = face(VST_AT[0] + 2, VST_AT[1] + 2, 10, 6)
            check(loaded_face is not None and empty_face is not None and loaded_face[2] != empty_face[2] and
                  varied(loaded_face) > 50, "the face shows the editor's picture (%d colours)" % varied(loaded_face))

        # ---- The Code component: a press on its text opens the editor over it.
        before = all_visible()
        click(CODE_AT[0] + 5, CODE_AT[1] + 2)
        opened = wait_for(lambda: all_visible() - before, timeout=20)
        check(bool(opened) and len(opened) == 1, "a press on the code text opens one editor window: %r" % (opened,))
        if opened:
            ed = opened.pop()
            X0, Y0 = (CODE_AT[0] + 1) * Z, CODE_AT[1] * Z
            want = (org[0] + int(X0 + 1.5), org[1] + int(Y0 + 1.5), int(X0 + CODE_W * Z - 0.5) - int(X0 + 1.5),
                    int(Y0 + CODE_H * Z - 0.5) - int(Y0 + 1.5))
            check(geometry(ed) == want, "the editor lies over the text: %r, not %r" % (geometry(ed), want))
            def coloured_first_line():
                lines = text_lines(grab(env, ed))
                if lines and count(lines[0], magenta) > 30 and count(lines[0], blue) > 10:
                    return lines
                return None

            # The editor's first paint: waited for (a slow start, e.g. under a sanitizer, paints late).
            wait_for(coloured_first_line, timeout=20)
            shown = grab(env, ed)
            # A declaration typed in as line 1: its keyword and its name take their colours as
            # they are typed (left alone, typed text would take the colour of the character
            # after it, the keyword colour of "streamin").
            xdo("key", "ctrl+Home")
            xdo("type", "--delay", "60", "streamout aux;")
            xdo("key", "Return")
            shown_lines = text_lines(shown)
            # Until the typed line is painted coloured.
            wait_for(lambda: (lambda t: t and shown_lines and t[0][2] != shown_lines[0][2])(coloured_first_line()),
                     timeout=20)
            typed = grab(env, ed)
            first = [text_lines(shown), text_lines(typed)]
            check(all(first), "text lines in the editor")
            if all(first):
                m0, b0 = count(first[0][0], magenta), count(first[0][0], blue)
                m1, b1 = count(first[1][0], magenta), count(first[1][0], blue)
                check(m0 > 30 and b0 > 10, "the opened text is coloured (%d, %d)" % (m0, b0))
                check(m1 > 30 and b1 > 10 and first[1][0][2] != first[0][0][2],
                      "the typed line is coloured as a declaration (%d, %d)" % (m1, b1))
            xdo("key", "ctrl+End")
            xdo("key", "Return")
            xdo("type", "--delay", "60", "aux = in + 1;")
            time.sleep(0.5)
            xdo("key", "Tab")
            # The snapshot that shows the edit's end: its text and its compiled outputs (a
            # snapshot may be taken between the two).
            def recorded():
                c = code_component() or {}
                if c.get("source", "").endswith("aux = in + 1;") and len(c.get("outputs", [])) == 3:
                    return c
                return None

            got = wait_for(recorded, timeout=20) or code_component()
            want_src = "streamout aux;\r\nstreamin in;\r\nstreamout out;\r\nout = in * 2;\r\naux = in + 1;"
            check(bool(got) and got["source"] == want_src, "Tab ends the edit, recorded: %r" %
                  ((got or {}).get("source"),))
            check(bool(got) and got["message"] is None and [o["label"] for o in got["outputs"]][1:] == ["aux", "out"],
                  "the recorded text compiles to two outputs: %r" % (got and (got["message"], got["outputs"]),))
            check(wait_for(lambda: ed not in all_visible(), timeout=10), "Tab closed the editor")
            # A second edit ended by a press on empty space.
            before = all_visible()
            click(CODE_AT[0] + 5, CODE_AT[1] + 2)
            again = wait_for(lambda: all_visible() - before, timeout=20)
            check(bool(again), "the editor opens again")
            xdo("key", "ctrl+End")
            xdo("key", "Return")
            xdo("type", "--delay", "60", "// end")
            time.sleep(0.3)
            click(40, 55)
            got = wait_for(lambda: (code_component() or {}).get("source", "").endswith("// end"), timeout=20)
            check(bool(got), "a press outside ends the edit, recorded: %r" % ((code_component() or {}).get("source"),))
            check(not again or wait_for(lambda: not (again & all_visible()), timeout=10),
                  "the press outside closed the editor")
finally:
    prog.stop()
finish()
