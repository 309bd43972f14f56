"""ASIO Out's driver button in the program's editor view, under Xvfb with real input (xdotool):
`quorvane --edit FILE` on a private JACK dummy server opens a schematic whose Root holds an ASIO
Out with the server's driver chosen. Root is entered (rubber band, Page Down); the button (a grey
disc with a white symbol at the lower right of the component's face) is on screen, and a click
on it opens the driver's box ("ASIO Panel", the server's rate and buffer size); after the box is
answered the driver runs again (its ports are back on the server). The server ends with SIGTERM.

usage: program_driver_button_test.py QUORVANE WORKDIR
"""
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(540)

import jack  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
jack.set_error_function(lambda msg: None)
jack.set_info_function(lambda msg: None)
Z = 8  # Root's zoom
ASIO_AT = (6, 6)  # ASIO Out's grid position inside Root
WIDTH = 12.0  # its list width: the button spans 9.9 to 11.5 squares from its left edge

root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)),
                           sw.asio_out(*ASIO_AT, selection=0, inputs=2, width=WIDTH)])
path = os.path.join(WORK, "button.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Button")))


name = "qvtest-%d-0" % os.getpid()
server = start_server(name, 48000, 256)
os.environ["JACK_DEFAULT_SERVER"] = name
peer = jack.Client("peer", no_start_server=True, servername=name)
prog = Program(QUORVANE, WORK, path, "button", trace=True)
env, wid = prog.env, prog.wid


xdo, visible = prog.xdo, prog.visible


def ports():
    """The program's output ports on the server as (name, uuid): a restarted driver registers
    new ones."""
    try:
        return [(p.name, p.uuid) for p in peer.get_ports("Quorvane:out_")]
    except jack.JackError:
        return []


try:
    check(wid is not None, "window 'button'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=120)
    check(m is not None, "the schematic window's origin was traced")
    check(bool(wait_for(ports, timeout=120)), "the program opened the server's driver: %r" % ports())
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            """Screen point of a level point in squares (zoom 8, view origin 0)."""
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        def enter_root():
            prog.enter_module(at, settle=1.5)

        # The button: grey (0x808080) disc pixels in the band 10.2 to 11.3 squares from the
        # component's left edge, below its title band; the option rows end at 10 squares.
        def button():
            pic = grab(env, wid)
            if not pic:
                return None
            rows = pic[2]
            bx0, bx1 = int((ASIO_AT[0] + 10.2) * Z), int((ASIO_AT[0] + 11.3) * Z)
            by0, by1 = int((ASIO_AT[1] + 2) * Z), int((ASIO_AT[1] + 14) * Z)
            grey = [(x, y) for y in range(by0, min(by1, len(rows))) for x in range(bx0, bx1)
                    if rows[y][x] == (0x80, 0x80, 0x80)]
            if len(grey) < 20:
                return None
            ys = [p[1] for p in grey]
            cy = (min(ys) + max(ys)) // 2
            top, bottom = cy - int(0.8 * Z), cy + int(0.8 * Z)
            # The symbol's thin white strokes, smoothed: light grey and brighter.
            white = sum(1 for y in range(top, bottom + 1) for x in range(bx0 - 2, bx1 + 2)
                        if min(rows[y][x]) >= 0xC0)
            if os.environ.get("QV_KEEP_SHOTS"):
                from PIL import Image
                im = Image.new("RGB", (len(rows[0]), len(rows)))
                im.putdata([v for row in rows for v in row])
                im.save(os.path.join(WORK, "button.png"))
            return (bx0 + bx1) // 2, cy, len(grey), white, max(ys) - min(ys)

        # On a loaded machine the schematic may still be loading when the keys come: enter
        # again while the button is not on screen.
        found = None
        for attempt in range(3):
            enter_root()
            found = wait_for(button, timeout=15)
            if found:
                break
        check(found is not None and found[3] >= 3 and found[4] <= 2 * Z,
              "the driver button is drawn on ASIO Out's face: %r" % (found,))
        check(not visible("ASIO Panel"), "no driver box before the click")
        if found:
            before = ports()
            xdo("mousemove", org[0] + found[0], org[1] + found[1])
            xdo("click", 1)
            box = wait_for(lambda: visible("ASIO Panel"), timeout=30)
            check(bool(box), "a click on the button opens the driver box 'ASIO Panel'")
            if box:
                # The driver's box states the server's rate and buffer size on a long line; the
                # box of a missing driver says "No driver open", a short one: the text's extent
                # in the box's upper half (above its button) tells them apart.
                time.sleep(0.5)
                pic = grab(env, box[-1])
                upper = pic[2][:pic[1] // 2] if pic else []
                cols = [x for row in upper for x, v in enumerate(row) if max(v) < 0x60]
                extent = max(cols) - min(cols) if cols else 0
                print("driver box text spans %d pixels" % extent, flush=True)
                check(extent >= 250, "the box is the driver's own: its text spans %d pixels" % extent)
                xdo("windowactivate", "--sync", box[-1])
                xdo("key", "Return")
                check(bool(wait_for(lambda: not visible("ASIO Panel"), timeout=20)), "Return closes the box")
                # The driver is stopped and started again: the program lives and keeps its ports.
                time.sleep(1.0)
                check(prog.p.poll() is None and [n for n, _ in ports()] == [n for n, _ in before],
                      "the program runs on with the driver's ports: %r, before %r" % (ports(), before))
finally:
    prog.stop()
    peer.close()
    stop_server(server)
finish()
