"""./run.sh as a newcomer runs it, in a copy of the script beside stand-ins for the dependency
installer and cmake (which record what they were asked) and for the demo program, with the built
qvtool and demo files: it builds only the program, the demo and qvtool; without a display it
writes the demo's sound (build/demo.wav) and a picture of its window (build/demo.png, through
`qvtool panel`), says where they are and exits 0 without starting the program."""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

RUN_SH, QVTOOL, DEMO_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def script(path, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


tree = tempfile.mkdtemp(prefix="qv-run-sh-")
shutil.copy(RUN_SH, os.path.join(tree, "run.sh"))
log = os.path.join(tree, "calls.log")
script(os.path.join(tree, "tools", "install-deps.sh"), "exit 0\n")
script(os.path.join(tree, "bin", "cmake"), 'echo "cmake $*" >> "%s"\n' % log)
build = os.path.join(tree, "build")
script(os.path.join(build, "src", "app", "quorvane-demo"), 'echo "program $*" >> "%s"\n' % log)
script(os.path.join(build, "src", "app", "quorvane"), 'echo "program $*" >> "%s"\n' % log)
os.makedirs(os.path.join(build, "tools", "qvtool"))
os.symlink(QVTOOL, os.path.join(build, "tools", "qvtool", "qvtool"))
os.makedirs(os.path.join(build, "tools", "demo"))
for name in ("demo.zte", "demo-render.zte", "demo.mid"):
    os.symlink(os.path.join(DEMO_DIR, name), os.path.join(build, "tools", "demo", name))

env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                                           "BUILD_DIR")}
env["PATH"] = os.path.join(tree, "bin") + os.pathsep + env.get("PATH", "")
env["HOME"] = tree
r = subprocess.run([os.path.join(tree, "run.sh")], cwd=tree, env=env, capture_output=True, text=True,
                   timeout=600)
calls = open(log).read().splitlines() if os.path.exists(log) else []
builds = [c for c in calls if c.startswith("cmake --build")]
check(r.returncode == 0, "run.sh exits 0 (%s)" % r.stderr[-500:])
check(len(builds) == 1 and builds[0].split("--target", 1)[-1].split() == ["quorvane", "quorvane_demo", "qvtool"],
      "only the program, the demo and qvtool are built: %r" % builds)
check(not any(c.startswith("program") for c in calls), "without a display the program is not started: %r" % calls)
wav_path, png_path = os.path.join("build", "demo.wav"), os.path.join("build", "demo.png")
check(wav_path in r.stdout and png_path in r.stdout and "No display" in r.stdout,
      "it says there is no display and where the files are: %r" % r.stdout)
try:
    import numpy as np
    from scipy.io import wavfile
    rate, data = wavfile.read(os.path.join(tree, wav_path))
    check(len(data) > rate and np.abs(data).max() > 0, "demo.wav holds the demo's sound")
except (OSError, ValueError) as e:
    check(False, "demo.wav is a WAV file (%s)" % e)
try:
    with open(os.path.join(tree, png_path), "rb") as f:
        head = f.read(24)
    w, h = struct.unpack(">II", head[16:24])
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and w >= 300 and h >= 200, "demo.png is the window's picture %dx%d" % (w, h))
except (OSError, struct.error) as e:
    check(False, "demo.png is a PNG file (%s)" % e)

shutil.rmtree(tree, ignore_errors=True)
print("run.sh:", "FAILED" if failures else "ok", flush=True)
sys.exit(1 if failures else 0)
