"""qvtool export onto an existing good program with the write cut: by a file-size limit
(inside the stub's working copy, inside the package, inside the trailer) and, where the
machine lets a private mount namespace hold a small tmpfs, by a full file system (inside the
copy) and a target that cannot be replaced (a bind mount over it). Each time: result 1005 (or
1003 for the working copy), one message with the system's reason, the old program
byte-identical and still running, and no temporary file left anywhere. A FIFO as the icon
or in the target's place is refused at once with one message; a name too long for a file name
gets the system's reason."""
import hashlib
import json
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, STUB, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
ENV = dict(os.environ, HOME=WORK, XDG_CONFIG_HOME=os.path.join(WORK, "config"),
           XDG_DATA_HOME=os.path.join(WORK, "data"), QT_QPA_PLATFORM="offscreen")
DATA = os.path.join(WORK, "data", "quorvane")

root = sw.Module(x=10, y=10, caption="Root", children=[
    sw.Module(x=4, y=3, caption="Synth", size=(8, 5), panel_kind=2,
              children=[sw.module_gui(2, 2, area=(0.0, 0.0, 20.0, 12.0), symbol=(8, 5))])])
SCHEMATIC = os.path.join(WORK, "s.zte")
with open(SCHEMATIC, "wb") as f:
    f.write(sw.schematic(root))


def export_cmd(folder, name):
    return [QVTOOL, "export", SCHEMATIC, "--module", "0", "--folder", folder, "--name", name, "--stub", STUB,
            "--setting", "Warn Overwrites=0"]


def limited(limit):
    def pre():
        # As a shell's `ulimit -f` leaves it: the limit, and SIGXFSZ at its default (ending the
        # process) rather than ignored as Python leaves it.
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return pre


def run_export(folder, name, limit=None):
    r = subprocess.run(export_cmd(folder, name), capture_output=True, text=True, env=ENV, cwd=WORK, timeout=300,
                       preexec_fn=limited(limit) if limit else None)
    assert r.returncode in (0, 1), (r.returncode, r.stderr)
    return json.loads(r.stdout)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def runs(path):
    r = subprocess.run([path, "--report"], capture_output=True, text=True, env=ENV, cwd="/", timeout=120)
    return r.returncode == 0 and 'appName: "good"' in r.stdout


def check_failed(j, target, folder, want, reason):
    assert j["result"] == want, j
    assert len(j["messages"]) == 1 and target in j["messages"][0] and reason in j["messages"][0], j
    assert sorted(os.listdir(folder)) == [os.path.basename(target)], os.listdir(folder)
    assert not os.path.exists(DATA) or os.listdir(DATA) == [], "the stub's working copy is removed"


# ---- The good program: its size splits into the stub, the package and the trailer.
out = os.path.join(WORK, "out")
j = run_export(out, "good")
good = os.path.join(out, "good")
assert j["result"] == 1002 and runs(good), j
size = os.path.getsize(good)
with open(good, "rb") as f:
    f.seek(size - 4 - 4 - 4 - len("mod.zte") - 8)
    off, ln = struct.unpack("<II", f.read(8))
stub_size = os.path.getsize(STUB)
assert off == stub_size and off + ln < size, (off, ln, size)
before = digest(good)

# ---- A file-size limit: the working copy, the package and the trailer each cut.
too_large = os.strerror(27)  # EFBIG
for limit, want in ((stub_size // 2, 1003), (off + ln // 2, 1005), (off + ln + 9, 1005), (size - 1, 1005)):
    j = run_export(out, "good", limit)
    check_failed(j, good, out, want, too_large)
    assert digest(good) == before and runs(good), ("the old program stays whole", limit)
# The same export without the limit replaces it.
j = run_export(out, "good")
assert j["result"] == 1002 and j["messages"] == [] and sorted(os.listdir(out)) == ["good"], j


# ---- A FIFO as the icon or in the target's place: checked without opening it for reading,
# at once, with one message naming it; the FIFO stays.
fifos = os.path.join(WORK, "fifos")
os.makedirs(fifos)
icon = os.path.join(fifos, "icon.ico")
os.mkfifo(icon)
r = subprocess.run(export_cmd(fifos, "iconless") + ["--icon", icon], capture_output=True, text=True, env=ENV,
                   cwd=WORK, timeout=30)
j = json.loads(r.stdout)
lines = [l for l in r.stderr.splitlines() + j["messages"] if icon in l]
assert j["result"] == 1002 and len(lines) == 1 and "FIFO" in lines[0], (j, r.stderr)
os.mkfifo(os.path.join(fifos, "piped"))
r = subprocess.run(export_cmd(fifos, "piped"), capture_output=True, text=True, env=ENV, cwd=WORK, timeout=30)
j = json.loads(r.stdout)
target = os.path.join(fifos, "piped")
assert j["result"] != 1002 and len([m for m in j["messages"] if target in m]) == 1, (j, r.stderr)
assert stat.S_ISFIFO(os.stat(target).st_mode), "the FIFO stays"

# ---- A name longer than a file name may be: the system's reason, not the running program's
# text; nothing written. The same on the plug-in road.
longs = os.path.join(WORK, "longs")
os.makedirs(longs)
for extra in ([], ["--plugin"]):
    r = subprocess.run(export_cmd(longs, "L" * 300) + extra, capture_output=True, text=True, env=ENV, cwd=WORK,
                       timeout=120)
    j = json.loads(r.stdout)
    assert j["result"] != 1002 and len(j["messages"]) == 1, (extra, j)
    assert os.strerror(36) in j["messages"][0] and "running" not in j["messages"][0] and \
        "being used" not in j["messages"][0], (extra, j["messages"])  # ENAMETOOLONG
    assert os.listdir(longs) == [], os.listdir(longs)

# ---- A full file system and a target that cannot be replaced, in a private mount namespace.
def in_namespace(script, *args):
    return subprocess.run(["unshare", "--mount", "--map-root-user", "/bin/sh", "-c", script, "sh", *args],
                          capture_output=True, text=True, env=ENV, cwd=WORK, timeout=600)


full = os.path.join(WORK, "full")
os.makedirs(full)
probe = in_namespace("mount -t tmpfs -o size=64k tmpfs '%s'" % full) if shutil.which("unshare") else None
if probe is None or probe.returncode != 0:
    print("full file system: skipped, no private tmpfs here:", probe and probe.stderr.strip())
else:
    page = 4096
    pages = (size + page - 1) // page
    cases = (
        # room for half the stub copy: the copy beside the target is cut
        ("copy", "dd if=/dev/zero of=%s/filler bs=4096 count=$(( $(stat -f -c %%a %s) - %d )) 2>/dev/null"
         % (full, full, stub_size // 2 // page), 1005, os.strerror(28)),
        # the target is a mount point: the rename over it fails
        ("rename", "mount --bind %s/good %s/good" % (full, full), 1005, os.strerror(16)),
    )
    for label, setup, want, reason in cases:
        scratch = os.path.join(WORK, "scratch")
        os.makedirs(scratch, exist_ok=True)
        script = ("set -e; mount -t tmpfs -o size=%d tmpfs '%s'; cp '%s' '%s/good'; %s; "
                  "\"$@\" > '%s/result.json' || true; ls -A '%s' > '%s/listing'; "
                  "sha256sum '%s/good' | cut -d' ' -f1 > '%s/digest'; "
                  "cd / && '%s/good' --report > '%s/report' 2>&1 || true"
                  % ((pages * 2 + 8) * page, full, good, full, setup, scratch, full, scratch, full, scratch,
                     full, scratch))
        r = in_namespace(script, *export_cmd(full, "good"))
        assert r.returncode == 0, (label, r.stderr)
        j = json.loads(open(os.path.join(scratch, "result.json")).read())
        assert j["result"] == want, (label, j)
        assert len(j["messages"]) == 1 and reason in j["messages"][0], (label, j)
        listing = sorted(open(os.path.join(scratch, "listing")).read().split())
        assert [n for n in listing if n != "filler"] == ["good"], (label, listing)
        assert open(os.path.join(scratch, "digest")).read().strip() == digest(good), label
        assert 'appName: "good"' in open(os.path.join(scratch, "report")).read(), label
        assert not os.path.exists(DATA) or os.listdir(DATA) == [], label
print("ok")
