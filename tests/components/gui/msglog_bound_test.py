"""The Message Log through `qvtool eval`: a long run of triggers keeps the log's newest lines
within its bound (whole lines, the oldest dropped first), and the lines it keeps are the ones
a short run shows.

usage: msglog_bound_test.py QVTOOL WORKDIR
"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

qvtool, work = sys.argv[1:3]
os.makedirs(work, exist_ok=True)
failures = []
BOUND = 256 * 1024
LINE = re.compile(r"L2R_Trigger\((\d+),0\)\r\n")


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


path = os.path.join(work, "log.qvs")
with open(path, "wb") as f:
    f.write(sw.schematic(sw.Module(caption="Root", children=[sw.Comp(68, 2, 2)])))


def log_after(triggers):
    steps = ["--trigger", "0:0"] * triggers + ["--get", "0:1"]
    r = subprocess.run([qvtool, "eval", path, *steps], capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, "eval exit %d: %s" % (r.returncode, r.stderr[-300:]))
    if r.returncode != 0:
        return ""
    return [x["value"] for x in json.loads(r.stdout)["results"] if "get" in x][0]


short = log_after(3)
check(LINE.sub("", short) == "" and len(LINE.findall(short)) == 3, "three lines: %r" % short)

TRIGGERS = 15000  # about 330 KB of lines
full = log_after(TRIGGERS)
ids = [int(i) for i in LINE.findall(full)]
check(LINE.sub("", full) == "", "whole lines only (the cut falls between lines)")
check(len(full) <= BOUND, "the log holds %d bytes, over the bound %d" % (len(full), BOUND))
check(len(full) > BOUND - 64, "the log keeps as many lines as fit: %d bytes" % len(full))
check(ids == sorted(ids), "the lines stay in order")
check(ids and ids[0] > 3, "the oldest lines went first")
check(ids and ids[-1] >= TRIGGERS, "the newest line is kept: %r" % (ids[-1:],))

if failures:
    sys.exit(1)
print("ok")
