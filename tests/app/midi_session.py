"""The demo played from a JACK MIDI peer while it is edited: the machinery shared by
midi_edit_test.py and the long run of bench/app/midi_edit_long.py.

`quorvane-demo --edit` runs on a private JACK dummy server (48 kHz, 128 frames) under Xvfb,
its code-size limit optionally set by the settings' "Last max code size". A peer client (a
process of its own, started before the program, so that the demo's MIDI In Select takes its port
as the first MIDI input) strikes and releases notes at known cycles and notes what the program's
out_1 plays into it, cycle by cycle. Edits are keys sent with xdotool; QV_EDIT_SNAPSHOT marks
each edit's end (the snapshot's modification time).

The caller runs `guard()` (tests/audio/jack_guard.py) before importing this module.

usage (the peer client, run by DemoSession): midi_session.py --peer SERVER DATA ROWS EVENTS
"""
import os
import queue
import re
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
THRESHOLD = 0.003  # a cycle whose peak passes it sounds
RELEASE_S = 0.25  # the demo envelope's release (9000 samples at 44.1 kHz), and a little more
BUFFER_S = 128 / 48000.0
Z = 8
VOICES = (16, 46)  # the demo root's MIDI to Poly
ANALYSER = (30, 76)  # its Signal Analyser


def tables(data, mode, rows, events):
    """The peer's notes, in three files: per cycle its monotonic time (ns; slot 0 holds the
    count), the peak of what out_1 played into it in that cycle; per note event (monotonic ns of
    the cycle that carried it, pitch, 1 on / 0 off; slot 0 holds the count); flags (1: out_1
    connected, 2: the program's MIDI input port connected to ours, 4: the server reported an
    xrun); the monotonic times (ns) of the first 64 xruns reported (slot 0 holds the count)."""
    import numpy as np
    return (np.memmap(data + ".t", dtype=np.int64, mode=mode, shape=(rows + 1,)),
            np.memmap(data + ".p", dtype=np.float32, mode=mode, shape=(rows,)),
            np.memmap(data + ".e", dtype=np.int64, mode=mode, shape=(events + 1, 3)),
            np.memmap(data + ".f", dtype=np.int64, mode=mode, shape=(1,)),
            np.memmap(data + ".x", dtype=np.int64, mode=mode, shape=(65,)))


def peer(server, data, rows, events_max):
    """The peer client: a MIDI output "keys" and an audio input "in". Commands on stdin: "on N",
    "off N" (sent at the start of the next cycle); "wheels N": from the next cycle on, N
    controller messages a cycle after the notes, a pitch bend and a mod wheel (CC1) in turn,
    both sweeping (0 stops them)."""
    import jack
    import numpy as np
    jack.set_error_function(lambda m: None)
    jack.set_info_function(lambda m: None)
    times, peaks, events, flags, xruns = tables(data, "w+", rows, events_max)
    client = jack.Client("peer", no_start_server=True, servername=server)
    keys = client.midi_outports.register("keys")
    audio = client.inports.register("in")
    todo = queue.SimpleQueue()
    again = []  # the events of the last cycles, written again in the next: [on, pitch, times left]
    wheels = [0, 0]  # messages a cycle, and a running count (the sweep)

    @client.set_xrun_callback
    def xrun(delayed):
        flags[0] |= 4
        k = int(xruns[0])
        if k < 64:
            xruns[k + 1] = time.monotonic_ns()
            xruns[0] = k + 1

    @client.set_process_callback
    def process(frames):
        t = time.monotonic_ns()
        keys.clear_buffer()
        # Each event goes in four cycles running: JACK drops the MIDI of a cycle that runs late
        # (on a loaded machine two or three late cycles come in a row), and the voice source
        # takes a further note-on of a held note, or a further note-off, as nothing.
        for e in again:
            keys.write_midi_event(0, (0x90 if e[0] else 0x80, e[1], 100 if e[0] else 0))
            e[2] -= 1
        again[:] = [e for e in again if e[2] > 0]
        while not todo.empty():
            on, pitch = todo.get()
            keys.write_midi_event(0, (0x90 if on else 0x80, pitch, 100 if on else 0))
            again.append([on, pitch, 3])
            k = int(events[0, 0])
            if k < events_max:
                events[k + 1] = (t, pitch, on)
                events[0, 0] = k + 1
        for _ in range(wheels[0]):
            w = wheels[1] = wheels[1] + 1
            v = (w // 2) % 128
            if w % 2:
                keys.write_midi_event(0, (0xE0, v, 127 - v))
            else:
                keys.write_midi_event(0, (0xB0, 1, v))
        i = int(times[0])
        if i < rows:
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
            if word == "wheels":
                wheels[0] = int(pitch)
            else:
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


if __name__ == "__main__" and len(sys.argv) > 1 and sys.argv[1] == "--peer":
    peer(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    sys.exit(0)

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "audio"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from jack_peer import start_server, stop_server  # noqa: E402
from xsession import start_xvfb, find_window, end_program, wait_for  # noqa: E402




def start_openbox(display, work):
    """openbox on `display` (its own settings under `work`), once it manages the screen (the
    root names a supporting window); the process."""
    from Xlib import display as xdisplay
    env = dict(os.environ, DISPLAY=display, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "xdg"))
    env.pop("QT_QPA_PLATFORM", None)
    p = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    x = xdisplay.Display(display)
    atom = x.intern_atom("_NET_SUPPORTING_WM_CHECK")
    wait_for(lambda: x.screen().root.get_full_property(atom, 0) is not None or p.poll() is not None, 30)
    x.close()
    return p


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class DemoSession:
    """The server, the peer, Xvfb and the demo. `rows` bounds the cycles noted (1 << 16 is about
    three minutes), `events` the note events; `code_limit` (bytes) sets "Last max code size".
    With `schematic`, `demo` is the program and opens that file (its window named after it); with
    `argv`, `demo` runs with those arguments, its window named `window`. With `wm`, a window
    manager (openbox) runs on the display before the program starts."""

    def __init__(self, demo, work, code_limit=None, rows=1 << 16, events=1024, schematic=None, argv=None,
                 window=None, wm=False):
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.data = os.path.join(work, "peer")
        self.snap = os.path.join(work, "snapshot.zte")
        self.server_name = "qvtest-%d-0" % os.getpid()
        self.server = start_server(self.server_name, 48000, 128)
        for f in os.listdir(work):
            if f.startswith("peer.") or f == "snapshot.zte":
                os.remove(os.path.join(work, f))
        self.pr = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), "--peer", self.server_name,
                                    self.data, str(rows), str(events)],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ready = self.pr.stdout.readline().strip() == "ready"
        self.times, self.peaks, self.events, self.flags, self.xrun_times = tables(self.data, "r", rows, events)
        # What the monotonic clock reads when the snapshot's modification time (real time) was taken.
        self.clocks = time.time_ns() - time.monotonic_ns()
        self.xvfb, display = start_xvfb("1280x1024x24")
        self.wm = start_openbox(display, work) if wm else None
        cfg = os.path.join(work, "config")
        os.makedirs(cfg, exist_ok=True)
        with open(os.path.join(cfg, "user.ini"), "w") as f:
            f.write('[]\n')
            if code_limit:
                f.write('"Last max code size"=dword:%08x\n' % code_limit)
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=work, XDG_CONFIG_HOME=work,
                        QV_CONFIG_DIR=cfg, JACK_DEFAULT_SERVER=self.server_name, JACK_NO_START_SERVER="1",
                        QV_EDIT_SNAPSHOT=self.snap, QV_TRACE_STARTUP="1")
        self.env.pop("QV_HEADLESS", None)
        self.err_path = os.path.join(work, "stderr.txt")
        self.err = open(self.err_path, "wb")
        self.window = "quorvane-demo"
        args = [demo, "/nologo", "--edit"]
        if schematic:
            self.window = os.path.splitext(os.path.basename(schematic))[0]
            args = [demo, "--edit", schematic]
        if argv is not None:
            self.window = window or self.window
            args = [demo, *argv]
        self.prog = subprocess.Popen(args, env=self.env, cwd=work, stdout=subprocess.DEVNULL, stderr=self.err)
        self.wid = self.org = self.x = None

    # ---- the window
    def start(self, check, size=(1200, 960)):
        """Waits for the peer, the window and both connections; True when all came. The window
        is given `size` (None: it keeps its own)."""
        check(self.ready, "the peer client runs on the server")
        self.wid = find_window(self.env, self.window, timeout=120, proc=self.prog)
        check(self.wid is not None, "the demo's window")
        m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", self.stderr_text()), 60)
        connected = wait_for(lambda: (int(self.flags[0]) & 3) == 3, 90)
        check(bool(connected), "the demo takes the peer's port as its first MIDI input and plays into the peer "
                               "(flags %d)" % int(self.flags[0]))
        if not (self.wid and m and connected):
            return False
        self.org = (int(m.group(1)), int(m.group(2)))
        if size:
            self.xdo("windowsize", self.wid, *size)
        time.sleep(3)  # the start's work and the new size's first paint are over
        self.xdo("windowfocus", "--sync", self.wid)
        time.sleep(0.5)
        return True

    def xdo(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, timeout=30)

    def at(self, square):
        return self.org[0] + int((square[0] + 1) * Z), self.org[1] + int((square[1] + 1) * Z)

    def stderr_text(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def snap_time(self):
        """The edit snapshot's time on the monotonic clock (ns), None before the first edit."""
        try:
            return os.stat(self.snap).st_mtime_ns - self.clocks
        except FileNotFoundError:
            return None

    def press(self, keysyms):
        """Presses and releases keys (X keysym names, the modifiers first) to the focused window
        through XTest on a connection kept open: the key reaches the X server a fraction of a
        millisecond after the call, where xdotool takes milliseconds to start. Returns when the
        server has it."""
        from Xlib import X, XK, display
        from Xlib.ext import xtest
        if self.x is None:
            self.x = display.Display(self.env["DISPLAY"])
        codes = [self.x.keysym_to_keycode(XK.string_to_keysym(k)) for k in keysyms]
        for c in codes:
            xtest.fake_input(self.x, X.KeyPress, c)
        for c in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, c)
        self.x.sync()

    def edit(self, key, at=None, timeout=60, then=None):
        """One edit by a key (after a click on `at`, in squares): the times (monotonic ns) of the
        key sent (before it leaves, and when the X server has it) and of the edit's end (its
        snapshot), the end None when no edit came. `key` is xdotool's name, or a tuple of keysym
        names sent through XTest (press). `then` is called once the X server has the key."""
        if at:
            self.xdo("mousemove", *self.at(at))
            self.xdo("click", 1)
            time.sleep(0.3)
        was = self.snap_time()
        t0 = time.monotonic_ns()
        if isinstance(key, tuple):
            self.press(key)
        else:
            self.xdo("key", "--clearmodifiers", "--window", self.wid, key)
        sent = time.monotonic_ns()
        if then:
            then()
        end = wait_for(lambda: self.snap_time() if self.snap_time() not in (None, was) else None, timeout)
        return t0, sent, end

    # ---- the peer
    def send(self, word, pitch):
        self.pr.stdin.write("%s %d\n" % (word, pitch))
        self.pr.stdin.flush()

    def cycles(self):
        n = int(self.times[0])
        return Cycles(self.times[1:n + 1].copy(), self.peaks[:n].copy())

    def note_events(self):
        n = int(self.events[0, 0])
        return [tuple(int(v) for v in self.events[k + 1]) for k in range(n)]

    def notes_between(self, t0, t1):
        """The notes struck in [t0, t1] ns: (on, off or None, pitch)."""
        ev = self.note_events()
        out = []
        for k, (t, pitch, on) in enumerate(ev):
            if on and t0 <= t <= t1:
                off = next((u for (u, q, o) in ev[k + 1:] if q == pitch and not o), None)
                out.append((t, off, pitch))
        return out

    def first_sound(self, t0, t1):
        return self.cycles().first_sound(t0, t1)

    def sounding_share(self, t0, t1):
        return self.cycles().sounding_share(t0, t1)

    def xruns(self):
        return bool(int(self.flags[0]) & 4)

    def xruns_between(self, t0, t1):
        """The times (monotonic ns) of the xruns reported in [t0, t1] (the first 64 of the run)."""
        n = int(self.xrun_times[0])
        return [int(t) for t in self.xrun_times[1:n + 1] if t0 <= t <= t1]

    def close(self):
        """Ends the program (SIGTERM), the peer, Xvfb and the server; the sanitizer reports in the
        program's stderr."""
        end_program(self.prog, 30)
        self.err.close()
        if self.x is not None:
            self.x.close()
        reports = [line for line in self.stderr_text().splitlines() if "Sanitizer" in line or "runtime error:" in line]
        if self.pr.poll() is None:
            self.pr.stdin.close()
            try:
                self.pr.wait(20)
            except subprocess.TimeoutExpired:
                self.pr.terminate()
                self.pr.wait(10)
        if self.wm is not None:
            self.wm.terminate()
            self.wm.wait(10)
        self.xvfb.terminate()
        self.xvfb.wait(10)
        stop_server(self.server)
        return reports


class Cycles:
    """What the peer heard, cycle by cycle: times (ns) and peaks."""

    def __init__(self, t, p):
        self.t, self.p = t, p

    def first_sound(self, t0, t1):
        """The time of the first cycle in [t0, t1] (ns) that sounds, or None."""
        i, j = np.searchsorted(self.t, t0), np.searchsorted(self.t, t1)
        hit = np.nonzero(self.p[i:j] > THRESHOLD)[0]
        return int(self.t[i + hit[0]]) if len(hit) else None

    def peak(self, t0, t1):
        """The highest peak of the cycles in [t0, t1] (ns), 0 when none."""
        i, j = np.searchsorted(self.t, t0), np.searchsorted(self.t, t1)
        return float(np.max(self.p[i:j])) if j > i else 0.0

    def sounding_share(self, t0, t1):
        i, j = np.searchsorted(self.t, t0), np.searchsorted(self.t, t1)
        return float(np.mean(self.p[i:j] > THRESHOLD)) if j > i else 0.0


UNSURE_NS = 10_000_000


def judge_edits(cycles, notes, rounds, idle_ms, late_ms, quiet_after_s):
    """The notes played while the voice source was deleted and undone. `notes`: (on, off, pitch)
    in order; `rounds`: (delete key, delete key sent, delete end, undo key, undo key sent, undo
    end), ns. Nothing can play a note struck from the delete's key (its note-on waits for the
    delete and then meets no voice source) until the undo's key has reached the X server and a
    buffer more (the key's way through the window's event loop, the note's through the server);
    nor one struck less than two buffers and the idle latency before a delete's key (it has not
    reached the peer before the source goes). Those notes are judged only for their end. Every
    other note, those struck while an undo is processed among them, must sound, at most
    `late_ms` after `idle_ms`, and every note must be quiet from `quiet_after_s` after its
    note-off (its release, and the note-off's own lateness) until the next note.
    Returns a dict: judged, in_undos (judged notes struck within 20 ms after an undo's key reached
    the X server: while the undo runs, its key's way to the window taking a millisecond or two
    and the undo a few; the snapshot marks an edit's end only within the coarse timer's 5 %),
    lost [(on, ms after the nearest undo key)], late
    [(on, latency ms, the nearest edit's key)], stuck [(on, share of the quiet stretch that sounds)], latencies (ms, of
    the judged notes that sounded), unsure (notes lost that were struck within 10 ms after an undo's
    key reached the X server: the undo may not have begun)."""
    lead = int((idle_ms / 1000.0 + 2 * BUFFER_S) * 1e9)
    margin = int(BUFFER_S * 1e9)
    out = dict(judged=0, in_undos=0, lost=[], unsure=[], late=[], stuck=[], latencies=[])
    for n, (on, off, pitch) in enumerate(notes):
        if off is None:
            continue
        nxt = notes[n + 1][0] if n + 1 < len(notes) else off + int(0.6e9)
        quiet_from = off + int(quiet_after_s * 1e9)
        if quiet_from < nxt:
            share = cycles.sounding_share(quiet_from, nxt)
            if share > 0:
                out["stuck"].append((on, round(share, 3)))
        if any(d0 - lead <= on <= us + margin for d0, ds, d1, u0, us, u1 in rounds):
            continue
        out["judged"] += 1
        out["in_undos"] += any(us <= on <= us + int(0.02e9) for d0, ds, d1, u0, us, u1 in rounds)
        s = cycles.first_sound(on, nxt)
        if s is None:
            near = min((on - us for d0, ds, d1, u0, us, u1 in rounds), key=abs, default=0)
            # The window takes the key from the X server a moment later (a few milliseconds
            # when its main thread is busy): a note lost then may have come before the undo.
            out["unsure" if 0 <= near < UNSURE_NS else "lost"].append((on, round(near / 1e6, 1)))
            continue
        lat = (s - on) / 1e6
        out["latencies"].append(lat)
        if lat > idle_ms + late_ms:
            # With the nearest edit's key (ms from the moment the X server had it; "d" a delete,
            # "u" an undo).
            near = min([(on - r[1], "d") for r in rounds] + [(on - r[4], "u") for r in rounds],
                       key=lambda v: abs(v[0]), default=(0, "-"))
            out["late"].append((on, round(lat, 1), "%s%+.1f" % (near[1], near[0] / 1e6)))
    return out


def distribution(values):
    """Median, 90 %, 99 % and max of a list (None when empty)."""
    v = sorted(values)
    if not v:
        return None
    pick = lambda q: v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]  # noqa: E731
    return pick(0.5), pick(0.9), pick(0.99), v[-1]
