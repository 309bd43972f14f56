"""The run-time menu bar under Xvfb: the demo program's frame (header 608 x 472, menus on)
shows its menu bar across the whole client width, above the view."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
from xsession import read_xwd, start_xvfb  # noqa: E402

DEMO, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)


xvfb, display = start_xvfb()
env = dict(os.environ, DISPLAY=display)
env.pop("QT_QPA_PLATFORM", None)
env.pop("QV_HEADLESS", None)
failures = []
p = subprocess.Popen([DEMO, "/nologo"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
try:
    wid = None
    end = time.time() + 20
    while time.time() < end and not wid:
        r = subprocess.run(["xdotool", "search", "--name", "^quorvane-demo$"], env=env, capture_output=True, text=True)
        wid = (r.stdout.split() or [None])[-1]
        time.sleep(0.2)
    assert wid, "no window"
    ok = False
    end = time.time() + 20
    while time.time() < end and not ok:
        time.sleep(0.3)
        dump = subprocess.run(["xwd", "-id", wid, "-silent"], env=env, capture_output=True).stdout
        if len(dump) < 100:
            continue
        w, h, rows = read_xwd(dump)
        if w != 608:
            continue
        # The bar: its top rows are not black from the left edge to the right edge.
        bar = [y for y in range(min(h, 40)) if all(px != 0 for px in rows[y])]
        ok = len(bar) >= 10 and bar[0] <= 2
    if not ok:
        failures.append("menu bar across the whole width: window %dx%d, full rows %s" % (w, h, bar))
finally:
    p.send_signal(signal.SIGTERM)
    try:
        rc = p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
    xvfb.terminate()
    xvfb.wait()
if rc != 0:
    failures.append("SIGTERM ends the demo with 0, got %r" % rc)
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
