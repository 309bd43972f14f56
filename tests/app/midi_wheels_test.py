"""Both wheels moved at once while notes are played: `quorvane-demo --edit` on a private JACK
dummy server (48 kHz, 128 frames) under Xvfb, played by the peer client of midi_session.py, which
also sends a pitch bend and a mod wheel (CC1) in turn, every cycle, at 750 and at 2,250 messages
a second (two and six a cycle), with notes struck between.

- idle: notes without the wheels; their latency (from the cycle that carried the note-on to the
  first cycle of out_1 that sounds) is the reference;
- each flood: every note sounds (none lost) and ends at its note-off, within two buffers of the
  idle latency (median of the idle notes, and a buffer of slack for a loaded machine's
  scheduling; one note of a flood may be up to 50 ms late, as a busy machine keeps a thread off
  the processor), and notes struck just after the wheels stop are as timely (no backlog); notes
  struck at an xrun the server reports are left out (JACK drops that cycle's MIDI);
- the main thread's CPU during a flood is a fraction of a core (it delivers what waits, it does
  not wait for the delivery thread).

With --bench the figures are printed (bench_app_midi_wheels) and nothing is judged.

usage: midi_wheels_test.py DEMO WORKDIR [--bench]
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(300)

from midi_session import BUFFER_S, RELEASE_S, DemoSession, distribution, load_average  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from spoiled_tries import retry_spoiled  # noqa: E402

DEMO, WORK = sys.argv[1], sys.argv[2]
BENCH = "--bench" in sys.argv[3:]
failures = []
excused = []  # notes struck at an xrun (not judged)
stuck = []  # notes still sounding after their note-off and release (ms into their phase)
XRUN_NS = 50_000_000
OUTLIER_MS = 50


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def main_cpu(pid):
    """The main thread's CPU time (s)."""
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def play(S, count, pitch0):
    """`count` notes (held 0.1 s, 0.55 s apart); their (on, off, pitch)."""
    t0 = time.monotonic_ns()
    for k in range(count):
        S.send("on", pitch0 + k % 12)
        time.sleep(0.1)
        S.send("off", pitch0 + k % 12)
        time.sleep(0.45)
    time.sleep(0.3)
    return S.notes_between(t0, time.monotonic_ns())


def latencies(S, notes):
    """Per note: its latency (ms), or None when it did not sound before the next note. A note
    struck within XRUN_NS of an xrun the server reported is left out (JACK drops the MIDI of a
    late cycle, whatever the program does): those are counted apart."""
    cycles = S.cycles()
    out = []
    for k, (on, off, pitch) in enumerate(notes):
        if S.xruns_between(on - XRUN_NS, on + XRUN_NS):
            excused.append(on)
            continue
        nxt = notes[k + 1][0] if k + 1 < len(notes) else on + int(0.5e9)
        s = cycles.first_sound(on, nxt)
        out.append(None if s is None else (s - on) / 1e6)
        # Ended by its note-off: silent from its release on until the next note (none held on).
        if off is not None and cycles.sounding_share(off + int((RELEASE_S + 0.05) * 1e9), nxt) > 0.0:
            stuck.append(round((on - notes[0][0]) / 1e6))
    return out


def phase(S, per_cycle, count):
    """The wheels at `per_cycle` messages a cycle (0: none) with `count` notes between, then
    four notes after they stop: (latencies during, latencies after, main thread CPU share)."""
    pid = S.prog.pid
    S.send("wheels", per_cycle)
    time.sleep(1.0)  # the flood is under way
    c0, w0 = main_cpu(pid), time.monotonic()
    during = play(S, count, 60)
    cpu = (main_cpu(pid) - c0) / (time.monotonic() - w0)
    S.send("wheels", 0)
    after = play(S, 4, 72)
    return latencies(S, during), latencies(S, after), cpu


def show(values):
    d = distribution([v for v in values if v is not None])
    return "none" if d is None else "median %.2f, 90%% %.2f, 99%% %.2f, max %.2f ms" % d


S = DemoSession(DEMO, WORK)
reports = []
try:
    if S.start(check):
        time.sleep(1.0)
        measured = []

        def idle_attempt(last):
            """The notes without wheels: a try where many met an xrun of the server is made
            again (the server's cycles came late, whatever the program did)."""
            n0, e0 = len(stuck), len(excused)
            measured[:] = phase(S, 0, 12)
            met_xrun = len(excused) - e0
            if met_xrun > 3:
                if not last:
                    del stuck[n0:]
                    del excused[e0:]
                    return "%d notes met an xrun of the server" % met_xrun, []
                return "", ["idle: %d notes met an xrun of the server" % met_xrun]
            return "", []

        for f in retry_spoiled("idle", idle_attempt):
            check(False, f)
        idle, _, idle_cpu = measured
        sounded = [v for v in idle if v is not None]
        check(len(sounded) == len(idle), "idle: every note sounds (%d of %d)" % (len(sounded), len(idle)))
        ref = distribution(sounded)[0] if sounded else 10.0
        bound = ref + 2 * BUFFER_S * 1000 + BUFFER_S * 1000
        print("idle: %s; main thread %.1f %% of a core; load %s" % (show(idle), idle_cpu * 100, load_average()),
              flush=True)
        check(not stuck, "idle: every note ends at its note-off (still sounding: ms into their phase %r)" % stuck)
        for per_cycle in (2, 6):
            rate = int(round(per_cycle / BUFFER_S))

            def attempt(last, per_cycle=per_cycle, rate=rate):
                """One flood; what a busy machine can spoil (a note or its note-off held off the
                processor past the bound) makes the try again; a lost note or a main thread busy
                with the flood fails at once."""
                n0, e0 = len(stuck), len(excused)
                during, after, cpu = phase(S, per_cycle, 24)
                mine = stuck[n0:]
                met_xrun = len(excused) - e0
                lost = sum(v is None for v in during)
                late = [round(v, 1) for v in during if v is not None and v > bound]
                after_bad = [v if v is None else round(v, 1) for v in after if v is None or v > bound]
                print("wheels at %d messages/s: notes %s; lost %d of %d; after %s; main thread %.1f %% of a core; "
                      "load %s" % (rate, show(during), lost, len(during), show(after), cpu * 100, load_average()),
                      flush=True)
                if BENCH:
                    return "", []
                fails = []
                if lost:
                    fails.append("%d/s: no note lost (%d of %d)" % (rate, lost, len(during)))
                if cpu >= 0.5:
                    fails.append("%d/s: the main thread uses %.1f %% of a core (under 50 %%)" % (rate, cpu * 100))
                # One note of a flood may meet a busy machine's scheduling (a thread kept off the
                # processor for tens of ms), never a wait for the other thread or a backlog.
                timing = []
                if not (len(late) <= 1 and all(v <= OUTLIER_MS for v in late)):
                    timing.append("%d/s: every note within two buffers of the idle %.2f ms, but one within %d ms at "
                                  "most (later: %r)" % (rate, ref, OUTLIER_MS, late))
                if after_bad:
                    timing.append("%d/s: the notes after the wheels stop are on time, no backlog (%r)"
                                  % (rate, after_bad))
                if mine:
                    timing.append("%d/s: every note ends at its note-off (still sounding: ms into their phase %r)"
                                  % (rate, mine))
                # Notes struck at an xrun are not judged: a try where many were is not judged
                # either (the server's cycles came late, whatever the program did).
                if met_xrun > 3:
                    timing.append("%d/s: %d notes met an xrun of the server" % (rate, met_xrun))
                if timing and not last and not fails:
                    del stuck[n0:]
                    del excused[e0:]
                    return "; ".join(timing), []
                return "", fails + timing

            for f in retry_spoiled("wheels at %d messages/s" % rate, attempt):
                check(False, f)
        # Each phase's try that counted had at most 3 such notes (a try with more is made again).
        print("notes struck at an xrun of the server, not judged: %d" % len(excused), flush=True)
        check(len(excused) <= 9, "few notes meet an xrun (%d)" % len(excused))
        check(S.prog.poll() is None, "the demo still runs")
finally:
    reports = S.close()
check(not reports, "no sanitizer report: %r" % reports[:3])
print("FAILED: %d" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
