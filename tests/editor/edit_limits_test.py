"""qvtool edit at the limits of a module's file record: a level holds at most 65535
components and 65535 links, a link reaches only the first 32768 components of its level, and
modules nest at most 1000 levels deep (the root's record counts as one), as a load accepts.
An edit that would pass a limit is refused with its message (exit 1, no action left on the
undo stack), the --out file and the edit snapshot stay as they were; the same edit below
the limit is done.

usage: edit_limits_test.py QVTOOL WORKDIR
"""
import json
import struct
import subprocess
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
# A Float output linked into an Add (59) among fillers: Make Module of all but the Float puts
# the module's input border after the items it holds; with 32768 items it stands at 32768.
def grouped(name, items):
    return fixture(name, [sw.Comp(FLOAT_OUT, 2, 2), sw.Comp(59, 20, 2)] +
                   [sw.Comp(FILLER, 20 + (i // 200) % 200, 8 + i % 200) for i in range(items - 1)],
                   [sw.Link(0, 0, 1, 0)])


GROUP_OVER, GROUP_FIT = grouped("group_over.tqs", 32768), grouped("group_fit.tqs", 32767)

sys.setrecursionlimit(10000)  # the writer descends once per nested module


def chain(levels, inner):
    """`levels` modules, each inside the one before, the last holding `inner`."""
    m = sw.Module(x=2, y=2, children=inner)
    for _ in range(levels - 1):
        m = sw.Module(x=2, y=2, children=[m])
    return m


def nested(name, levels, beside=()):
    """Modules nested `levels` deep with the root (as the load counts them): the root holds the
    chain and `beside`, after it."""
    return fixture(name, [chain(levels - 1, [])] + list(beside), [])


# Nested as deep as a load accepts, and one level less.
DEEP, DEEP_FIT = nested("deep.tqs", 1000), nested("deep_fit.tqs", 999)
# The deepest module of each: the one its edits would nest one level deeper.
DEEPEST, DEEPEST_FIT = "/".join(["0"] * 999), "/".join(["0"] * 998)
# A module at the root synchronised (id 5) with one at the bottom of a chain, 1000 levels deep
# (999 in FIT): an edit in the first is done in the other too.
def synced(name, levels):
    copy = lambda: sw.Module(x=30, y=2, caption="S", sync_id=5, children=[sw.Comp(59, 2, 2)])
    return fixture(name, [chain(levels - 2, [copy()]), copy()], [])


SYNCED, SYNCED_FIT = synced("synced.tqs", 1000), synced("synced_fit.tqs", 999)

LINKS_MSG = 'Module "Root" cannot hold more than 65535 links.'
COMPS_MSG = 'Module "Root" cannot hold more than 65535 components.'
FAR_MSG = 'Module "Root" cannot hold a link to its component 32768: links reach only its first 32768 components.'
GROUP_MSG = "A module cannot hold a link to its component 32768: links reach only its first 32768 components."
NEST_MSG = "Modules cannot be nested deeper than 1000 levels."

# (fixture, ops refused, message, fixture and ops just below the limit that are done). Make
# Module is refused after it was done (the new module is checked): it is taken back whole.
CASES = [
    (MANY_LINKS, "link 0:o0 > 2:i0", LINKS_MSG, MANY_LINKS, "unlink 0:o0 > 1:i0; link 0:o0 > 2:i0"),
    (FAR, "link 0:o0 > 32768:i0", FAR_MSG, FAR, "link 0:o0 > 2:i0"),
    (FAR, "movelink 1:i0 > 32768:i0", FAR_MSG, FAR, "movelink 1:i0 > 2:i0"),
    (FULL, "add 258 at 2,2", COMPS_MSG, FULL, "select 0; delete; add 258 at 2,2"),
    (GROUP_OVER, "band 15,0 255,255; makemodule", GROUP_MSG, GROUP_FIT, "band 15,0 255,255; makemodule"),
    # Nesting: Make Module around the chain, a module added in its deepest module, and Make
    # Module and a module added in a synchronised module whose copy lies deeper (the copy's
    # replica nests deeper).
    (DEEP, "select 0; makemodule", NEST_MSG, DEEP_FIT, "select 0; makemodule"),
    (DEEP, "show %s; add 1 at 2,2" % DEEPEST, NEST_MSG, DEEP_FIT, "show %s; add 1 at 2,2" % DEEPEST_FIT),
    (SYNCED, "show 1; select 1/0; makemodule", NEST_MSG, SYNCED_FIT, "show 1; select 1/0; makemodule"),
    (SYNCED, "show 1; add 1 at 20,2", NEST_MSG, SYNCED_FIT, "show 1; add 1 at 20,2"),
]

for n, (src, ops, message, fine_src, fine) in enumerate(CASES):
    what = "%s on %s" % (ops if len(ops) < 100 else ops[:40] + "..." + ops[-40:], os.path.basename(src))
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
    last = report.get("ops", [{}])[-1:]
    check(last == [] or last[0].get("undo") == 0, "%s: an action left on the undo stack: %r" % (what, last))
    check(message in r.stderr, "%s: the message box %r" % (what, r.stderr[-300:]))
    check(read(out) == b"old", what + ": the --out file was written")
    check(read(snap) == b"old", what + ": the edit snapshot was written")
    # Just below the limit the same edit is done and saved.
    r = edit(fine_src, fine, out=out, expect=0)
    fine_what = "%s on %s" % (fine if len(fine) < 100 else fine[:40] + "..." + fine[-40:], os.path.basename(fine_src))
    check(read(out) != b"old", fine_what + ": the --out file is written")
    # ... and what it saved opens again.
    r2 = subprocess.run([edittool.QV, "dump", out], capture_output=True, text=True)
    check(r2.returncode == 0, "%s: the saved file does not load: %s" % (fine_what, r2.stderr.strip()[-300:]))
    if r.returncode == 0:
        last = json.loads(r.stdout)["ops"][-1]
        check(last["undo"] >= 1 and last["boxes"] == 0,
              "%s: done without a message: %r" % (fine_what, {k: last.get(k) for k in ("undo", "boxes", "replicas")}))
    del os.environ["QV_EDIT_SNAPSHOT"]

# One Float into 300 Adds (59), linked in order: past 256 links the position bytes repeat, and
# the output keeps the order written through two save and load cycles (the link records, with
# their position bytes, come out as they went in).
fan_links = [sw.Link(0, 0, 1 + i, 0, pos_out=i % 256) for i in range(300)]
FAN = fixture("fan.tqs", [sw.Comp(FLOAT_OUT, 2, 2)] + [sw.Comp(59, 20 + i // 200, 2 + i % 200) for i in range(300)],
              fan_links)
edit(FAN, "select none", out=w("fan1.tqs"), plain=True)
edit(w("fan1.tqs"), "select none", out=w("fan2.tqs"), plain=True)
records = b"".join(link.record(115) for link in fan_links)
for name in ("fan1.tqs", "fan2.tqs"):
    check(records in read(w(name)), name + ": the output's 300 links are not in the order written")

# A ring of 400 Floats fed by one more: deleting the feeder relinks the ring, and the trigger
# that goes round it stops where the stack would not hold more (the loop guard's limit of
# 1000 passes a link, times 400 links, is far deeper than any stack) instead of ending the
# program; the ring is saved whole, and undo brings the feeder back.
n = 400
ring = [sw.Comp(11, 2 + (i % 20) * 6, 2 + (i // 20) * 4, "", struct.pack("<fBBf", 8.0, 0, 0, 0.0)) for i in range(n + 1)]
RING = fixture("ring.tqs", ring, [sw.Link(i, 0, i + 1, 0) for i in range(n)] + [sw.Link(n, 0, 1, 0, pos_in=1)])
edit(RING, "select 0; delete", out=w("ring1.tqs"), plain=True)
edit(RING, "select 0; delete; undo", out=w("ring2.tqs"), plain=True)
ring_links = b"".join(sw.Link(i - 1, 0, i, 0).record(115) for i in range(2, n))
check(ring_links in read(w("ring1.tqs")), "ring1.tqs: the ring's links are not saved")
check(len(read(w("ring2.tqs"))) == len(read(RING)), "ring2.tqs: undo does not bring the feeder and its link back")

# A Bus Extract given 300 names: its record counts outputs in one byte, so it grows to 255
# outputs and no further; a link to its last output survives a save and a load, and a link to
# a 256th is refused at the edit (before, one was made and the save dropped it).
names = ",".join("n%d" % i for i in range(300))
BUS = fixture("bus.tqs", [], [])
edit(BUS, 'add 200 at 20,2; add 117 at 2,2; link 1:o0 > 0:i0; text 1 "%s"; add 118 at 60,2; add 118 at 60,8; '
     'link 0:o254 > 2:i0' % names, out=w("bus1.tqs"), plain=True)
p = edit(w("bus1.tqs"), "link 0:o255 > 3:i0", out=w("bus2.tqs"), plain=True, expect=1)
check("o255" in p.stdout + p.stderr, "the link to a 256th output is refused by name: %r" % p.stdout[-300:])
edit(w("bus1.tqs"), "select none", out=w("bus3.tqs"), plain=True)
for name in ("bus1.tqs", "bus3.tqs"):
    r = subprocess.run([edittool.QV, "dump", "--json", w(name)], capture_output=True, text=True)
    bus = json.loads(r.stdout)["root"]["children"][0]
    check(len(bus["outputs"]) == 255, "%s: the Bus Extract has %d outputs, not 255" % (name, len(bus["outputs"])))
    links = subprocess.run([edittool.QV, "dump", w(name)], capture_output=True, text=True).stdout
    check("link 0.254 -> 2.0" in links, "%s: the link from the 255th output is kept: %r" % (name, links[-300:]))

edittool.finish()
