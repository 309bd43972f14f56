"""A box that a Timer's tick opens does not hold a performer's MIDI: the demo with a Timer
(started by its After Load, 30 s) whose tick stops it and opens a Message Box ("Tick box"),
made with `qvtool edit`, in `quorvane --edit` on a private JACK dummy server (48 kHz, 128
frames) under Xvfb, played from a JACK MIDI peer (midi_session.py). The tick holds the GUI lock
for as long as the box waits.

- idle: four notes; their latency is the reference, their loudest cycle one note's peak;
- while the box waits: ten notes, nine of them sound within three buffers (and a little more
  for a loaded machine) of the idle latency;
- the box answered (Enter): nothing that waited comes out at once: the loudest cycle of the
  second after is within 1.5 times one note's peak.
Servers end with SIGTERM.

usage: midi_box_test.py QUORVANE QVTOOL DEMO_SCHEMATIC WORKDIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(300)

from midi_session import BUFFER_S, DemoSession  # noqa: E402
from xsession import find_window  # noqa: E402

QUORVANE, QVTOOL, DEMO_FILE, WORK = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


# The demo's root holds 53 components, its After Load at 48: a Timer (53) of 30 s (the Int
# 54) started by it, whose tick first stops it (its own Stop) and then opens the Message Box
# (55) titled by the String (56).
path = os.path.join(WORK, "tickbox.zte")
ops = ('add 327 at 110,2; add 29 at 100,4; add 18 at 124,2; add 88 at 100,10; text 54 "30000"; '
       'text 56 "Tick box"; link 54:o0 > 53:i0; link 48:o0 > 53:i1; link 53:o0 > 53:i2; link 53:o0 > 55:i0; '
       'link 56:o0 > 55:i2')
r = subprocess.run([QVTOOL, "edit", DEMO_FILE, "--do", ops, "--out", path], capture_output=True, text=True)
if r.returncode or not os.path.exists(path):
    print(r.stdout, r.stderr)
    sys.exit(1)

S = DemoSession(QUORVANE, WORK, schematic=path)
reports = []
try:
    if S.start(check):
        check(find_window(S.env, "Tick box", timeout=0.5) is None, "no box yet when the idle notes are played")
        idle, peaks = [], []
        t_idle = time.monotonic_ns()
        for k in range(4):
            S.send("on", 60 + k)
            time.sleep(0.2)
            S.send("off", 60 + k)
            time.sleep(0.6)
        cycles = S.cycles()
        for on, off, pitch in S.notes_between(t_idle, time.monotonic_ns()):
            s = cycles.first_sound(on, on + int(1e9))
            idle.append(None if s is None else (s - on) / 1e6)
            peaks.append(cycles.peak(on, on + int(0.8e9)))
        check(len(idle) == 4 and all(v is not None for v in idle), "idle, every note sounds (%r ms)" % idle)
        ref = max([v for v in idle if v is not None] or [50.0])
        one = max(peaks or [0.0])
        print("idle latency at most %.1f ms, one note's peak %.3f" % (ref, one), flush=True)
        box = find_window(S.env, "Tick box", timeout=90)
        check(box is not None, "the Timer's tick opened the box")
        if box:
            time.sleep(0.5)
            t_box = time.monotonic_ns()
            for k in range(10):
                S.send("on", 64 + k % 4)
                time.sleep(0.15)
                S.send("off", 64 + k % 4)
                time.sleep(0.35)
            time.sleep(0.3)
            check(find_window(S.env, "Tick box", timeout=0.5) is not None, "the box waited through the notes")
            notes = S.notes_between(t_box, time.monotonic_ns())
            # A note struck while the box waits, the next one on its key alike: a peer that
            # could not be heard shows no sound before the next note.
            S.xdo("windowfocus", "--sync", box)
            S.xdo("key", "--clearmodifiers", "Return")
            t_answer = time.monotonic_ns()
            end = time.time() + 20
            while time.time() < end and find_window(S.env, "Tick box", timeout=0.2):
                time.sleep(0.1)
            check(find_window(S.env, "Tick box", timeout=0.2) is None, "Enter answered the box")
            time.sleep(1.5)
            cycles = S.cycles()
            lat = []
            for n, (on, off, pitch) in enumerate(notes):
                nxt = notes[n + 1][0] if n + 1 < len(notes) else on + int(0.5e9)
                s = cycles.first_sound(on, nxt)
                lat.append(None if s is None else round((s - on) / 1e6, 1))
            limit = ref + 3 * BUFFER_S * 1000 + 5.0
            good = sum(1 for v in lat if v is not None and v <= limit)
            check(len(notes) == 10 and good >= 9,
                  "nine in ten notes struck while the box waits sound within %.1f ms (%r ms)" % (limit, lat))
            after = cycles.peak(t_answer, t_answer + int(1e9))
            check(after <= 1.5 * one, "the answer plays nothing that waited: peak %.3f after it, one note's %.3f" % (
                after, one))
finally:
    reports = S.close()
check(not reports, "no sanitizer report: %s" % reports[:3])
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
