"""The LabJack U3-LV's timer and counter tabs as the program draws them: under Xvfb,
`quorvane --edit FILE` with the stand-in UD driver as its "LabJack Library"; an After Load
starts the board and sets two timers and one counter (channels 4, 5 and 6 from the default
start pin), and each of those rows shows its tab, "TIM0", "TIM1", "CTR0", whole: its white text
ends clear of the output's pin, with the tab's grey between them. The Timers input's help is
the catalogue's text.

usage: labjack_program_test.py QUORVANE QVTOOL STANDIN WORKDIR
"""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "editor", "window"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, QVTOOL, STANDIN, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4]
os.makedirs(WORK, exist_ok=True)
Z = 16          # the view's zoom, pixels per grid square
GX, GY = 20, 0  # the board's grid position

# The catalogue's help of the Timers input (input 5).
r = subprocess.run([QVTOOL, "catalogue", "--json"], capture_output=True, text=True)
entries = json.loads(r.stdout) if r.returncode == 0 else []
lv = [e for e in entries if e.get("id") == 1014]
check(bool(lv) and lv[0]["inputs"][5]["help"] ==
      ("Timer options as comma-separated items: timer count, clock (base[/divisor]), then a mode name and "
       "value per timer"),
      "the Timers input's help: %r" % (lv and lv[0]["inputs"][5]["help"]))

root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), zoom=float(Z),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3))])
seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=1000, height=800, options=1 | 2, app="LabJack",
                                             module_zoom=float(Z), default_zoom=float(Z))))
path = os.path.join(WORK, "labjack.zte")
# 1 the board, 2 the timer text, 3 After Load (to Start, then to the timers' Set), 4 the counters.
ops = ["add 1014 at %d,%d" % (GX, GY), "add 88 at 2,20", 'text 2 "2,48,PWM16,0,PWM8,0"', "add 258 at 2,4",
       "add 11 at 2,30", 'text 4 "1"', "link 2:o0 > 1:i5", "link 4:o0 > 1:i6", "link 3:o0 > 1:i0", "link 3:o0 > 1:i7"]
r = subprocess.run([QVTOOL, "edit", seed, "--do", "; ".join(ops), "--out", path], capture_output=True, text=True)
check(r.returncode == 0, "fixture: %s" % r.stderr)


def white(v):
    return all(((v >> s) & 255) > 200 for s in (16, 8, 0))


def green(v):
    r_, g_ = (v >> 16) & 255, (v >> 8) & 255
    return g_ - r_ > 40


def gaps(shot, org):
    """For the rows of channels 4, 5 and 6: (the pixels of the tab's grey among the 6 before
    its text's first white column, those between its last white column and the output pin's
    first green one); None where either is missing."""
    w, h, rows = shot
    out = []
    for c in (4, 5, 6):
        y = org[1] + (GY + 2 * (11 + c) + 3) * Z  # the channel's pin row
        x0, x1 = org[0] + (GX + 5) * Z, min(w, org[0] + (GX + 12) * Z)
        if not 0 <= y - Z // 2 < y + Z // 2 < h:
            out.append(None)
            continue
        row = rows[y][x0:x1]
        pin = next((i for i, v in enumerate(row) if green(v)), None)
        # The text's columns: white anywhere within half a square of the row's centre.
        band = rows[y - Z // 2:y + Z // 2]
        text = [i for i in range(pin) if any(white(r[x0 + i]) for r in band)] if pin is not None else []
        if not text:
            out.append(None)
            continue
        # Before the text: the tab's own grey (the text is not cut off at the tab's end).
        lead = sum(1 for v in row[max(0, text[0] - 6):text[0]] if v == 0x808080)
        out.append((lead, pin - text[-1] - 1))
    return out


prog = Program(QUORVANE, WORK, path, "labjack", trace=True, screen="1280x1024x24",
               settings='[Devices]\n"LabJack Library"="%s"\n' % STANDIN)
try:
    check(prog.wid is not None, "the program's window")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90) \
        if prog.wid else None
    check(m is not None, "the schematic window's origin was traced")
    if m:
        org = (int(m.group(1)), int(m.group(2)))

        def tabs():
            shot = window_shot(prog.env, prog.wid)
            if shot is None:
                return None
            g = gaps(shot, org)
            return g if None not in g else None

        found = wait_for(tabs, timeout=60)  # the board started and its timers set
        check(found is not None, "the three tabs are drawn with their text: %r" % (found,))
        if found:
            check(all(g[1] >= 2 for g in found), "each tab's text ends clear of the pin (pixels between): %r"
                  % (found,))
            check(all(g[0] >= 2 for g in found), "each tab's text starts inside the tab (its grey before it): %r"
                  % (found,))
finally:
    prog.stop()
finish()
