"""A Code component's editor lies over its face line for line, under Xvfb with real input
(xdotool): `quorvane --edit FILE` shows a Code component of 31 lines in a text area 8 squares
high (zoom 8), whose face draws one line every two squares (16 pixels: four lines). A press on
the text opens the editor over it; its lines stand at the same pitch, so it shows the same four
lines, not fewer and larger ones. Two wheel notches down in the editor scroll it by six lines;
Escape ends the edit, and the face then starts at that line: the grey mark of hidden lines
above appears at its top right, beside the one for hidden lines below.
A second Code component of one line grows by eight typed lines: the editor follows the caret
down, and after Escape the face starts at the editor's first line (the up mark shows); Ctrl+Z
takes the text back to one line, and the face shows it from its top (no marks).
Faces whose text fits exactly: a text area 8 squares high holds four lines, so a Code
component and a Text component of four lines show no mark of hidden lines below, and the same
two of five lines show it. The wheel scrolls the editors of those of five lines down to their
last line (three lines a notch, up to the line count - 1), though the text then ends above the
bottom.

usage: program_code_lines_test.py QUORVANE WORKDIR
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
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
Z = 8  # the modules' zoom
CODE_AT, CODE_W, CODE_H = (4, 20), 24.0, 8.0
GROW_AT, GROW_H = (4, 32), 6.0
# (where, lines, a Text component rather than Code) in text areas of FIT_W x FIT_H squares,
# which hold FIT_H / 2 lines.
FIT_W, FIT_H = 12.0, 8.0
FITS = [((4, 4), 4, False), ((20, 4), 5, False), ((36, 4), 4, True), ((52, 4), 5, True)]


def lines_text(n):
    return "\r\n".join(["streamout o;"] + ["o = %d;" % i for i in range(n - 1)])


def fit_face(at, n, text):
    if text:  # Text (236): width, height, text
        return sw.Comp(236, at[0], at[1], "", struct.pack("<ff", FIT_W, FIT_H) + sw.text(lines_text(n)))
    return sw.code_component(*at, lines_text(n), width=FIT_W, height=FIT_H, outputs=1)


SOURCE = "streamout o;\r\n" + "".join("o = o + %d;\r\n" % i for i in range(30))
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)),
                           sw.code_component(*CODE_AT, SOURCE, width=CODE_W, height=CODE_H, outputs=1),
                           sw.code_component(*GROW_AT, "monoout o;", width=CODE_W, height=GROW_H, outputs=1)]
                 + [fit_face(*f) for f in FITS])
path = os.path.join(WORK, "codelines.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Code lines")))


def line_pitch(picture, right_margin):
    """The pitch in pixels (10 to 30) at which the picture's rows of coloured text repeat: the
    shift that best matches the rows' ink profile with itself (the last `right_margin`
    columns, a scroll bar or the face's marks, left out); None without text."""
    if not picture:
        return None
    w, h, rows = picture
    ink = [sum(1 for p in row[:w - right_margin] if sum(p) < 500 and max(p) - min(p) > 60) for row in rows]
    if sum(ink) == 0:
        return None
    mean = sum(ink) / len(ink)
    dev = [v - mean for v in ink]
    score = {p: sum(dev[y] * dev[y + p] for y in range(h - p)) / (h - p) for p in range(10, min(31, h - 8))}
    return max(score, key=score.get) if score else None


def text_rows(picture, margin):
    """The number of text lines in a picture: bands of rows with dark or coloured pixels (the
    last `margin` columns and rows, the scroll bars, left out); None without a picture."""
    if not picture:
        return None
    w, h, rows = picture
    h -= margin
    inked = [any(sum(p) < 400 or max(p) - min(p) > 60 for p in row[:w - margin]) for row in rows[:h]]
    return sum(1 for y in range(h) if inked[y] and (y == 0 or not inked[y - 1]))


def grey_mark(picture, x0, y0, x1, y1):
    """Pixels of the face's grey marks (0x808080) inside a rectangle of the picture."""
    if not picture:
        return 0
    return sum(1 for row in picture[2][y0:y1] for p in row[x0:x1]
               if abs(p[0] - 128) < 24 and abs(p[1] - 128) < 24 and abs(p[2] - 128) < 24)


prog = Program(QUORVANE, WORK, path, "codelines", trace=True)
env, wid, xdo = prog.env, prog.wid, prog.xdo


def all_visible():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", ""], env=env, capture_output=True, text=True)
    return set(r.stdout.split())


try:
    check(wid is not None, "window 'codelines'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            """Screen point of a level point in squares (zoom 8, view origin 0)."""
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        prog.enter_module(at)
        # The text area in the schematic window's pixels.
        X0, Y0 = (CODE_AT[0] + 1) * Z, CODE_AT[1] * Z
        area = (X0, Y0, X0 + int(CODE_W * Z), Y0 + int(CODE_H * Z))

        def face_pitch():
            pic = grab(env, wid)
            if not pic:
                return None
            x0, y0, x1, y1 = area
            return line_pitch((x1 - x0, y1 - y0, [row[x0:x1] for row in pic[2][y0:y1]]), 2 * Z)

        pitch = wait_for(face_pitch, timeout=30)
        check(pitch == 2 * Z, "the face draws a line every two squares: %r" % (pitch,))

        # Texts that fit exactly show no mark below; one line more shows it.
        def fit_marks():
            pic = grab(env, wid)
            if not pic:
                return None
            marks = []
            for (fx, fy), n, text in FITS:
                fx1, fy1 = (fx + 1) * Z + int(FIT_W * Z), fy * Z + int(FIT_H * Z)
                marks.append(grey_mark(pic, fx1 - 2 * Z, fy1 - 2 * Z, fx1, fy1))
            return marks

        marks = wait_for(lambda: (lambda m: m if m and all(v > 6 for (_, n, _), v in zip(FITS, m) if n > 4) else None)(
            fit_marks()), timeout=30)
        check(marks is not None, "five lines in a text area of four show the mark below: %r" % (fit_marks(),))
        for ((fx, fy), n, text), v in zip(FITS, marks or []):
            if n == 4:
                check(v <= 2, "%s of four lines in a text area of four: no mark below (%d grey pixels)" %
                      ("Text" if text else "Code", v))

        x0, y0, x1, y1 = area
        # The marks stand 0.5 squares in from the text area's right edge, 0.625 squares wide.
        top_mark = lambda: grey_mark(grab(env, wid), x1 - 2 * Z, y0, x1, y0 + 2 * Z)
        bottom_mark = lambda: grey_mark(grab(env, wid), x1 - 2 * Z, y1 - 2 * Z, x1, y1)
        check(top_mark() <= 2 and bottom_mark() > 6, "at the first line only the mark below: %d, %d" %
              (top_mark(), bottom_mark()))

        before = all_visible()
        xdo("mousemove", *at(CODE_AT[0] + 5, CODE_AT[1] + 2))
        xdo("click", 1)
        opened = wait_for(lambda: all_visible() - before, timeout=20)
        check(bool(opened) and len(opened) == 1, "a press on the code text opens one editor window: %r" % (opened,))
        if opened:
            ed = opened.pop()
            # Until the editor has painted its lines.
            ed_pitch = wait_for(lambda: line_pitch(grab(env, ed), 20), timeout=20)
            check(ed_pitch == 2 * Z, "the editor shows its lines at the face's pitch (two squares): %r" % (ed_pitch,))

            # Two notches down: six lines; Escape ends the edit and the face keeps the line.
            xdo("click", 5)
            xdo("click", 5)
            time.sleep(0.5)
            xdo("key", "Escape")
            check(wait_for(lambda: ed not in all_visible(), timeout=10), "Escape closed the editor")
            check(wait_for(lambda: top_mark() > 6, timeout=20), "the face marks hidden lines above (%d)" % top_mark())
            check(bottom_mark() > 6, "the face marks hidden lines below (%d)" % bottom_mark())

        # The one-line component: eight lines typed at its end scroll the editor down.
        gx0, gy0 = X0, GROW_AT[1] * Z
        gx1, gy1 = gx0 + int(CODE_W * Z), gy0 + int(GROW_H * Z)
        grow_top = lambda: grey_mark(grab(env, wid), gx1 - 2 * Z, gy0, gx1, gy0 + 2 * Z)
        grow_bottom = lambda: grey_mark(grab(env, wid), gx1 - 2 * Z, gy1 - 2 * Z, gx1, gy1)
        check(wait_for(lambda: grow_top() <= 2 and grow_bottom() <= 2, timeout=20),
              "a one-line face has no marks: %d, %d" % (grow_top(), grow_bottom()))
        before = all_visible()
        xdo("mousemove", *at(GROW_AT[0] + 5, GROW_AT[1] + 1))
        xdo("click", 1)
        opened = wait_for(lambda: all_visible() - before, timeout=20)
        check(bool(opened), "a press on the short code opens its editor")
        if opened:
            ed = opened.pop()
            xdo("key", "ctrl+End")
            for i in range(8):
                xdo("key", "Return")
                xdo("type", "o = %d;" % i)
            xdo("key", "Escape")
            check(wait_for(lambda: ed not in all_visible(), timeout=10), "Escape closed the short code's editor")
            check(wait_for(lambda: grow_top() > 6, timeout=20),
                  "the grown face starts at the editor's first line (up mark %d)" % grow_top())
            xdo("key", "--window", wid, "ctrl+z")
            check(wait_for(lambda: grow_top() <= 2 and grow_bottom() <= 2, timeout=20),
                  "undone to one line, the face shows it from the top: marks %d, %d" % (grow_top(), grow_bottom()))

        # The wheel scrolls the editors of the five-line Code and Text components down to their
        # last line: a notch shows lines 3 and 4, a second line 4 alone.
        for (fx, fy), n, text in FITS:
            if n != 5:
                continue
            kind = "Text" if text else "Code"
            before = all_visible()
            xdo("mousemove", *at(fx + 5, fy + 2))
            xdo("click", 1)
            opened = wait_for(lambda: all_visible() - before, timeout=20)
            check(bool(opened), "a press on the five-line %s opens its editor" % kind)
            if not opened:
                continue
            ed = opened.pop()
            shown = lambda: text_rows(grab(env, ed), 20)
            check(wait_for(lambda: (shown() or 0) >= 3, timeout=20),
                  "%s editor: its first lines at first (%r)" % (kind, shown()))
            for rows in (2, 1):
                xdo("click", 5)
                check(wait_for(lambda: shown() == rows, timeout=20),
                      "%s editor: a notch down leaves %d line(s) shown, got %r" % (kind, rows, shown()))
            xdo("key", "Escape")
            check(wait_for(lambda: ed not in all_visible(), timeout=10), "Escape closed the %s editor" % kind)
finally:
    prog.stop()
finish()
