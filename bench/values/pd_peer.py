#!/usr/bin/python3
"""The Graph256 peer in Pd: writes a patch of 256 [+ 1] objects in a chain, banged WAVES times
by [until], timed by [realtime], runs it with Pd (no GUI, no audio) and prints one line
"pd: NS median NS" (nanoseconds per node visit, the best and the median of REPEATS timed
loops), or "pd: missing" when Pd is not installed.

    pd_peer.py [WAVES] [REPEATS] [--patch OUT.pd]   (--patch: only write the patch)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

NODES = 256


def patch(waves, repeats):
    """The patch text: object 0 loadbang, then per repeat a timed loop; objects in order."""
    objs, links = [], []

    def obj(text):
        objs.append(text)
        return len(objs) - 1

    def link(a, outlet, b, inlet):
        links.append((a, outlet, b, inlet))

    lb = obj("obj 10 10 loadbang")
    # One loop per repeat, run in order by a trigger with one outlet per repeat (right first).
    trig = obj("obj 10 40 t" + " b" * (repeats + 1))
    link(lb, 0, trig, 0)
    chain = [obj("obj 300 %d + 1" % (20 + 2 * k)) for k in range(NODES)]
    for a, b in zip(chain, chain[1:]):
        link(a, 0, b, 0)
    for r in range(repeats):
        t = obj("obj 10 %d t b b b" % (80 + 60 * r))
        timer = obj("obj 10 %d realtime" % (100 + 60 * r))
        count = obj("msg 60 %d %d" % (100 + 60 * r, waves))
        until = obj("obj 60 %d until" % (120 + 60 * r))
        show = obj("obj 10 %d print visit_ms" % (120 + 60 * r))
        link(trig, repeats - r, t, 0)  # repeat 0 first (the right-most outlet fires first)
        link(t, 2, timer, 0)  # start the clock
        link(t, 1, count, 0)
        link(count, 0, until, 0)
        link(until, 0, chain[0], 0)
        link(t, 0, timer, 1)  # read it
        link(timer, 0, show, 0)
    quit_msg = obj("msg 10 %d \\; pd quit" % (100 + 60 * repeats))
    link(trig, 0, quit_msg, 0)
    lines = ["#N canvas 0 0 800 600 12;"]
    lines += ["#X %s;" % o for o in objs]
    lines += ["#X connect %d %d %d %d;" % l for l in links]
    return "\n".join(lines) + "\n"


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    waves = int(args[0]) if args else 1000000
    repeats = int(args[1]) if len(args) > 1 else 5
    text = patch(waves, repeats)
    if "--patch" in sys.argv:
        with open(sys.argv[sys.argv.index("--patch") + 1], "w") as f:
            f.write(text)
        return
    pd = shutil.which("pd")
    if not pd:
        print("pd: missing")
        return
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "chain256.pd")
        with open(path, "w") as f:
            f.write(text)
        p = subprocess.run([pd, "-nogui", "-nosound", "-nomidi", "-noprefs", "-nrt", "-stderr", "-open", path],
                           capture_output=True, text=True, timeout=600)
    times = [float(m) for m in re.findall(r"visit_ms: ([0-9.eE+-]+)", p.stderr)]
    if not times:
        print("pd: failed (%s)" % p.stderr.strip().replace("\n", " ")[:200])
        return
    scale = 1e6 / waves / NODES
    print("pd: %.3f median %.3f" % (min(times) * scale, sorted(times)[len(times) // 2] * scale))


if __name__ == "__main__":
    main()
