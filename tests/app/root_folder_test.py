"""Relative file names beside a schematic in the root folder: in a private mount namespace whose
root is a tmpfs (the system's folders bound into it), the program runs /song.tqz, whose After
Load saves a text to "loaded.txt" through Text Save: /loaded.txt is written, as
/sub/loaded.txt is for /sub/song.tqz. Skipped where no private mount namespace can be made.

Usage: root_folder_test.py QUORVANE WORKDIR
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402

QUORVANE, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
TEXT = "written beside the schematic"

# After Load -> Text Save of the text TEXT to the relative name "loaded.txt".
root = sw.Module(caption="song", children=[sw.Comp(258, 2, 2), sw.preset_string(2, 10, ["t"], current=TEXT),
                                           sw.preset_string(14, 10, ["p"], current="loaded.txt"),
                                           sw.Comp(287, 26, 2)],
                 links=[sw.Link(1, 0, 3, 0), sw.Link(2, 0, 3, 1), sw.Link(0, 0, 3, 2)])
song = os.path.join(WORK, "song.tqz")
with open(song, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=200, height=100, options=0, app="Song")))

# Runs in the new namespace: $1 the new root, $2 the program, $3 the schematic, $4 the folder
# for the results, $5 the schematic's folder inside the new root ("" for the root itself).
SCRIPT = r'''
set -e
R=$1 PROG=$2 SONG=$3 OUT=$4 DIR=$5
mount -t tmpfs tmpfs "$R"
for d in usr bin sbin lib lib32 lib64 libx32 etc dev proc sys tmp; do
  if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$R/$d"
  elif [ -d "/$d" ]; then mkdir -p "$R/$d" && mount --rbind "/$d" "$R/$d"; fi
done
# The program's top folder (its build tree, and what a sanitizer run preloads from it).
TOP=/$(echo "$PROG" | cut -d/ -f2)
if [ ! -e "$R$TOP" ]; then mkdir -p "$R$TOP" && mount --rbind "$TOP" "$R$TOP"; fi
mkdir -p "$R$DIR" "$R/cfg"
cp "$SONG" "$R$DIR/song.tqz"
chroot "$R" /usr/bin/env QT_QPA_PLATFORM=offscreen QV_CONFIG_DIR=/cfg HOME=/cfg "$PROG" /nologo "$DIR/song.tqz" \
  >/dev/null 2>"$OUT/stderr" &
pid=$!
i=0
while [ ! -s "$R$DIR/loaded.txt" ] && [ $i -lt 1200 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done
kill -TERM $pid 2>/dev/null || true
wait $pid || true
if [ -e "$R$DIR/loaded.txt" ]; then cp "$R$DIR/loaded.txt" "$OUT/loaded.txt"; fi
ls -A "$R$DIR" > "$OUT/listing"
'''

args = ["unshare", "--mount", "--propagation", "private"]
if os.geteuid() != 0:
    args.append("--map-root-user")
probe_dir = os.path.join(WORK, "probe")
os.makedirs(probe_dir)
probe = subprocess.run(args + ["mount", "-t", "tmpfs", "tmpfs", probe_dir], capture_output=True, text=True) \
    if shutil.which("unshare") else None
if probe is None or probe.returncode != 0:
    print("skipped: no private mount namespace here:", probe and probe.stderr.strip())
    sys.exit(0)

failures = []
for label, folder in (("the root folder", ""), ("a folder below it", "/sub")):
    out = os.path.join(WORK, "out" + folder.replace("/", "-"))
    newroot = os.path.join(WORK, "root" + folder.replace("/", "-"))
    os.makedirs(out)
    os.makedirs(newroot)
    r = subprocess.run(args + ["/bin/sh", "-c", SCRIPT, "sh", newroot, QUORVANE, song, out, folder],
                       capture_output=True, text=True, timeout=600)
    kept = os.path.join(out, "loaded.txt")
    got = open(kept, encoding="latin-1").read() if os.path.exists(kept) else None
    err = open(os.path.join(out, "stderr")).read() if os.path.exists(os.path.join(out, "stderr")) else ""
    listing = open(os.path.join(out, "listing")).read().split() if os.path.exists(os.path.join(out, "listing")) else []
    ok = r.returncode == 0 and got == TEXT
    print("%s: %s/loaded.txt %s" % (label, folder, "written" if ok else "NOT written"))
    if not ok:
        failures.append(label)
        print("FAIL: %s: %s/loaded.txt holds %r (want %r); the folder holds %r; %s %s" % (
            label, folder, got, TEXT, listing, r.stderr[-500:], err[-500:]))
sys.exit(1 if failures else 0)
