"""The demo as a user runs it, under Xvfb with xdotool, playing through ALSA's "default" made a
file PCM (ALSA_CONFIG_PATH; no JACK server answers): a key of the PC keyboard plays the voice
at its note's pitch; dragging the Cutoff knob turns its dot on screen and brightens the sound
(more energy above 4 kHz), and the Sustain knob at 0 lets a held note die away; the scope
shows the note; Record then Save on the panel makes the program write the
take as a 16-bit WAV (read back with Python's wave module) holding the note; a second Save
with no room left on the take's file system (a small tmpfs in a private mount namespace) leaves
that take byte-identical and the program running."""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from xsession import read_xwd, start_xvfb  # noqa: E402

DEMO, WORK = sys.argv[1], sys.argv[2]
# A private mount namespace (as root) for the take's own small file system; without one the
# full-disk Save is left out.
if os.environ.get("QV_DEMO_NS") != "1" and subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                                                          capture_output=True).returncode == 0:
    os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv,
               dict(os.environ, QV_DEMO_NS="1"))
IN_NS = os.environ.get("QV_DEMO_NS") == "1"
os.makedirs(WORK, exist_ok=True)
failures = []
CHECKS = [0]


def check(ok, what):
    CHECKS[0] += 1
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def dump(env, wid):
    r = subprocess.run(["xwd", "-silent", "-id", wid], env=env, capture_output=True, timeout=60)
    return read_xwd(r.stdout) if r.returncode == 0 and len(r.stdout) > 100 else None


def xdo(env, *args):
    subprocess.run(["xdotool"] + [str(a) for a in args], env=env, capture_output=True, timeout=30)


def find_visible(env, name, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"], env=env,
                           capture_output=True, text=True)
        if r.stdout.split():
            return r.stdout.split()[-1]
        time.sleep(0.2)
    return None


def origin(env, wid):
    """The window's client origin on the screen."""
    r = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if "Position:" in line:
            x, y = line.split(":")[1].split("(")[0].strip().split(",")
            return int(x), int(y)
    return 0, 0


def find_panel(shot):
    """The Sound panel's top-left corner in the window: the first row of its background colour
    (0xE4E8DC) below the other panels."""
    w, h, rows = shot
    for y in range(h):
        row = rows[y]
        xs = [x for x in range(w) if row[x] == 0xE4E8DC]
        if len(xs) > 200:
            return xs[0], y
    return None


def dot_angle(shot, cx, cy, r):
    """The angle (degrees, clockwise from straight up) of the knob's white dot about (cx, cy)."""
    w, h, rows = shot
    pts = [(x, y) for y in range(max(0, cy - r), min(h, cy + r)) for x in range(max(0, cx - r), min(w, cx + r))
           if rows[y][x] == 0xF8F8F0]
    if len(pts) < 3:
        return None
    mx = sum(p[0] for p in pts) / len(pts) - cx
    my = sum(p[1] for p in pts) / len(pts) - cy
    return float(np.degrees(np.arctan2(mx, -my)))


class Raw:
    """The ALSA file PCM's output: 16-bit stereo frames at 44100 Hz, read as they grow."""

    def __init__(self, path):
        self.path = path

    def frames(self):
        try:
            return os.path.getsize(self.path) // 4
        except OSError:
            return 0

    def left(self, start, end):
        with open(self.path, "rb") as f:
            f.seek(start * 4)
            data = np.frombuffer(f.read((end - start) * 4), dtype="<i2")
        return data[0::2].astype(np.float64) / 32768.0


def pitch(x, rate=44100):
    mags = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    return np.argmax(mags[1:]) * rate / len(x) + rate / len(x), mags


def brightness(x, rate=44100):
    """The share of the spectrum's energy above 4 kHz (above the filter's first cutoff, 0.12 of
    the Nyquist frequency)."""
    mags = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    freqs = np.arange(len(mags)) * rate / len(x)
    return mags[freqs > 4000].sum() / max(mags.sum(), 1e-30)


def wait_frames(raw, n, timeout=60):
    """Waits until the device has taken n frames (the file PCM takes them in real time)."""
    end = time.time() + timeout
    while raw.frames() < n and time.time() < end:
        time.sleep(0.05)


def hold(env, key, raw, seconds):
    """Holds a key for `seconds` of sound written; returns the frame range written meanwhile."""
    start = raw.frames()
    xdo(env, "keydown", key)
    wait_frames(raw, start + int(seconds * 44100))
    stop = raw.frames()
    xdo(env, "keyup", key)
    return start, stop


tmp = tempfile.mkdtemp(dir=WORK)
# The program's working folder, where the take goes: a tmpfs of its own when it can be.
takes = os.path.join(tmp, "takes")
os.makedirs(takes)
if IN_NS:
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", takes], check=True)
raw_path = os.path.join(tmp, "out.raw")
conf = os.path.join(tmp, "asound.conf")
with open(conf, "w") as f:
    f.write('pcm.null { type null }\n')
    f.write('pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n' % raw_path)
xvfb, display = start_xvfb()
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", ALSA_CONFIG_PATH=conf, HOME=tmp,
           XDG_CONFIG_HOME=tmp, QV_CONFIG_DIR=os.path.join(tmp, "config"),
           JACK_DEFAULT_SERVER="qvtest-absent-%d" % os.getpid(), JACK_NO_START_SERVER="1")
env.pop("QV_HEADLESS", None)
said = []
p = subprocess.Popen([DEMO, "/nologo"], env=env, cwd=takes, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                     text=True)
threading.Thread(target=lambda: said.extend(p.stderr), daemon=True).start()
raw = Raw(raw_path)
try:
    wid = find_visible(env, "quorvane-demo", timeout=90)
    check(wid is not None, "the demo opens its window")
    end = time.time() + 60
    while wid and raw.frames() < 44100 and time.time() < end:
        time.sleep(0.1)
    check(raw.frames() >= 44100, "the demo plays through ALSA's default (%d frames; %r)" % (raw.frames(), said))
    shot = dump(env, wid) if wid else None
    corner = find_panel(shot) if shot else None
    check(corner is not None, "the Sound panel is on screen")
    if wid and corner:
        px, py = corner
        sq = 8  # pixels a square at the demo's zoom
        # The panel's squares: (0, 0) at its top-left corner; the Cutoff knob spans (2..8, 4..10).
        cutoff = (px + 5 * sq, py + 7 * sq)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, capture_output=True)
        xdo(env, "mousemove", "--window", wid, px + 40 * sq, py + 38 * sq)
        time.sleep(1)
        quiet_from = raw.frames()
        end = time.time() + 10  # a stretch of 4,000 frames, however long the machine takes
        while raw.frames() - quiet_from < 4000 and time.time() < end:
            time.sleep(0.05)
        quiet = raw.left(quiet_from, raw.frames())
        check(len(quiet) > 1000 and np.max(np.abs(quiet)) < 1e-3, "no key, no sound (peak %.4f)" % (
            np.max(np.abs(quiet)) if len(quiet) else -1))

        # Q (note 60, 261.6 Hz) plays the voice; Record, clicked while the key is held, starts
        # the take.
        a = raw.frames()
        xdo(env, "keydown", "q")
        wait_frames(raw, a + 22050)
        # The scope shows the voice: its trace leaves the centre line (squares 14 to 28).
        scope = dump(env, wid)
        centre = py + 21 * sq
        off = sum(1 for y in range(py + 14 * sq, py + 28 * sq) if abs(y - centre) > sq
                  for x in range(px + 2 * sq, px + 68 * sq) if scope and scope[2][y][x] == 0x60E090)
        flat = sum(1 for y in range(py + 14 * sq, py + 28 * sq) if abs(y - centre) > sq
                   for x in range(px + 2 * sq, px + 68 * sq) if shot[2][y][x] == 0x60E090)
        check(flat == 0 and off > 100, "the scope shows the note (%d trace pixels off the centre line, %d before)" % (
            off, flat))
        xdo(env, "mousemove", "--window", wid, px + 7 * sq, py + 31 * sq)
        xdo(env, "click", "1")
        wait_frames(raw, raw.frames() + 66150)
        b = raw.frames()
        xdo(env, "keyup", "q")
        played = raw.left(a, b)
        seg = played[len(played) // 3:]
        f0, _ = pitch(seg) if len(seg) > 4096 else (0, None)
        check(len(seg) > 4096 and np.sqrt(np.mean(seg ** 2)) > 0.01, "the Q key plays the voice (%d frames)" % len(seg))
        check(abs(f0 - 261.63) < 6, "at note 60's pitch: %.1f Hz" % f0)
        dull = brightness(seg) if len(seg) > 4096 else 0

        # Save writes the take to the path in the edit box (relative: the working folder).
        time.sleep(0.5)
        xdo(env, "mousemove", "--window", wid, px + 19 * sq, py + 31 * sq)
        xdo(env, "click", "1")
        take = os.path.join(takes, "quorvane-take.wav")
        end = time.time() + 30
        while not os.path.exists(take) and time.time() < end:
            time.sleep(0.2)
        check(os.path.exists(take), "Save writes ./quorvane-take.wav")
        if os.path.exists(take):
            time.sleep(0.5)
            with wave.open(take) as w:
                params = (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())
                data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32767
            check(params == (1, 2, 44100, 44100), "the take: mono, 16 bits, 44100 Hz, one second: %r" % (params,))
            # The key was down through the whole second of the take.
            blocks = [np.max(np.abs(data[i:i + 4410])) for i in range(0, len(data) - 4409, 4410)]
            check(len(blocks) == 10 and min(blocks) > 0.02, "the take holds the note throughout: %s" % (
                ["%.3f" % v for v in blocks]))
            f1, _ = pitch(data)
            check(abs(f1 - 261.63) < 4, "the take's pitch %.1f Hz" % f1)
        if IN_NS and os.path.exists(take):
            # Save again with the take's file system full: the first take stays as it was.
            kept = open(take, "rb").read()
            with open(os.path.join(takes, "filler"), "wb", buffering=0) as f:
                for size in (65536, 4096, 1):
                    try:
                        while f.write(b"\0" * size):
                            pass
                    except OSError:
                        pass
            xdo(env, "mousemove", "--window", wid, px + 19 * sq, py + 31 * sq)
            xdo(env, "click", "1")
            time.sleep(3)
            check(open(take, "rb").read() == kept and sorted(os.listdir(takes)) == ["filler", "quorvane-take.wav"]
                  and p.poll() is None, "Save on a full disk keeps the earlier take whole (%s)" % os.listdir(takes))
            os.remove(os.path.join(takes, "filler"))

        # The Cutoff knob dragged to the right turns its dot and brightens the sound.
        before = dot_angle(shot, cutoff[0], cutoff[1], 3 * sq + 2)
        xdo(env, "mousemove", "--window", wid, cutoff[0], cutoff[1])
        time.sleep(0.3)
        xdo(env, "mousedown", "1")
        for dx in range(4, 68, 4):
            xdo(env, "mousemove", "--window", wid, cutoff[0] + dx, cutoff[1])
            time.sleep(0.05)
        xdo(env, "mouseup", "1")
        time.sleep(1.5)
        after_shot = dump(env, wid)
        after = dot_angle(after_shot, cutoff[0], cutoff[1], 3 * sq + 2) if after_shot else None
        check(before is not None and after is not None and after - before > 45,
              "the Cutoff knob turns on screen (dot at %r, then %r degrees)" % (before, after))
        xdo(env, "mousemove", "--window", wid, px + 40 * sq, py + 38 * sq)
        a, b = hold(env, "q", raw, 0.8)
        played = raw.left(a, b)
        seg2 = played[len(played) // 3:]
        bright = brightness(seg2) if len(seg2) > 4096 else 0
        check(bright > 4 * dull, "a higher cutoff brightens the sound (energy above 4 kHz: %.5f, then %.5f)" % (
            dull, bright))

        # The Sustain knob (squares 44..50) dragged to its minimum: a held note dies away after
        # its decay (6000 samples) instead of sounding on at half level.
        sustain = (px + 47 * sq, py + 7 * sq)
        xdo(env, "mousemove", "--window", wid, sustain[0], sustain[1])
        time.sleep(0.3)
        xdo(env, "mousedown", "1")
        for dx in range(4, 68, 4):
            xdo(env, "mousemove", "--window", wid, sustain[0] - dx, sustain[1])
            time.sleep(0.05)
        xdo(env, "mouseup", "1")
        time.sleep(1)
        xdo(env, "mousemove", "--window", wid, px + 40 * sq, py + 38 * sq)
        a, b = hold(env, "q", raw, 0.8)
        played = raw.left(a, b)
        tail = played[2 * len(played) // 3:]
        held = np.sqrt(np.mean(seg2 ** 2)) if len(seg2) else 0
        died = np.sqrt(np.mean(tail ** 2)) if len(tail) else 1
        check(len(tail) > 4096 and died < 0.05 * held, "with Sustain at 0 a held note dies away (RMS %.5f against %.5f)" % (
            died, held))
        if os.environ.get("QV_KEEP_SHOTS") and after_shot:
            from PIL import Image
            w_, h_, rows = after_shot
            im = Image.new("RGB", (w_, h_))
            im.putdata([((v >> 16) & 255, (v >> 8) & 255, v & 255) for row in rows for v in row])
            im.save(os.path.join(WORK, "demo-after.png"))
finally:
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
    try:
        p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    xvfb.terminate()
    xvfb.wait(10)

print("%d passed, %d failed" % (CHECKS[0] - len(failures), len(failures)))
sys.exit(1 if failures else 0)
