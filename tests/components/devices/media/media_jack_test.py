"""Audio Stream In in the program, paced by a JACK server: `quorvane FILE` (off screen, message
boxes recorded) on a private JACK dummy server plays a schematic where After Load starts Audio
Stream In on an ffmpeg-made 440 Hz file and its two outputs go into ASIO Out; a JACK peer records
ASIO Out's two ports. Left's peak frequency is 440 Hz (within 2 Hz) at the server's rate, and a
mono file gives Left == Right (but for a cycle the recorder itself copied late, while later cycles
were written, which the server reports as xruns). Servers end with SIGTERM.

usage: media_jack_test.py QUORVANE WORKDIR"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "audio"))
from jack_guard import guard  # noqa: E402

# Under ThreadSanitizer each library libvlc opens costs a walk over every loaded module: the
# sound starts minutes late there.
SLOW = 3 if "TSAN_OPTIONS" in os.environ else 1
guard(540 * SLOW)

import jack  # noqa: E402
import numpy  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as w  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
jack.set_error_function(lambda msg: None)
jack.set_info_function(lambda msg: None)
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what, flush=True)


class StereoRecorder:
    """A JACK client with two inputs, "rec:left" and "rec:right", keeping every cycle's pair and
    counting the late cycles (xruns) the server reports to it."""

    def __init__(self, server):
        self.client = jack.Client("rec", no_start_server=True, servername=server)
        self.ports = [self.client.inports.register(n) for n in ("left", "right")]
        self.lock = threading.Lock()
        self.blocks = []
        self.xruns = 0
        self.client.set_process_callback(self.process)
        self.client.set_xrun_callback(self.xrun)
        self.client.activate()

    def process(self, frames):
        pair = [p.get_array().copy() for p in self.ports]
        with self.lock:
            self.blocks.append(pair)

    def xrun(self, delay):
        self.xruns += 1

    def take(self):
        """The cycles' (left, right) pairs since the last take."""
        with self.lock:
            blocks, self.blocks = self.blocks, []
        return blocks

    def close(self):
        self.client.deactivate()
        self.client.close()


def torn_cycles(blocks):
    """Indexes of the cycles whose two ports differ. A recorder late for a cycle (its callback
    runs in Python, behind the interpreter's lock) may copy its ports while the writer already
    writes a later cycle into them: each sample of such a cycle's right is then that cycle's
    left or the left of one of the next cycles the recorder kept. Returns (torn, other): the
    differing cycles of that form, and the rest."""
    torn, other = [], []
    for i, (l, r) in enumerate(blocks):
        if numpy.array_equal(l, r):
            continue
        explained = r == l
        for k in range(i + 1, min(i + 4, len(blocks))):
            explained |= r == blocks[k][0]
        (torn if explained.all() else other).append(i)
    return torn, other


def string_box(x, y, value):
    return w.Comp(88, x, y, "", struct.pack("<fBB", 10.0, 0, 0) + w.text(value))


def stop_program(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(10)


for n, (channels, rate) in enumerate(((2, 44100), (1, 48000))):
    what = "%d channel(s) at %d Hz" % (channels, rate)
    tone = os.path.join(WORK, "tone%d.wav" % channels)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=30", "-ac", str(channels), tone], check=True)
    # After Load -> Audio Stream In's Start; the file's path -> its Source; Left and Right -> ASIO
    # Out's first two channels (the first driver, the server, chosen in the file).
    kids = [w.Comp(258, 2, 2), string_box(2, 8, tone), w.Comp(603, 20, 2), w.asio_out(40, 2, selection=0)]
    links = [w.Link(0, 0, 2, 1), w.Link(1, 0, 2, 0), w.Link(2, 0, 3, 0), w.Link(2, 1, 3, 1)]
    path = os.path.join(WORK, "stream%d.tqz" % channels)
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=kids, links=links), hdr=w.header(width=320, height=200, options=0)))

    name = "qvtest-%d-%d" % (os.getpid(), n)
    server = start_server(name, rate, 256)
    prog = None
    rec = None
    try:
        rec = StereoRecorder(name)
        env = dict(os.environ, JACK_DEFAULT_SERVER=name, QT_QPA_PLATFORM="offscreen", QV_HEADLESS="1",
                   QV_CONFIG_DIR=os.path.join(WORK, "config"))
        err = open(os.path.join(WORK, "stderr%d.txt" % n), "w")
        prog = subprocess.Popen([QUORVANE, path], env=env, stdout=subprocess.DEVNULL, stderr=err)
        # The program's ports appear once it has loaded and started the driver: a busy machine
        # may take long.
        wired = set()
        deadline = time.time() + 120 * SLOW
        while prog.poll() is None and time.time() < deadline and len(wired) < 2:
            for src, dst in (("Quorvane:out_1", "rec:left"), ("Quorvane:out_2", "rec:right")):
                if (src, dst) in wired:
                    continue
                try:
                    if rec.client.get_ports(src):
                        rec.client.connect(src, dst)
                        wired.add((src, dst))
                except jack.JackError:
                    pass
            time.sleep(0.05)
        if len(wired) < 2:
            fail("%s: the program's ports did not appear (%r, status %r)" % (what, sorted(wired), prog.poll()))
            continue
        # Sound, once it comes, for three seconds of the server's own clock.
        rec.take()
        blocks = []
        deadline = time.time() + 90 * SLOW
        while time.time() < deadline and prog.poll() is None:
            time.sleep(0.25)
            got = rec.take()
            if not blocks:
                first = next((i for i, (l, _) in enumerate(got) if l.any()), None)
                if first is None:
                    continue
                got = got[first:]
            blocks += got
            if sum(len(l) for l, _ in blocks) >= 3 * rate:
                break
        left = numpy.concatenate([l for l, _ in blocks]) if blocks else numpy.zeros(0, numpy.float32)
        right = numpy.concatenate([r for _, r in blocks]) if blocks else numpy.zeros(0, numpy.float32)
        if len(left) < 3 * rate:
            fail("%s: %d samples of sound recorded (status %r)" % (what, len(left), prog.poll()))
            continue
        tail = left[len(left) - 2 * rate:]
        spectrum = numpy.abs(numpy.fft.rfft(tail * numpy.hanning(len(tail))))
        peak = float(numpy.argmax(spectrum)) * rate / len(tail)
        level = float(numpy.abs(tail).max())
        print("%s: peak %.2f Hz, level %.3f" % (what, peak, level), flush=True)
        if abs(peak - 440) > 2 or level < 0.05:
            fail("%s: Left's peak %.2f Hz, level %.3f" % (what, peak, level))
        if channels == 1:
            torn, other = torn_cycles(blocks)
            # A torn cycle is the recorder's own lateness, and the server says so; any other
            # difference is ours.
            if other or (torn and rec.xruns == 0):
                fail("%s: Left and Right differ in %d samples (cycles %r; %d torn by %d late cycles)" %
                     (what, int(numpy.count_nonzero(left != right)), other[:8], len(torn), rec.xruns))
                for i in other[:4]:
                    l, r = blocks[i]
                    print("  cycle %d of %d: %d samples differ" % (i, len(blocks), int(numpy.count_nonzero(l != r))),
                          flush=True)
            elif torn:
                print("%s: %d cycle(s) torn by the recorder's %d late cycle(s)" % (what, len(torn), rec.xruns))
        if channels == 2 and float(numpy.abs(right).max()) < 0.05:
            fail("%s: Right is silent" % what)
    finally:
        if rec:
            rec.close()
        if prog:
            stop_program(prog)
        stop_server(server)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
