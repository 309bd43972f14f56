"""Every writer of a user's file replaces it whole or not at all. A table of writers (the
Preset Text File, Text Save and Save Wave components run by `qvtool presets`/`qvtool eval`,
and each qvtool writer) against a table of targets that cannot take the new file: a full
tmpfs and a read-only bind mount (in a private mount namespace), a file-size limit with
SIGXFSZ ignored, /dev/full, a FIFO and a folder. Each time: the old file byte-identical,
no temporary left beside it, the failure reported, nothing blocks. Last, two processes
saving one preset file: each result is one of the two whole files.

The cases come in parts, which the suite runs as separate tests (each part alone stays well
inside a test's time on a busy machine): the targets (full, ro, fsize, devfull, fifo, folder),
the writers that succeed (good), Video Save under a file-size limit (video), the links in a
sticky folder (links) and the concurrent saves (concurrent); PARTS is a comma list of them,
every part when left out.

Usage: writers_test.py QVTOOL SCHEMATIC_WRITER_DIR WORKDIR [PARTS]
"""
import json
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import zlib

QVTOOL, WRITER_DIR, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
ALL_PARTS = ("full", "ro", "fsize", "devfull", "fifo", "folder", "good", "video", "links", "concurrent")
PARTS = set(sys.argv[4].split(",")) if len(sys.argv) > 4 else set(ALL_PARTS)
if len(sys.argv) < 4 or PARTS - set(ALL_PARTS):
    print(__doc__, file=sys.stderr)
    sys.exit(2)
sys.path.insert(0, WRITER_DIR)
import schematic_writer as sw  # noqa: E402

# A private mount namespace (as root) for the full and read-only file systems; without one
# those rows are left out and the file-size limit stands for a full disk.
if os.environ.get("QV_WRITERS_NS") != "1" and shutil.which("unshare"):
    env = dict(os.environ, QV_WRITERS_NS="1")
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
    if probe.returncode == 0:
        os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv, env)
IN_NS = os.environ.get("QV_WRITERS_NS") == "1"

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def path(*names):
    return os.path.join(WORK, *names)


# ---- Inputs
def presets_schematic(entries):
    # A manager with two programs, two parameters and an array, named by Preset Strings.
    kids = [sw.preset_manager(2, 2, names=["Soft", "Loud"], programs=2),
            sw.preset_parameter(12, 2, [0.25, 0.5]), sw.preset_parameter(12, 12, [1.0, -1.0]),
            sw.preset_string(2, 40, ["Gain"], current="Gain"), sw.preset_string(2, 44, ["Pan"], current="Pan"),
            sw.preset_array(12, 32, [[i * 0.5 for i in range(entries)], [i * 0.25 for i in range(entries)]]),
            sw.preset_string(2, 48, ["Curve"], current="Curve")]
    links = [sw.Link(0, 0, 1, 0), sw.Link(0, 0, 2, 0, pos_out=1), sw.Link(3, 0, 1, 2), sw.Link(4, 0, 2, 2),
             sw.Link(0, 0, 5, 0, pos_out=2), sw.Link(6, 0, 5, 4)]
    return sw.schematic(sw.Module(0, 0, "", kids, links))


def plain_schematic():
    # 0 Text Save, 1 a wave of 4000 samples, 2 Save Wave fed by it, 3 the root's Module GUI.
    kids = [sw.Comp(287, 2, 2), sw.wave_file(2, 12, [0.25] * 4000), sw.Comp(539, 14, 12), sw.module_gui(30, 2)]
    return sw.schematic(sw.Module(caption="Root", children=kids, links=[sw.Link(1, 0, 2, 0)], panel_kind=2))


def code_schematic():
    src = "monoin a;\r\nmonoout b;\r\nb = a * 2;"
    return sw.schematic(sw.Module(x=10, y=10, size=(30, 20), children=[sw.code_component(4, 4, src, inputs=1, outputs=1)]))


def wav_file():
    data = struct.pack("<%dh" % 2000, *([1000] * 2000))
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    return b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + \
        b"data" + struct.pack("<I", len(data)) + data


def png(w, h):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"".join(bytes((x * 4 % 256, y * 5 % 256, 99)) for x in range(w)) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


INPUTS = {"presets": presets_schematic(3), "many": presets_schematic(40000), "plain": plain_schematic(),
          "code": code_schematic(), "wav": wav_file(),
          "video": sw.schematic(sw.Module(children=[sw.Comp(600)]))}
os.makedirs(path("in"))
for name, data in INPUTS.items():
    open(path("in", name), "wb").write(data)
PICTURE = path("in", "picture.png")
open(PICTURE, "wb").write(png(64, 48))

# ---- Writers: (name, input, the command for (source, target), the failure as the writer
# reports it, whether it may write over its own input). The target's old content is the
# input's bytes, so a writer over its own input is tested with the same table.


def tool_failed(r):
    return r.returncode != 0 and r.stderr.strip() != ""


def not_saved(r):
    return r.returncode == 0 and json.loads(r.stdout)["saved"] is False


def no_done(r):
    # Text Save sends no Done and says why on stderr.
    return r.returncode == 0 and not any("fired" in x for x in json.loads(r.stdout)["results"]) \
        and "Cannot" in r.stderr


def eval_ran(r):
    # Save Wave shows no message box; the old take stays whole and stderr says why.
    return r.returncode == 0 and "Save Wave: Cannot" in r.stderr


def not_recording(r):
    gets = [x["value"] for x in json.loads(r.stdout)["results"] if "get" in x] if r.returncode == 0 else []
    return gets[-1:] == [False]


def video_steps(t):
    frame = ["--set", "0:0:Bitmap=" + PICTURE]
    return ["--set", "0:1=" + t] + frame + ["--trigger", "0:4", "--get", "0:0"] + frame * 3 + \
        ["--trigger", "0:5", "--get", "0:0"]


TEXT = "line one\r\n" + "x" * 3000
WRITERS = [
    ("Preset Text File", "presets", lambda s, t: ["presets", s, "--save", t], not_saved, False),
    ("presets --write", "presets", lambda s, t: ["presets", s, "--write", t], tool_failed, True),
    ("Text Save", "plain", lambda s, t: ["eval", s, "--watch", "0:0", "--set", "0:0:String=" + TEXT,
                                         "--set", "0:1:String=" + t, "--trigger", "0:2"], no_done, False),
    ("Save Wave", "plain", lambda s, t: ["eval", s, "--set", "2:2:String=" + t, "--set", "2:3:Int=8000",
                                         "--set", "2:4:String=int16", "--trigger", "2:1"], eval_ran, False),
    ("Video Save", "video", lambda s, t: ["eval", s] + video_steps(t), not_recording, False),
    ("eval --save", "plain", lambda s, t: ["eval", s, "--save", t], tool_failed, True),
    ("edit --out", "plain", lambda s, t: ["edit", s, "--do", "select none", "--out", t], tool_failed, True),
    ("view", "plain", lambda s, t: ["view", s, "--out", t], tool_failed, False),
    ("panel --out", "plain", lambda s, t: ["panel", s, "--out", t], tool_failed, False),
    ("panel --save", "plain", lambda s, t: ["panel", s, "--out", path("side.png"), "--save", t], tool_failed, True),
    ("code --save", "code", lambda s, t: ["code", s, "0", "--source", "monoin c;\nmonoout d;\nd = c;", "--save", t],
     tool_failed, True),
    ("wav --out", "wav", lambda s, t: ["wav", s, "--out", t], tool_failed, False),
    ("render --out", "code", lambda s, t: ["render", s, "--seconds", "0.05", "--out", t], tool_failed, False),
]
EXT = {"Save Wave": ".wav", "Video Save": ".avi", "render --out": ".wav"}


def run(argv, limit=None, timeout=120):
    def child():
        if limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # kept across exec: writes fail with EFBIG
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
    try:
        return subprocess.run([QVTOOL] + argv, capture_output=True, text=True, timeout=timeout, preexec_fn=child,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    except subprocess.TimeoutExpired:
        return None


def mount(*args):
    subprocess.run(["mount"] + list(args), check=True)


def fill(folder):
    # Everything the file system has left, taken by one file.
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        for size in (65536, 4096, 512, 1):
            try:
                while f.write(b"\0" * size):
                    pass
            except OSError:
                pass


# ---- Targets that cannot take the new file; a writer over its own input reads it from the
# target where there is an old file.
TARGETS = []
if IN_NS:
    TARGETS += [("a full file system", "full"), ("a read-only folder", "ro")]
TARGETS += [("a file-size limit", "fsize"), ("/dev/full", "devfull"), ("a FIFO", "fifo"), ("a folder", "folder")]

n = 0
for label, kind in TARGETS:
    if kind not in PARTS:
        continue
    for name, source, argv, reported, in_place in WRITERS:
        n += 1
        folder = path("case%d" % n)
        os.makedirs(folder)
        if kind == "full":
            mount("-t", "tmpfs", "-o", "size=128k", "tmpfs", folder)
        ext = EXT.get(name, "")
        target = os.path.join(folder, "target" + ext)
        old = INPUTS[source]
        limit = None
        if kind in ("full", "ro", "fsize"):
            open(target, "wb").write(old)
            if kind == "full":
                fill(folder)
            elif kind == "ro":
                mount("--bind", folder, folder)
                mount("-o", "remount,bind,ro", folder)
            else:
                limit = 16
        elif kind == "devfull":
            # Save Wave and Video Save name their file themselves: a link to the device stands in.
            if ext:
                os.symlink("/dev/full", target)
            else:
                target = "/dev/full"
        elif kind == "fifo":
            os.mkfifo(target)
        else:
            os.mkdir(target)
        src = target if in_place and kind in ("full", "ro", "fsize") else path("in", source)
        before = sorted(os.listdir(folder))
        r = run(argv(src, target), limit=limit)
        what = "%s onto %s" % (name, label)
        if r is None:
            check(False, what + ": blocked")
            continue
        try:
            ok = reported(r)
        except (ValueError, KeyError):
            ok = False
        check(ok, "%s: the failure is reported (exit %d) %s %s" % (what, r.returncode, r.stdout[-300:], r.stderr[-300:]))
        after = sorted(os.listdir(folder))
        extra = [x for x in after if x not in before]
        check(extra == [], "%s: left %r" % (what, extra))
        if kind in ("full", "ro", "fsize"):
            check(open(target, "rb").read() == old, what + ": the old file changed")
        elif kind == "fifo":
            check(stat.S_ISFIFO(os.stat(target).st_mode), what + ": the FIFO is gone")
        elif kind == "folder":
            check(os.path.isdir(target) and os.listdir(target) == [], what + ": the folder changed")
        if kind in ("full", "ro"):
            subprocess.run(["umount", "-l", folder])

# ---- Writers that succeed: a whole new file, no temporary (the good road still works).
for name, source, argv, reported, in_place in (WRITERS if "good" in PARTS else []):
    n += 1
    folder = path("case%d" % n)
    os.makedirs(folder)
    target = os.path.join(folder, "target" + EXT.get(name, ""))
    open(target, "wb").write(b"old")
    r = run(argv(path("in", source), target))
    check(r is not None and r.returncode == 0, "%s writes: %s" % (name, r and r.stderr[-300:]))
    check(open(target, "rb").read() not in (b"", b"old"), name + ": the new file is written")
    check(os.listdir(folder) == ["target" + EXT.get(name, "")],
          "%s: %r" % (name, os.listdir(folder)))

# ---- Video Save under a file-size limit with SIGXFSZ at its default action: the program
# lives, the recording fails as a failed write, no temporary is left and the old clip is whole.
def run_signal_default(argv, limit, timeout=60):
    def child():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
    try:
        return subprocess.run([QVTOOL] + argv, capture_output=True, text=True, timeout=timeout, preexec_fn=child,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    except subprocess.TimeoutExpired:
        return None


for name, source, argv, reported, in_place in (WRITERS if "video" in PARTS else []):
    if name != "Video Save":
        continue
    n += 1
    folder = path("case%d" % n)
    os.makedirs(folder)
    target = os.path.join(folder, "target.avi")
    open(target, "wb").write(INPUTS[source])
    r = run_signal_default(argv(path("in", source), target), 16)
    what = "Video Save under a file-size limit, SIGXFSZ at its default"
    check(r is not None and r.returncode == 0 and reported(r),
          "%s: the program lives and the recording fails (%s)" % (what, r and (r.returncode, r.stderr[-300:])))
    check(os.listdir(folder) == ["target.avi"], "%s: left %r" % (what, os.listdir(folder)))
    check(open(target, "rb").read() == INPUTS[source], what + ": the old clip changed")

# ---- Video Save whose take passes the file-size limit part-way (60 pictures of 64 x 48 do
# not fit 200,000 bytes): the failed write ends the recording at once (Rec false before
# Stop), the component says so once, the old clip stays whole and no temporary is left.
if "video" in PARTS:
    n += 1
    folder = path("case%d" % n)
    os.makedirs(folder)
    target = os.path.join(folder, "target.avi")
    open(target, "wb").write(INPUTS["video"])
    frame = ["--set", "0:0:Bitmap=" + PICTURE]
    r = run_signal_default(["eval", path("in", "video"), "--set", "0:1=" + target] + frame +
                           ["--trigger", "0:4", "--get", "0:0"] + frame * 60 + ["--get", "0:0", "--trigger", "0:5"], 200000)
    what = "Video Save past a file-size limit part-way"
    check(r is not None and r.returncode == 0, "%s: the program lives (%s)" % (what, r and (r.returncode, r.stderr[-300:])))
    if r is not None and r.returncode == 0:
        out = json.loads(r.stdout)
        gets = [x["value"] for x in out["results"] if "get" in x]
        check(gets == [True, False], "%s: Rec %r (true when started, false after the failed write)" % (what, gets))
        said = [m for m in out["messages"] if "Video Save" in json.dumps(m)]
        check(len(said) == 1, "%s: the message once: %r" % (what, out["messages"]))
    check(os.listdir(folder) == ["target.avi"], "%s: left %r" % (what, os.listdir(folder)))
    check(open(target, "rb").read() == INPUTS["video"], what + ": the old clip changed")


# ---- Links in a sticky folder everyone may write (/tmp): one owned by another user, pointing
# at the user's private file, is not followed by any writer (nor by the export): the file
# stays byte-identical with its mode. A link the user owns is still written through, and the
# file's mode does not widen. Another owner needs root (lchown).
if "links" not in PARTS:
    pass
elif os.geteuid() == 0:
    victims = path("victim")
    os.makedirs(victims)
    os.chmod(victims, 0o700)
    export_schematic = path("in", "export.zte")
    with open(export_schematic, "wb") as f:
        f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", children=[sw.Module(x=4, y=3, caption="Synth")])))
    stub = path("in", "stub")
    open(stub, "wb").write(b"\x7fELF run-time stand-in " * 100)
    export_env = dict(os.environ, HOME=path("home"), XDG_CONFIG_HOME=path("home", "config"),
                      XDG_DATA_HOME=path("home", "data"), QT_QPA_PLATFORM="offscreen")

    def export_argv(s, t):
        return ["export", export_schematic, "--module", "0", "--folder", os.path.dirname(t), "--stub", stub,
                "--name", os.path.basename(t)]

    for name, source, argv, _, _ in WRITERS + [("export", "plain", export_argv, None, False)]:
        for owner in (65534, 0):
            n += 1
            sticky = path("sticky%d" % n)
            os.makedirs(sticky)
            os.chmod(sticky, 0o1777)
            victim = os.path.join(victims, "notes%d" % n)
            open(victim, "wb").write(b"the victim's notes")
            os.chmod(victim, 0o600)
            link = os.path.join(sticky, "target" + EXT.get(name, ""))
            os.symlink(victim, link)
            os.lchown(link, owner, owner)
            a = argv(path("in", source), link)
            if name == "export":
                try:
                    r = subprocess.run([QVTOOL] + a, capture_output=True, text=True, timeout=120, env=export_env)
                except subprocess.TimeoutExpired:
                    r = None
            else:
                r = run(a)
            what = "%s through a link of uid %d in a sticky folder" % (name, owner)
            check(r is not None, what + ": blocked")
            data = open(victim, "rb").read()
            if owner:
                check(data == b"the victim's notes", what + ": the victim's file changed")
            else:
                check(data != b"the victim's notes", what + ": the user's own link is not written through")
            mode = stat.S_IMODE(os.stat(victim).st_mode)
            # The user's own file may become theirs to run (an export), never open to others.
            check(mode == 0o600 if owner else mode & 0o077 == 0, what + ": mode %o" % mode)
            check(os.path.islink(link), what + ": the link is gone")
            check(not [x for x in os.listdir(sticky) if x.startswith(".")], what + ": a temporary is left")
else:
    print("links of another owner in a sticky folder left out: they need root (lchown)")

# ---- Two processes saving one preset file at once, 20 times: each result is one whole file
# (an array of 40000 entries makes a file of many writes, so that the two saves overlap).
if "concurrent" in PARTS:
    wholes = []
    for names in ("A,B", "Firstprogramname,Secondprogramname"):
        one = path("one_%d.txt" % len(wholes))
        r = run(["presets", path("in", "many"), "--save", one, "--names", names])
        check(r is not None and r.returncode == 0, "preset save %s" % names)
        wholes.append(open(one, "rb").read())
    shared = path("shared.txt")
    mixed = 0
    for i in range(20):
        procs = [subprocess.Popen([QVTOOL, "presets", path("in", "many"), "--save", shared, "--names", names],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                 for names in ("A,B", "Firstprogramname,Secondprogramname")]
        for p in procs:
            p.wait(timeout=300)
        if open(shared, "rb").read() not in wholes:
            mixed += 1
    check(mixed == 0, "%d of 20 concurrent saves left a spliced file" % mixed)
    check(os.listdir(WORK).count("shared.txt") == 1 and not [x for x in os.listdir(WORK) if x.startswith(".shared")],
          "no temporary left by the concurrent saves")

print("%d cases%s" % (n, "" if IN_NS else " (no mount namespace: full and read-only rows left out)"))
if failures:
    sys.exit(1)
print("ok")
