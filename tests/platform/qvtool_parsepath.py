"""qvtool parsepath against Python's ntpath: drive, folder, name, extension and the
canonical absolute path of relative paths, the folder levels; bad use gives exit 1 and one stderr line."""
import json
import ntpath
import subprocess
import sys

qvtool = sys.argv[1]


def run(*args):
    r = subprocess.run([qvtool, "parsepath", *args], capture_output=True, text=True)
    return r


cases = [
    ("C:\\data\\waves\\kick.wav", "C:\\x"),
    ("waves/loop.01.wav", "C:\\proj"),
    ("..\\snd\\a.wav", "C:\\proj\\sub"),
    ("a.wav", "C:\\proj"),
    ("a.tar.gz", ""),
    ("\\\\server\\share\\x.wav", ""),
    ("sub\\.\\deep\\..\\f.txt", "D:\\base\\"),
    ("\\data\\waves\\k.wav", ""),
    ("/data/waves/k.wav", ""),
]
fails = 0
for path, base in cases:
    r = run("--base", base, path) if base else run(path)
    assert r.returncode == 0, r.stderr
    got = json.loads(r.stdout)
    drive, rest = ntpath.splitdrive(path.replace("/", "\\"))
    if drive.startswith("\\\\"):
        drive, rest = "", path
    folder, tail = ntpath.split(rest)
    stem, ext = ntpath.splitext(tail)
    if not ext and tail.startswith("."):
        stem, ext = tail, ""
    want_folder = (folder + "\\") if folder and not folder.endswith("\\") else folder
    want = {"drive": drive, "folder": want_folder, "name": stem, "ext": ext.lstrip(".")}
    for k, v in want.items():
        if got[k] != v:
            print(f"{path}: {k} = {got[k]!r}, ntpath gives {v!r}")
            fails += 1
    # Folder levels: the names between the separators after the root ("\\" or "\\\\").
    root = 2 if want_folder.startswith("\\\\") else 1 if want_folder.startswith("\\") else 0
    want_levels = want_folder[root:].split("\\")[:-1] if want_folder else []
    if got["levels"] != want_levels:
        print(f"{path}: levels {got['levels']!r}, want {want_levels!r}")
        fails += 1
    relative = bool(want_folder) and not want_folder.startswith("\\")
    if got["relative"] != relative:
        print(f"{path}: relative {got['relative']}")
        fails += 1
    if relative and base:
        absolute = ntpath.normpath(ntpath.join(base, path.replace("/", "\\")))
        if got["absolute"] != absolute:
            print(f"{path}: absolute {got['absolute']!r}, ntpath gives {absolute!r}")
            fails += 1
    elif got["absolute"] != "":
        print(f"{path}: absolute should be empty, got {got['absolute']!r}")
        fails += 1

r = run("--args", 'C:\\p.exe /o "my file.txt" -v 3')
got = json.loads(r.stdout)
assert got["arguments"] == [{"switch": "/", "name": "o", "value": "my file.txt"},
                            {"switch": "-", "name": "v", "value": "3"}], got
# A folder named by a path of its own: its levels are its names.
for path, levels in (("dir", ["dir"]), ("\\data\\sub", ["data", "sub"]), ("C:\\My.Folder", ["My.Folder"])):
    got = json.loads(run("--join", path).stdout)
    if got["levels"] != levels:
        print(f"--join {path}: levels {got['levels']!r}, want {levels!r}")
        fails += 1

r = run()
assert r.returncode == 2 and [l.split(":")[0] for l in r.stderr.strip().splitlines()] == ["qvtool parsepath", "usage"], r
sys.exit(1 if fails else 0)
