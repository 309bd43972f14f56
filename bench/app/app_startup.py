"""Start-up time of the program under Xvfb (QV_TRACE_STARTUP=1): the demo-sized panel and a
schematic of 10,000 components; prints the medians of the first paint and of the first
paint after the load (the 200 ms load timer included). Goals: panel < 300 ms, 10,000
components < 1 s."""
import os
import re
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "modules"))
import schematic_writer as sw  # noqa: E402

program, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(w)
display = ":" + os.read(r, 16).decode().strip()
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_TRACE_STARTUP="1")


def schematic(n):
    kids = [sw.module_gui(2, 2, area=(1.0, 1.0, 30.0, 20.0), symbol=(40, 30))]
    per = 100
    for i in range(max(0, n // per)):
        kids.append(sw.Module(x=(i * 3) % 250, y=40 + (i // 80), caption="m%d" % i,
                              children=[sw.Module(x=j % 250, y=1, caption="c") for j in range(per - 1)]))
    root = sw.Module(x=10, y=10, caption="Root", size=(40, 30), children=kids)
    return sw.schematic(root, hdr=sw.header(width=320, height=240, options=1 | 8))


def run(path, runs=5):
    first, after = [], []
    for _ in range(runs):
        p = subprocess.Popen([program, path], env=env, stderr=subprocess.PIPE, text=True)
        got = {}
        end = time.time() + 30
        while time.time() < end and len(got) < 2:
            line = p.stderr.readline()
            m = re.match(r"startup: (first paint after the load|first paint) (-?\d+) ms", line)
            if m:
                got[m.group(1)] = int(m.group(2))
        p.send_signal(signal.SIGTERM)
        p.wait(10)
        if len(got) == 2:
            first.append(got["first paint"])
            after.append(got["first paint after the load"])
    return statistics.median(first), statistics.median(after)


try:
    for name, n in (("demo panel", 0), ("10,000 components", 10000)):
        path = os.path.join(work, "bench-%d.zte" % n)
        with open(path, "wb") as f:
            f.write(schematic(n))
        a, b = run(path)
        print("%-18s first paint %5.0f ms   first paint after the load %5.0f ms" % (name, a, b))
finally:
    xvfb.terminate()
    xvfb.wait(5)
