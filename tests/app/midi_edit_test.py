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
  between the clicks: every note sounds, nine in ten within three buffers of the idle latency
  (device MIDI goes on between the components a paint draws, not after the whole paint; not
  checked in a sanitizer build), and each ends after its note-off;
- the voice source deleted and undone (Delete, Ctrl+Z) five times while notes come every 0.75 s:
  every note struck outside the stretches from a delete to the end of its undo sounds, about as
  soon as an idle one, and no note sounds on past its note-off by more than the envelope's
  release.
Deadlines are generous (a loaded machine); servers end with SIGTERM.

usage: midi_edit_test.py DEMO WORKDIR
       midi_edit_test.py --peer SERVER DATA (the peer client, run by the test)
"""
import os
import queue
import select
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = 1 << 16  # cycles the peer notes (about three minutes at 128 frames)
EVENTS = 1024
THRESHOLD = 0.003  # a cycle whose peak passes it sounds
RELEASE_S = 0.25  # the demo envelope's release (9000 samples at 44.1 kHz), and a little more
LATE_S = 0.12  # beyond the idle latency (or the end of an undo) a note may sound this late


def tables(data, mode):
    """The peer's notes, in three files: per cycle its monotonic time (ns; slot 0 holds the
    count), the peak of what out_1 played into it in that cycle; per note event (monotonic ns of
    the cycle that carried it, pitch, 1 on / 0 off; slot 0 holds the count); flags (1: out_1
    connected, 2: the program's MIDI input port connected to ours, 4: the server reported an
    xrun)."""
    import numpy as np
    return (np.memmap(data + ".t", dtype=np.int64, mode=mode, shape=(ROWS + 1,)),
            np.memmap(data + ".p", dtype=np.float32, mode=mode, shape=(ROWS,)),
            np.memmap(data + ".e", dtype=np.int64, mode=mode, shape=(EVENTS + 1, 3)),
            np.memmap(data + ".f", dtype=np.int64, mode=mode, shape=(1,)))


def peer(server, data):
    """The peer client: a MIDI output "keys" and an audio input "in". Commands on stdin: "on N",
    "off N" (sent at the start of the next cycle)."""
    import jack
    import numpy as np
    jack.set_error_function(lambda m: None)
    jack.set_info_function(lambda m: None)
    times, peaks, events, flags = tables(data, "w+")
    client = jack.Client("peer", no_start_server=True, servername=server)
    keys = client.midi_outports.register("keys")
    audio = client.inports.register("in")
    todo = queue.SimpleQueue()
    again = []  # the events of the last cycle, written once more in the next

    @client.set_xrun_callback
    def xrun(delayed):
        flags[0] |= 4

    @client.set_process_callback
    def process(frames):
        t = time.monotonic_ns()
        keys.clear_buffer()
        # Each event goes in two cycles running: JACK drops the MIDI of a cycle that runs late,
        # and the voice source takes a second note-on of a held note, or a second note-off, as
        # nothing.
        for on, pitch in again:
            keys.write_midi_event(0, (0x90 if on else 0x80, pitch, 100 if on else 0))
        again.clear()
        while not todo.empty():
            on, pitch = todo.get()
            keys.write_midi_event(0, (0x90 if on else 0x80, pitch, 100 if on else 0))
            again.append((on, pitch))
            k = int(events[0, 0])
            if k < EVENTS:
                events[k + 1] = (t, pitch, on)
                events[0, 0] = k + 1
        i = int(times[0])
        if i < ROWS:
            a = audio.get_array()
            times[i + 1] = t
            peaks[i] = float(np.max(np.abs(a))) if len(a) else 0.0
            times[0] = i + 1

    client.activate()
    print("ready", flush=True)
    while True:
        r, _, _ = select.select([sys.stdin], [], [], 0.05)
        if r:
            line = sys.stdin.readline()
            if not line:
                break
            word, pitch = line.split()
            todo.put((word == "on", int(pitch)))
        f = 0
        try:
            src = client.get_port_by_name("Quorvane:out_1")
            if not any(p.name == audio.name for p in client.get_all_connections(src)):
                client.connect(src, audio)
            f |= 1
        except jack.JackError:
            pass
        if any(p.name.startswith("qv-") for p in client.get_all_connections(keys)):
            f |= 2
        flags[0] = f | (int(flags[0]) & 4)
    client.deactivate()
    client.close()


if len(sys.argv) > 1 and sys.argv[1] == "--peer":
    peer(sys.argv[2], sys.argv[3])
    sys.exit(0)

sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(300)

import numpy as np  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from xsession import start_xvfb, find_window, window_shot  # noqa: E402

DEMO, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
DATA = os.path.join(WORK, "peer")
SNAP = os.path.join(WORK, "snapshot.zte")
Z = 8
VOICES = (16, 46)  # the demo root's MIDI to Poly
ANALYSER = (30, 76)  # its Signal Analyser
failures = []
CHECKS = [0]


def check(ok, what):
    CHECKS[0] += 1
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def wait_for(cond, timeout):
    end = time.time() + timeout
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.05)
    return cond()


server_name = "qvtest-%d-0" % os.getpid()
server = start_server(server_name, 48000, 128)
for f in os.listdir(WORK):
    if f.startswith("peer.") or f == "snapshot.zte":
        os.remove(os.path.join(WORK, f))
pr = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), "--peer", server_name, DATA],
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
ready = pr.stdout.readline().strip() == "ready"
times, peaks, events, flags = tables(DATA, "r")
# What the monotonic clock reads when the snapshot's modification time (real time) was taken.
CLOCKS = time.time_ns() - time.monotonic_ns()


def send(word, pitch):
    pr.stdin.write("%s %d\n" % (word, pitch))
    pr.stdin.flush()


def cycles():
    n = int(times[0])
    return times[1:n + 1].copy(), peaks[:n].copy()


def note_events():
    n = int(events[0, 0])
    return [tuple(int(v) for v in events[k + 1]) for k in range(n)]


def first_sound(t0, t1):
    """The time of the first cycle in [t0, t1] (ns) that sounds, or None."""
    t, p = cycles()
    i, j = np.searchsorted(t, t0), np.searchsorted(t, t1)
    hit = np.nonzero(p[i:j] > THRESHOLD)[0]
    return int(t[i + hit[0]]) if len(hit) else None


def sounding_share(t0, t1):
    t, p = cycles()
    i, j = np.searchsorted(t, t0), np.searchsorted(t, t1)
    return float(np.mean(p[i:j] > THRESHOLD)) if j > i else 0.0


def snap_time():
    """The edit snapshot's time on the monotonic clock (ns), None before the first edit."""
    try:
        return os.stat(SNAP).st_mtime_ns - CLOCKS
    except FileNotFoundError:
        return None


xvfb, display = start_xvfb("1280x1024x24")
cfg = os.path.join(WORK, "config")
os.makedirs(cfg, exist_ok=True)
with open(os.path.join(cfg, "user.ini"), "w") as f:
    f.write('[]\n"Last max code size"=dword:01000000\n')
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=WORK, XDG_CONFIG_HOME=WORK, QV_CONFIG_DIR=cfg,
           JACK_DEFAULT_SERVER=server_name, JACK_NO_START_SERVER="1", QV_EDIT_SNAPSHOT=SNAP, QV_TRACE_STARTUP="1")
env.pop("QV_HEADLESS", None)
err_path = os.path.join(WORK, "stderr.txt")
err = open(err_path, "wb")
prog = subprocess.Popen([DEMO, "/nologo", "--edit"], env=env, cwd=WORK, stdout=subprocess.DEVNULL, stderr=err)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, timeout=30)


def stderr_text():
    with open(err_path, errors="replace") as f:
        return f.read()


def edit(key, at=None, timeout=60):
    """One edit by a key (after a click on `at`, in squares): the times (monotonic ns) of the
    key and of the edit's end (its snapshot), the end None when no edit came."""
    if at:
        xdo("mousemove", org[0] + int((at[0] + 1) * Z), org[1] + int((at[1] + 1) * Z))
        xdo("click", 1)
        time.sleep(0.3)
    was = snap_time()
    t0 = time.monotonic_ns()
    xdo("key", "--clearmodifiers", "--window", wid, key)
    end = wait_for(lambda: snap_time() if snap_time() not in (None, was) else None, timeout)
    return t0, end


def notes_between(t0, t1):
    """The notes struck in [t0, t1] ns: (on, off or None, pitch)."""
    ev = note_events()
    out = []
    for k, (t, pitch, on) in enumerate(ev):
        if on and t0 <= t <= t1:
            off = next((u for (u, q, o) in ev[k + 1:] if q == pitch and not o), None)
            out.append((t, off, pitch))
    return out


try:
    check(ready, "the peer client runs on the server")
    wid = find_window(env, "quorvane-demo", timeout=120, proc=prog)
    check(wid is not None, "the demo's window")
    m = wait_for(lambda: __import__("re").search(r"startup: schematic window at (-?\d+),(-?\d+)", stderr_text()), 60)
    connected = wait_for(lambda: (int(flags[0]) & 3) == 3, 90)
    check(bool(connected), "the demo takes the peer's port as its first MIDI input and plays into the peer "
                           "(flags %d)" % int(flags[0]))
    if wid and m and connected:
        org = (int(m.group(1)), int(m.group(2)))
        xdo("windowsize", wid, 1200, 960)
        time.sleep(3)  # the start's work and the new size's first paint are over
        xdo("windowfocus", "--sync", wid)
        time.sleep(0.5)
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

        def busy_window():
            at = [(org[0] + int((x + 1) * Z), org[1] + int((y + 1) * Z)) for x, y in (ANALYSER, VOICES)]
            clicks = []
            for k in range(4):
                clicks += ["mousemove", *at[k % 2], "click", 1]
            k = 0
            while not stop.is_set():
                xdo(*clicks)
                if k % 3 == 2:
                    # The Analyser (selected by the first click) deleted, and the delete undone.
                    xdo("mousemove", *at[0], "click", 1)
                    xdo("key", "--clearmodifiers", "--window", wid, "Delete")
                    xdo("key", "--clearmodifiers", "--window", wid, "ctrl+z")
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
        fastest = min([v for v in idle if v is not None] or [ref])
        # A sanitizer build (tools/sanitize.sh sets these) draws and delivers many times slower:
        # there the latency is only shown.
        sanitized = "TSAN_OPTIONS" in os.environ or "ASAN_OPTIONS" in os.environ
        check(sanitized or p90 is not None and p90 <= fastest + 3 * buffer_ms, "while the window repaints, nine notes in ten sound "
                                                                  "within three buffers of the idle latency (90%% at "
                                                                  "%s ms, allowed %.1f)" % (p90, fastest + 3 * buffer_ms))
        check(ended and max(ended) == 0.0, "while the window repaints, every note ends after its note-off")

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
                d0, d1 = edit("Delete", VOICES)
                time.sleep(0.4)
                u0, u1 = edit("ctrl+z")
                rounds.append((d0, d1, u0, u1))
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
        check(len(rounds) == 5 and all(r[1] and r[3] for r in rounds), "five deletes of the voice source and five "
                                                                        "undos edited")
        judged, lost, late, stuck = 0, [], [], []
        t_end = time.monotonic_ns() - int(0.9e9)
        notes = notes_between(t_start, t_end)
        for n, (on, off, pitch) in enumerate(notes):
            if off is None:
                continue
            nxt = notes[n + 1][0] if n + 1 < len(notes) else off + int(0.6e9)
            # No voice source from the delete to the start of the undo, which is known only to
            # lie between the undo's key and its end: notes struck from the delete's key to the
            # end of the undo, or cut by a delete, are judged only for their end.
            skip = any(d0 <= on <= (u1 or u0) or on < d0 <= off for d0, d1, u0, u1 in rounds)
            quiet_from = off + int((RELEASE_S + LATE_S) * 1e9)
            if quiet_from < nxt and sounding_share(quiet_from, nxt) > 0:
                stuck.append(round((on - t_start) / 1e6))
            if skip:
                continue
            judged += 1
            s = first_sound(on, nxt)
            if s is None:
                lost.append(round((on - t_start) / 1e6))
                continue
            allowed = ref + LATE_S * 1000
            if (s - on) / 1e6 > allowed:
                late.append((round((on - t_start) / 1e6), round((s - on) / 1e6), round(allowed)))
        print("%d notes, %d judged%s" % (len(notes), judged, "; the server reported xruns" if int(flags[0]) & 4 else ""),
              flush=True)
        check(judged >= 6, "enough notes outside the deleted stretches to judge (%d)" % judged)
        check(not lost, "every judged note sounds (lost, ms into the run: %r)" % lost)
        check(not late, "no judged note sounds late (ms into the run, latency, allowed: %r)" % late)
        check(not stuck, "no note sounds on past its note-off and release (ms into the run: %r)" % stuck)
        check(prog.poll() is None, "the program still runs")
finally:
    if prog.poll() is None:
        prog.send_signal(signal.SIGTERM)
    try:
        prog.wait(30)
    except subprocess.TimeoutExpired:
        prog.kill()
        prog.wait()
    err.close()
    reports = [line for line in stderr_text().splitlines() if "Sanitizer" in line or "runtime error:" in line]
    check(not reports, "the program's stderr holds no sanitizer report: %r" % reports[:5])
    if pr.poll() is None:
        pr.stdin.close()
        try:
            pr.wait(20)
        except subprocess.TimeoutExpired:
            pr.terminate()
            pr.wait(10)
    xvfb.terminate()
    xvfb.wait(10)
    stop_server(server)

print("%d passed, %d failed" % (CHECKS[0] - len(failures), len(failures)))
sys.exit(1 if failures else 0)
