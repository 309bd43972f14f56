"""A note held through an edit outlives it when the voices come from a voice allocator: the demo
with its MIDI to Poly replaced by MIDI to Voices (or MIDI to Multi Voice) and Voices to
Poly (made with `qvtool edit`), in `quorvane --edit` on a private JACK dummy server (48 kHz, 128
frames) under Xvfb, played from a JACK MIDI peer (midi_session.py). Each edit rebuilds the
streams and resets the voices.

For each allocator:
- idle: a note struck and released sounds, and ends after its release;
- a note held while the Signal Analyser is deleted and the delete undone sounds on after the
  edits, until its note-off, and then ends;
- a note struck after the edits sounds (the pool was not left full of voices nobody plays).
Servers end with SIGTERM.

usage: voices_edit_test.py QUORVANE QVTOOL DEMO_SCHEMATIC WORKDIR
"""
import os
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(400)

from midi_session import ANALYSER, RELEASE_S, DemoSession  # noqa: E402

QUORVANE, QVTOOL, DEMO_FILE, WORK = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)
failures = []
LATE_S = 0.12


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


# The demo's root: MIDI In (15) and MIDI In Select (16) feed MIDI to Poly (18), whose Freq goes to
# the Saw (19) and the Ramp (39). The allocator (53) and Voices to Poly (54) take its place.
SWAP = ('unlink 15:o0 > 18:i0; unlink 16:o0 > 18:i0; unlink 18:o0 > 19:i0; unlink 18:o0 > 39:i0; '
        'link 15:o0 > 53:i0; link 16:o0 > 53:i0; link 53:o0 > 54:i0; link 54:o0 > 19:i0; link 54:o0 > 39:i0')
CASES = [
    ("MIDI to Voices", 'add 365 at 4,40; add 366 at 12,40; ' + SWAP),
    ("MIDI to Multi Voice", 'add 492 at 4,40; add 366 at 12,40; ' + SWAP),
]

reports = []
for k, (name, ops) in enumerate(CASES):
    work = os.path.join(WORK, "case%d" % k)
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "voices%d.zte" % k)
    r = subprocess.run([QVTOOL, "edit", DEMO_FILE, "--do", ops, "--out", path], capture_output=True, text=True)
    if r.returncode or not os.path.exists(path):
        print(r.stdout, r.stderr)
        check(False, "%s: qvtool edit makes the schematic" % name)
        continue
    S = DemoSession(QUORVANE, work, code_limit=16 << 20, schematic=path)
    try:
        if not S.start(check):
            continue
        t_on = time.monotonic_ns()
        S.send("on", 60)
        time.sleep(0.4)
        t_off = time.monotonic_ns()
        S.send("off", 60)
        time.sleep(0.8)
        s = S.first_sound(t_on, t_off)
        check(s is not None, "%s: idle, the note sounds" % name)
        ref = (s - t_on) / 1e9 if s is not None else 0.05
        tail = S.sounding_share(t_off + int((RELEASE_S + ref + LATE_S) * 1e9), time.monotonic_ns())
        check(tail == 0.0, "%s: idle, the note ends after its release (%.0f%% sound)" % (name, 100 * tail))

        S.send("on", 67)
        time.sleep(0.4)
        d0, _, d1 = S.edit("Delete", ANALYSER)
        u0, _, u1 = S.edit("ctrl+z")
        check(d1 is not None and u1 is not None, "%s: the Analyser deleted and back (%s, %s)" % (name, d1, u1))
        time.sleep(1.2)
        t_off = time.monotonic_ns()
        S.send("off", 67)
        time.sleep(0.8)
        if u1 is not None:
            after = S.sounding_share(u1 + int(0.3e9), t_off)
            check(after > 0.9, "%s: the held note sounds on after the edits, until its note-off (%.0f%% of the "
                               "cycles from 0.3 s after the undo)" % (name, 100 * after))
            tail = S.sounding_share(t_off + int((RELEASE_S + ref + LATE_S) * 1e9), t_off + int(0.75e9))
            check(tail == 0.0, "%s: the held note ends after its note-off (%.0f%% sound)" % (name, 100 * tail))

        t_on = time.monotonic_ns()
        S.send("on", 64)
        time.sleep(0.4)
        S.send("off", 64)
        time.sleep(0.8)
        check(S.first_sound(t_on, t_on + int(0.4e9)) is not None, "%s: a note after the edits sounds" % name)
    finally:
        reports += S.close()

check(not reports, "no sanitizer report (%s)" % reports[:3])
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
