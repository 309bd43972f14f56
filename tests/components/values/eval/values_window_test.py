"""Value components in `quorvane --edit` under Xvfb with real input (xdotool).

Key Down and Key Up: keys typed into the schematic window reach the components with the
virtual-key code, the repeat count and the key message's flags word (scan code in bits 0-7,
extended key bit 8, previous state bit 14, transition bit 15); Int boxes linked to their
outputs keep what arrived, read from the edit snapshot.

usage: values_window_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)


def int_box(x, y):
    return sw.Comp(29, x, y, "", struct.pack("<fBBi", 8.0, 0, 0, 0))


def pull(snap, paths):
    """The values of the given outputs in a saved schematic (None when it does not load)."""
    if not os.path.exists(snap):
        return None
    args = [QVTOOL, "eval", snap]
    for p in paths:
        args += ["--get", p]
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if r.returncode:
        return None
    return [x["value"] for x in json.loads(r.stdout)["results"]]


# Not (unlinked: true) enables Key Down (1) and Key Up (5); their Char, RepCnt and Flags go to
# Int boxes 2-4 and 6-8.
children = [sw.Comp(256, 2, 2), sw.Comp(210, 10, 2), int_box(22, 2), int_box(22, 6), int_box(22, 10),
            sw.Comp(211, 10, 16), int_box(22, 16), int_box(22, 20), int_box(22, 24)]
links = [sw.Link(0, 0, 1, 0), sw.Link(0, 0, 5, 0)] + [sw.Link(k, o, k + 1 + o, 0) for k in (1, 5) for o in range(3)]
path = os.path.join(WORK, "keyflags.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(sw.Module(children=children, links=links)))

# (xdotool key, virtual-key code, flags word of the press; the release adds 0xC000). A letter
# also inserts its component in the editor; those come after the boxes and change nothing here.
KEYS = [("a", 0x41, 0x1E), ("F5", 0x74, 0x3F), ("Left", 0x25, 0x14B), ("KP_1", 0x61, 0x4F), ("b", 0x42, 0x30)]
# Modifier keys pressed and let go one at a time (xdotool command, then the last Key Down and
# Key Up codes): Alt pressed or let go while Shift is held makes X's Meta keysym on the Alt key,
# which is still the Alt key (VK_MENU, 0x12); the Windows key is VK_LWIN (0x5B).
MODIFIER_STEPS = [(("key", "super"), 0x5B, 0x5B), (("keydown", "shift"), 0x10, 0x5B), (("keydown", "alt"), 0x12, 0x5B),
                  (("keyup", "alt"), 0x12, 0x12), (("keyup", "shift"), 0x12, 0x10), (("keydown", "ctrl"), 0x11, 0x10),
                  (("keydown", "alt"), 0x12, 0x10), (("keyup", "ctrl"), 0x12, 0x11), (("keydown", "shift"), 0x10, 0x11),
                  (("keyup", "alt"), 0x10, 0x12), (("keyup", "shift"), 0x10, 0x10), (("key", "super"), 0x5B, 0x5B)]

prog = Program(QUORVANE, WORK, path, "keyflags")
try:
    check(prog.wid is not None, "window 'keyflags'")
    if prog.wid:
        prog.xdo("windowfocus", "--sync", prog.wid)
        prog.xdo("mousemove", "--window", prog.wid, 400, 400)
        prog.xdo("click", 1)
        outs = ["2:0", "3:0", "4:0", "6:0", "7:0", "8:0"]
        for key, vk, word in KEYS:
            want = [vk, 1, word, vk, 1, word | 0xC000]
            prog.xdo("key", "--window", prog.wid, key)
            got = wait_for(lambda: pull(prog.snap, outs) == want and want, timeout=20)
            check(got, "%s: Key Down and Key Up give %r, got %r" % (key, want, pull(prog.snap, outs)))
        for (command, key), down, up in MODIFIER_STEPS:
            want = [down, up]
            prog.xdo(command, key)  # through the X server's input, to the focused window
            got = wait_for(lambda: pull(prog.snap, ["2:0", "6:0"]) == want and want, timeout=20)
            check(got, "%s %s: the last Key Down and Key Up give %r, got %r" %
                  (command, key, want, pull(prog.snap, ["2:0", "6:0"])))
finally:
    prog.stop()
finish()
