"""The demo played from a JACK MIDI peer while it is edited: `quorvane-demo --edit` on a private
JACK dummy server (48 kHz, 128 frames) under Xvfb, its code-size limit at 16 MB (the settings'
"Last max code size"), so that each edit's rebuild takes a while. A peer client (a process of its
own, started before the program, so that the demo's MIDI In Select takes its port as the first
MIDI input) strikes and releases notes at known cycles and notes what the program's out_1 plays
into it, cycle by cycle.

- idle: four notes; each sounds, and their latency is the reference;
- held through an edit: a note held while the Signal Analyser is deleted and the delete undone
  (each edit rebuilds the streams and resets the voices) sounds on after the edits, until its
  note-off, and then ends;
- played while the window repaints (components clicked, each click draws the whole level,
  which holds the GUI lock for tens of milliseconds) and the Analyser is deleted and undone
  between the clicks: every note sounds, half of them within a buffer of the idle latency and
  none later than a note struck during an edit may be (device MIDI goes on between the
  components a paint draws; how long one component's drawing takes on a loaded machine is for
  the bench, midi_jack_test.cpp shows the deliveries between items), and each ends after its
  note-off;
- the voice source deleted and undone (Delete, Ctrl+Z) five times while notes come every 0.75 s:
  every note struck outside the stretches from a delete's key to its undo's key sounds (those
  struck while an undo runs among them), about as soon as an idle one, and no note sounds on
  past its note-off by more than the envelope's release.
Deadlines are generous (a loaded machine); servers end with SIGTERM.

The server, peer and window machinery is midi_session.py's (shared with the long run in
bench/app/midi_edit_long.py).

usage: midi_edit_test.py DEMO WORKDIR
"""
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(300)

from midi_session import ANALYSER, RELEASE_S, VOICES, DemoSession, judge_edits  # noqa: E402

LATE_S = 0.12  # beyond the idle latency a note may sound this late

DEMO, WORK = sys.argv[1], sys.argv[2]
failures = []
CHECKS = [0]


def check(ok, what):
    CHECKS[0] += 1
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


S = DemoSession(DEMO, WORK, code_limit=16 << 20)
send, notes_between, first_sound, sounding_share = S.send, S.notes_between, S.first_sound, S.sounding_share


def edit(key, at=None):
    """One edit: the times of its key and of its end (None when no edit came)."""
    t0, sent, end = S.edit(key, at)
    return t0, end


reports = []
try:
    if S.start(check):
        wid, xdo, prog = S.wid, S.xdo, S.prog
        # Idle: four notes.
        idle = []
        for k in range(4):
            t = time.monotonic_ns()
            send("on", 60 + k)
            time.sleep(0.2)
            send("off", 60 + k)
            time.sleep(0.6)
        for on, off, pitch in notes_between(0, time.monotonic_ns()):
            s = first_sound(on, on + int(1e9))
            idle.append(None if s is None else (s - on) / 1e6)
        check(all(v is not None for v in idle), "idle, every note sounds (latencies %r ms)" % idle)
        ref = max([v for v in idle if v is not None] or [50.0])
        print("idle latency: at most %.1f ms" % ref, flush=True)

        # A note held through a delete of the Signal Analyser and its undo.
        t_on = time.monotonic_ns()
        send("on", 67)
        time.sleep(0.4)
        d0, d1 = edit("Delete", ANALYSER)
        u0, u1 = edit("ctrl+z")
        check(d1 is not None and u1 is not None, "the Analyser deleted and back (%s, %s)" % (d1, u1))
        time.sleep(1.2)
        t_off = time.monotonic_ns()
        send("off", 67)
        time.sleep(0.8)
        if u1 is not None:
            after = sounding_share(u1 + int(0.3e9), t_off)
            check(after > 0.9, "the held note sounds on after the edits, until its note-off (%.0f%% of the cycles "
                               "from 0.3 s after the undo to the note-off; the edits took %.0f and %.0f ms)" % (
                                   100 * after, (d1 - d0) / 1e6, (u1 - u0) / 1e6))
            tail = sounding_share(t_off + int((RELEASE_S + LATE_S) * 1e9), t_off + int(0.75e9))
            check(tail == 0.0, "the held note ends after its note-off (%.0f%% of the cycles sound after the "
                               "release)" % (100 * tail))

        # Notes while the window repaints, with Analyser edits among the repaints.
        stop = threading.Event()
        window_edits = []  # (Delete key, after the Ctrl+Z key), ns

        def busy_window():
            at = [S.at(square) for square in (ANALYSER, VOICES)]
            clicks = []
            for k in range(4):
                clicks += ["mousemove", *at[k % 2], "click", 1]
            k = 0
            while not stop.is_set():
                xdo(*clicks)
                if k % 3 == 2:
                    # The Analyser (selected by the first click) deleted, and the delete undone.
                    xdo("mousemove", *at[0], "click", 1)
                    t_edit = time.monotonic_ns()
                    xdo("key", "--clearmodifiers", "--window", wid, "Delete")
                    xdo("key", "--clearmodifiers", "--window", wid, "ctrl+z")
                    window_edits.append((t_edit, time.monotonic_ns()))
                k += 1

        painter = threading.Thread(target=busy_window)
        t_start = time.monotonic_ns()
        painter.start()
        try:
            time.sleep(0.5)
            for k in range(32):
                send("on", 50 + k % 12)
                time.sleep(0.12)
                send("off", 50 + k % 12)
                time.sleep(0.5)
        finally:
            stop.set()
            painter.join()
        time.sleep(1.0)
        lat, ended = [], []
        notes = notes_between(t_start, time.monotonic_ns() - int(0.9e9))
        for n, (on, off, pitch) in enumerate(notes):
            nxt = notes[n + 1][0] if n + 1 < len(notes) else on + int(0.62e9)
            s = first_sound(on, nxt)
            lat.append(None if s is None else (s - on) / 1e6)
            if off is not None:
                ended.append(sounding_share(off + int((RELEASE_S + LATE_S) * 1e9), nxt))
        heard = sorted(v for v in lat if v is not None)
        buffer_ms = 128 / 48.0
        p90 = heard[int(0.9 * (len(heard) - 1))] if heard else None
        print("while the window repaints: %d notes, latency median %s, 90%% %s, max %s ms" % (
            len(lat), heard[len(heard) // 2] if heard else None, p90, heard[-1] if heard else None), flush=True)
        check(len(lat) >= 25 and len(heard) == len(lat), "while the window repaints, every note sounds (%d of %d)" % (
            len(heard), len(lat)))
        # A sanitizer build (tools/sanitize.sh sets these) draws and delivers many times slower:
        # there the latency is only shown.
        sanitized = "TSAN_OPTIONS" in os.environ or "ASAN_OPTIONS" in os.environ
        median = heard[len(heard) // 2] if heard else None
        check(sanitized or median is not None and median <= ref + buffer_ms,
              "while the window repaints, half the notes sound within a buffer of the idle latency (median %s ms, "
              "allowed %.1f)" % (median, ref + buffer_ms))
        check(sanitized or heard and heard[-1] <= ref + LATE_S * 1000,
              "while the window repaints, no note waits longer than one struck during an edit may (max %s ms, "
              "allowed %.0f)" % (heard[-1] if heard else None, ref + LATE_S * 1000))
        late_ends = [(round((on - t_start) / 1e6), round((off - t_start) / 1e6), pitch, round(share, 2))
                     for (on, off, pitch), share in
                     zip([x for x in notes if x[1] is not None], ended) if share > 0.0]
        check(ended and max(ended) == 0.0, "while the window repaints, every note ends after its note-off (sounding "
                                           "after the release: note-on and note-off in ms into the run, pitch, share %r; window edits "
                                           "from-to ms %r; xruns at ms %r)" % (
                                               late_ends,
                                               [(round((a - t_start) / 1e6), round((b - t_start) / 1e6))
                                                for a, b in window_edits] if late_ends else [],
                                               [round((t - t_start) / 1e6) for t in S.xruns_between(
                                                   t_start, time.monotonic_ns())] if late_ends else []))

        # The voice source deleted and undone while notes come every 0.75 s.
        stop = threading.Event()

        def play():
            k = 0
            while not stop.is_set():
                p = 48 + k % 24
                send("on", p)
                time.sleep(0.3)
                send("off", p)
                time.sleep(0.45)
                k += 1

        player = threading.Thread(target=play)
        t_start = time.monotonic_ns()
        player.start()
        rounds = []
        try:
            for i in range(5):
                time.sleep(0.7)
                d0, ds, d1 = S.edit("Delete", VOICES)
                time.sleep(0.4)
                u0, us, u1 = S.edit("ctrl+z")
                rounds.append((d0, ds, d1, u0, us, u1))
                print("round %d at %.0f ms: delete %.0f ms, undo at %.0f ms, %.0f ms" % (
                    i, (d0 - t_start) / 1e6, ((d1 or d0) - d0) / 1e6, (u0 - t_start) / 1e6, ((u1 or u0) - u0) / 1e6),
                    flush=True)
                if d1 is None or u1 is None:
                    break
            time.sleep(1.5)
        finally:
            stop.set()
            player.join()
        time.sleep(1.0)
        check(len(rounds) == 5 and all(r[2] and r[5] for r in rounds), "five deletes of the voice source and five "
                                                                        "undos edited")
        notes = notes_between(t_start, time.monotonic_ns() - int(0.9e9))
        j = judge_edits(S.cycles(), notes, rounds, ref, LATE_S * 1000, RELEASE_S + LATE_S)
        ms = lambda t: round((t - t_start) / 1e6)  # noqa: E731
        print("%d notes, %d judged%s" % (len(notes), j["judged"], "; the server reported xruns" if S.xruns() else ""),
              flush=True)
        check(j["judged"] >= 6, "enough notes outside the deleted stretches to judge (%d)" % j["judged"])
        check(not j["lost"], "every judged note sounds (lost, ms into the run and from the nearest undo: %r)" % [
            (ms(on), near) for on, near in j["lost"]])
        check(not j["late"], "no judged note sounds late (ms into the run, latency; allowed %.0f): %r" % (
            ref + LATE_S * 1000, [(ms(on), lat, near) for on, lat, near in j["late"]]))
        check(not j["stuck"], "no note sounds on past its note-off and release (ms into the run: %r)" % [
            ms(on) for on, share in j["stuck"]])
        check(prog.poll() is None, "the program still runs")
finally:
    reports = S.close()
    check(not reports, "the program's stderr holds no sanitizer report: %r" % reports[:5])

print("%d passed, %d failed" % (CHECKS[0] - len(failures), len(failures)))
sys.exit(1 if failures else 0)
