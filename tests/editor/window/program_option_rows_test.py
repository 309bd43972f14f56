"""A click on a row of an option list, in `quorvane --edit FILE` under Xvfb with real input
(xdotool), repaints the row it leaves as well as the row it chooses: a Settings list and an Index
Selector (its options from a linked String "one,two,three,four", the first chosen when they come)
have their first row chosen, then get a click on their third; the first row then shows unselected
again (its grey fill back, no selected fill left in it) and the third shows selected. The outline
of a chosen row reaches a pixel past the row: a row chosen from none shows it whole, and a second
click on the chosen row, which leaves the list without a choice, leaves none of it behind (the
pixels just above and below the row are the body's grey, as a full repaint draws them). A MIDI In
(a list of any number of ticks) has its "PC Keyboard" row ticked and unticked by clicks. After
every click the list looks as a full repaint (Home) draws it: the outline of a ticked row comes
and goes with it; and a second MIDI In's list shows that row taken, then free again, as a full
repaint draws it.

The editing view opens at the root's schematic at zoom 8 with the level's corner at the window's
corner, so a grid square (x, y) of the root is window pixels (8x, 8y).

usage: program_option_rows_test.py QUORVANE WORKDIR
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)

Z = 8
LIST = struct.pack("<ffi", 12.0, 8.0, -1)  # list width, panel height, nothing selected
# (what, component at grid (x, y), its selected row's fill)
CASES = [("Settings", sw.Comp(167, 10, 10, "", LIST), 0x004000),
         ("Index Selector", sw.Comp(408, 40, 10, "", LIST + b"\x00\x00"), 0x004000)]
UNSELECTED = 0x808080
# A list of any number of ticks with no tick: MIDI In, whose first row is "PC Keyboard".
MIDI_IN = sw.Comp(144, 40, 30, "", struct.pack("<ffi", 12.0, 8.0, 0))
MIDI_IN2 = sw.Comp(144, 60, 30, "", struct.pack("<ffi", 12.0, 8.0, 0))
words = sw.Comp(88, 20, 40, "", struct.pack("<fBB", 10.0, 0, 0) + sw.text("one,two,three,four"))
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[c for _, c, _ in CASES] + [words, MIDI_IN, MIDI_IN2],
                 links=[sw.Link(2, 0, 1, 0)])
path = os.path.join(WORK, "rows.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Rows")))


def row_box(comp, n):
    """Window pixels (left, top, right, bottom) inside row n of a list: rows start 0.5 or 2
    squares in, 2.2 + 2n squares down, 1.6 high, 9.5 squares long; their ends are left out."""
    x, y = comp.x * Z, comp.y * Z
    return (x + int(3.0 * Z), y + int((2.4 + 2 * n) * Z), x + int(8.0 * Z), y + int((3.6 + 2 * n) * Z))


def count(pic, box, colour):
    w, h, rows = pic
    l, t, r, b = box
    return sum(1 for yy in range(t, b) for xx in range(l, r)
               if ((rows[yy][xx][0] << 16) | (rows[yy][xx][1] << 8) | rows[yy][xx][2]) == colour)


def shows(prog, comp, n, colour):
    """Row n of the list holds a fair share of `colour` in the window's picture."""
    pic = grab(prog.env, prog.wid)
    if not pic:
        return False
    l, t, r, b = row_box(comp, n)
    return count(pic, (l, t, r, b), colour) > (r - l) * (b - t) // 4


def settled(prog):
    """The window's picture once two grabs 0.2 s apart agree (None when none did)."""
    last = [None]

    def same():
        pic = grab(prog.env, prog.wid)
        ok = pic is not None and pic == last[0]
        last[0] = pic
        if not ok:
            time.sleep(0.2)
        return ok
    return last[0] if wait_for(same, timeout=20) else None


def stale_after(prog, comp, what, others=()):
    """Pixels of the list's area (its pins, shadow and a margin included) that differ from a full
    repaint (Home) by more than smoothing does; the view stays where it is. With `others`: a list
    per other component, its area's pixels that differ at all."""
    before = settled(prog)
    prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "Home")
    after = settled(prog)
    if not before or not after:
        check(False, "%s: the window's picture settles" % what)
        return -1 if not others else (-1, [-1] * len(others))

    def differing(c, tolerance):
        x0, y0 = max(0, (c.x - 3) * Z), max(0, (c.y - 3) * Z)
        x1, y1 = min(before[0], (c.x + 16) * Z), min(before[1], (c.y + 14) * Z)
        return sum(1 for yy in range(y0, y1) for xx in range(x0, x1)
                   if max(abs(a - b) for a, b in zip(before[2][yy][xx], after[2][yy][xx])) > tolerance)
    own = differing(comp, 24)
    return own if not others else (own, [differing(c, 0) for c in others])


BODY = 0x606060


def outline_band(pic, comp, n):
    """The colours of the pixel rows just above and just below row n, over its middle (None
    without a picture)."""
    if not pic:
        return None
    w, h, rows = pic
    top, bottom = int((comp.y + 2.2 + 2 * n) * Z) - 1, int((comp.y + 3.8 + 2 * n) * Z) + 1
    l, _, r, _ = row_box(comp, n)
    return {(rows[yy][xx][0] << 16) | (rows[yy][xx][1] << 8) | rows[yy][xx][2] for yy in (top, bottom)
            for xx in range(l, r)}


def outlined(prog, comp, n):
    band = outline_band(grab(prog.env, prog.wid), comp, n)
    return band is not None and band != {BODY}


def click_row(prog, comp, n):
    l, t, r, b = row_box(comp, n)
    prog.xdo("mousemove", "--window", prog.wid, (l + r) // 2, (t + b) // 2)
    prog.xdo("click", 1)


prog = Program(QUORVANE, WORK, path, "rows")
try:
    check(prog.wid is not None, "the program's window")
    if prog.wid:
        for what, comp, fill in CASES:
            drawn = wait_for(lambda: shows(prog, comp, 0, UNSELECTED) or shows(prog, comp, 0, fill), timeout=30)
            check(bool(drawn), "%s: its first row is drawn" % what)
            if not shows(prog, comp, 0, fill):
                click_row(prog, comp, 0)
            check(bool(wait_for(lambda: shows(prog, comp, 0, fill), timeout=10)),
                  "%s: the first row shows selected" % what)
            check(bool(wait_for(lambda: outlined(prog, comp, 0), timeout=10)),
                  "%s: the chosen first row shows its outline whole" % what)
            click_row(prog, comp, 2)
            check(bool(wait_for(lambda: shows(prog, comp, 2, fill), timeout=10)),
                  "%s: a click on the third row shows it selected" % what)
            left = wait_for(lambda: shows(prog, comp, 0, UNSELECTED), timeout=10)
            pic = grab(prog.env, prog.wid)
            stale = count(pic, row_box(comp, 0), fill) if pic else -1
            check(bool(left) and stale == 0,
                  "%s: the first row, left by the choice, is drawn unselected (%d pixels of the "
                  "selected fill remain)" % (what, stale))
            click_row(prog, comp, 2)
            check(bool(wait_for(lambda: shows(prog, comp, 2, UNSELECTED), timeout=10)),
                  "%s: a second click on the chosen row leaves it unselected" % what)
            band = [None]
            clean = wait_for(lambda: band.__setitem__(0, outline_band(grab(prog.env, prog.wid), comp, 2)) or
                             band[0] == {BODY}, timeout=10)
            check(bool(clean), "%s: no outline is left around the row left unselected: %s" % (
                what, sorted("%06X" % c for c in band[0] or ())))
            time.sleep(0.2)
            stale = stale_after(prog, comp, what)
            check(stale == 0, "%s: after the clicks the list is drawn as a full repaint draws it (%d pixels "
                              "differ)" % (what, stale))
        # Ticked, then unticked: the outline of the tick is drawn whole, and then gone.
        # The other MIDI In's "PC Keyboard" row shows taken, then free again.
        for step in ("ticked", "unticked"):
            click_row(prog, MIDI_IN, 0)
            stale, (other,) = stale_after(prog, MIDI_IN, "MIDI In", others=[MIDI_IN2])
            check(stale == 0, "MIDI In, its first row %s by a click: drawn as a full repaint draws it "
                              "(%d pixels differ)" % (step, stale))
            check(other == 0, "MIDI In, its first row %s by a click: the other MIDI In's list is drawn as a "
                              "full repaint draws it (%d pixels differ)" % (step, other))
finally:
    prog.stop()
finish()
