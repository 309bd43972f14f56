"""Components that name a file, through `qvtool eval`, over a table of names: paths of 259, 276
and 4,000 characters, a name with "é", a name with a leading dash, and one longer than the
system takes. Text Save, Text Load, Save Wave and Wave File each write or read exactly the named
file, or fail as the component fails (no Done, nothing read); no other file ever appears (a
long path was once cut into a file named "t"). A schematic in a folder named "日本 é" (outside
the code page) and in folders of 265 and 3,834 characters finds the files beside it as in an
ASCII folder.

Usage: file_names_test.py QVTOOL WORKDIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def files():
    out = set()
    for d, _, names in os.walk(WORK):
        out.update(os.path.join(d, n) for n in names)
    return out


def wav_bytes(rate, samples):
    data = b"".join(struct.pack("<h", s) for s in samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


def write_schematic(path, children, links=()):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(children=list(children), links=list(links))))


def evaluate(schematic, steps):
    p = subprocess.run([QVTOOL, "eval", schematic] + steps, capture_output=True, text=True, timeout=120, cwd=WORK)
    if p.returncode != 0:
        return None, p.stderr[-300:]
    return json.loads(p.stdout)["results"], ""


def long_path(total, leaf, base):
    """An absolute path of exactly `total` characters ending in `leaf`, no level above 120."""
    p = base
    while total - len(p) - 1 - len(leaf) > 121:
        p += "/" + "d" * 120
    rest = total - len(p) - 1 - len(leaf)
    if rest == 1:
        leaf = "x" + leaf
    elif rest > 1:
        p += "/" + "e" * (rest - 1)
    path = p + "/" + leaf
    assert len(path) == total, (len(path), total)
    return path


BASE = os.path.join(WORK, "n")
NAMES = [  # (label, path, the system takes it)
    ("259", long_path(259, "take.wav", BASE), True),
    ("276", long_path(276, "take-file-name.wav", BASE), True),
    ("4000", long_path(4000, "take.wav", BASE), True),
    ("é", os.path.join(BASE, "é", "é-take.wav"), True),
    ("dash", os.path.join(BASE, "-take.wav"), True),
    ("4200", long_path(4200, "take.wav", BASE), False),
]

SAVE = os.path.join(WORK, "save.tqz")
write_schematic(SAVE, [sw.Comp(287, 0, 0)])
LOAD = os.path.join(WORK, "load.tqz")
write_schematic(LOAD, [sw.Comp(288, 0, 0)])
SAVEWAVE = os.path.join(WORK, "savewave.tqz")
write_schematic(SAVEWAVE, [sw.wave_file(2, 2, samples=[0.25, -0.5, 0.75], rate=8000), sw.Comp(539, 14, 2)],
                [sw.Link(0, 0, 1, 0)])
WAVEFILE = os.path.join(WORK, "wavefile.tqz")
write_schematic(WAVEFILE, [sw.wave_file(2, 2)])


def remove_tree_of(path):
    if path.startswith(BASE) and os.path.isdir(BASE):
        shutil.rmtree(BASE)


for label, path, takes in NAMES:
    text_path = path[:-4] + ".txt"
    # Text Save: the named file, Done once; a name the system does not take: no file, no Done.
    remove_tree_of(path)
    if takes:
        os.makedirs(os.path.dirname(path))
    before = files()
    res, err = evaluate(SAVE, ["--watch", "0:0", "--set", "0:0=hello", "--set", "0:1:String=" + text_path,
                               "--trigger", "0:2"])
    made = files() - before
    done = [r for r in res or [] if r.get("fired") == "0:0"]
    if takes:
        check(res is not None and made == {text_path} and len(done) == 1,
              "Text Save %s: writes the named file and says Done (%r, %d Done, %s)" % (label, made, len(done), err))
        if made == {text_path}:
            check(open(text_path, "rb").read() == b"hello", "Text Save %s: the text" % label)
    else:
        check(res is not None and not made and not done,
              "Text Save %s: refused, no file, no Done (%r, %d Done, %s)" % (label, made, len(done), err))

    # Text Load: reads the named file.
    if takes:
        with open(text_path, "wb") as f:
            f.write(b"line\n")
    res, err = evaluate(LOAD, ["--watch", "0:1", "--set", "0:0:String=" + text_path, "--trigger", "0:1",
                               "--get", "0:0"])
    got = [r["value"] for r in res or [] if "get" in r]
    fired = [r for r in res or [] if r.get("fired") == "0:1"]
    want = (["line"], 1) if takes else ([""], 0)
    check((got, len(fired)) == want, "Text Load %s: %r %d fired, want %r (%s)" % (label, got, len(fired), want, err))

    # Save Wave: the named take.
    remove_tree_of(path)
    if takes:
        os.makedirs(os.path.dirname(path))
    before = files()
    res, err = evaluate(SAVEWAVE, ["--set", "1:2:String=" + path, "--set", "1:3:Int=8000", "--trigger", "1:1"])
    made = files() - before
    if takes:
        check(res is not None and made == {path}, "Save Wave %s: writes the named file (%r %s)" % (label, made, err))
        if made == {path}:
            check(open(path, "rb").read(4) == b"RIFF", "Save Wave %s: a WAV file" % label)
    else:
        check(res is not None and not made, "Save Wave %s: refused, no file (%r %s)" % (label, made, err))

    # Wave File: reads the named file.
    if takes:
        with open(path, "wb") as f:
            f.write(wav_bytes(11025, [100, -100, 200]))
    res, err = evaluate(WAVEFILE, ["--set", "0:0:String=" + path, "--trigger", "0:1", "--get", "0:1:Int",
                                   "--get", "0:3:Int"])
    got = [r["value"] for r in res or [] if "get" in r]
    want = [11025, 3] if takes else [0, 0]
    check(got == want, "Wave File %s: rate and frames %r, want %r (%s)" % (label, got, want, err))


# ---- Files beside the schematic: relative names resolve against its folder, whatever its name.
def beside(folder):
    """Wave File "kick.wav", Text Load "note.txt" and Text Save "-é out.txt" of a schematic in
    `folder`: (rate, frames, text, the saved file's bytes or None)."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "kick.wav"), "wb") as f:
        f.write(wav_bytes(22050, [1, 2, 3, 4]))
    with open(os.path.join(folder, "note.txt"), "wb") as f:
        f.write(b"beside\n")
    doc = os.path.join(folder, "doc.tqz")
    write_schematic(doc, [sw.wave_file(2, 2), sw.Comp(288, 2, 10), sw.Comp(287, 2, 20)])
    res, err = evaluate(doc, ["--set", "0:0:String=kick.wav", "--trigger", "0:1", "--get", "0:1:Int", "--get", "0:3:Int",
                              "--set", "1:0:String=note.txt", "--trigger", "1:1", "--get", "1:0",
                              "--set", "2:0=saved", "--set", "2:1:String=-é out.txt", "--trigger", "2:2"])
    got = [r["value"] for r in res or [] if "get" in r]
    out = os.path.join(folder, "-é out.txt")
    saved = open(out, "rb").read() if os.path.exists(out) else None
    return got, saved, err


want = ([22050, 4, "beside"], b"saved")
for label, folder in [("ASCII", os.path.join(WORK, "p", "ascii")), ("日本 é", os.path.join(WORK, "p", "日本 é")),
                      ("265", long_path(265, "x", os.path.join(WORK, "q"))[:-2]),
                      ("3834", long_path(3834, "x", os.path.join(WORK, "r"))[:-2])]:
    got, saved, err = beside(folder)
    check((got, saved) == want, "schematic in the %s folder: %r %r, want %r (%s)" % (label, got, saved, want, err))

print("\n".join(failures) if failures else "all file names named their files")
sys.exit(1 if failures else 0)
