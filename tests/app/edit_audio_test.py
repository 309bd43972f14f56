"""Outputs added while editing play without a restart: `quorvane --edit FILE` under Xvfb on a
private JACK dummy server, with a root that has no audio connectors (a Counter into a stream
Add, whose connectors are generic) and a header that asks for default audio. The load says the
root has none; O inserts an Out at the mouse and a drag links the Add's output to it: the link
takes the Mono type (drawn in the Mono colour, not the Stream grey), the root is wired for audio
as the load wires it, the program says "audio: jack", JACK lists the program's output port and
a recorder connected to it hears the Counter; after undo and redo of both edits it plays again.
Servers end with SIGTERM.

usage: edit_audio_test.py QUORVANE WORKDIR
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(400)

import jack  # noqa: E402
import numpy as np  # noqa: E402
from jack_peer import Recorder, start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)

# The root at the editing view's zoom 8: the Counter's Mono output linked to the Add's first
# input; the Add's output pin at squares (20, 6). O at window (240, 160) puts an Out whose
# input pin sits at (240, 168).
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Comp(343, 4, 4, "count"), sw.Comp(15, 16, 4, "add")], links=[sw.Link(0, 0, 1, 0)])
path = os.path.join(WORK, "grow.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2 | 4, app="Grow")))
ADD_OUT, OUT_AT, OUT_IN = (160, 48), (240, 160), (240, 168)


def said(prog, text):
    return text in prog.stderr()


def blue_link(env, wid):
    """Pixels of the new link's middle stretch drawn in the Mono colour (blue)."""
    pic = window_shot(env, wid)
    if not pic:
        return 0
    w, h, rows = pic
    n = 0
    for y in range(80, 136):
        for x in range(176, 228):
            v = rows[y][x]
            r, g, b = v >> 16, (v >> 8) & 255, v & 255
            n += b > r + 60 and b > g + 60
    return n


server_name = "qvtest-%d-0" % os.getpid()
server = start_server(server_name, 48000, 256)
os.environ["JACK_DEFAULT_SERVER"] = server_name
prog = None
rec = None
try:
    prog = Program(QUORVANE, WORK, path, "grow")
    env, wid = prog.env, prog.wid
    check(wid is not None, "window grow")
    if wid:
        check(bool(wait_for(lambda: said(prog, "the root module has no audio connectors"), timeout=60)),
              "the load finds no audio connectors: %r" % prog.stderr()[-300:])
        inserted = False
        for attempt in range(3):
            prog.xdo("windowfocus", "--sync", wid)
            prog.xdo("mousemove", "--window", wid, *OUT_AT)
            time.sleep(0.3)
            prog.xdo("key", "--clearmodifiers", "--window", wid, "o")
            if wait_for(lambda: prog.log_size() > 0, timeout=15):
                inserted = True
                break
        check(inserted, "O inserted an Out")
        # The link by mouse, from the Add's output to the Out's input.
        size = prog.log_size()
        prog.xdo("mousemove", "--window", wid, *ADD_OUT)
        prog.xdo("mousedown", 1)
        for step in range(1, 9):
            prog.xdo("mousemove", "--window", wid, ADD_OUT[0] + (OUT_IN[0] - ADD_OUT[0]) * step // 8,
                     ADD_OUT[1] + (OUT_IN[1] - ADD_OUT[1]) * step // 8)
        prog.xdo("mouseup", 1)
        check(bool(wait_for(lambda: prog.log_size() > size, timeout=15)), "the link was made")
        prog.xdo("mousemove", "--window", wid, 500, 400)
        prog.xdo("click", 1)
        check(bool(wait_for(lambda: said(prog, "audio: jack"), timeout=60)),
              "the edit wired the root and started JACK: %r" % prog.stderr()[-300:])
        check(bool(wait_for(lambda: blue_link(env, wid) > 20, timeout=20)),
              "the new link is drawn Mono (%d blue pixels)" % blue_link(env, wid))
        probe = jack.Client("lsp", no_start_server=True, servername=server_name)
        ports = wait_for(lambda: [p.name for p in probe.get_ports("Quorvane:", is_output=True)], timeout=30)
        probe.close()
        check(bool(ports), "JACK lists the program's output port: %r" % (ports,))
        if ports:
            rec = Recorder(server_name)
            rec.client.connect(ports[0], "rec:in")
            heard = wait_for(lambda: len(rec.samples()) > 48000 and np.abs(rec.samples()).max() > 0.01, timeout=30)
            check(bool(heard), "the recorder hears the Counter through the new output (%d samples, peak %.3f)" %
                  (len(rec.samples()), float(np.abs(rec.samples()).max()) if len(rec.samples()) else 0.0))
        # Undo of the link and of the Out, then redo of both: the program runs on and the
        # output plays again.
        for key in ("ctrl+z", "ctrl+z", "ctrl+y", "ctrl+y"):
            size = prog.log_size()
            prog.xdo("key", "--clearmodifiers", "--window", wid, key)
            time.sleep(0.5)
        check(prog.p.poll() is None, "the program runs on after undo and redo")
        if rec:
            n = len(rec.samples())
            heard = wait_for(lambda: len(rec.samples()) > n + 24000 and np.abs(rec.samples()[n + 12000:]).max() > 0.01,
                             timeout=30)
            check(bool(heard), "after redo the output plays again")
finally:
    if rec:
        rec.close()
    if prog:
        prog.stop()
    stop_server(server)
finish()
