"""One output with thousands of links: `quorvane --edit FILE` on a level where one Float output
feeds N inputs ("one"), beside the same picture with each link on an output of its own ("own":
N sources stacked on the one source's place, so that only the order ticks differ), at N =
1,000, 8,000 and 65,534. For each: the CPU the process used (every thread) until its window
first rests (two seconds under a twentieth of a second of CPU), the wall time, and whether
SIGTERM ends it; then SIGTERM sent to "one" 2 s after its window appeared (while it loads and
paints). Goal: "one" within about twice "own" at 8,000, and every run ends at SIGTERM.

Sources and inputs are Adds (two Float inputs, a Float output). A level holds at most 32,767
linkable components: where N links need more, each input (and in "own" each source) takes
several links, the same inputs in both pictures.

usage: fanout_rest.py QUORVANE WORKDIR [N ...]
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
COUNTS = [int(a) for a in sys.argv[3:]] or [1000, 8000, 65534]
os.makedirs(WORK, exist_ok=True)
TICKS = os.sysconf("SC_CLK_TCK")
REST_LIMIT = float(os.environ.get("QV_FANOUT_LIMIT", "900"))  # s of wall time to wait for the rest
ADD = 59  # Float inputs 0 and 1, Float output 0
ROOM = 32760  # linkable components used at most
TARGETS = 16380  # Adds fed at most


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def fixture(n, own):
    """The level: the source(s) at (2, 2), the Adds fed spread over the area to the right."""
    path = os.path.join(WORK, "fanout_%d_%s.tqs" % (n, "own" if own else "one"))
    targets = min((n + 1) // 2, TARGETS)
    sources = min(n, ROOM - targets) if own else 1
    kids = [sw.Comp(ADD, 2, 2) for _ in range(sources)]
    kids += [sw.Comp(ADD, 20 + (j % 100) * 2, 2 + (j // 100) % 125 * 2) for j in range(targets)]
    on_out, on_in = [0] * sources, [0] * (2 * targets)
    links = []
    for i in range(n):
        s, t = i % sources, i % (2 * targets)
        links.append(sw.Link(s, 0, sources + t // 2, t % 2, pos_out=on_out[s] % 256, pos_in=on_in[t] % 256))
        on_out[s] += 1
        on_in[t] += 1
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", children=kids, links=links),
                             hdr=sw.header(app="Fanout")))
    return path


def run(path, term_after=None):
    """(CPU s to the first rest or None, wall s, SIGTERM ended it, s it took to end). With
    term_after: SIGTERM that many seconds after the window appeared, before any rest."""
    xvfb, display = start_xvfb()
    home = os.path.join(WORK, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home, XDG_CONFIG_HOME=home,
               QV_CONFIG_DIR=os.path.join(home, "config"))
    env.pop("QV_HEADLESS", None)
    env.pop("QV_EDIT_SNAPSHOT", None)
    t0 = time.time()
    p = subprocess.Popen([QUORVANE, "--edit", path], env=env, cwd=home, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    rested = None
    try:
        found = find_window(env, os.path.splitext(os.path.basename(path))[0], timeout=REST_LIMIT, proc=p)
        if found and term_after is not None:
            time.sleep(term_after)
        elif found:
            while time.time() - t0 < REST_LIMIT and p.poll() is None:
                before = cpu_seconds(p.pid)
                time.sleep(2)
                after = cpu_seconds(p.pid)
                if after - before < 0.05:
                    rested = before
                    break
        wall = time.time() - t0
        ended, took = False, 0.0
        if p.poll() is None:
            t1 = time.time()
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(30)
                ended = True
            except subprocess.TimeoutExpired:
                pass
            took = time.time() - t1
        return rested, wall, ended, took
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        xvfb.terminate()
        xvfb.wait(10)


print("links on one output against outputs of their own, `quorvane --edit` to its first rest "
      "(load %.1f at the start):" % os.getloadavg()[0])
for n in COUNTS:
    figures = {}
    for kind in ("own", "one"):
        rested, wall, ended, took = run(fixture(n, kind == "own"))
        figures[kind] = rested
        print("  %6d links, %-3s: %s CPU, %.1f s wall; SIGTERM %s (%.1f s); load %.1f" % (
            n, kind, "%.2f s" % rested if rested is not None else "no rest within %.0f s" % REST_LIMIT, wall,
            "ended it" if ended else "did NOT end it", took, os.getloadavg()[0]))
        sys.stdout.flush()
    if figures["own"] and figures["one"]:
        print("  %6d links: one output / own outputs = %.2f" % (n, figures["one"] / figures["own"]))
    _, wall, ended, took = run(fixture(n, False), term_after=2.0)
    print("  %6d links, one: SIGTERM 2 s after the window appeared (%.1f s after the start) %s in %.1f s" % (
        n, wall, "ended it" if ended else "did NOT end it", took))
    sys.stdout.flush()
