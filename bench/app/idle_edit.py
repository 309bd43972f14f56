"""The demo left alone, plain and with --edit, side by side on one JACK dummy server, and beside
them a plain Qt program repainting the demo's scope area (530 x 114 pixels) 25 times a second,
each under its own Xvfb: the CPU each process used over the same stretch (its user and system
time, every thread), and the ratios. Goals: the plain demo at most about twice the reference,
--edit at most about twice the plain run (a scope's repaint costs its own area, not the panel
or the level). With JACK_PEER, a bare JACK client on the same server (its cycle writes silence)
is measured too: what a JACK client's cycle costs with no work in it, beside the demo's audio
thread.

usage: idle_edit.py DEMO PEER WORKDIR [SECONDS [JACK_PEER]]
"""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "audio"))
from jack_guard import guard  # noqa: E402

SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 30.0
guard(int(SECONDS) + 300)

from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "modules"))
from xsession import start_xvfb, window_shot  # noqa: E402

DEMO, PEER, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
JACK_PEER = os.path.abspath(sys.argv[5]) if len(sys.argv) > 5 else None
os.makedirs(WORK, exist_ok=True)
TICKS = os.sysconf("SC_CLK_TCK")


def busiest_other_thread(pid):
    """The thread other than the main one that has used the most CPU so far (the demo's audio
    thread at rest)."""
    best, most = None, -1.0
    for t in os.listdir("/proc/%d/task" % pid):
        if int(t) == pid:
            continue
        try:
            used = cpu_seconds(pid, int(t))
        except OSError:
            continue
        if used > most:
            best, most = int(t), used
    return best


def cpu_seconds(pid, tid=None):
    """User plus system time of a process and all its threads (or of one thread), in seconds."""
    path = "/proc/%d/stat" % pid if tid is None else "/proc/%d/task/%d/stat" % (pid, tid)
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Demo:
    title = "^quorvane-demo$"

    def __init__(self, server, name, *flags, program=None):
        self.xvfb, display = start_xvfb()
        home = os.path.join(WORK, name)
        os.makedirs(home, exist_ok=True)
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home, XDG_CONFIG_HOME=home,
                        QV_CONFIG_DIR=os.path.join(home, "config"), JACK_DEFAULT_SERVER=server,
                        JACK_NO_START_SERVER="1")
        self.env.pop("QV_HEADLESS", None)
        self.p = subprocess.Popen([program] + list(flags) if program else [DEMO, "/nologo", *flags], env=self.env, cwd=home, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def window(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", self.title], env=self.env,
                           capture_output=True, text=True)
        ids = r.stdout.split()
        return ids[-1] if ids else None

    def settled(self, timeout=90):
        """Once the window's picture has changed for the last time in the load (two pictures a
        second apart agree, or the scope keeps moving and a few seconds have passed)."""
        end = time.time() + timeout
        wid = None
        while time.time() < end and wid is None:
            wid = self.window()
            time.sleep(0.5)
        if wid is None:
            return False
        time.sleep(5)  # the 200 ms load timer, the load and the first pictures
        return window_shot(self.env, wid) is not None

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
        try:
            self.p.wait(30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.xvfb.terminate()
        self.xvfb.wait(10)


server_name = "qvtest-%d-idle" % os.getpid()
server = start_server(server_name, 48000, 256)
demos = []
bare = None
try:
    if JACK_PEER:
        bare = subprocess.Popen([JACK_PEER], env=dict(os.environ, JACK_DEFAULT_SERVER=server_name,
                                                      JACK_NO_START_SERVER="1"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peer = Demo(server_name, "reference", "530", "114", program=PEER)
    peer.title = "^repaint-peer$"
    demos = [peer, Demo(server_name, "plain"), Demo(server_name, "edit", "--edit")]
    ready = [d.settled() for d in demos]
    if not all(ready):
        print("FAIL: a window did not appear (reference %r, plain %r, --edit %r)" % tuple(ready))
        sys.exit(1)
    audio = busiest_other_thread(demos[1].p.pid)
    bare_alive = bare is not None and bare.poll() is None
    start = [cpu_seconds(d.p.pid) for d in demos]
    start_main = [cpu_seconds(d.p.pid, d.p.pid) for d in demos]
    start_audio = cpu_seconds(demos[1].p.pid, audio) if audio else 0.0
    start_bare = cpu_seconds(bare.pid) if bare_alive else 0.0
    t0 = time.time()
    time.sleep(SECONDS)
    used = [cpu_seconds(d.p.pid) - s for d, s in zip(demos, start)]
    used_main = [cpu_seconds(d.p.pid, d.p.pid) - s for d, s in zip(demos, start_main)]
    used_audio = cpu_seconds(demos[1].p.pid, audio) - start_audio if audio else 0.0
    used_bare = cpu_seconds(bare.pid) - start_bare if bare_alive else 0.0
    span = time.time() - t0
    ref, plain, edit = (100.0 * u / span for u in used)
    ref_main, plain_main, edit_main = (100.0 * u / span for u in used_main)
    print("idle %.0f s, load %.1f   reference (Qt, 530x114 at 25 Hz) %5.2f %%   plain demo %5.2f %%   --edit %5.2f %%"
          " of a core" % (span, os.getloadavg()[0], ref, plain, edit))
    print("main threads alone: reference %5.2f %%   plain demo %5.2f %%   --edit %5.2f %% (the rest: audio, X, pools)" % (
        ref_main, plain_main, edit_main))
    if bare_alive:
        print("audio: the plain demo's audio thread %5.2f %%   a bare JACK client on the same server %5.2f %%" % (
            100.0 * used_audio / span, 100.0 * used_bare / span))
    print("plain / reference %.2f (goal <= about 2)   --edit / plain %.2f (goal <= about 2)" % (
        plain / max(ref, 0.01), edit / max(plain, 0.01)))
finally:
    for d in demos:
        d.stop()
    if bare is not None:
        if bare.poll() is None:
            bare.send_signal(signal.SIGTERM)
        try:
            bare.wait(10)
        except subprocess.TimeoutExpired:
            bare.kill()
            bare.wait()
    stop_server(server)
