"""A note key held in the program's window under Xvfb (`quorvane --edit`, keys through XTest
as a player's): the X server repeats a held key, and however long it is held the keyboard
plays one note on and, at its release, one note off. A MIDI In with its PC Keyboard ticked
feeds a MIDI Split whose trigger counts the events (Counter into an Int box); the edit
snapshot shows the count, the last status and the note. Quick taps still play a note each.

usage: program_held_note_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)


def int_box(x, y):
    """Int (29): box width, not shown as a property, no binding, the value."""
    return sw.Comp(29, x, y, "", struct.pack("<fBBi", 8.0, 0, 0, 0))


# 0 MIDI In (option 0, PC Keyboard, ticked), 1 MIDI Split (235), 2-4 status, channel and note,
# 5 Counter (326) on the Split's trigger, 6 its count.
root = sw.Module(children=[sw.Comp(144, 2, 2, "in", struct.pack("<ffii", 12.0, 8.0, 1, 0)), sw.Comp(235, 20, 2),
                           int_box(30, 2), int_box(30, 6), int_box(30, 10),
                           sw.Comp(326, 30, 20, "", struct.pack("<i", 0)), int_box(40, 20)],
                 links=[sw.Link(0, 0, 1, 0), sw.Link(1, 0, 2, 0), sw.Link(1, 1, 3, 0), sw.Link(1, 2, 4, 0),
                        sw.Link(1, 4, 5, 0), sw.Link(5, 0, 6, 0)])
path = os.path.join(WORK, "held.qvs")
with open(path, "wb") as f:
    f.write(sw.schematic(root))

prog = Program(QUORVANE, WORK, path, "held")
check(prog.wid is not None, "the window shows")


def state():
    """(count, status, note) in the last snapshot and the snapshot's time, or None."""
    if not os.path.exists(prog.snap):
        return None
    t = os.path.getmtime(prog.snap)
    r = subprocess.run([QVTOOL, "eval", prog.snap, "--get", "6:0", "--get", "2:0", "--get", "4:0"],
                       capture_output=True, text=True)
    if r.returncode:
        return None
    return tuple(x["value"] for x in json.loads(r.stdout)["results"]), t


def settled(want, after):
    """The state once a snapshot written after `after` shows `want` (or the last one seen)."""
    def ok():
        s = state()
        return s if s and s[1] > after and s[0] == want else None
    s = wait_for(ok, timeout=60)
    return s[0] if s else (state() or (None,))[0]


if prog.wid:
    check(wait_for(lambda: prog.visible("held"), timeout=60), "the window is mapped")

    def focused():
        prog.xdo("windowfocus", "--sync", prog.wid)
        r = subprocess.run(["xdotool", "getwindowfocus"], env=prog.env, capture_output=True, text=True)
        return r.stdout.strip() == prog.wid
    check(wait_for(focused, timeout=60), "the window has the keyboard")
    count = 0
    # Held keys: a few seconds each, long past the X server's repeat delay (660 ms), so it sends
    # dozens of repeats.
    for key, note in (("q", 60), ("z", 48), ("i", 72)):
        subprocess.run(["xdotool", "keydown", key], env=prog.env)
        time.sleep(3)  # the hold itself: what is under test is how long a player holds
        subprocess.run(["xdotool", "keyup", key], env=prog.env)
        released = time.time()
        count += 2
        got = settled((count, 128, note), released)
        check(got == (count, 128, note), "%s held 3 s: one note on and one off, (count, status, note) %r, want %r"
              % (key, got, (count, 128, note)))
        count = got[0] if got and got[0] is not None else count
    # Taps: each a note on and a note off.
    for key in ("x", "x", "2"):
        prog.xdo("key", key)
    tapped = time.time()
    got = settled((count + 6, 128, 61), tapped)
    check(got == (count + 6, 128, 61), "three taps: %r, want %r" % (got, (count + 6, 128, 61)))

prog.stop()
finish()
