"""Decays in user DSP code: `qvtool render` of a Code component holding 256 one-poles
(`s = s*0.99`, each on the section's four lanes) that die away, against the same with a 1e-30
floor added to each (`s = s*0.99 + 1e-30`, which never leaves the normal range), for SECONDS
of sound at 44,100 Hz, alternating, RUNS times each. Prints the CPU seconds (user + system) of
each render, the decaying render's last sample, the medians and their ratio (goal: the
decaying one within 1.5 times the other). A processor that pays nothing for denormal operands
shows no difference either way; the last sample tells whether the decay was flushed.

usage: decay_bench.py QVTOOL WORKDIR [SECONDS] [RUNS]
"""
import json
import os
import resource
import statistics
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
RUNS = int(sys.argv[4]) if len(sys.argv) > 4 else 3
POLES = 256
os.makedirs(WORK, exist_ok=True)


def source(floor):
    lines = ["monoout o;"]
    lines += ["float s%d=%g;" % (i, 1.0 - i / 1024.0) for i in range(POLES)]
    lines += ["s%d = s%d*0.99%s;" % (i, i, " + 1e-30" if floor else "") for i in range(POLES)]
    lines.append("o = s0 + s%d;" % (POLES - 1))
    return "\r\n".join(lines) + "\r\n"


def schematic(name, floor):
    blank = os.path.join(WORK, "blank.qvs")
    with open(blank, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[sw.code_component(10, 0, "monoout o;", assembly="monoout o;",
                                                                   outputs=1)])))
    src = source(floor)
    r = subprocess.run([QVTOOL, "code", blank, "0", "--source", src], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        sys.exit("the code does not compile: " + r.stderr[-300:])
    asm = json.loads(r.stdout)["assembly"]
    path = os.path.join(WORK, name + ".qvs")
    root = sw.Module(children=[sw.code_component(10, 0, src, assembly=asm, outputs=1), sw.asio_out(40, 0)],
                     links=[sw.Link(0, 1, 1, 0)], size=(60, 50))
    with open(path, "wb") as f:
        f.write(sw.schematic(root))
    return path


def cpu_seconds(path):
    """CPU seconds of one render (the process's user + system time)."""
    out = path[:-4] + ".wav"
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run([QVTOOL, "render", path, "--seconds", str(SECONDS), "--rate", "44100", "--out", out],
                       capture_output=True, text=True, timeout=3600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        sys.exit("render failed: " + r.stderr[-300:])
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


files = {"decaying": schematic("decaying", False), "floored": schematic("floored", True)}
times = {k: [] for k in files}
for i in range(RUNS):
    for k, path in files.items():
        t = cpu_seconds(path)
        times[k].append(t)
        print("run %d %s: %.3f s of CPU" % (i + 1, k, t), flush=True)
with open(files["decaying"][:-4] + ".wav", "rb") as f:  # 32-bit float, two channels: the last frame
    f.seek(-8, os.SEEK_END)
    last = struct.unpack("<ff", f.read(8))[0]
print("the decaying sum's last sample: %g (0 once flushed; stuck near 7e-44 per pole when not)" % last)
med = {k: statistics.median(v) for k, v in times.items()}
print("decay: %d one-poles, %g s at 44100 Hz; CPU medians: decaying %.3f s, floored %.3f s; ratio %.2f "
      "(goal at most 1.5)" % (POLES, SECONDS, med["decaying"], med["floored"], med["decaying"] / med["floored"]))
