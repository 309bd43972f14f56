"""Media through `qvtool eval`: pictures as sources (--set PATH:IN:Bitmap=FILE.png) and pulled
pictures written out (--bitmap PATH:OUT=FILE.png); Video Save's files read by ffprobe (paths,
codecs, rates); Video Stream In playing an http:// source from python3 -m http.server; Audio Stream In
playing a 440 Hz file through the audio road under `qvtool render --paced` (no faster than
real time); Down-sample's values through `qvtool render`. Files come from ffmpeg and from the
PNG writer here."""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
sys.path.insert(0, HERE)
import schematic_writer as w  # noqa: E402
from media_files import png  # noqa: E402
from spoiled_tries import retry_spoiled  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


# Under ThreadSanitizer each library libvlc opens (its plug-ins, ALSA's) costs a walk over every
# loaded module: a libvlc run takes minutes there.
SLOW = 5 if "TSAN_OPTIONS" in os.environ else 1


def run(children, steps, name, links=(), expect_rc=0, timeout=120):
    timeout *= SLOW
    path = os.path.join(WORK, name + ".tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=children, links=links)))
    p = subprocess.run([QVTOOL, "eval", path] + steps, capture_output=True, text=True, timeout=timeout, cwd=WORK)
    if p.returncode != expect_rc:
        failures.append("%s: exit %d, want %d (%s)" % (name, p.returncode, expect_rc, p.stderr.strip()[-400:]))
        return None
    return json.loads(p.stdout) if expect_rc == 0 else p


# The probes of the linked media libraries answer present.
p = subprocess.run([QVTOOL, "probes", "--json"], capture_output=True, text=True, timeout=120 * SLOW)
present = {f["family"]: f["present"] for f in json.loads(p.stdout)["families"]} if p.returncode == 0 else {}
check("probes", [present.get(k) for k in ("OpenCV", "VLC", "XInput")], [True, True, True])

square = os.path.join(WORK, "square.png")
png(square, 64, 48, lambda x, y: (255, 255, 255) if 16 <= x < 40 and 12 <= y < 36 else (0, 0, 0))

# A picture in, Canny's grey picture out; before any picture the output gives none.
res = run([w.Comp(650)], ["--bitmap", "0:0=" + os.path.join(WORK, "none.png"), "--set", "0:1=50",
                          "--set", "0:2=150", "--set", "0:0:Bitmap=" + square,
                          "--bitmap", "0:0=" + os.path.join(WORK, "edges.png")], "canny")
if res:
    bm = [(r["width"], r["height"], r["format"]) for r in res["results"] if "bitmap" in r]
    check("canny bitmaps", bm, [(None, None, None), (64, 48, "8bppIndexed")])
    with open(os.path.join(WORK, "edges.png"), "rb") as f:
        check("edges file is PNG", f.read(8), b"\x89PNG\r\n\x1a\n")
run([w.Comp(650)], ["--set", "0:0:Bitmap=" + os.path.join(WORK, "missing.png")], "bad_picture", expect_rc=2)

# Motion Detect: the first picture already differs from the empty frame ring, so its square is
# movement at once; the next picture's moved square is the only region then.
first, moved = os.path.join(WORK, "motion1.png"), os.path.join(WORK, "motion2.png")
png(first, 320, 240, lambda x, y: (255, 255, 255) if 40 <= x < 120 and 60 <= y < 140 else (0, 0, 0))
png(moved, 320, 240, lambda x, y: (255, 255, 255) if 140 <= x < 220 and 60 <= y < 140 else (0, 0, 0))
regions = ["--get", "0:1", "--get", "0:2", "--get", "0:3", "--get", "0:4", "--get", "0:5"]
res = run([w.Comp(599)], ["--set", "0:0:Bitmap=" + first] + regions + ["--set", "0:0:Bitmap=" + moved] + regions,
          "motion")
if res:
    got = [r["value"] for r in res["results"] if "get" in r]
    check("motion regions", got, [True, [80], [100], [80], [80], True, [180], [100], [80], [80]])

# Its motion history is stamped in time since the process started (not since the picture module
# was loaded, at the first picture): a first picture two seconds after the start leaves the
# history's still ground at 0.
mhi = os.path.join(WORK, "mhi.png")
res = run([w.Comp(599)], ["--wait", "2000", "--set", "0:0:Bitmap=" + first, "--bitmap", "0:0=" + mhi], "motion_stamp")
if res:
    from PIL import Image
    ground = Image.open(mhi).convert("L").getpixel((300, 220))
    check("motion history ground two seconds after the start", ground, 0)

# Video Save: Start, three more pictures, Stop; ffprobe reads the file.
def ffprobe(path):
    p = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,pix_fmt,r_frame_rate,width,height,nb_read_frames", "-of", "json", path],
                       capture_output=True, text=True)
    if p.returncode != 0:
        return None
    s = json.loads(p.stdout)["streams"][0]
    return (s["codec_name"], s["pix_fmt"], s["r_frame_rate"], s["width"], s["height"], int(s["nb_read_frames"]))


SAVE_CASES = [
    # (name, path text, codec, rate, file expected, probe)
    ("noext", "clip_a", "", 0, "clip_a.avi", ("rawvideo", "yuv420p", "30/1", 64, 48, 4)),
    ("avi", "clip_b.avi", "-1", 12, "clip_b.avi", ("rawvideo", "yuv420p", "12/1", 64, 48, 4)),
    ("short_codec", "clip_c.avi", "ab", 5, "clip_c.avi", ("rawvideo", "yuv420p", "5/1", 64, 48, 4)),
    ("upper", "clip_d.AVI", "", 0, None, None),
    ("empty", "", "", 0, None, None),
    ("missing_folder", "no/such/folder/clip_e.avi", "", 0, None, None),
]
for name, ptext, codec, rate, expect, probe in SAVE_CASES:
    target = os.path.join(WORK, ptext) if ptext else ""
    steps = ["--set", "0:1=" + target, "--set", "0:2=" + codec, "--set", "0:3=%d" % rate,
             "--set", "0:0:Bitmap=" + square, "--trigger", "0:4", "--get", "0:0"]
    steps += ["--set", "0:0:Bitmap=" + square] * 3 + ["--trigger", "0:5", "--get", "0:0"]
    res = run([w.Comp(600)], steps, "save_" + name)
    if not res:
        continue
    rec = [r["value"] for r in res["results"] if "get" in r]
    check("save %s: Rec" % name, rec, [expect is not None, False])
    if expect:
        check("save %s: file" % name, ffprobe(os.path.join(WORK, expect)), probe)
    elif ptext:
        base = os.path.join(WORK, ptext)
        check("save %s: nothing written" % name,
              [p for p in (base, base + ".avi", base[:-4] + ".avi") if os.path.exists(p)], [])

# Video Stream In from an http:// source on 127.0.0.1: the run waits for the first Frame (its
# State then answers playing). The clip plays long enough that a loaded machine's main thread
# takes that Frame while libvlc still plays it.
clip = os.path.join(WORK, "clip640.avi")
subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=10",
                "-c:v", "mpeg4", clip], check=True)
sock = socket.socket()
sock.bind(("127.0.0.1", 0))
port = sock.getsockname()[1]
sock.close()
server = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", str(port), "--bind", "127.0.0.1"], cwd=WORK,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            break
        except OSError:
            time.sleep(0.05)
    res = run([w.Comp(661)], ["--watch", "0:1:Int", "--watch", "0:0", "--set",
                              "0:0=http://127.0.0.1:%d/clip640.avi" % port, "--trigger", "0:3", "--wait-for", "0:0",
                              "--bitmap", "0:0=" + os.path.join(WORK, "http_frame.png")], "http_source")
    if res:
        bm = [(r["width"], r["height"]) for r in res["results"] if "bitmap" in r]
        check("http frame", bm, [(640, 480)])
        check("http state", [r.get("value") for r in res["results"] if r.get("fired") == "0:1"][:1], [1])
finally:
    server.terminate()
    server.wait(10)

# render --paced: Audio Stream In started by After Load plays a 440 Hz file through the audio
# road into ASIO Out, no faster than real time; a mono file gives Left == Right.
def wav_channels(path):
    data = open(path, "rb").read()
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"data":
            v = numpy.frombuffer(data[pos + 8:pos + 8 + size], dtype="<f4")
            return v[0::2], v[1::2]
        pos += 8 + size + (size & 1)
    return numpy.zeros(0), numpy.zeros(0)


def string_box(x, y, value):
    return w.Comp(88, x, y, "", struct.pack("<fBB", 10.0, 0, 0) + w.text(value))


for channels in (2, 1):
    tone = os.path.join(WORK, "tone%d.wav" % channels)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=5", "-ac", str(channels), tone], check=True)
    path = os.path.join(WORK, "stream%d.tqz" % channels)
    kids = [w.Comp(258, 2, 2), string_box(2, 8, tone), w.Comp(603, 20, 2), w.asio_out(40, 2)]
    links = [w.Link(0, 0, 2, 1), w.Link(1, 0, 2, 0), w.Link(2, 0, 3, 0), w.Link(2, 1, 3, 1)]
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=kids, links=links)))
    out = os.path.join(WORK, "stream%d.wav" % channels)
    t0 = time.monotonic()
    p = subprocess.run([QVTOOL, "render", path, "--seconds", "3", "--paced", "--out", out], capture_output=True,
                       text=True, timeout=60 * SLOW)
    took = time.monotonic() - t0
    if p.returncode != 0:
        failures.append("render --paced: %d %s" % (p.returncode, p.stderr))
        continue
    if took < 2.9:
        failures.append("render --paced took %.2f s for 3 s" % took)
    left, right = wav_channels(out)
    tail = left[-44100:]
    spectrum = numpy.abs(numpy.fft.rfft(tail * numpy.hanning(len(tail))))
    peak_hz = float(numpy.argmax(spectrum)) * 44100 / len(tail)
    if abs(peak_hz - 440) > 2 or float(numpy.abs(tail).max()) < 0.05:
        failures.append("stream %d channels: peak %.1f Hz, level %.3f" % (channels, peak_hz, float(numpy.abs(tail).max())))
    if channels == 1 and not numpy.array_equal(left, right):
        failures.append("mono stream: Left and Right differ")

# Down-sample: Mono Counter -> Down-sample -> ASIO Out; the counter runs twice per sample and
# the output takes the second run's value.
def wav_floats(path):
    data = open(path, "rb").read()
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"data":
            return struct.unpack("<%df" % (size // 4), data[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    return ()


path = os.path.join(WORK, "down.tqz")
kids = [w.Comp(343, 2, 2), w.Comp(368, 12, 2), w.asio_out(22, 2)]
links = [w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(1, 0, 2, 1)]
with open(path, "wb") as f:
    f.write(w.schematic(w.Module(children=kids, links=links)))
out = os.path.join(WORK, "down.wav")
p = subprocess.run([QVTOOL, "render", path, "--seconds", "0.01", "--out", out], capture_output=True, text=True,
                   timeout=60)
if p.returncode != 0:
    failures.append("render down-sample: %d %s" % (p.returncode, p.stderr))
else:
    left = wav_floats(out)[0::2]
    check("down-sample values", [round(v) for v in left[:6]], [1, 3, 5, 7, 9, 11])


# A pad component started (SDL's game-controller part up) leaves SIGTERM and SIGINT to the
# process: `qvtool eval` ends on them. SDL's joystick part opens its sockets after its event
# part, which is where signal handlers would be set.
def sdl_up(pid):
    try:
        maps = open("/proc/%d/maps" % pid).read()
        names = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    fds = []
    for f in names:
        try:
            fds.append(os.readlink("/proc/%d/fd/%s" % (pid, f)))
        except OSError:
            pass  # closed since the listing
    return "libSDL2" in maps and any(f.startswith("socket:") for f in fds)


path = os.path.join(WORK, "pads.tqz")
with open(path, "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(591, 2, 2), w.Comp(601, 12, 2)])))
for sig in (signal.SIGTERM, signal.SIGINT):
    p = subprocess.Popen([QVTOOL, "eval", path, "--trigger", "0:0", "--trigger", "1:0", "--wait", "600000"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=WORK)
    deadline = time.monotonic() + 60
    up = False
    while not up and p.poll() is None and time.monotonic() < deadline:
        up = sdl_up(p.pid)
        if not up:
            time.sleep(0.02)
    check("pads: SDL up before %s" % sig.name, up, True)
    p.send_signal(sig)
    try:
        check("pads: ends on %s" % sig.name, p.wait(timeout=60), -sig)
    except subprocess.TimeoutExpired:
        failures.append("pads: still running 60 s after %s" % sig.name)
        p.kill()
        p.wait()

# Video Stream In on a network source whose server accepts and never answers: its size probe
# waits (up to 30 s) on a thread of its own, and the program goes on meanwhile. Started, stopped
# (the probe is dropped) and started again, then a second Video Stream In is started: it reaches
# its own server while the first still holds its connection open; with a probe on the main
# thread, or a Start waiting for the probe a Stop dropped, it came only after the first gave up.
class Held:
    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.open = 0
        self.seen = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.open += 1
                self.seen += 1
            threading.Thread(target=self.hold, args=(c,), daemon=True).start()

    def hold(self, c):
        try:
            while c.recv(4096):
                pass
        except OSError:
            pass
        with self.lock:
            self.open -= 1
        c.close()


# Spoiled: the restarted probe had not connected 20 s on (its thread had not run on a busy
# machine: its server saw fewer than two connections and none open), while the marker had.
def stalled_probe(last):
    stalled, marker = Held(), Held()
    path = os.path.join(WORK, "stalled.tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=[w.Comp(661, 2, 2), w.Comp(661, 2, 30)])))
    start = time.monotonic()
    p = subprocess.Popen([QVTOOL, "eval", path,
                          "--set", "0:0:String=http://127.0.0.1:%d/a.avi" % stalled.port, "--trigger", "0:3",
                          "--trigger", "0:6", "--trigger", "0:3", "--wait", "200",
                          "--set", "1:0:String=http://127.0.0.1:%d/b.avi" % marker.port, "--trigger", "1:3",
                          "--wait", "600000"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=WORK)
    deadline = time.monotonic() + 90 * SLOW
    while marker.seen == 0 and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    took = time.monotonic() - start
    # On a busy machine the restarted probe's source may open after the marker's: both are
    # then to be seen waiting on their servers at once (the first gives up only 30 s on).
    while marker.seen and stalled.seen < 2 and p.poll() is None and time.monotonic() - start < 20 * SLOW:
        time.sleep(0.02)
    with stalled.lock:
        still_open, seen = stalled.open, stalled.seen
    fails = []
    if marker.seen == 0:
        fails.append("stalled probe: the second start never reached its server")
    elif still_open == 0:
        fails.append("stalled probe: the first no longer waited on its server when the second reached its own "
                     "(%d connections seen, %.1f s after the start)" % (seen, took))
    elif took >= 25 and SLOW == 1:  # sanitized, a start itself may take that long
        fails.append("stalled probe: the second start reached its server only %.1f s on (a wait of 30 s for "
                     "the dropped probe ended first)" % took)
    spoiled = ""
    if marker.seen and still_open == 0 and seen < 2 and took < 20 * SLOW:
        spoiled = "the restarted probe had not connected yet (%d connections seen after %.1f s)" % (seen, took)
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=60 * SLOW)
    except subprocess.TimeoutExpired:
        fails.append("stalled probe: still running 60 s after SIGTERM")
        p.kill()
        p.wait()
    deadline = time.monotonic() + 60
    while stalled.open + marker.open and time.monotonic() < deadline:
        time.sleep(0.02)
    if stalled.open + marker.open:
        fails.append("stalled probe: %d connections left open after the program ended" % (stalled.open + marker.open))
    for h in (stalled, marker):
        h.sock.close()
    return spoiled, fails


failures += retry_spoiled("stalled probe", stalled_probe)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
