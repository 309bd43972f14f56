"""A small synthesizer built from nothing in `quorvane --edit` and heard without a restart, as a
user builds it: under Xvfb with xdotool on a private JACK dummy server, `quorvane --edit` without
a file (no box, an empty root); from the right-click menu
(families, then their types, by the arrow keys) a MIDI In, a MIDI to Poly, a Sawtooth, a Poly to
Mono, an ADSR4 and a Biquad; two root Outs by O at the pointer; every link made by a mouse drag
from an output pin to an input pin (MIDI In -> M to P -> Sawtooth -> Poly to Mono -> both Outs,
Sawtooth -> Biquad); "PC Keyboard" ticked by a click on its row of the MIDI In. JACK then lists
the program's ports; a recorder on both hears silence, a note while Z is held, silence again
after its release. A selection dragged with Ctrl held is copied, the original staying; a
screenshot shows the editor's ground and grid, every linked pin and every link; SIGTERM ends the
program with status 0. Each edit is read back from the edit snapshot (QV_EDIT_SNAPSHOT). Servers
end with SIGTERM.

usage: edit_build_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(400)

import jack  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from program_session import check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402
from first_edit import Catalogue, Desk, Snapshot, TwoPortRecorder, text  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
SNAP = os.path.join(WORK, "kept.zte")
ERR = os.path.join(WORK, "stderr.txt")
Z = 8  # the editing view's zoom: a grid square is 8 pixels, the view opens at the level's corner

place = Catalogue(QVTOOL).place

# Where each part goes (grid squares) and its pins there (standard boxes: inputs on the left
# edge, outputs on the right, rows 2 squares apart from 3 squares down; the MIDI In's output
# follows its 12-square option list; the Poly to Mono converter's pins sit 1 square down; an
# Out's input 1 square down).
MIDI_IN, M_TO_P, SAW, TO_MONO, ADSR, BIQUAD = 144, 13, 27, 8, 28, 47
OUT = 139
PARTS = [(MIDI_IN, "MIDI In", (2, 4)), (M_TO_P, "MIDI to Poly", (20, 4)), (SAW, "Sawtooth", (32, 4)),
         (TO_MONO, "Poly to Mono", (46, 4)), (ADSR, "ADSR", (32, 20)), (BIQUAD, "Biquad", (46, 20))]
OUTS = [(60, 4), (60, 10)]
PIN = {("out", MIDI_IN, 0): (12, 3), ("in", M_TO_P, 0): (0, 3), ("out", M_TO_P, 0): (6, 3),
       ("in", SAW, 0): (0, 3), ("out", SAW, 0): (6, 3), ("in", TO_MONO, 0): (0, 1), ("out", TO_MONO, 0): (4, 1),
       ("in", BIQUAD, 0): (0, 3), ("in", OUT, 0): (0, 1)}
# (from, to) as (type, index among that type's parts, connector)
LINKS = [((MIDI_IN, 0, 0), (M_TO_P, 0, 0)), ((M_TO_P, 0, 0), (SAW, 0, 0)), ((SAW, 0, 0), (TO_MONO, 0, 0)),
         ((SAW, 0, 0), (BIQUAD, 0, 0)), ((TO_MONO, 0, 0), (OUT, 0, 0)), ((TO_MONO, 0, 0), (OUT, 1, 0))]
GROUND = {0xD4D4D4, 0xCDCDCD, 0xC0C0C0}  # the editor's ground and its grid lines


snapshot = Snapshot(QVTOOL, SNAP)
tree, children, links = snapshot.tree, snapshot.children, snapshot.links

server_name = "qvtest-%d-0" % os.getpid()
server = start_server(server_name, 48000, 256)
desk = Desk(WORK, SNAP, server_name)
env, xdo, visible = desk.env, desk.xdo, desk.visible

prog = None
rec = None
try:
    with open(ERR, "wb") as err:
        prog = subprocess.Popen([QUORVANE, "--edit"], env=env, stdout=subprocess.DEVNULL, stderr=err)
    first = wait_for(lambda: visible("Quorvane") or visible("quorvane") or prog.poll() is not None, 120)
    check(bool(first) and prog.poll() is None and not visible("Quorvane"), "no box before the empty root")
    wid = (visible("quorvane") or [None])[0] if prog.poll() is None else None
    check(wid is not None, "the editing window opens on an empty root")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", text(ERR)), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        geo = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True).stdout
        pos = re.search(r"Position: (-?\d+),(-?\d+)", geo)
        top = (int(pos.group(1)), int(pos.group(2))) if pos else (0, 0)

        def in_window(gx, gy):
            x, y = at(gx, gy)
            return x - top[0], y - top[1]

        def menu_insert(type_id, gx, gy):
            """A right press at square (gx, gy), then the type's family and the type by keys."""
            fi, ti = place(type_id)
            xdo("mousemove", *at(gx, gy))
            xdo("click", 3)
            time.sleep(0.6)
            xdo("key", "--delay", "40", *(["Down"] * (fi + 1)), "Right")
            time.sleep(0.3)
            if ti:
                xdo("key", "--delay", "40", *(["Down"] * ti))
            xdo("key", "Return")

        def made(count):
            return wait_for(lambda: (lambda c: c if len(c) >= count else None)(children()), timeout=30) or []

        xdo("windowfocus", "--sync", wid)
        for n, (type_id, what, (gx, gy)) in enumerate(PARTS):
            got = []
            for attempt in range(2):
                menu_insert(type_id, gx, gy)
                got = made(n + 1)
                if got:
                    break
                xdo("key", "Escape")
                xdo("key", "Escape")
            mine = [c for c in got if c["type"] == type_id]
            check(len(mine) == 1 and (mine[0]["x"], mine[0]["y"]) == (gx, gy),
                  "the menu made a %s at (%d, %d): %r" % (what, gx, gy, [(c["type"], c["x"], c["y"]) for c in got]))
        # Two Outs by O at the pointer, nothing selected (a click on empty space first: with one
        # item selected O puts the new one under it).
        for n, (gx, gy) in enumerate(OUTS):
            xdo("mousemove", *at(gx, gy))
            xdo("click", 1)
            time.sleep(0.3)
            xdo("key", "--clearmodifiers", "--window", wid, "o")
            got = made(len(PARTS) + n + 1)
            check(any(c["type"] == OUT and (c["x"], c["y"]) == (gx, gy) for c in got),
                  "O made an Out at (%d, %d): %r" % (gx, gy, [(c["type"], c["x"], c["y"]) for c in got]))

        # Every link by a mouse drag from the output pin to the input pin.
        kids = children()

        def part(type_id, k):
            found = [c for c in kids if c["type"] == type_id]
            return found[k] if k < len(found) else None

        def pin(side, end):
            type_id, k, conn = end
            c = part(type_id, k)
            dx, dy = PIN[(side, type_id, conn)]
            return (c["x"] + dx, c["y"] + dy) if c else None

        wanted = set()
        segments = []
        for a, b in LINKS:
            pa, pb = pin("out", a), pin("in", b)
            if not (pa and pb):
                continue
            segments.append((pa, pb))
            wanted.add("link %d.%d -> %d.%d (0 bend points)" % (part(a[0], a[1])["index"], a[2],
                                                               part(b[0], b[1])["index"], b[2]))
            x0, y0 = at(*pa)
            x1, y1 = at(*pb)
            xdo("mousemove", x0, y0)
            xdo("mousedown", 1)
            for step in range(1, 7):
                xdo("mousemove", x0 + (x1 - x0) * step // 6, y0 + (y1 - y0) * step // 6)
            xdo("mouseup", 1)
        got = wait_for(lambda: (lambda l: l if wanted <= l else None)(links()), timeout=30)
        check(len(wanted) == len(LINKS) and got is not None,
              "every link made by mouse: missing %r" % sorted(wanted - links()))
        check(bool(wait_for(lambda: "audio: jack" in text(ERR), timeout=60)),
              "the linked Outs wired the root and started JACK: %r" % text(ERR)[-300:])
        probe = jack.Client("lsp", no_start_server=True, servername=server_name)
        ports = wait_for(lambda: [p.name for p in probe.get_ports("Quorvane:", is_output=True, is_audio=True)]
                         if len(probe.get_ports("Quorvane:", is_output=True, is_audio=True)) >= 2 else None,
                         timeout=30)
        probe.close()
        check(bool(ports), "JACK lists the program's two output ports: %r" % (ports,))

        # "PC Keyboard", the MIDI In's first row (2.2 to 3.8 squares down), ticked by a click:
        # the row takes the selected fill.
        mi = part(MIDI_IN, 0)
        row = at(mi["x"] + 4, mi["y"] + 3)

        def ticked():
            pic = window_shot(env, wid)
            if not pic:
                return False
            x, y = in_window(mi["x"] + 4, mi["y"] + 3)
            red = 0
            for yy in range(y - 4, y + 4):
                for xx in range(x - 16, x + 16):
                    v = pic[2][yy][xx]
                    red += (v >> 16) > 0x50 and ((v >> 8) & 255) < 0x30 and (v & 255) < 0x30
            return red > 100

        if not ticked():
            xdo("mousemove", *row)
            xdo("click", 1)
        check(bool(wait_for(ticked, timeout=15)), "\"PC Keyboard\" ticked on the MIDI In")

        # A note while Z is held, on both ports; silence before and after.
        if ports:
            rec = TwoPortRecorder(server_name)
            for i, p in enumerate(ports[:2]):
                rec.client.connect(p, "rec:in_%d" % (i + 1))
            time.sleep(0.5)
            start = rec.mark()
            quiet = wait_for(lambda: (lambda pk: pk if pk[1] > 100 else None)(rec.peaks(start)), timeout=30)
            check(quiet is not None and max(quiet[0]) < 0.01, "silence before a key: %r" % (quiet,))
            xdo("mousemove", *at(70, 50))
            xdo("windowfocus", "--sync", wid)
            start = rec.mark()
            xdo("keydown", "z")
            heard = wait_for(lambda: (lambda pk: pk if min(pk[0]) > 0.05 else None)(rec.peaks(start)), timeout=20)
            still = prog.poll() is None
            xdo("keyup", "z")
            check(heard is not None, "both outputs sound while Z is held: %r" % (rec.peaks(start),))
            check(still, "the program ran on (no restart) while it played")
            time.sleep(1.0)
            start = rec.mark()
            after = wait_for(lambda: (lambda pk: pk if pk[1] > 100 else None)(rec.peaks(start)), timeout=30)
            check(after is not None and max(after[0]) < 0.01, "silence after the key's release: %r" % (after,))

        # Ctrl-drag of the selected ADSR: a copy at the drop, the original where it stood.
        count = len(children())
        ad = part(ADSR, 0)
        x0, y0 = at(ad["x"] + 3, ad["y"] + 6)
        xdo("mousemove", x0, y0)
        xdo("click", 1)
        time.sleep(0.4)
        xdo("keydown", "ctrl")
        xdo("mousedown", 1)
        for step in range(1, 9):
            xdo("mousemove", x0 + step * 2 * Z // 8, y0 + step * 2 * Z)
        xdo("mouseup", 1)
        xdo("keyup", "ctrl")
        got = made(count + 1)
        envs = sorted((c["x"], c["y"]) for c in got if c["type"] == ADSR)
        check(len(envs) == 2 and (ad["x"], ad["y"]) in envs,
              "Ctrl-drag copied the ADSR, the original stays: %r" % envs)

        # The picture: ground and grid, each linked pin and each link's middle off the ground.
        xdo("mousemove", *at(75, 55))
        time.sleep(1.0)
        pic = wait_for(lambda: window_shot(env, wid), timeout=20)
        check(pic is not None, "a screenshot of the window")
        if pic:
            w, h, rows = pic

            def off_ground(cx, cy, r):
                return sum(1 for y in range(max(0, cy - r), min(h, cy + r + 1))
                           for x in range(max(0, cx - r), min(w, cx + r + 1)) if rows[y][x] not in GROUND)

            def px(sq):
                return in_window(*sq)

            every = [v for row_ in rows for v in row_]
            check(every.count(0xD4D4D4) > len(every) // 2, "the editor's light ground")
            check(sum(1 for v in every if v in (0xCDCDCD, 0xC0C0C0)) > 3000, "the editor's grid")
            def pin_marks(cx, cy, r=6):
                """Pixels of a pin's ring or disc about (cx, cy): white, coloured or dark (a
                box's edge without a pin has none: its body, shadow and the ground are mid greys)."""
                n = 0
                for y in range(max(0, cy - r), min(h, cy + r + 1)):
                    for x in range(max(0, cx - r), min(w, cx + r + 1)):
                        c = (rows[y][x] >> 16, (rows[y][x] >> 8) & 255, rows[y][x] & 255)
                        n += min(c) >= 235 or max(c) - min(c) > 40 or max(c) < 90
                return n

            for pa, pb in segments:
                for end in (pa, pb):
                    n = pin_marks(*px(end))
                    check(n > 30, "the pin at square %r is drawn (%d pixels)" % (end, n))
                mid = ((pa[0] + pb[0]) / 2.0, (pa[1] + pb[1]) / 2.0)
                n = off_ground(*px(mid), 2)
                check(n >= 3, "the link %r -> %r shows on the ground at its middle (%d pixels)" % (pa, pb, n))
            # The linked Outs took the Mono type: their pins are drawn in its blue.
            for k in range(2):
                cx, cy = px(pin("in", (OUT, k, 0)))
                near = [rows[y][x] for y in range(cy - 6, cy + 7) for x in range(cx - 6, cx + 7)]
                n = sum(1 for v in near if (v & 255) > (v >> 16) + 60 and (v & 255) > ((v >> 8) & 255) + 60)
                check(n > 20, "Out %d's pin is drawn Mono (%d blue pixels)" % (k + 1, n))
        check(prog.poll() is None, "the program runs on")
        prog.terminate()
        try:
            status = prog.wait(60)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, "SIGTERM ends the program by its exit road (status %r)" % status)
        check(not re.search(r"Sanitizer|runtime error", text(ERR)), "no sanitizer report: %r" % text(ERR)[-600:])
finally:
    if rec:
        rec.close()
    if prog and prog.poll() is None:
        prog.terminate()
        try:
            prog.wait(30)
        except subprocess.TimeoutExpired:
            prog.kill()
            prog.wait(10)
    desk.close()
    stop_server(server)
finish()
