"""qvtool export: a module written as a stand-alone program on the editor's export road.

The package is read back by an independent reader (trailer, rotation, container, the 22
header fields, the module record); names, folders, the overwrite question, Cancel in the
progress dialog and a missing stub are checked on the files left behind."""
import datetime
import json
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_reader as sr  # noqa: E402
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
REAL_STUB = sys.argv[3] if len(sys.argv) > 3 else None  # the built quorvane-stub
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
# Settings and data folder of this run only.
ENV = dict(os.environ, HOME=WORK, XDG_CONFIG_HOME=os.path.join(WORK, "config"),
           XDG_DATA_HOME=os.path.join(WORK, "data"), QT_QPA_PLATFORM="offscreen")

STUB = os.path.join(WORK, "stub")
with open(STUB, "wb") as f:
    f.write(b"\x7fELF run-time stand-in " * 100)

panelled = sw.Module(x=4, y=3, caption="Synth", size=(8, 5), panel_kind=2,
                     children=[sw.module_gui(2, 2, area=(0.0, 0.0, 20.0, 12.0), symbol=(23, 13))])
bare = sw.Module(x=16, y=10, caption="Bare")
root = sw.Module(x=10, y=10, caption="Root", children=[panelled, bare])
SCHEMATIC = os.path.join(WORK, "s.zte")
with open(SCHEMATIC, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(linkdepth=3)))


def export(*args, folder=None, module="0", stub=STUB, schematic=SCHEMATIC):
    folder = folder if folder is not None else os.path.join(WORK, "out")
    cmd = [QVTOOL, "export", schematic, "--module", module, "--folder", folder]
    if stub:
        cmd += ["--stub", stub]
    r = subprocess.run(cmd + list(args), capture_output=True, text=True, env=ENV, cwd=WORK, timeout=300)
    assert r.returncode in (0, 1), (r.returncode, r.stderr)
    j = json.loads(r.stdout)
    assert (r.returncode == 0) == (j["result"] == 1002), j
    return j


def package(path):
    with open(path, "rb") as f:
        prog = f.read()
    entries = sr.read_package(prog)
    return prog, entries


today = datetime.datetime.now(datetime.timezone.utc).date()

# ---- The package and the header with the settings' defaults; a name loses / and :.
out = os.path.join(WORK, "out")
j = export("--name", "a/b:c")
target = os.path.join(out, "abc")
assert j["target"] == target and os.path.isfile(target), j
assert os.stat(target).st_mode & 0o111, "the program is executable"
prog, entries = package(target)
assert [e[0] for e in entries] == ["mod.zte"], entries
name, off, ln, data = entries[0]
assert j["entries"] == [{"name": "mod.zte", "offset": off, "length": ln}], j
assert off == os.path.getsize(STUB), "the package follows the stub"
assert prog[:off] == open(STUB, "rb").read(), "the stub is copied unchanged"
assert prog[off + ln:] == struct.pack("<II", off, ln) + b"mod.zte" + struct.pack("<II", 7, 1) + b"TQZT"
stream, names = sr.container_stream(data)
assert names == ["schematic.tqz"], names  # "File Compression" is on by default
hdr, pos = sr.read_header(stream)
assert hdr == {k: v for k, v in j["header"].items()}, (hdr, j["header"])
# Window size: the panel as the loaded Module GUI holds it (19 x 11 squares) times the parent zoom 8.
expect = {"windowWidth": 152, "windowHeight": 88, "startFullScreen": 0, "options": 15, "moduleZoom": 8.0,
          "appName": "abc", "appNameCopy": "abc", "reserved9": 1, "debugFlag": 0, "showSplash": 0,
          "noWaveTableCacheFiles": 0, "reserved16": 0, "exportDay": today.day, "exportMonth": today.month,
          "exportYear": today.year, "reserved20": 0, "linkDepthMode": 3, "fileVersion": 115}
assert {k: hdr[k] for k in expect} == expect, hdr
assert hdr["maxCodeSize"] > 0 and hdr["loadStepCount"] >= 1, hdr
# Bitmap store (empty), the module's own record, then the preset path (none).
assert stream[pos:pos + 4] == b"\0\0\0\0" and stream[-4:] == b"\0\0\0\0"
# The program's own save of the loaded schematic holds the same module record.
saved = os.path.join(WORK, "saved.zte")
r = subprocess.run([QVTOOL, "eval", SCHEMATIC, "--save", saved], capture_output=True, text=True, env=ENV, timeout=300)
assert r.returncode == 0, r.stderr
own = open(saved, "rb").read()
record = stream[pos + 4:-4]
assert record[:2] == b"\x01\x00" and record[2:] in own, "the module record is the module's own save"
assert j["messages"] == [] and j["warnings"] == [], j

# A module without a panel: size 0; Shift held: debug flag; wave tables off; no compression.
j = export("--name", "bare", "--keys", "shift", "--setting", "Create wavetable dat files=0",
           "--setting", "File Compression=0", "--setting", "Show the right click menu=1", module="1")
assert j["result"] == 1002, j
data = package(j["target"])[1][0][3]
assert data[:2] != b"PK"
hdr, pos = sr.read_header(data)
assert (hdr["windowWidth"], hdr["windowHeight"], hdr["debugFlag"], hdr["noWaveTableCacheFiles"], hdr["options"]) == \
    (0, 0, 1, 1, 13), hdr
assert data[pos + 4:-4] == bare.record(115) and data[pos + 6:-4] in own

# ---- Names: one path component in the folder, never split; unusable names write nothing.
for given, written in (("x\\y", "x\\y"), ("..\\..\\z", "..\\..\\z"), ("p*q?", "pq")):
    j = export("--name", given)
    assert j["result"] == 1002 and j["target"] == os.path.join(out, written), (given, j)
    assert os.path.isfile(os.path.join(out, written)), given
before = sorted(os.listdir(out))
for given in ("..", "/", ".", "::"):
    j = export("--name", given)
    assert j["result"] == 0 and j["target"] == "", (given, j)
assert sorted(os.listdir(out)) == before, "nothing written for unusable names"

# ---- Letters outside ASCII: the name is held in the archive's code page (Windows-1252, one
# byte a letter, as the editor's dialog gives it), the program, plug-in and icon files are
# named in the file system's UTF-8, and the desktop entry is UTF-8. Letters the code page
# lacks are refused.
uni = os.path.join(WORK, "dossier é")
from PIL import Image  # noqa: E402
uni_ico = os.path.join(WORK, "icône é.ico")
Image.new("RGBA", (32, 32), (10, 200, 40, 255)).save(uni_ico, sizes=[(16, 16), (32, 32)])
j = export("--name", "Mon Appli é", "--icon", uni_ico, "--setting", "File Compression=0", folder=uni)
prog = os.path.join(uni, "Mon Appli é")
assert j["result"] == 1002 and j["target"] == prog and j["icon"] == prog + ".png", j
assert sorted(os.listdir(uni)) == ["Mon Appli é", "Mon Appli é.desktop", "Mon Appli é.png"], os.listdir(uni)
data = package(prog)[1][0][3]
hdr, pos = sr.read_header(data)
assert hdr["appName"] == hdr["appNameCopy"] == "Mon Appli é" == j["header"]["appName"], (hdr, j["header"])
assert b"\x0bMon Appli \xe9\x0bMon Appli \xe9" in data[:64], data[:64]
entry = open(prog + ".desktop", encoding="utf-8").read()
assert "\nName=Mon Appli é\n" in entry and "Icon=%s.png" % prog in entry, entry
j = export("--name", "Plüg", "--plugin", "--setting", "File Compression=0", folder=uni)
assert j["result"] == 1002 and j["target"] == os.path.join(uni, "Plüg.so"), j
phdr = sr.read_plugin_header(sr.container_stream(package(j["target"])[1][0][3])[0])[0]
assert phdr["pluginName"] == "Plüg" == j["header"]["pluginName"], (phdr, j["header"])
assert "Plüg.so" in os.listdir(uni), os.listdir(uni)
for option, value in (("--name", "日本"), ("--folder", os.path.join(WORK, "日本")), ("--icon", "/tmp/日本.ico")):
    args = {"--name": "n", "--folder": out, "--icon": uni_ico}
    args[option] = value
    cmd = [QVTOOL, "export", SCHEMATIC, "--module", "0", "--stub", STUB] + [x for kv in args.items() for x in kv]
    r = subprocess.run(cmd, capture_output=True, text=True, env=ENV, cwd=WORK, timeout=300)
    assert r.returncode == 2 and r.stderr.startswith("qvtool export: " + option), (option, r.stderr)
assert not os.path.exists(os.path.join(WORK, "日本")) and not os.path.exists(os.path.join(out, "n"))

# ---- Folders: empty or relative refused with a message, nothing created.
for folder in ("", "rel/dir"):
    j = export("--name", "n", folder=folder)
    assert j["result"] == 0 and len(j["messages"]) == 1 and "folder" in j["messages"][0], j
assert not os.path.exists(os.path.join(WORK, "rel")) and not os.path.exists("/n")
blocked = os.path.join(WORK, "blocked")
open(blocked, "w").close()
j = export("--name", "n", folder=os.path.join(blocked, "sub"))
assert j["result"] == 0 and j["messages"][0].startswith("Cannot create folder " + os.path.join(blocked, "sub")), j

# ---- Overwrite: the question on by default; Cancel keeps the old file, OK replaces it.
old = os.path.join(out, "old")
with open(old, "wb") as f:
    f.write(b"old program")
j = export("--name", "old", "--answer", "cancel")
assert j["result"] == 0 and open(old, "rb").read() == b"old program", j
j = export("--name", "old", "--answer", "ok")
assert j["result"] == 1002 and open(old, "rb").read().endswith(b"TQZT"), j
with open(old, "wb") as f:
    f.write(b"old program")
j = export("--name", "old", "--setting", "Warn Overwrites=0", "--answer", "cancel")
assert j["result"] == 1002 and open(old, "rb").read().endswith(b"TQZT"), "no question with the warning off"

# ---- Cancel in the progress dialog: no program, no temporary file.
cancel_dir = os.path.join(WORK, "cancel")
j = export("--name", "c", "--cancel-progress", folder=cancel_dir)
assert j["result"] == 0 and os.listdir(cancel_dir) == [], j

# ---- A missing stub: one message naming the target, nothing written.
j = export("--name", "m", stub=os.path.join(WORK, "no-stub"))
assert j["result"] == 1003 and len(j["messages"]) == 1 and os.path.join(out, "m") in j["messages"][0], j
assert not os.path.exists(os.path.join(out, "m"))

# ---- Icons: the ICO's largest image beside the program and a desktop entry that validates;
# a damaged ICO gives no icon files, the program is still written.
from PIL import Image  # noqa: E402
ico = os.path.join(WORK, "app.ico")
Image.new("RGBA", (64, 64), (200, 30, 40, 255)).save(ico, sizes=[(16, 16), (32, 32), (64, 64)])
j = export("--name", "icon app", "--icon", ico)
prog = os.path.join(out, "icon app")
assert j["result"] == 1002 and j["icon"] == prog + ".png" and j["desktop"] == prog + ".desktop", j
png = Image.open(prog + ".png")
assert png.size == (64, 64) and png.convert("RGBA").getpixel((32, 32)) == (200, 30, 40, 255)
entry = open(prog + ".desktop").read()
assert "Icon=%s.png" % prog in entry, entry
if shutil.which("desktop-file-validate"):
    v = subprocess.run(["desktop-file-validate", prog + ".desktop"], capture_output=True, text=True)
    assert v.returncode == 0 and "error" not in v.stdout, v.stdout
raw = open(ico, "rb").read()
for n, bad in enumerate((raw[:30], raw[:6] + b"\0" * 10, raw[:4] + struct.pack("<H", 60000) + raw[6:],
                         raw[:18] + struct.pack("<I", len(raw)) + raw[22:])):
    path = os.path.join(WORK, "bad%d.ico" % n)
    open(path, "wb").write(bad)
    j = export("--name", "bad%d" % n, "--icon", path)
    assert j["result"] == 1002 and j["icon"] is None and j["desktop"] is None, (n, j)
# A desktop entry that cannot be written (a folder in its place) is said on stderr; the program
# is still written.
blocked = os.path.join(out, "blocked app.desktop")
os.makedirs(blocked, exist_ok=True)
r = subprocess.run([QVTOOL, "export", SCHEMATIC, "--module", "0", "--folder", out, "--stub", STUB, "--name",
                    "blocked app", "--icon", ico], capture_output=True, text=True, env=ENV, cwd=WORK, timeout=300)
assert r.returncode == 0 and "export: no desktop entry: " in r.stderr and "it is a folder" in r.stderr, r.stderr
assert os.path.isdir(blocked) and os.listdir(blocked) == [], os.listdir(blocked)

# ---- A module with an image component gets a copy of the build's OpenCV module beside the
# program (it loads it from its own folder on another machine); other programs get none.
CV_MODULE = "libqv_media_opencv.so"
built_cv = os.path.join(os.path.dirname(QVTOOL), "..", "..", "src", "app", CV_MODULE)
image_schematic = os.path.join(WORK, "image.zte")
with open(image_schematic, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", children=[
        sw.Module(x=4, y=3, caption="Edges", children=[sw.Comp(650)])])))
cv_dir = os.path.join(WORK, "cv")
j = export("--name", "edges", folder=cv_dir, schematic=image_schematic)
assert j["result"] == 1002, j
assert sorted(os.listdir(cv_dir)) == sorted(["edges", CV_MODULE]), os.listdir(cv_dir)
assert open(os.path.join(cv_dir, CV_MODULE), "rb").read() == open(built_cv, "rb").read()
assert CV_MODULE not in os.listdir(out), os.listdir(out)

# ---- One module, one size: the module of the editor's Create Standalone test (its panel area
# starts at x 1 and fits its symbol, so nothing is clamped) gives 160 x 96 from inside a Root
# here as it does on the editor's road; the panel above (area from x 0, clamped to x 1 on load)
# gives 152 x 88.
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
from export_fixture import studio  # noqa: E402
studio_schematic = os.path.join(WORK, "studio.zte")
with open(studio_schematic, "wb") as f:
    held = studio()  # its panel held by its symbol (20 x 12 squares on 24 x 14)
    held.children[0] = sw.module_gui(2, 2, area=(1.0, 1.0, 20.0, 12.0), symbol=(24, 14))
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", children=[held])))
j = export("--name", "studio", schematic=studio_schematic)
assert j["result"] == 1002 and (j["header"]["windowWidth"], j["header"]["windowHeight"]) == (160, 96), j["header"]

# ---- The program reads back through qvtool dump.
r = subprocess.run([QVTOOL, "dump", "--json", target], capture_output=True, text=True, env=ENV, timeout=300)
assert r.returncode == 0, r.stderr
d = json.loads(r.stdout)
assert d["header"]["appName"] == "abc" and d["header"]["windowWidth"] == 152, d["header"]

# ---- With the built stub: the program starts, reads its package and reports the header.
if REAL_STUB and os.path.exists(REAL_STUB):
    j = export("--name", "Real App", stub=REAL_STUB)
    assert j["result"] == 1002, j
    r = subprocess.run([j["target"], "--report"], capture_output=True, text=True, env=ENV, cwd="/", timeout=120)
    assert r.returncode == 0, r.stderr
    assert 'appName: "Real App"' in r.stdout and "window: 152 x 88" in r.stdout and "container: zip" in r.stdout, r.stdout
    assert os.listdir(os.path.join(WORK, "data", "quorvane")) == [], "the stub's working copy is removed"

    # The desktop entry of a program whose folder was copied elsewhere (and the first folder
    # removed) starts the copy beside it: its Exec as a launcher runs it, the field codes
    # expanded as the Desktop Entry rules say (%k: the entry's own path), and by GLib's launcher.
    import signal  # noqa: E402
    import time  # noqa: E402
    first = os.path.join(WORK, "launch-first")
    j = export("--name", "Moved 5% $App", "--icon", ico, stub=REAL_STUB, folder=first)
    assert j["result"] == 1002 and j["desktop"], j
    if shutil.which("desktop-file-validate"):
        v = subprocess.run(["desktop-file-validate", j["desktop"]], capture_output=True, text=True)
        assert v.returncode == 0 and "error" not in v.stdout, v.stdout
    moved = os.path.join(WORK, "elsewhere", "my programs")
    shutil.copytree(first, moved)
    shutil.rmtree(first)
    moved_prog = os.path.join(moved, "Moved 5% $App")

    def exec_argv(desktop):
        """The Exec line as a launcher runs it: string escapes, then quoting, then field codes."""
        value = next(line[5:] for line in open(desktop).read().splitlines() if line.startswith("Exec="))
        text, i = "", 0
        while i < len(value):
            if value[i] == "\\" and i + 1 < len(value):
                text += {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(value[i + 1], value[i + 1])
                i += 2
            else:
                text += value[i]
                i += 1
        args, cur, quoted, i = [], None, False, 0
        while i < len(text):
            c = text[i]
            if quoted:
                if c == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
                    cur += text[i + 1]
                    i += 1
                elif c == '"':
                    quoted = False
                else:
                    cur += c
            elif c == '"':
                quoted, cur = True, cur or ""
            elif c == " ":
                if cur is not None:
                    args.append(cur)
                cur = None
            else:
                cur = (cur or "") + c
            i += 1
        if cur is not None:
            args.append(cur)
        out = []
        for a in args:
            if a == "%k":
                out.append(desktop)
            elif a in ("%f", "%F", "%u", "%U", "%i", "%c"):
                continue
            else:
                out.append(a.replace("%%", "%"))
        return out

    def launched():
        """Waits for a process running the moved program; ends it. Answers whether one ran."""
        deadline = time.time() + 60
        while time.time() < deadline:
            for pid in os.listdir("/proc"):
                try:
                    exe = os.readlink("/proc/%s/exe" % pid)
                except OSError:
                    continue
                if pid.isdigit() and exe == moved_prog:
                    os.kill(int(pid), signal.SIGTERM)
                    return True
            time.sleep(0.2)
        return False

    desktop = os.path.join(moved, "Moved 5% $App.desktop")
    argv = exec_argv(desktop)
    launcher = subprocess.Popen(argv, env=ENV, cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ran = launched()
    launcher.wait(60)
    assert ran, ("the entry's Exec starts the moved program", argv, launcher.stderr.read())
    # GLib's launcher (the desktop's own), where its Python binding is installed.
    glib = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('Gio', '2.0')"],
                          capture_output=True).returncode == 0
    if glib:
        g = subprocess.run(["/usr/bin/python3", "-c", "import sys, gi; gi.require_version('Gio', '2.0'); "
                            "from gi.repository import Gio; "
                            "sys.exit(0 if Gio.DesktopAppInfo.new_from_filename(sys.argv[1]).launch([], None) else 1)",
                            desktop], env=ENV, cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=60)
        assert g.returncode == 0, "GLib's launcher takes the entry"
        assert launched(), "GLib's launcher starts the moved program"

# ---- The plug-in road with the build flag clear: "<Plugins Folder>/<name>.so", one entry
# "mod.vst", the 17 header fields, then the bitmap store, the module record, the preset
# manager's path and the path of the first delay-compensation component found depth first.
plug = sw.Module(x=4, y=20, caption="Plug", children=[
    sw.preset_manager(2, 2, names=("One", "Two", "Three"), programs=3),
    sw.Module(x=10, y=2, caption="Inner", children=[sw.Comp(453, 2, 2)]),
    sw.Comp(453, 20, 2)])
PLUG_SCHEMATIC = os.path.join(WORK, "plug.zte")
with open(PLUG_SCHEMATIC, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", children=[plug]), hdr=sw.header(linkdepth=3)))
plugins = os.path.join(WORK, "plugins")
r = subprocess.run([QVTOOL, "export", PLUG_SCHEMATIC, "--module", "0", "--folder", plugins, "--plugin", "--stub", STUB,
                    "--setting", "Last Plugins ID=QvId", "--setting", "Last Vendor Name=Makers",
                    "--setting", "Last Plugin Version=7", "--setting", "Create wavetable dat files=0"],
                   capture_output=True, text=True, env=ENV, timeout=300)
assert r.returncode == 0, (r.stdout, r.stderr)
j = json.loads(r.stdout)
assert j["target"] == os.path.join(plugins, "Plug.so") and j["icon"] is None and j["desktop"] is None, j
prog, entries = package(j["target"])
assert [e[0] for e in entries] == ["mod.vst"] and prog[:entries[0][1]] == open(STUB, "rb").read(), entries
stream, names = sr.container_stream(entries[0][3])
assert names == ["schematic.tqz"], names
phdr, pos = sr.read_plugin_header(stream)
assert phdr == j["header"], (phdr, j["header"])
expect = {"programCount": 3, "parameterCount": 0, "uniqueId": "QvId", "isInstrument": 0, "moduleZoom": 8.0,
          "defaultZoom": 8.0, "pluginName": "Plug", "vendorName": "Makers", "version": 7, "reserved": 0,
          "exportDay": today.day, "exportMonth": today.month, "exportYear": today.year, "fileVersion": 115,
          "noWaveTableCacheFiles": 1, "linkDepthMode": 3}
assert {k: phdr[k] for k in expect} == expect and phdr["maxCodeSize"] > 0, phdr
paths = struct.pack("<ii", 1, 0) + struct.pack("<iii", 2, 0, 1)  # index paths run deepest level first
assert stream[pos:pos + 4] == b"\0\0\0\0" and stream.endswith(paths), stream[-24:]
record = stream[pos + 4:len(stream) - len(paths)]
r = subprocess.run([QVTOOL, "eval", PLUG_SCHEMATIC, "--save", saved], capture_output=True, text=True, env=ENV, timeout=300)
assert r.returncode == 0 and record[:2] == b"\x01\x00" and record[2:] in open(saved, "rb").read(), r.stderr
# The same on a module without either: both paths 0.
j = json.loads(subprocess.run([QVTOOL, "export", SCHEMATIC, "--module", "1", "--folder", plugins, "--plugin",
                               "--stub", STUB, "--setting", "File Compression=0"],
                              capture_output=True, text=True, env=ENV, timeout=300).stdout)
data = package(j["target"])[1][0][3]
assert j["result"] == 1002 and j["target"].endswith("/Bare.so") and data[:2] != b"PK", j
assert sr.read_plugin_header(data)[0]["programCount"] == 0 and data.endswith(b"\0" * 8)
# A missing plug-in stub: one message naming the target, nothing written.
j = json.loads(subprocess.run([QVTOOL, "export", SCHEMATIC, "--module", "1", "--folder", plugins, "--plugin",
                               "--name", "gone", "--stub", os.path.join(WORK, "no-stub")],
                              capture_output=True, text=True, env=ENV, timeout=300).stdout)
assert j["result"] == 1003 and len(j["messages"]) == 1 and os.path.join(plugins, "gone.so") in j["messages"][0], j
assert not os.path.exists(os.path.join(plugins, "gone.so"))

for args in ([], ["--module", "0"], [SCHEMATIC, "--module", "7", "--folder", out], [SCHEMATIC, "--module", "0", "--folder", out, "--keys", "alt"]):
    r = subprocess.run([QVTOOL, "export", *args], capture_output=True, text=True, env=ENV, timeout=300)
    # One line of reason, then the command's usage.
    lines = r.stderr.splitlines()
    assert r.returncode == 2 and len(lines) == 2 and lines[0].startswith("qvtool export: ") and \
        lines[1].startswith("usage: qvtool export SCHEMATIC"), (args, r.stderr)
print("ok")
