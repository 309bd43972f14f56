"""The program itself on a private JACK dummy server (48 kHz, 128 frames) under Xvfb: a control
client of the same server (a process of its own, so nothing the test does holds its cycles)
notes the time of each of its cycles, the server's xrun reports and what the program's outputs
play into it. `quorvane --edit FILE` opens a schematic whose Root holds an ASIO Out (the
server's driver chosen) fed by an Add ("Mix") of a module's stream (a Counter through a chain
of 3500 Adds; a longer chain's routine passes the size above which the program reports it in a
message box) and a second Counter ("Spare"): the output plays a ramp of slope 2, or of slope 1
while Spare is out. The header's code-size limit is 16 MB: a build sizes its code buffers to
the limit, so that each relink takes a fifth of a second or so (some 75 cycles), and a cycle
held for it could not pass for a loaded machine's.

Windows, each followed by a quiet window of the same length in which nothing is done:
- start: from the launch to the first played buffer and a second on (three launches);
- edit: Spare selected with a click, then Delete or Ctrl+Z (ten relinks), until the output's
  slope says the new section plays, and a short settle;
- buffer size: `jack_bufsize` 64, 256, 128, until the program plays again at the new size.
A window is late when the control client's longest gap between two cycles passed 30 ms in it
or in the 150 ms after (a cycle held for a build is as long as the build). A loaded machine
makes some windows late: each action kind fails when most of its windows are late and a larger
share of them than of the quiet ones. The edit windows hear no silent stretch (at most isolated
silent buffers, three in all, the chain being mono). A table of the figures is printed; a
sanitizer's report in the program's standard error fails the test.

usage: rt_accept_test.py QUORVANE WORKDIR
       rt_accept_test.py --control SERVER DATA (the control client, run by the test)
"""
import os
import re
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = 1 << 20  # cycles the control client can note (over four minutes at 64 frames)
LATE_MS = 30.0
AFTER_S = 0.15


def tables(data, mode):
    """The control client's notes, shared through two files: per cycle its monotonic time in
    ns, and (frames, flags, xruns so far, slope of out_1's ramp). Flags: 1 in_1 silent, 2 in_2
    silent. Slot 0 of the times holds the number of cycles noted."""
    import numpy as np
    return (np.memmap(data + ".t", dtype=np.int64, mode=mode, shape=(ROWS + 1,)),
            np.memmap(data + ".v", dtype=np.float32, mode=mode, shape=(ROWS, 4)))


def control(server, data):
    """The control client: notes each cycle; connects the program's outputs to its inputs
    whenever they are not (the program's ports come with each start of its driver)."""
    import jack
    jack.set_error_function(lambda m: None)
    jack.set_info_function(lambda m: None)
    times, vals = tables(data, "w+")
    client = jack.Client("control", no_start_server=True, servername=server)
    ins = [client.inports.register("in_1"), client.inports.register("in_2")]
    client.outports.register("out")
    xruns = [0]

    @client.set_xrun_callback
    def xrun(delayed):
        xruns[0] += 1

    @client.set_process_callback
    def process(frames):
        t = time.monotonic_ns()
        i = int(times[0])
        if i >= ROWS:
            return
        a = ins[0].get_array()
        flags = (0 if a.any() else 1) | (0 if ins[1].get_array().any() else 2)
        times[i + 1] = t
        vals[i] = (frames, flags, xruns[0], (a[-1] - a[0]) / (frames - 1))
        times[0] = i + 1

    client.activate()
    print("ready", flush=True)
    while True:
        r, _, _ = select.select([sys.stdin], [], [], 0.003)
        if r and not sys.stdin.readline():
            break
        for k in (1, 2):
            try:
                src = client.get_port_by_name("Quorvane:out_%d" % k)
                if not any(p.name == ins[k - 1].name for p in client.get_all_connections(src)):
                    client.connect(src, ins[k - 1])
            except jack.JackError:
                pass
    client.deactivate()
    client.close()


if len(sys.argv) > 1 and sys.argv[1] == "--control":
    control(sys.argv[2], sys.argv[3])
    sys.exit(0)

sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(840)

import jack  # noqa: E402
import numpy as np  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

jack.set_error_function(lambda m: None)
jack.set_info_function(lambda m: None)

sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
Z = 8  # Root's zoom
CHAIN = 3500
SPARE_AT = (4, 16)  # the Spare Counter in Root

# The chain's module: a Counter through CHAIN Adds to a Mono module output.
kids = [sw.Comp(343, 2, 2)] + [sw.Comp(15, 6 + 4 * (i % 60), 2 + (i // 60) % 240) for i in range(CHAIN)]
kids.append(sw.general_output_border(250, 2, 6, 0))
links = [sw.Link(i, 0, i + 1, 0) for i in range(CHAIN + 1)]
chain = sw.Module(x=4, y=6, caption="Chain", children=kids, links=links)
# Root: 0 GUI, 1 Chain, 2 Spare, 3 Mix, 4 ASIO Out.
root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                 children=[sw.module_gui(60, 50, area=(60.0, 50.0, 2.0, 2.0), symbol=(6, 3)), chain,
                           sw.Comp(343, *SPARE_AT, "Spare"), sw.Comp(15, 16, 8, "Mix"),
                           sw.asio_out(26, 6, selection=0, inputs=2)],
                 links=[sw.Link(1, 0, 3, 0), sw.Link(2, 0, 3, 1), sw.Link(3, 0, 4, 0), sw.Link(3, 0, 4, 1)])
PATH = os.path.join(WORK, "rtaccept.zte")
with open(PATH, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Rtaccept", maxcode=16 << 20)))

DATA = os.path.join(WORK, "control")
server_name = "qvtest-%d-0" % os.getpid()
server = start_server(server_name, 48000, 128)
os.environ["JACK_DEFAULT_SERVER"] = server_name
os.environ["JACK_NO_START_SERVER"] = "1"
ctl = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), "--control", server_name, DATA],
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
ready = ctl.stdout.readline().strip() == "ready"
times, vals = tables(DATA, "r")


def count():
    return int(times[0])


def now():
    return time.monotonic_ns()


def since(t0):
    """Indices of the cycles noted at or after monotonic time t0 (ns)."""
    n = count()
    return int(np.searchsorted(times[1:n + 1], t0)), n


def playing(t0, slope=None, frames=None, run=20):
    """The time of the first of `run` buffers in a row since t0 that play the ramp (of the
    given slope; at the given buffer size), or None."""
    i, n = since(t0)
    v = vals[i:n]
    ok = v[:, 1] % 2 == 0
    if slope is not None:
        ok &= np.abs(v[:, 3] - slope) < 0.3
    if frames is not None:
        ok &= v[:, 0] == frames
    streak = 0
    for k, good in enumerate(ok):
        streak = streak + 1 if good else 0
        if streak == run:
            return int(times[1 + i + k - run + 1])
    return None


class Kind:
    def __init__(self, what):
        self.what, self.windows = what, []

    def figures(self, t0, t1):
        """Late, longest gap (ms), xruns, silent buffers (either output all zeros) and their
        longest run, for the window [t0, t1] and the 150 ms after."""
        end = t1 + int(AFTER_S * 1e9)
        wait_for(lambda: count() and times[count()] > end, timeout=10)
        i, n = since(t0)
        j, _ = since(end)
        t = times[1 + max(i - 1, 0):1 + j]
        gap = float(np.max(np.diff(t))) / 1e6 if len(t) > 1 else float("inf")
        v = vals[i:j]
        xr = int(v[-1, 2] - vals[max(i - 1, 0), 2]) if len(v) else 0
        silent = (v[:, 1] != 0).astype(int)
        longest, run = 0, 0
        for s in silent:
            run = run + 1 if s else 0
            longest = max(longest, run)
        return {"late": gap > LATE_MS, "gap": gap, "xruns": xr, "silent": int(silent.sum()), "run": longest,
                "cycles": j - i, "ms": (t1 - t0) / 1e6}

    def add(self, t0, t1):
        w = self.figures(t0, t1)
        self.windows.append(w)
        return w

    def row(self):
        w = self.windows
        late = sum(x["late"] for x in w)
        return "%-12s %2d of %2d late  %4d xruns  longest gap %8.2f ms  longest window %7.0f ms  silent %4d " \
               "(run %d)" % (self.what, late, len(w), sum(x["xruns"] for x in w), max([x["gap"] for x in w] or [0]),
                             max([x["ms"] for x in w] or [0]), sum(x["silent"] for x in w),
                             max([x["run"] for x in w] or [0]))

    def late_share(self):
        return sum(x["late"] for x in self.windows) / max(1, len(self.windows))


starts, edits, sizes, quiet = Kind("start"), Kind("edit"), Kind("buffer size"), Kind("nothing")


def quiet_beside(ms):
    """A window of the same length without any action, after a short pause."""
    time.sleep(0.3)
    t0 = now()
    time.sleep(ms / 1000.0)
    quiet.add(t0, now())


def launch():
    """Starts the program; the start window runs to its first played buffer and a second on."""
    t0 = now()
    prog = Program(QUORVANE, WORK, PATH, "rtaccept", trace=True)
    first = wait_for(lambda: playing(t0, slope=2, run=1), timeout=120)
    check(prog.wid is not None, "window 'rtaccept'")
    check(first is not None, "the program plays the ramp into the control client")
    if first is None:
        return prog, False
    end = first + int(1e9)
    while now() < end:
        time.sleep(0.05)
    w = starts.add(t0, end)
    print("start: first buffer %.0f ms after the launch; %r" % ((first - t0) / 1e6, w), flush=True)
    quiet_beside(w["ms"])
    return prog, True


def save_shot(prog, name):
    """The window's picture into the work folder, to see what the keys met."""
    shot = grab(prog.env, prog.wid) if prog.wid else None
    if shot:
        from PIL import Image
        im = Image.new("RGB", (shot[0], shot[1]))
        im.putdata([v for row in shot[2] for v in row])
        im.save(os.path.join(WORK, name))
        print("picture: " + os.path.join(WORK, name), flush=True)


def stop(prog):
    """Ends the program (SIGTERM); a sanitizer's report in its stderr fails the test."""
    prog.stop()
    reports = [l for l in prog.stderr().splitlines() if "Sanitizer" in l or "runtime error:" in l]
    check(not reports, "the program's stderr holds no sanitizer report: %r" % reports[:5])


prog = None
t_run = time.time()
try:
    check(ready, "the control client runs on the server")
    for attempt in range(3):
        prog, ok = launch()
        if not ok or attempt == 2:
            break
        stop(prog)
        prog = None
    if prog is not None and ok:
        env, wid = prog.env, prog.wid
        m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=60)
        check(m is not None, "the schematic window's origin was traced")
        org = (int(m.group(1)), int(m.group(2))) if m else (0, 0)

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        prog.enter_module(at, settle=1.5)

        def snap_stamp():
            return os.stat(prog.snap).st_mtime_ns if os.path.exists(prog.snap) else None

        # Ten relinks: Spare out (slope 1) and back (slope 2), five times each.
        for i in range(10):
            key, slope = ("Delete", 1) if i % 2 == 0 else ("ctrl+z", 2)
            # On a loaded machine the schematic may still be loading when the keys come: Root
            # is entered again while a Delete edits nothing (that window is not counted).
            for attempt in range(3 if key == "Delete" else 1):
                if key == "Delete":
                    if attempt:
                        print("Delete edited nothing: Root entered again", flush=True)
                        prog.enter_module(at, settle=1.5)
                    prog.xdo("mousemove", *at(SPARE_AT[0] + 1, SPARE_AT[1] + 1))
                    prog.xdo("click", 1)
                    time.sleep(0.5)
                was = snap_stamp()
                t0 = now()
                subprocess.run(["xdotool", "key", "--clearmodifiers", "--window", wid, key], env=env,
                               capture_output=True)
                edited = wait_for(lambda: snap_stamp() not in (None, was), timeout=10 if key == "Delete" else 30)
                if edited:
                    break
            sounding = wait_for(lambda: playing(t0, slope=slope, run=5), timeout=30)
            check(edited and sounding is not None,
                  "%s %d: edited (%s) and the new section plays (slope %d)" % (key, i, bool(edited), slope))
            if sounding is None:
                save_shot(prog, "edit%d.png" % i)
                break
            t1 = max(now(), sounding) + int(0.3e9)
            while now() < t1:
                time.sleep(0.02)
            w = edits.add(t0, t1)
            print("%s: the new section plays %.0f ms after the key; %r" % (key, (sounding - t0) / 1e6, w),
                  flush=True)
            quiet_beside(w["ms"])
        # The server's buffer size: the program restarts its driver and builds again.
        for frames in (64, 256, 128):
            t0 = now()
            r = subprocess.run(["jack_bufsize", str(frames)], capture_output=True, text=True, timeout=60)
            check(r.returncode == 0, "jack_bufsize %d: %s" % (frames, r.stderr.strip()))
            again = wait_for(lambda: playing(t0, slope=2, frames=frames), timeout=60)
            check(again is not None, "the program plays again at %d frames" % frames)
            if again is None:
                break
            t1 = again + int(0.3e9)
            while now() < t1:
                time.sleep(0.02)
            w = sizes.add(t0, t1)
            print("jack_bufsize %d: plays again after %.0f ms; %r" % (frames, (again - t0) / 1e6, w), flush=True)
            quiet_beside(w["ms"])
        check(prog.p.poll() is None, "the program still runs")
finally:
    if prog is not None:
        stop(prog)
    if ctl.poll() is None:
        ctl.stdin.close()
        try:
            ctl.wait(20)
        except subprocess.TimeoutExpired:
            ctl.terminate()
            ctl.wait(10)
    stop_server(server)

print("%d cycles noted in %.0f s" % (count(), time.time() - t_run))
for k in (starts, edits, sizes, quiet):
    print(k.row(), flush=True)
for k in (starts, edits, sizes):
    check(not k.windows or 2 * sum(x["late"] for x in k.windows) < len(k.windows)
          or k.late_share() <= quiet.late_share(),
          "%s windows are late no more often than the quiet ones: %d of %d late (quiet %.0f%%)" % (
              k.what, sum(x["late"] for x in k.windows), len(k.windows), 100 * quiet.late_share()))
check(len(edits.windows) == 10, "ten edit windows (%d)" % len(edits.windows))
silent = sum(x["silent"] for x in edits.windows)
run = max([x["run"] for x in edits.windows] or [0])
check(silent <= 3 and run <= 1,
      "the edit windows hear no silent stretch: %d silent buffers, at most %d in a row" % (silent, run))
finish()
