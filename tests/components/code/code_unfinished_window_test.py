"""A loop block typed unfinished into a Code component in the real window while the schematic
plays on a private JACK dummy server (Xvfb, xdotool): `quorvane --edit` keeps running after the
edit ends, and its edit snapshot, rendered by `qvtool render`, plays the statements before the
fault with the loop closed (b = a, c growing by 3 a sample). The server ends with SIGTERM.

usage: code_unfinished_window_test.py QVTOOL QUORVANE WORKDIR
"""
import json
import os
import re
import subprocess
import sys
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(400)

import numpy as np  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402
from scipy.io import wavfile  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "editor", "window"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QVTOOL, QUORVANE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
Z = 8
CODE_AT, CODE_W, CODE_H = (10, 20), 24.0, 12.0
OPT_ESC_QUITS, OPT_AUTOSAVE, OPT_START_DEFAULT_AUDIO = 1, 2, 4
START = "monoin a;\r\nmonoout b;\r\nmonoout c;\r\nb = a;\r\n"
TYPED = "loop(3){ c = c + 1;"
# Sample Position -> Code -> ASIO Out (JACK), inside the root module at (10, 10).
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.Comp(180, 2, 20),
                           sw.code_component(*CODE_AT, START, width=CODE_W, height=CODE_H, inputs=1, outputs=2),
                           sw.asio_out(40, 20)],
                 links=[sw.Link(0, 0, 1, 0), sw.Link(1, 1, 2, 0), sw.Link(1, 2, 2, 1)])
path = os.path.join(WORK, "unfinished.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480,
                                             options=OPT_ESC_QUITS | OPT_AUTOSAVE | OPT_START_DEFAULT_AUDIO,
                                             app="Unfinished")))


def snapshot_source():
    if not os.path.exists(prog.snap):
        return None
    r = subprocess.run([QVTOOL, "code", prog.snap, "1"], capture_output=True, text=True, timeout=120)
    return json.loads(r.stdout)["source"] if r.returncode == 0 else None


server_name = "qvtest-%d-unfinished" % os.getpid()
server = start_server(server_name, 48000, 256)
prog = None
try:
    prog = Program(QUORVANE, WORK, path, "Unfinished", trace=True, extra_env={"JACK_DEFAULT_SERVER": server_name})
    xdo = prog.xdo
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    audio = wait_for(lambda: re.search(r"audio: (\S+)", prog.stderr()), timeout=90)
    check(audio is not None and audio.group(1) == "jack", "the schematic plays through JACK: %r"
          % (audio and audio.group(0)))
    if m and audio:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        prog.enter_module(at)
        before = os.path.getmtime(prog.snap) if os.path.exists(prog.snap) else 0
        xdo("mousemove", *at(CODE_AT[0] + 5, CODE_AT[1] + 2))
        xdo("click", 1)
        xdo("key", "ctrl+End")
        xdo("key", "Return")
        xdo("type", "--delay", "30", TYPED)
        xdo("key", "Escape")
        got = wait_for(lambda: (snapshot_source() or "").endswith(TYPED) or None, timeout=60, step=0.5)
        check(got, "the snapshot holds the typed text: %r" % snapshot_source())
        # Playing the kept code: a crash on the routine's return would end the program within a
        # buffer or two; it keeps running for as long as the wait lasts.
        died = wait_for(lambda: prog.p.poll() is not None or None, timeout=3)
        check(not died, "the program keeps running after the edit (exit %r)" % prog.p.poll())
        if got:
            out = os.path.join(WORK, "snapshot.wav")
            r = subprocess.run([QVTOOL, "render", prog.snap, "--seconds", "0.02", "--rate", "8000", "--block", "64",
                                "--out", out], capture_output=True, text=True, timeout=300)
            check(r.returncode == 0, "render of the snapshot exits 0, got %d" % r.returncode)
            if r.returncode == 0:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    w = wavfile.read(out)[1]
                n = w.shape[0]
                check(np.array_equal(w[:, 0], np.arange(n, dtype=np.float32)) and
                      np.array_equal(w[:, 1], np.arange(1, n + 1, dtype=np.float32) * 3),
                      "the snapshot plays b = a and c growing by 3: %r" % w[:4].tolist())
finally:
    if prog is not None and prog.p.poll() is None:
        prog.stop()
    stop_server(server)
finish()
