"""The demo played from a JACK MIDI peer while a script deletes and undoes its voice source
(the root's MIDI to Poly) every few seconds, for a long stretch: `quorvane-demo --edit` on a JACK
dummy server (48 kHz, 128 frames) under Xvfb, at the default code-size limit or at the one given.
The machinery (server, peer client, window, edits) is tests/app/midi_session.py's.

A note comes every 0.6-0.85 s (held 0.2-0.3 s); in every other round the player waits for the
undo's key (sent through XTest) and strikes its note 0-4 ms after it, so that notes are struck
while undos are processed. Judged:
- every note sounds, except those struck while the voice source is absent (from a delete's key
  to the moment the undo's key has reached the X server, and those struck too little before a
  delete to reach the peer before it);
- no note sounds past its note-off by more than the release (and the note-off's two buffers);
- each note starts at most two buffers (2.7 ms each) after the idle latency.
Printed: the latency's distribution beyond the idle one (median, 90 %, 99 %, max) and how many
exceed, the edits' times (key to end), the notes lost or stuck, and the load average.

usage: midi_edit_long.py DEMO WORKDIR [SECONDS [CODE_LIMIT_BYTES]]
"""
import os
import random
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 600.0
LIMIT = int(sys.argv[4], 0) if len(sys.argv) > 4 else None
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "audio"))
from jack_guard import guard  # noqa: E402

guard(int(SECONDS) + 600)

sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "app"))
from midi_session import BUFFER_S, RELEASE_S, VOICES, DemoSession, distribution, judge_edits, load_average  # noqa: E402

DEMO, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
LATE_MS = 2 * BUFFER_S * 1000
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def fmt(d):
    return "none" if d is None else "median %.1f, 90%% %.1f, 99%% %.1f, max %.1f ms" % d


print("load average at the start: %s" % load_average(), flush=True)
rows = int((SECONDS + 300) / BUFFER_S)
S = DemoSession(DEMO, WORK, code_limit=LIMIT, rows=rows, events=int(SECONDS * 4) + 256)
rng = random.Random(77)
reports = []
try:
    if S.start(check):
        # Idle: eight notes; their median latency is the reference.
        for k in range(8):
            S.send("on", 60 + k)
            time.sleep(0.25)
            S.send("off", 60 + k)
            time.sleep(0.5)
        time.sleep(0.5)
        cyc = S.cycles()
        idle = []
        for on, off, pitch in S.notes_between(0, time.monotonic_ns()):
            s = cyc.first_sound(on, on + int(0.7e9))
            idle.append(None if s is None else (s - on) / 1e6)
        check(all(v is not None for v in idle), "idle, every note sounds (latencies %r ms)" % idle)
        heard = sorted(v for v in idle if v is not None)
        ref = heard[len(heard) // 2] if heard else 50.0
        print("idle latency: %s; reference %.1f ms" % (fmt(distribution([v for v in idle if v is not None])), ref),
              flush=True)

        stop = threading.Event()
        turn = threading.Condition()
        # The player's state: "aim" asks it to wait for "go" before its next note (rather than for
        # its own time); "waiting" says it does; "off" is when its last note-off went.
        st = dict(aim=False, go=False, waiting=False, off=0.0, k=0)

        def note(p):
            S.send("on", p)
            time.sleep(rng.uniform(0.2, 0.3))
            S.send("off", p)
            with turn:
                st["off"] = time.monotonic()

        def play():
            while not stop.is_set():
                with turn:
                    due = time.monotonic() + rng.uniform(0.4, 0.55)
                    while not stop.is_set():
                        if st["aim"]:
                            if st["go"]:
                                break
                            st["waiting"] = True
                            turn.notify_all()
                            turn.wait(0.05)
                        elif time.monotonic() >= due:
                            break
                        else:
                            turn.wait(max(0.0, due - time.monotonic()))
                    st["aim"] = st["go"] = st["waiting"] = False
                    st["k"] += 1
                    p = 48 + st["k"] % 24
                if not stop.is_set():
                    note(p)

        def strike():
            # A note-on a few milliseconds after the undo's key reached the X server: it reaches
            # the program while the undo runs (the key's way through the event loop takes about a
            # millisecond, the undo a few; the note goes at the peer's next cycle).
            time.sleep(rng.uniform(0.0, 0.004))
            with turn:
                st["go"] = True
                turn.notify_all()

        player = threading.Thread(target=play)
        t_start = time.monotonic_ns()
        player.start()
        rounds = []
        try:
            while time.monotonic_ns() - t_start < SECONDS * 1e9:
                time.sleep(rng.uniform(0.8, 1.6))
                d0, ds, d1 = S.edit("Delete", VOICES)
                time.sleep(rng.uniform(0.6, 1.2))
                if len(rounds) % 2:
                    # Aimed: the player waits for the undo's key (once its last note has been
                    # quiet long enough for its release to be judged).
                    with turn:
                        st["aim"] = True
                        turn.wait_for(lambda: st["waiting"] and time.monotonic() - st["off"] > 0.4 or stop.is_set(),
                                      5)
                    u0, us, u1 = S.edit(("Control_L", "z"), then=strike)
                else:
                    u0, us, u1 = S.edit("ctrl+z")
                rounds.append((d0, ds, d1, u0, us, u1))
                if d1 is None or u1 is None or S.prog.poll() is not None:
                    break
            time.sleep(1.5)
        finally:
            stop.set()
            with turn:
                turn.notify_all()
            player.join()
        time.sleep(1.0)
        check(len(rounds) > 0 and all(r[2] and r[5] for r in rounds), "%d deletes of the voice source and their "
                                                                        "undos edited" % len(rounds))
        notes = S.notes_between(t_start, time.monotonic_ns() - int(0.9e9))
        j = judge_edits(S.cycles(), notes, rounds, ref, LATE_MS, RELEASE_S + (ref / 1000.0) + 2 * BUFFER_S)
        ms = lambda t: round((t - t_start) / 1e6)  # noqa: E731
        beyond = [v - ref for v in j["latencies"]]
        print("%d notes over %.0f s, %d judged (%d struck within 20 ms after an undo's key reached the X server)%s" % (
            len(notes), (time.monotonic_ns() - t_start) / 1e9, j["judged"], j["in_undos"],
            "; the server reported xruns" if S.xruns() else ""))
        print("latency beyond the idle %.1f ms: %s; %d of %d exceed %.1f ms" % (
            ref, fmt(distribution(beyond)), len(j["late"]), len(beyond), LATE_MS))
        print("load average at the end: %s" % load_average(), flush=True)
        check(j["judged"] >= 10, "enough notes outside the deleted stretches to judge (%d)" % j["judged"])
        check(not j["lost"], "every judged note sounds (lost: ms into the run, ms from the nearest undo key: %r)" % [
            (ms(on), near) for on, near in j["lost"]])
        print("lost within 10 ms after an undo's key reached the X server (the undo may not have begun; ms into "
              "the run, ms after the key): %r" % [(ms(on), near) for on, near in j["unsure"]])
        check(not j["late"], "every judged note starts within %.1f ms of the idle latency (late: ms into the run, "
                             "latency, the nearest edit's key: %r)" % (LATE_MS, [(ms(on), lat, near) for on, lat, near in j["late"]][:40]))
        check(not j["stuck"], "no note sounds on past its note-off and release (ms into the run, share: %r)" % [
            (ms(on), share) for on, share in j["stuck"]][:40])
        check(S.prog.poll() is None, "the program still runs")
finally:
    reports = S.close()
    check(not reports, "the program's stderr holds no sanitizer report: %r" % reports[:5])

print("%s: %d failed" % ("FAIL" if failures else "PASS", len(failures)))
sys.exit(1 if failures else 0)
