#!/usr/bin/env python3
"""ASIO In and ASIO Out through the editor's life cycle with their device running, absent and
changed between save and load: private JACK dummy servers of 2 and of 4 channels, `qvtool
edit` on the program's own load, edit and save roads. An ASIO Out (the JACK device chosen) fed
by Impulses and by an ASIO In: load and save again, delete and undo, Make Module of both with
undo, redo and undo give the file before; a file saved on one server and opened on the other
and back again gives the file back while its links use the channels both have. Servers end
with SIGTERM.
Direct Sound In and Out the same way over private ALSA configurations (file devices over the
null device): two devices with the second chosen, that device absent (one device), none at
all, and a list that changed between save and load (a device before the chosen one).

usage: asio_lifecycle_test.py QVTOOL WORKDIR
"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_guard import guard  # noqa: E402

guard(600)

from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QV, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def w(name):
    return os.path.join(WORK, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


SMALL, LARGE = "qvtest-%d-0" % os.getpid(), "qvtest-%d-1" % os.getpid()
ABSENT = "qvtest-%d-absent" % os.getpid()


def edit(src, ops, server, out, alsa=None):
    """qvtool edit on the server (a moment for the device to start first), saving to out; with
    `alsa`, that ALSA configuration."""
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1")
    if alsa:
        env["ALSA_CONFIG_PATH"] = alsa
    p = subprocess.run([QV, "edit", src, "--do", f"wait 200; {ops}; save {out}", "--plain"], capture_output=True,
                       text=True, env=env, timeout=120)
    if p.returncode != 0:
        check(False, f"{os.path.basename(src)} {ops!r} on {server}: exit {p.returncode} {p.stderr.strip()[-300:]}")
    return p.returncode == 0


# The seed: the ASIO Out with the JACK device chosen (option 0).
seed = w("seed.tqs")
with open(seed, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40),
                                   children=[sw.asio_out(40, 4, selection=0, inputs=2)])))
LIFE = [("load and save again", "select none"), ("delete and undo", "select 0; delete; undo"),
        ("delete, undo, redo and undo", "select 0,1; delete; undo; redo; undo"),
        ("Make Module, undo, redo and undo", "select 0,1; makemodule; undo; redo; undo")]

small = start_server(SMALL, 48000, 256, ("-C", 2, "-P", 2))
large = start_server(LARGE, 48000, 256, ("-C", 4, "-P", 4))
try:
    # On two channels: 0 the ASIO Out, 1 the ASIO In, 2 and 3 Impulses; each channel of the Out
    # fed by an Impulse and by the In.
    two = w("two.tqs")
    edit(seed, "add 158 at 4,30; add 36 at 2,4; add 36 at 2,10; link 2:o0 > 0:i0; link 3:o0 > 0:i1; "
         "link 1:o0 > 0:i0; link 1:o1 > 0:i1", SMALL, two)
    # On four channels: two more Impulses and the In's channels 3 and 4 on the Out's.
    four = w("four.tqs")
    edit(two, "add 36 at 2,16; add 36 at 2,22; link 4:o0 > 0:i2; link 5:o0 > 0:i3; link 1:o2 > 0:i2; "
         "link 1:o3 > 0:i3", LARGE, four)
    for name, fixture, server in (("two channels", two, SMALL), ("four channels", four, LARGE)):
        for what, ops in LIFE:
            for where, on in (("running", server), ("absent", ABSENT)):
                out = w(f"{os.path.basename(fixture)}.{len(what)}.{where}.tqs")
                if edit(fixture, ops, on, out):
                    check(read(out) == read(fixture), f"{name}, the device {where}: {what} gives the file before")
    # Saved on one server, opened on the other, then on the first again.
    back = [(two, SMALL, LARGE, "two channels opened on four and again on two"),
            (four, LARGE, SMALL, "four channels opened on two and again on four")]
    for fixture, first, other, what in back:
        mid, end = fixture + ".mid.tqs", fixture + ".end.tqs"
        if edit(fixture, "select none", other, mid) and edit(mid, "select none", first, end):
            check(read(end) == read(fixture), f"{what}: the file comes back")
finally:
    stop_server(small)
    stop_server(large)


# Direct Sound: ALSA configurations whose devices are files over the null device.
def alsa_conf(name, devices):
    path = w(name + ".conf")
    with open(path, "w") as f:
        f.write('pcm.null { type null }\n')
        for d in devices:
            f.write('pcm.%s { type file slave.pcm "null" file "%s" format "raw" infile "%s" '
                    'hint { show on description "%s" } }\n' % (d, w(d + ".raw"), w("in.raw"), d.title()))
    return path


with open(w("in.raw"), "wb") as f:
    f.write(bytes(1 << 20))
TWO, ONE, NONE = alsa_conf("two", ["first", "second"]), alsa_conf("one", ["first"]), alsa_conf("none", [])
MOVED = alsa_conf("moved", ["zero", "first", "second"])
# The Out (0) with the second device chosen, the In (1) likewise, two Impulses; each channel
# of the Out fed by an Impulse and by the In.
ds_seed = w("ds_seed.tqs")
with open(ds_seed, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(60, 40),
                                   children=[sw.ds_out(40, 4, selection=1),
                                             sw.Comp(552, 4, 30, "", struct.pack("<ffi", 12.0, 8.0, 1))])))
ds = w("ds.tqs")
if edit(ds_seed, "add 36 at 2,4; add 36 at 2,10; link 2:o0 > 0:i0; link 3:o0 > 0:i1; link 1:o0 > 0:i0; "
        "link 1:o1 > 0:i1", ABSENT, ds, TWO):
    dumped = subprocess.run([QV, "dump", ds], capture_output=True, text=True).stdout
    check(dumped.count("link ") == 4, "Direct Sound: the four links are made")
    for what, ops in LIFE:
        for where, conf in (("present", TWO), ("absent", ONE), ("gone with every device", NONE),
                            ("moved down the list", MOVED)):
            out = w(f"ds.{len(what)}.{os.path.basename(conf)}.tqs")
            if edit(ds, ops, ABSENT, out, conf):
                check(read(out) == read(ds), f"Direct Sound, the device {where}: {what} gives the file before")
    for conf, where in ((ONE, "absent"), (NONE, "gone"), (MOVED, "moved")):
        mid, end = w(f"ds.mid.{os.path.basename(conf)}.tqs"), w(f"ds.end.{os.path.basename(conf)}.tqs")
        if edit(ds, "select none", ABSENT, mid, conf) and edit(mid, "select none", ABSENT, end, TWO):
            check(read(end) == read(ds), f"Direct Sound: the file opened with the device {where}, then present "
                  "again, comes back")
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
