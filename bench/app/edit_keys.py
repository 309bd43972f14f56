"""Editor keys at auto-repeat speed: 1,000 keys (F, Ctrl+Z, Ctrl+Y, Delete in cycles) at 25 a
second into `quorvane --edit` on a 14-component schematic with a Ticker 25 (tests/editor/window/
key_run.py), and the same keys at the same moments into a plain Qt program that handles each by
a change of its picture and a whole repaint (bench_app_key_peer), each under its own Xvfb. Prints
the CPU time per key of each (from the first key until the program caught up), their ratio, the
Ticker's ticks a second during the keys (lowest and median), its longest gap, the time the program
needed after the last key and its RSS growth. Goals: at least 15 ticks a second, no gap over
0.5 s, caught up within 1 s, RSS growth at most 10 MB.

usage: edit_keys.py QUORVANE PEER WORKDIR [KEYS [RATE]]
"""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "editor", "window"))
from key_run import KeyRun, Keyboard  # noqa: E402
from net_program import cpu_seconds  # noqa: E402
from xsession import find_window, start_xvfb  # noqa: E402

QUORVANE, PEER, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
KEYS = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
RATE = float(sys.argv[5]) if len(sys.argv) > 5 else 25.0


class Peer:
    def __init__(self):
        self.xvfb, display = start_xvfb("1280x1024x24")
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        self.p = subprocess.Popen([PEER, "1200", "900"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.wid = find_window(self.env, "key-peer", timeout=60, proc=self.p)
        subprocess.run(["xdotool", "windowfocus", "--sync", self.wid], env=self.env, capture_output=True)
        time.sleep(1.0)
        self.keys = Keyboard(display)

    def press(self, keysyms):
        self.keys.press(keysyms)

    def close(self):
        self.keys.close()
        self.p.send_signal(signal.SIGTERM)
        self.p.wait(20)
        self.xvfb.terminate()
        self.xvfb.wait(10)


run = KeyRun(QUORVANE, os.path.join(WORK, "program"))
peer = Peer()
try:
    if not run.ready() or not peer.wid:
        print("the program or the peer did not come up")
        sys.exit(1)
    peer_cpu0 = cpu_seconds(peer.p.pid)
    r = run.run(KEYS, RATE, others=[peer])
    # The peer handles each key at once: its time from the first key to a second after the last.
    peer_cpu = cpu_seconds(peer.p.pid) - peer_cpu0
    per_s = sorted(r["ticks_per_s"])
    print("keys: %d at %.0f a second" % (KEYS, RATE))
    print("quorvane --edit: %.2f ms of CPU a key (%.1f s in all)" % (1000 * r["cpu"] / KEYS, r["cpu"]))
    print("Qt reference:    %.2f ms of CPU a key (%.1f s in all)" % (1000 * peer_cpu / KEYS, peer_cpu))
    if peer_cpu > 0:
        print("ratio: %.1f" % (r["cpu"] / peer_cpu))
    if per_s:
        print("Ticker: lowest %d, median %d ticks a second; longest gap %.3f s" % (
            per_s[0], per_s[len(per_s) // 2], r["max_gap"]))
    print("caught up %s s after the last key" % ("never" if r["caught_up"] is None else "%.2f" % r["caught_up"]))
    print("RSS growth: %.1f MB" % (r["rss_growth"] / 1e6))
finally:
    run.close()
    peer.close()
