"""Clear Audio ends the notes of held keys, whatever makes the voices: the demo with a Trigger
button wired into a Clear Audio component (made with `qvtool edit`), its voices from its own
MIDI to Poly, or from MIDI to Voices or MIDI to Multi Voice with Voices to Poly in its place; in
`quorvane --edit` on a private JACK dummy server (48 kHz, 128 frames) under Xvfb, played from a
JACK MIDI peer (midi_session.py), the button clicked with xdotool.

For each voice source:
- idle: a note struck and released sounds, and ends after its release;
- a key held while the button is clicked: the note ends, and stays silent while the key is
  still held, through its note-off, until the next note;
- a note struck after the clear sounds and ends after its release;
- a key held while the Signal Analyser is deleted and the delete undone still sounds on after
  the edits (an edit, unlike Clear Audio, keeps held keys sounding).
Servers end with SIGTERM.

usage: clear_audio_test.py QUORVANE QVTOOL DEMO_SCHEMATIC WORKDIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(540)

from midi_session import ANALYSER, RELEASE_S, DemoSession  # noqa: E402
from xsession import wait_for  # noqa: E402

QUORVANE, QVTOOL, DEMO_FILE, WORK = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)
failures = []
LATE_S = 0.12
QUIET_S = 0.5  # a stretch this long without sound: the notes have ended

# The demo's root holds 53 components. The Trigger button (53) at BUTTON and Clear Audio (54)
# beside it, its trigger from the button. The demo's MIDI In (15) and MIDI In Select (16) feed
# MIDI to Poly (18), whose Freq goes to the Saw (19) and the Ramp (39); an allocator (55) and
# Voices to Poly (56) may take its place.
BUTTON = (110, 46)
CLEAR = 'add 17 at %d,%d; add 501 at %d,%d; link 53:o0 > 54:i0' % (BUTTON + (BUTTON[0] + 8, BUTTON[1]))
SWAP = ('unlink 15:o0 > 18:i0; unlink 16:o0 > 18:i0; unlink 18:o0 > 19:i0; unlink 18:o0 > 39:i0; '
        'link 15:o0 > 55:i0; link 16:o0 > 55:i0; link 55:o0 > 56:i0; link 56:o0 > 19:i0; link 56:o0 > 39:i0')
CASES = [
    ("MIDI to Poly", CLEAR),
    ("MIDI to Voices", CLEAR + '; add 365 at 4,40; add 366 at 12,40; ' + SWAP),
    ("MIDI to Multi Voice", CLEAR + '; add 492 at 4,40; add 366 at 12,40; ' + SWAP),
]


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def quiet_since(S, since):
    """The start of the last stretch of QUIET_S without sound after `since` (ns), None while the
    cycles since then end in sound or the stretch is shorter."""
    c = S.cycles()
    if not len(c.t) or c.t[-1] - since < QUIET_S * 1e9:
        return None
    start = int(c.t[-1] - QUIET_S * 1e9)
    return start if start >= since and c.sounding_share(start, int(c.t[-1]) + 1) == 0.0 else None


reports = []
for k, (name, ops) in enumerate(CASES):
    work = os.path.join(WORK, "case%d" % k)
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "clear%d.zte" % k)
    if os.path.exists(path):
        os.remove(path)
    r = subprocess.run([QVTOOL, "edit", DEMO_FILE, "--do", ops, "--out", path], capture_output=True, text=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if r.returncode or not os.path.exists(path):
        print(r.stdout, r.stderr)
        check(False, "%s: qvtool edit makes the schematic" % name)
        continue
    S = DemoSession(QUORVANE, work, schematic=path)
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
        ends = RELEASE_S + ref + LATE_S
        tail = S.sounding_share(t_off + int(ends * 1e9), time.monotonic_ns())
        check(tail == 0.0, "%s: idle, the note ends after its release (%.0f%% sound)" % (name, 100 * tail))

        # A key held, the button clicked: the note ends though the key is still down.
        t_on = time.monotonic_ns()
        S.send("on", 67)
        heard = wait_for(lambda: S.first_sound(t_on, time.monotonic_ns()), 10)
        check(heard is not None, "%s: the held key sounds" % name)
        time.sleep(0.4)
        S.xdo("mousemove", *S.at((BUTTON[0] + 1, BUTTON[1] + 2)))
        t_click = time.monotonic_ns()
        S.xdo("click", 1)
        quiet = wait_for(lambda: quiet_since(S, t_click), 20)
        now = time.monotonic_ns()
        check(quiet is not None, "%s: the held key's note ends at the click on Clear Audio's button%s"
              % (name, "" if quiet else " (%.0f%% sound in the last second)"
                 % (100 * S.sounding_share(now - int(1e9), now))))
        time.sleep(1.0)
        t_off = time.monotonic_ns()
        S.send("off", 67)
        time.sleep(0.6)
        if quiet is not None:
            after = S.sounding_share(quiet, time.monotonic_ns())
            check(after == 0.0, "%s: silent after the clear while the key is held, through its note-off "
                                "(%.0f%% sound)" % (name, 100 * after))

        # The next note sounds and ends.
        t_on = time.monotonic_ns()
        S.send("on", 64)
        time.sleep(0.4)
        t_off = time.monotonic_ns()
        S.send("off", 64)
        time.sleep(0.8)
        check(S.first_sound(t_on, t_off) is not None, "%s: a note after the clear sounds" % name)
        tail = S.sounding_share(t_off + int(ends * 1e9), time.monotonic_ns())
        check(tail == 0.0, "%s: it ends after its release (%.0f%% sound)" % (name, 100 * tail))

        # An edit still keeps a held key sounding.
        S.send("on", 62)
        time.sleep(0.4)
        d0, _, d1 = S.edit("Delete", ANALYSER)
        u0, _, u1 = S.edit("ctrl+z")
        check(d1 is not None and u1 is not None, "%s: the Analyser deleted and back (%s, %s)" % (name, d1, u1))
        time.sleep(1.2)
        t_off = time.monotonic_ns()
        S.send("off", 62)
        time.sleep(0.8)
        if u1 is not None:
            after = S.sounding_share(u1 + int(0.3e9), t_off)
            check(after > 0.9, "%s: a key held through an edit after the clear sounds on (%.0f%% of the cycles "
                               "from 0.3 s after the undo)" % (name, 100 * after))
            tail = S.sounding_share(t_off + int(ends * 1e9), t_off + int(0.75e9))
            check(tail == 0.0, "%s: and ends after its note-off (%.0f%% sound)" % (name, 100 * tail))
    finally:
        reports += S.close()

check(not reports, "no sanitizer report (%s)" % reports[:3])
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
