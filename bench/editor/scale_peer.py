#!/usr/bin/python3
"""The shapes of the editor-at-size bench as files, and Pd's load of the same shapes.

    scale_peer.py fanout N OUT.qvs   one Float into N Float Adds (N links on one output),
                                     written with tests/modules/schematic_writer.py
    scale_peer.py pd [--budget S] N [N ...]
                                     Pd loads each shape at each N (no GUI, no audio) and
                                     quits: prints "pd SHAPE N SECONDS" per load (the CPU
                                     seconds of Pd, its start with an empty patch taken
                                     off; "skipped" where the smaller N, grown as N squared,
                                     passes S seconds, default 120), or "pd missing" when
                                     Pd is not installed

Pd's shapes stand for ours: N objects (the band), a chain of N [+ 1] (the linked chain), N
objects linked into a subpatch through N inlets (Make Module crossed by N links), N copies of
one abstraction (synchronised copies), a chain of N bang objects (the View chain panel), N
[sel] objects (the Selectors) and one [f] into N [+ 1] (N links on one output).
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHAPES = ("band", "chain", "makemodule", "copies", "viewchain", "selectors", "fanout")


def fanout_schematic(n, out):
    sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "modules"))
    import schematic_writer as sw
    import struct
    kids = [sw.Comp(11, 2, 2, "", struct.pack("<fBBf", 8.0, 0, 0, 1.0))]
    kids += [sw.Comp(59, 20 + (i % 200), 2 + (i // 200) % 250) for i in range(n)]
    links = [sw.Link(0, 0, i + 1, 0, pos_out=i % 256) for i in range(n)]
    with open(out, "wb") as f:
        f.write(sw.schematic(sw.Module(children=kids, links=links)))


def pd_patch(shape, n, folder):
    objs, links = [], []

    def obj(text):
        objs.append(text)
        return len(objs) - 1

    def pos(i):
        return 10 + (i % 100) * 40, 10 + (i // 100) * 20

    if shape == "band":
        for i in range(n):
            obj("obj %d %d f" % pos(i))
    elif shape in ("chain", "viewchain"):
        body = "+ 1" if shape == "chain" else "bng 15 250 50 0 empty empty empty 17 7 0 10 -262144 -1 -1"
        for i in range(n):
            obj("obj %d %d %s" % (pos(i) + (body,)))
            if i:
                links.append((i - 1, 0, i, 0))
    elif shape == "makemodule":
        outside = [obj("obj %d %d f" % pos(i)) for i in range(n)]
        sub = ["#N canvas 0 0 800 600 sub 0;"]
        for i in range(n):
            sub.append("#X obj %d 10 inlet;" % (10 + 40 * i))
        for i in range(n):
            sub.append("#X obj %d 60 + 1;" % (10 + 40 * i))
        for i in range(n):
            sub.append("#X connect %d 0 %d 0;" % (i, n + i))
        s = obj("\n".join(sub) + "\n#X restore 10 4000 pd sub")
        for i in range(n):
            links.append((outside[i], 0, s, i))
    elif shape == "copies":
        with open(os.path.join(folder, "copy.pd"), "w") as f:
            f.write("#N canvas 0 0 400 300 12;\n#X obj 10 10 inlet;\n#X obj 10 40 + 1;\n#X obj 10 70 outlet;\n"
                    "#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n")
        for i in range(n):
            obj("obj %d %d copy" % pos(i))
    elif shape == "selectors":
        for i in range(n):
            obj("obj %d %d sel 0 1" % pos(i))
    elif shape == "fanout":
        src = obj("obj 10 10 f")
        for i in range(n):
            links.append((src, 0, obj("obj %d %d + 1" % pos(i + 100)), 0))
    lines = ["#N canvas 0 0 800 600 12;"]
    for o in objs:
        lines.append(o + ";" if o.startswith("#") else "#X %s;" % o)
    lines += ["#X connect %d %d %d %d;" % l for l in links]
    return "\n".join(lines) + "\n"


def pd_cpu(pd, path):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([pd, "-nogui", "-nosound", "-nomidi", "-noprefs", "-nrt", "-stderr", "-open", path,
                    "-send", "pd quit"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800,
                   cwd=os.path.dirname(path))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "fanout":
        fanout_schematic(int(sys.argv[2]), sys.argv[3])
        return
    if len(sys.argv) < 3 or sys.argv[1] != "pd":
        print(__doc__)
        sys.exit(2)
    args = sys.argv[2:]
    budget = 120.0
    if "--budget" in args:
        i = args.index("--budget")
        budget = float(args[i + 1])
        del args[i:i + 2]
    sizes = [int(a) for a in args]
    pd = shutil.which("pd")
    if not pd:
        print("pd missing")
        return
    with tempfile.TemporaryDirectory() as d:
        empty = os.path.join(d, "empty.pd")
        with open(empty, "w") as f:
            f.write("#N canvas 0 0 800 600 12;\n")
        base = min(pd_cpu(pd, empty) for _ in range(3))
        last = {}
        for n in sizes:
            for shape in SHAPES:
                if shape in last and last[shape][1] * (n / last[shape][0]) ** 2 > budget:
                    print("pd %s %d skipped" % (shape, n), flush=True)
                    continue
                path = os.path.join(d, "%s_%d.pd" % (shape, n))
                with open(path, "w") as f:
                    f.write(pd_patch(shape, n, d))
                cpu = max(0.0, pd_cpu(pd, path) - base)
                last[shape] = (n, cpu)
                print("pd %s %d %.3f" % (shape, n, cpu), flush=True)


if __name__ == "__main__":
    main()
