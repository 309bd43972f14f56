"""A device choice outlives a start that fails. A file whose ASIO Out and ASIO In choose JACK
(option 0: the server named by JACK_DEFAULT_SERVER), opened while that server is down: the start
fails (one box), and every save still writes the choice:

- `qvtool edit FILE --do "wait 10" --out OUT`, and the same of OUT again;
- the program's edit snapshot (QV_EDIT_SNAPSHOT) after an edit (F inserts a Float) in
  `quorvane --edit` under Xvfb, and at SIGTERM.

Each save plays in `qvtool render` (no "no ASIO Out on driver 0"). Choices of devices this
machine does not list (an ASIO Out's and a Direct Sound Out's) are kept by a save alike; opened
(`qvtool eval`) each says so in a box, and one whose place is near is drawn there, unavailable
(`qvtool view`). Then on a JACK dummy server:
the last snapshot opened while the server runs plays through the program's client, and opened
while the server is down, the program starts on it once the server comes (no restart, no click).
Servers end with SIGTERM.

usage: device_choice_test.py QVTOOL QUORVANE WORKDIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(600)

import jack  # noqa: E402
jack.set_error_function(lambda message: None)  # no server is an answer here
import numpy as np  # noqa: E402
from scipy.io import wavfile  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import read_png  # noqa: E402

QVTOOL, QUORVANE, WORK = sys.argv[1:4]
if os.path.isdir(WORK):
    shutil.rmtree(WORK)
os.makedirs(WORK)

SERVER = "qvtest-%d-0" % os.getpid()
os.environ["JACK_DEFAULT_SERVER"] = SERVER  # the first ASIO option: JACK (SERVER), not running yet

# Each selector's option list record starts with its own list width and panel height: the saved
# selection is the int32 after them.
OUT_TAG, IN_TAG = (13.5, 9.25), (14.5, 9.75)


def choice(path, tag):
    """The selection a file's option list record holds (None: no such record or no file)."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(struct.pack("<ff", *tag))
    return struct.unpack_from("<i", data, at + 8)[0] if at >= 0 else None


def render(path):
    """(plays, what): a short offline render of the file: no warning and the Counter heard."""
    wav = os.path.join(WORK, "render.wav")
    r = subprocess.run([QVTOOL, "render", path, "--seconds", "0.2", "--out", wav], capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0 or "no ASIO Out" in r.stderr:
        return False, r.stderr.strip()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, samples = wavfile.read(wav)
    peak = float(np.abs(samples).max()) if len(samples) else 0.0
    return peak > 0, "peak %.3f" % peak


def boxes(prog):
    """The program's boxes on screen (the program also has a hidden window of that name)."""
    return prog.visible("Quorvane")


def close_boxes(prog):
    """Answers the program's boxes (Enter) as they come; their number."""
    n = 0
    while n < 5 and prog.p.poll() is None:
        shown = wait_for(lambda: boxes(prog), timeout=5 if n else 60)
        if not shown:
            break
        box = shown[-1]
        prog.xdo("windowfocus", "--sync", box)
        prog.xdo("key", "--clearmodifiers", "Return")
        wait_for(lambda: box not in boxes(prog), timeout=10)
        n += 1
    return n


def jack_outputs():
    """The program's output ports on the server."""
    try:
        probe = jack.Client("lsp", no_start_server=True, servername=SERVER)
    except jack.JackError:
        return []
    try:
        return [p.name for p in probe.get_ports("Quorvane:", is_output=True)]
    finally:
        probe.close()


def tool_save(src, dst):
    r = subprocess.run([QVTOOL, "edit", src, "--do", "wait 10", "--out", dst], capture_output=True, text=True,
                       timeout=120)
    check(r.returncode == 0, "qvtool edit exits 0 (%s)" % r.stderr.strip()[-300:])


def program_save(src, dst):
    """`quorvane --edit` on a copy named for its window; F inserts a Float (an edit), the snapshot
    is read once it holds the edit, then again after SIGTERM."""
    work = os.path.join(WORK, "program")
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "choice.zte")
    shutil.copyfile(src, path)
    prog = Program(QUORVANE, work, path, "choice")
    try:
        check(prog.wid is not None, "program: the window opens")
        if not prog.wid:
            return
        check(close_boxes(prog) >= 1, "program: the failed start says so in a box")
        for attempt in range(3):
            prog.xdo("windowfocus", "--sync", prog.wid)
            prog.xdo("mousemove", "--window", prog.wid, 300, 300)
            prog.xdo("key", "--clearmodifiers", "--window", prog.wid, "f")
            if wait_for(lambda: prog.log_size() > 0, timeout=15):
                break
        check(prog.log_size() > 0, "program: F inserted a Float")
        kept = wait_for(lambda: choice(prog.snap, OUT_TAG) is not None and os.path.getsize(prog.snap), timeout=30)
        check(bool(kept), "program: the edit reached the snapshot")
        check(choice(prog.snap, OUT_TAG) == 0 and choice(prog.snap, IN_TAG) == 0,
              "program: the snapshot after the edit keeps both choices (%r, %r)" %
              (choice(prog.snap, OUT_TAG), choice(prog.snap, IN_TAG)))
    finally:
        prog.stop()
    if os.path.exists(prog.snap):
        shutil.copyfile(prog.snap, dst)


root = sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                 children=[sw.Comp(343, 4, 4, "count"),
                           sw.asio_out(24, 4, selection=0, inputs=2, width=OUT_TAG[0], height=OUT_TAG[1]),
                           sw.Comp(158, 4, 14, "", struct.pack("<ffii", IN_TAG[0], IN_TAG[1], 0, 2))],
                 links=[sw.Link(0, 0, 1, 0)])
fixture = os.path.join(WORK, "fixture.zte")
with open(fixture, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Choice")))
plays, what = render(fixture)
check(plays, "the fixture plays in a render (%s)" % what)

# Each save of the file before, while the server is down.
SAVES = [
    ("qvtool edit", tool_save),
    ("qvtool edit of that save", tool_save),
    ("quorvane --edit snapshot", program_save),
]
src = fixture
for n, (label, save) in enumerate(SAVES):
    dst = os.path.join(WORK, "save%d.zte" % n)
    save(src, dst)
    got = (choice(dst, OUT_TAG), choice(dst, IN_TAG))
    check(got == (0, 0), "%s: the file keeps both choices (ASIO Out, ASIO In: %r)" % (label, got))
    plays, what = render(dst)
    check(plays, "%s: the file plays in a render (%s)" % (label, what))
    src = dst

# Choices of devices this machine does not list (the 41st driver, the 41st ALSA device) are kept
# too: a load does not start them, and a save writes them as they were.
DS_TAG = (15.5, 10.25)
far = sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                children=[sw.asio_out(24, 4, selection=40, inputs=2, width=OUT_TAG[0], height=OUT_TAG[1]),
                          sw.ds_out(24, 20, selection=40, width=DS_TAG[0], height=DS_TAG[1])])
far_path = os.path.join(WORK, "far.zte")
with open(far_path, "wb") as f:
    f.write(sw.schematic(far, hdr=sw.header(width=640, height=480, options=1 | 2, app="Far")))
tool_save(far_path, os.path.join(WORK, "far_saved.zte"))
got = (choice(os.path.join(WORK, "far_saved.zte"), OUT_TAG), choice(os.path.join(WORK, "far_saved.zte"), DS_TAG))
check(got == (40, 40), "devices not listed here: qvtool edit keeps both choices (ASIO Out, Direct Sound Out: %r)" %
      (got,))

# Opened, such a choice is told (one box each) and, when its place is near, shown there: the list
# gets rows up to it, the kept one drawn unavailable (its grey fill). Here one JACK server (option
# 0) and one ALSA device (a private configuration) are listed; the near choices are the 3rd and
# the 2nd option.
alsa = os.path.join(WORK, "asound.conf")
with open(alsa, "w") as f:
    f.write('pcm.!default { type null hint { show on description "Only" } }\n')
here = dict(os.environ, ALSA_CONFIG_PATH=alsa, QV_CONFIG_DIR=os.path.join(WORK, "here_config"))
near = sw.Module(x=10, y=10, caption="Root", size=(40, 30),
                 children=[sw.asio_out(24, 4, selection=2, inputs=2, width=OUT_TAG[0], height=OUT_TAG[1]),
                           sw.ds_out(4, 4, selection=1, width=DS_TAG[0], height=DS_TAG[1])])
near_path = os.path.join(WORK, "near.zte")
with open(near_path, "wb") as f:
    f.write(sw.schematic(near, hdr=sw.header(width=640, height=480, options=1 | 2, app="Near")))
UNLISTED = "The audio device could not be started.\n%s: the device chosen is not listed on this machine."
Z = 8
for label, path, rows in (("near", near_path, ((24, 2), (4, 1))), ("far", far_path, ())):
    r = subprocess.run([QVTOOL, "eval", path, "--wait", "10"], capture_output=True, text=True, env=here, timeout=120)
    said = json.loads(r.stdout)["messages"] if r.returncode == 0 else r.stderr[-300:]
    check(said == [UNLISTED % "ASIO Out", UNLISTED % "Direct Sound Out"],
          "%s choices not listed here: one box each says so (%r)" % (label, said))
    picture = os.path.join(WORK, label + ".png")
    r = subprocess.run([QVTOOL, "view", path, "--out", picture, "--zoom", str(Z), "--size", "480x240", "--module",
                        "/", "--edit"], capture_output=True, text=True, env=here, timeout=120)
    check(r.returncode == 0, "%s: the window's picture (%s)" % (label, r.stderr.strip()[-300:]))
    if r.returncode != 0:
        continue
    _, _, px = read_png(picture)
    for x, n in rows:  # the middle of row n of the list at grid (x, 4): rows 2.2 + 2n squares down
        y0, y1, x0, x1 = (4 + 2.4 + 2 * n) * Z, (4 + 3.6 + 2 * n) * Z, (x + 2) * Z, (x + 8) * Z
        grey = sum(1 for yy in range(int(y0), int(y1)) for xx in range(int(x0), int(x1)) if px[yy][xx] == 0x737373)
        check(grey > (x1 - x0) * (y1 - y0) // 4,
              "%s: the kept choice (option %d of the list at %d,4) is drawn unavailable (%d grey pixels)" %
              (label, n, x, grey))

# The last save where the server runs, and where it comes after the file was opened.
work = os.path.join(WORK, "served")
os.makedirs(work, exist_ok=True)
path = os.path.join(work, "served.zte")
shutil.copyfile(src, path)
server = start_server(SERVER, 48000, 256)
prog = None
try:
    prog = Program(QUORVANE, work, path, "served")
    check(prog.wid is not None, "served: the window opens")
    ports = wait_for(jack_outputs, timeout=60)
    check(bool(ports), "served: the program plays through its JACK client (%r)" % (ports,))
    prog.stop()
    prog = None
    stop_server(server)
    server = None
    check(bool(wait_for(lambda: not jack_outputs(), timeout=30)), "the server is down")

    prog = Program(QUORVANE, work, path, "served")
    check(prog.wid is not None, "returning server: the window opens")
    if prog.wid:
        check(close_boxes(prog) >= 1, "returning server: the failed start says so in a box")
        check(not jack_outputs(), "returning server: no client without the server")
        server = start_server(SERVER, 48000, 256)
        ports = wait_for(jack_outputs, timeout=60)
        check(bool(ports), "returning server: the program starts on it by itself (%r)" % (ports,))
        check(not boxes(prog), "returning server: no box")
finally:
    if prog:
        prog.stop()
    if server:
        stop_server(server)
finish()
