"""qvtool edit at the limits of a module's file record: a level holds at most 65535
components and 65535 links, and a link reaches only the first 32768 components of its level.
An edit that would pass a limit is refused with its message (exit 1, no action left on the
undo stack), the --out file and the edit snapshot stay as they were; the same edit below
the limit is done.

usage: edit_limits_test.py QVTOOL WORKDIR
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from edittool import check, edit, read, w  # noqa: E402
import edittool  # noqa: E402

edittool.setup(sys.argv)

# Module input border (3: output 0), module output border (5: input 0), After Load (258: no
# properties, cheap to load by the ten thousand).
FLOAT_OUT, FLOAT_IN, FILLER = 3, 5, 258


def fixture(name, children, links):
    path = w(name)
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", children=children, links=links)))
    return path


# 65535 links from one output into one input, and a second input free.
MANY_LINKS = fixture("links.tqs", [sw.Comp(FLOAT_OUT, 2, 2), sw.Comp(FLOAT_IN, 20, 2), sw.Comp(FLOAT_IN, 20, 8)],
                     [sw.Link(0, 0, 1, 0, pos_out=i % 256, pos_in=i % 256) for i in range(65535)])
# 32769 components: a Float output (0) linked to an input (1), a free input (2), fillers, and
# an input at index 32768, past the indices a link record can name.
far = [sw.Comp(FLOAT_OUT, 2, 2), sw.Comp(FLOAT_IN, 20, 2), sw.Comp(FLOAT_IN, 20, 8)]
far += [sw.Comp(FILLER, 2 + i % 200, 20) for i in range(32765)] + [sw.Comp(FLOAT_IN, 20, 14)]
FAR = fixture("far.tqs", far, [sw.Link(0, 0, 1, 0)])
# 65535 components.
FULL = fixture("full.tqs", [sw.Comp(FILLER, 2 + i % 200, 20) for i in range(65535)], [])

LINKS_MSG = 'Module "Root" cannot hold more than 65535 links.'
COMPS_MSG = 'Module "Root" cannot hold more than 65535 components.'
FAR_MSG = 'Module "Root" cannot hold a link to its component 32768: links reach only its first 32768 components.'

# (fixture, ops refused, message, ops just below the limit that are done)
CASES = [
    (MANY_LINKS, "link 0:o0 > 2:i0", LINKS_MSG, "unlink 0:o0 > 1:i0; link 0:o0 > 2:i0"),
    (FAR, "link 0:o0 > 32768:i0", FAR_MSG, "link 0:o0 > 2:i0"),
    (FAR, "movelink 1:i0 > 32768:i0", FAR_MSG, "movelink 1:i0 > 2:i0"),
    (FULL, "add 258 at 2,2", COMPS_MSG, "select 0; delete; add 258 at 2,2"),
]

for n, (src, ops, message, fine) in enumerate(CASES):
    what = "%s on %s" % (ops, os.path.basename(src))
    out, snap = w("out%d.tqs" % n), w("snap%d.tqs" % n)
    for p in (out, snap):
        with open(p, "wb") as f:
            f.write(b"old")
    os.environ["QV_EDIT_SNAPSHOT"] = snap
    r = edit(src, ops, out=out, expect=1)
    try:
        report = json.loads(r.stdout)
    except ValueError:
        report = {}
    check(message in report.get("error", ""), "%s: the message %r in %r" % (what, message, report.get("error")))
    ops_done = report.get("ops", [])
    check(ops_done == [], "%s: nothing reported as done: %r" % (what, ops_done))
    check(message in r.stderr, "%s: the message box %r" % (what, r.stderr[-300:]))
    check(read(out) == b"old", what + ": the --out file was written")
    check(read(snap) == b"old", what + ": the edit snapshot was written")
    # Just below the limit the same edit is done and saved.
    r = edit(src, fine, out=out, expect=0)
    check(read(out) != b"old", fine + ": the --out file is written")
    if r.returncode == 0:
        last = json.loads(r.stdout)["ops"][-1]
        check(last["undo"] >= 1 and last["boxes"] == 0, "%s: done without a message: %r" % (fine, last))
    del os.environ["QV_EDIT_SNAPSHOT"]

edittool.finish()
