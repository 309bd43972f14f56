"""A value pushed while an undo or redo puts items back or takes them out is painted with it:
under Xvfb (ALSA on a private configuration with two file devices, no JACK), `quorvane --edit`
shows an ASIO Out, a Direct Sound Out and an Audio Devices component whose count feeds an Int
box. Deleting the Direct Sound Out counts the devices again (the box shows 1); Ctrl+Z puts it
back (3) and Ctrl+Y takes it out again (1). After each key the box's pixels are those a full
repaint (Home) draws, and the snapshot holds the count.

usage: program_undo_pushed_value_test.py QUORVANE QVTOOL WORKDIR
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
alsa = os.path.join(WORK, "asound.conf")
with open(alsa, "w") as f:
    f.write('pcm.null { type null }\n'
            'pcm.!default { type file slave.pcm "null" file "%s/out.raw" format "raw" '
            'hint { show on description "Test default" } }\n'
            'pcm.second { type file slave.pcm "null" file "%s/second.raw" format "raw" '
            'hint { show on description "Second" } }\n' % (WORK, WORK))
env = dict(os.environ, ALSA_CONFIG_PATH=alsa, JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER="qvtest-none")
kids = [sw.asio_out(40, 2, -1, 2), sw.ds_out(40, 20, -1), sw.Comp(545, 2, 2)]
bare = os.path.join(WORK, "devices0.tqs")
with open(bare, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="devices", size=(80, 60), children=kids)))
path = os.path.join(WORK, "devices.tqs")
r = subprocess.run([QVTOOL, "edit", bare, "--do", "add 29 at 2,20; link 2:o0 > 3:i0", "--out", path], env=env,
                   capture_output=True, text=True, timeout=120)
check(r.returncode == 0, "the fixture is made: %s" % r.stderr[-300:])

prog = Program(QUORVANE, WORK, path, "devices", extra_env={k: env[k] for k in
                                                       ("ALSA_CONFIG_PATH", "JACK_NO_START_SERVER", "JACK_DEFAULT_SERVER")})
# The Int box's field at (2, 20) squares: 8 pixels a square at the home view, the window at the
# screen's origin.
FIELD = (3 * 8, 20 * 8 + 2, 12 * 8, 22 * 8 - 2)


try:
    check(prog.wid is not None, "the program's window")
    if prog.wid:
        wid = prog.wid
        prog.xdo("windowfocus", "--sync", wid)
        time.sleep(1.0)
        prog.xdo("mousemove", 46 * 8, 21 * 8 - 2)  # the Direct Sound Out's body
        prog.xdo("click", 1)
        before = prog.snapshot_bytes()
        prog.xdo("key", "--clearmodifiers", "--window", wid, "Delete")
        check(bool(wait_for(lambda: prog.snapshot_bytes() != before, timeout=10)), "Delete reaches the snapshot")
        for key, what in (("ctrl+z", "undo"), ("ctrl+y", "redo"), ("ctrl+z", "undo again")):
            last = prog.snapshot_bytes()
            prog.xdo("key", "--clearmodifiers", "--window", wid, key)
            check(bool(wait_for(lambda: prog.snapshot_bytes() != last, timeout=10)), "%s reaches the snapshot" % what)
            shown = prog.steady(FIELD)
            prog.xdo("key", "--clearmodifiers", "--window", wid, "Home")
            full = prog.steady(FIELD)
            differ = -1 if shown is None or full is None else sum(
                a != b for ra, rb in zip(shown, full) for a, b in zip(ra, rb))
            check(differ == 0, "after %s the Int box shows what a full repaint shows (%d pixels differ)" % (what, differ))
finally:
    prog.stop()
finish()
