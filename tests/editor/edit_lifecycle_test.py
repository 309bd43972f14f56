"""qvtool edit: a component (or a module with its contents) that the editor takes out or puts
back is not triggered through its own linked inputs: deleting, undoing and redoing a Text Save
or a Save Wave writes no file and a Message Box opens no box. The other ends of the links still
hear a delete, but nothing that only restores or regroups (undo, redo, Make Module) triggers
them. Make Module and its Undo leave no copy of a server holding its port.

usage: edit_lifecycle_test.py QVTOOL WORKDIR
"""
import json
import math
import os
import socket
import struct
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edittool import check, edit, read, w  # noqa: E402
import edittool  # noqa: E402

edittool.setup(sys.argv)

with open(w("empty.tqs"), "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40))))
SAVED = w("saved.txt")
WAVE = w("take.wav")

# 0 Timer (idle), 1 Text Save, 2 and 3 String variables giving its text and path, 4 and 5
# Message Boxes, 6 Trigger. The Timer feeds the Save input, the first box's open input (then
# wrapped in a module, so the link enters through a module input) and the second box's open
# input, which the Trigger feeds as well.
build = ("add 327 at 2,2; add 287 at 14,2; add 117 at 2,10; add 117 at 2,20; add 18 at 30,2; add 18 at 30,14; "
         "add 17 at 24,20; link 0:o0 > 1:i2; link 2:o0 > 1:i0; link 3:o0 > 1:i1; link 0:o0 > 4:i0; "
         "link 0:o0 > 5:i0; link 6:o0 > 5:i0; text 2 \"taken\"; text 3 \"%s\"; select 4; makemodule" % SAVED)
rep = json.loads(edit(w("empty.tqs"), build, out=w("fixture.tqs"), plain=True).stdout)
made = [a for o in rep["ops"] if o["op"] == "makemodule" for a in o["added"] if "/" not in a]
check(len(made) == 1, f"one module made: {made}")
FIX = w("fixture.tqs")
# After Make Module the second box and the Trigger moved up one place; the module is last.
MODULE = made[0] if made else "6"
# A Save Wave with 0.1 s of silence in its Mem, its path, and its Save input fed by a Timer.
with open(w("wave_seed.tqs"), "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40),
                                   children=[sw.mem_create(2, 2, bytes(4 * 4410))])))
edit(w("wave_seed.tqs"), 'add 327 at 14,2; add 539 at 24,2; add 117 at 14,12; text 3 "%s"; link 0:o0 > 2:i0; '
     "link 3:o0 > 2:i2; link 1:o0 > 2:i1" % WAVE, out=w("wave.tqs"), plain=True)
check(os.path.exists(WAVE), "the Save Wave saved when the link to its Save input was made")
WAVEFIX = w("wave.tqs")
# An existing take (2 s of a 440 Hz tone) that the Save Wave must leave as it is.
with wave.open(WAVE, "wb") as f:
    f.setnchannels(1)
    f.setsampwidth(2)
    f.setframerate(44100)
    f.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 44100)))
                           for i in range(88200)))
TAKE = read(WAVE)

CASES = [
    # (what, fixture, ops, boxes expected per op)
    ("Text Save: delete, undo, redo, undo", FIX, "select 1; delete; undo; redo; undo", [0, 0, 0, 0, 0]),
    ("module holding a Message Box", FIX, f"select {MODULE}; delete; undo; redo; undo", [0, 0, 0, 0, 0]),
    ("Message Box with two linked triggers", FIX, "select 4; delete; undo; redo", [0, 0, 0, 0]),
    ("Save Wave: delete, undo, redo, undo", WAVEFIX, "select 2; delete; undo; redo; undo", [0, 0, 0, 0, 0]),
    # The other end: the box keeps the Timer's link and hears that the Trigger's went, as after a
    # link removed by hand; the undo only puts back what was there, and the box stays shut.
    ("the box at the other end of a deleted Trigger", FIX, "select 5; delete; undo; redo", [0, 1, 0, 0]),
]
for what, fixture, ops, boxes in CASES:
    if os.path.exists(SAVED):
        os.remove(SAVED)
    p = edit(fixture, ops)
    got = [o["boxes"] for o in json.loads(p.stdout)["ops"]] if p.returncode == 0 else None
    check(got == boxes, f"{what}: boxes per op {got}, want {boxes}")
    check(not os.path.exists(SAVED), f"{what}: the Text Save wrote its file")
    check(read(WAVE) == TAKE, f"{what}: the Save Wave wrote over the take")

# Edits that only restore or regroup (undo, redo, Make Module) fire nothing through the links
# they put back or move: an idle Timer each feeding a Save Wave's Save, a Text Save's Save, a
# Float variable (5), a module holding a Message Box, and a module holding a Float variable
# (7). Deleting a Timer and undoing, redoing, Make Module of a Timer or of what it feeds, and
# its undo and redo: no take written, no file, no box, and the variables still hold 5 and 7.
TIMERS, ENDS = [1, 4, 8, 10, 12], [2, 5, 9, 11, 13]
edit(WAVEFIX, 'add 327 at 2,22; add 287 at 14,22; add 117 at 2,32; add 117 at 2,42; link 4:o0 > 5:i2; '
     'link 6:o0 > 5:i0; link 7:o0 > 5:i1; text 6 "taken"; text 7 "%s"; '
     'add 327 at 40,2; add 118 at 52,2; link 8:o0 > 9:i0; text 9 "5"; '
     'add 327 at 40,14; add 18 at 52,14; link 10:o0 > 11:i0; select 11; makemodule; '
     'add 327 at 40,26; add 118 at 52,26; link 12:o0 > 13:i0; text 13 "7"; select 13; makemodule' % SAVED,
     out=w("table.tqs"), plain=True)
TABLE = w("table.tqs")


def float_vars(path):
    """The values of the Float variables anywhere in the schematic, in ascending order."""
    d = subprocess.run([edittool.QV, "dump", "--json", path], capture_output=True, text=True)
    if d.returncode != 0:
        return None
    found = []

    def walk(c, at):
        for i, ch in enumerate(c.get("children", [])):
            if ch["type"] == 118:
                found.append("/".join(map(str, at + [i])))
            walk(ch, at + [i])
    walk(json.loads(d.stdout)["root"], [])
    e = subprocess.run([edittool.QV, "eval", path] + [a for p in found for a in ("--get", p + ":0:Float")],
                       capture_output=True, text=True)
    if e.returncode != 0:
        return None
    return sorted(r["value"] for r in json.loads(e.stdout)["results"] if "get" in r)


check(float_vars(TABLE) == [5.0, 7.0], f"the table's fixture holds 5 and 7: {float_vars(TABLE)}")
SEQUENCES = ["select %s; delete; undo", "select %s; delete; undo; redo", "select %s; makemodule",
             "select %s; makemodule; undo; redo"]
ROWS = [(seq, sel) for seq in SEQUENCES for sel in [",".join(map(str, TIMERS)), ",".join(map(str, ENDS))]
        if not (sel == ",".join(map(str, ENDS)) and "delete" in seq)]
# One Timer or one end alone, for the two the users met first.
ROWS += [("select %s; makemodule; undo; redo", "1"), ("select %s; makemodule; undo; redo", "2"),
         ("select %s; makemodule; undo; redo", "10"), ("select %s; makemodule; undo; redo", "11")]
for seq, sel in ROWS:
    ops = seq % sel
    if os.path.exists(SAVED):
        os.remove(SAVED)
    p = edit(TABLE, ops, out=w("table_out.tqs"))
    got = [o["boxes"] for o in json.loads(p.stdout)["ops"]] if p.returncode == 0 else None
    check(got == [0] * len(ops.split(";")), f"{ops}: boxes per op {got}")
    check(not os.path.exists(SAVED), f"{ops}: the Text Save wrote its file")
    check(read(WAVE) == TAKE, f"{ops}: the Save Wave wrote over the take")
    values = float_vars(w("table_out.tqs"))
    check(values == [5.0, 7.0], f"{ops}: the Float variables read {values}, want [5.0, 7.0]")

# Drawing a link by hand still makes its end read and act: the Save input fed anew saves.
p = edit(TABLE, "link 1:o0 > 2:i1", out=w("table_out.tqs"))
check(read(WAVE) != TAKE, "a link drawn by hand to the Save input saved the take")
with open(WAVE, "wb") as f:
    f.write(TAKE)

# Make Module of a running server, then Undo: what goes out goes first, so the port is held
# by one server at most and by no copy left inside the module taken out. A Trigger and an
# Int variable feed the server through a module (a link change at a module input triggers
# it): a link drawn by hand from the Trigger starts the server inside. Make Module and Undo
# start nothing themselves.
def held(port):
    """Whether a socket of this machine holds the TCP port."""
    s = socket.socket()
    try:
        s.bind(("", port))
        return False
    except OSError:
        return True
    finally:
        s.close()


probe = socket.socket()
probe.bind(("127.0.0.1", 0))
PORT = probe.getsockname()[1]
probe.close()
edit(w("empty.tqs"), f'add 17 at 2,2; add 119 at 2,10; add 581 at 14,2; text 1 "{PORT}"; link 1:o0 > 2:i0; '
     "link 0:o0 > 2:i2; select 2; makemodule", out=w("server.tqs"), plain=True)
START = "link 0:o0 > 2:i1; wait 1500"
steps = [(START, True, "the server started"),
         ("show 2; select 2/0; makemodule; wait 1500", False,
          "Make Module: the server taken out let the port go, and its copy waits for its Start"),
         ("link 2/1:o0 > 2/2:i1; wait 1500", True, "the copy in the new module, started by hand, holds the port"),
         ("undo; undo; wait 1500", False, "Undo: no copy holds the port (the server put back waits for its Start)"),
         ("up; " + START, True, "the server put back starts on its port")]
p = subprocess.Popen([edittool.QV, "edit", w("server.tqs"), "--do", "; ".join(s for s, _, _ in steps)],
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
try:
    for _, want, what in steps:
        line = p.stderr.readline()
        check(line.startswith("wait"), f"{what}: qvtool said {line!r}")
        time.sleep(0.7)
        check(held(PORT) == want, f"{what}: port held {not want}")
    out, err = p.communicate(timeout=60)
    check(p.returncode == 0, f"server ops: exit {p.returncode} {err}")
finally:
    if p.poll() is None:
        p.kill()
        p.wait()
check(not held(PORT), "the port is free after qvtool ended")

# Audio Stream In and Video Stream In playing a clip inside a module (a link drawn by hand
# into the module's Start input starts them): Delete on the module closes the clip and ends
# the decoding threads; Undo puts them back started as new ones, without a clip; Redo and a
# second Undo likewise.
TONE, MOVIE = w("tone30.wav"), w("movie30.avi")
with wave.open(TONE, "wb") as f:
    f.setnchannels(2)
    f.setsampwidth(2)
    f.setframerate(44100)
    f.writeframes(b"".join(struct.pack("<hh", v, v) for v in
                           (int(8000 * math.sin(2 * math.pi * 440 * i / 44100)) for i in range(44100))) * 30)
subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=160x120:rate=25:duration=30", "-c:v", "mpeg4", MOVIE], check=True)


def clip_open(pid, clip):
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for n in names:
        try:
            if os.readlink(f"/proc/{pid}/fd/{n}") == clip:
                return True
        except OSError:
            pass
    return False


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return -1


# ThreadSanitizer's runtime starts a thread of its own with the first thread the program starts,
# and keeps it: under it the idle count (taken before any) is one higher once a clip played.
with open(edittool.QV, "rb") as f:
    RUNTIME_THREADS = 1 if b"__tsan_init" in f.read() else 0


def wait_until(cond, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


for kind, start, clip in ((603, 1, TONE), (661, 3, MOVIE)):
    fix = w(f"media{kind}.tqs")
    # 0 Trigger, 1 the clip's path; the module (2) holds the component, fed through module
    # input 0 (Source) and 1 (Start).
    edit(w("empty.tqs"), f'add 17 at 2,2; add 117 at 2,10; text 1 "{clip}"; add {kind} at 20,2; '
         f"link 1:o0 > 2:i0; link 0:o0 > 2:i{start}; select 2; makemodule", out=fix, plain=True)
    # Each step's wait leaves room for a busy machine: the check polls for its condition
    # through all but half a second of it.
    steps = [("wait 300", False, "idle"),
             ("link 0:o0 > 2:i1; wait 12000", True, "a Start drawn by hand plays the clip"),
             ("select 2; delete; wait 6000", False, "Delete on the module closes the clip"),
             ("undo; wait 3000", False, "Undo puts it back without a clip"),
             ("redo; undo; wait 3000", False, "Redo and Undo open no clip")]
    p = subprocess.Popen([edittool.QV, "edit", fix, "--do", "; ".join(s for s, _, _ in steps)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        idle = None
        for ops, want, what in steps:
            line = p.stderr.readline()
            check(line.startswith("wait"), f"{kind}: {what}: qvtool said {line!r}")
            if idle is None:
                time.sleep(0.2)
                idle = threads(p.pid) + RUNTIME_THREADS
                continue
            budget = int(ops.rsplit("wait ", 1)[1]) / 1000 - 0.5
            if want:
                check(wait_until(lambda: clip_open(p.pid, clip) and threads(p.pid) > idle, budget),
                      f"{kind}: {what}: clip open {clip_open(p.pid, clip)}, threads {threads(p.pid)} (idle {idle})")
            else:
                check(wait_until(lambda: not clip_open(p.pid, clip) and threads(p.pid) <= idle, budget),
                      f"{kind}: {what}: clip open {clip_open(p.pid, clip)}, threads {threads(p.pid)} (idle {idle})")
        out, err = p.communicate(timeout=60)
        check(p.returncode == 0, f"{kind}: exit {p.returncode} {err}")
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
edittool.finish()
