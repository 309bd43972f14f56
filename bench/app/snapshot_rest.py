"""The edit snapshot's keeper at rest: `quorvane --edit FILE` on a level of 32,769 components and
65,535 links, left alone, with QV_EDIT_SNAPSHOT set and without it, side by side, each under its
own Xvfb: the CPU each process used over the same stretch (user and system time, every thread),
its main thread's alone, and how often the kept file was written. Goal: the keeper at rest
under 0.5 % of a core (the two runs within that of each other) and no write.

usage: snapshot_rest.py QUORVANE WORKDIR [SECONDS [LINKS]]
"""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import find_window, start_xvfb  # noqa: E402

QUORVANE, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
LINKS = int(sys.argv[4]) if len(sys.argv) > 4 else 65535
os.makedirs(WORK, exist_ok=True)
TICKS = os.sysconf("SC_CLK_TCK")
# Module input border (3: output 0), module output border (5: input 0), After Load (258: no
# properties): 3 + 32,765 + 1 components, 65,535 links from the first output into an input.
FLOAT_OUT, FLOAT_IN, FILLER = 3, 5, 258


def cpu_seconds(pid, tid=None):
    path = "/proc/%d/stat" % pid if tid is None else "/proc/%d/task/%d/stat" % (pid, tid)
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def fixture():
    path = os.path.join(WORK, "rest.tqs")
    kids = [sw.Comp(FLOAT_OUT, 2, 2), sw.Comp(FLOAT_IN, 20, 2), sw.Comp(FLOAT_IN, 20, 8)]
    kids += [sw.Comp(FILLER, 2 + i % 200, 20 + (i // 200) % 200) for i in range(32765)]
    kids += [sw.Comp(FLOAT_IN, 20, 14)]
    links = [sw.Link(0, 0, 1, 0, pos_out=i % 256, pos_in=i % 256) for i in range(LINKS)]
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", children=kids, links=links),
                             hdr=sw.header(app="Rest")))
    return path


class Run:
    def __init__(self, name, path, snapshot):
        self.xvfb, display = start_xvfb()
        home = os.path.join(WORK, name)
        os.makedirs(home, exist_ok=True)
        self.snap = os.path.join(home, "snapshot.tqs") if snapshot else None
        if self.snap and os.path.exists(self.snap):
            os.remove(self.snap)
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home, XDG_CONFIG_HOME=home,
                        QV_CONFIG_DIR=os.path.join(home, "config"))
        self.env.pop("QV_HEADLESS", None)
        self.env.pop("QV_EDIT_SNAPSHOT", None)
        if self.snap:
            self.env["QV_EDIT_SNAPSHOT"] = self.snap
        self.p = subprocess.Popen([QUORVANE, "--edit", path], env=self.env, cwd=home, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def settled(self):
        """The window is up and the load's work is over: two seconds in which the program used
        under a twentieth of a second of CPU."""
        if not find_window(self.env, "Rest", timeout=120, proc=self.p):
            return False
        end = time.time() + 120
        while time.time() < end and self.p.poll() is None:
            before = cpu_seconds(self.p.pid)
            time.sleep(2)
            if cpu_seconds(self.p.pid) - before < 0.05:
                return True
        return False

    def writes(self):
        return os.stat(self.snap).st_mtime_ns if self.snap and os.path.exists(self.snap) else None

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
        try:
            self.p.wait(60)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.xvfb.terminate()
        self.xvfb.wait(10)


path = fixture()
runs = []
try:
    runs = [Run("plain", path, False), Run("kept", path, True)]
    ready = [r.settled() for r in runs]
    if not all(ready):
        print("FAIL: a window did not settle (without the variable %r, with it %r)" % tuple(ready))
        sys.exit(1)
    written = runs[1].writes()
    start = [cpu_seconds(r.p.pid) for r in runs]
    start_main = [cpu_seconds(r.p.pid, r.p.pid) for r in runs]
    t0 = time.time()
    time.sleep(SECONDS)
    used = [cpu_seconds(r.p.pid) - s for r, s in zip(runs, start)]
    used_main = [cpu_seconds(r.p.pid, r.p.pid) - s for r, s in zip(runs, start_main)]
    span = time.time() - t0
    plain, kept = (100.0 * u / span for u in used)
    plain_main, kept_main = (100.0 * u / span for u in used_main)
    print("at rest %.0f s, load %.1f, 32,769 components and %d links in --edit:" % (span, os.getloadavg()[0], LINKS))
    print("  without QV_EDIT_SNAPSHOT %5.2f %% of a core (main thread %5.2f %%)" % (plain, plain_main))
    print("  with QV_EDIT_SNAPSHOT    %5.2f %% of a core (main thread %5.2f %%)" % (kept, kept_main))
    print("  the keeper: %+.2f %% of a core; the kept file %s" % (
        kept - plain, "not written" if runs[1].writes() == written else "written"))
finally:
    for r in runs:
        r.stop()
