"""./run.sh as a newcomer runs it, in a copy of the script beside stand-ins for the dependency
installer and cmake (which record what they were asked) and for the demo program, with the built
qvtool and demo files: it builds only the program, the demo and qvtool; without a display it
writes the demo's sound (build/demo.wav) and a picture of its window (build/demo.png, through
`qvtool panel`), says where they are and exits 0 without starting the program; the sound ends
in silence (the tune's last note dies away before the end). Run again on a configured build
folder it does not configure it again (the build re-runs cmake itself when it must), and the
dependency installer asks dpkg-query once for all its packages."""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

import numpy as np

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
def read_wav(path):
    """(rate, frames x channels as floats) of a 16-bit or 32-bit float WAV."""
    with open(path, "rb") as f:
        b = f.read()
    if b[:4] != b"RIFF" or b[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(b):
        cid, size = b[pos:pos + 4], struct.unpack_from("<I", b, pos + 4)[0]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", b, pos + 8)
        elif cid == b"data":
            body = b[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if not fmt or body is None:
        raise ValueError("no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    dtype = {(1, 16): "<i2", (3, 32): "<f4"}.get((tag, bits))
    if not dtype:
        raise ValueError("format %d, %d bits" % (tag, bits))
    return rate, np.frombuffer(body, dtype=dtype).astype(np.float64).reshape(-1, channels)


try:
    rate, data = read_wav(os.path.join(tree, wav_path))
    data = np.abs(data).max(axis=1)
    check(len(data) > rate and data.max() > 0, "demo.wav holds the demo's sound")
    tail = data[-rate // 20:]
    check(tail.max() < 0.01 * data.max(), "demo.wav ends in silence, not mid-note (last 50 ms peak %.4f of the peak)" % (
        tail.max() / max(data.max(), 1)))
except (OSError, ValueError, struct.error) as e:
    check(False, "demo.wav is a WAV file (%s)" % e)
try:
    with open(os.path.join(tree, png_path), "rb") as f:
        head = f.read(24)
    w, h = struct.unpack(">II", head[16:24])
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and w >= 300 and h >= 200, "demo.png is the window's picture %dx%d" % (w, h))
except (OSError, struct.error) as e:
    check(False, "demo.png is a PNG file (%s)" % e)

# A second run on a configured folder: the build only, no configure.
open(log, "w").close()
for name in ("CMakeCache.txt", "build.ninja"):
    open(os.path.join(build, name), "w").close()
r = subprocess.run([os.path.join(tree, "run.sh")], cwd=tree, env=env, capture_output=True, text=True,
                   timeout=600)
calls = open(log).read().splitlines()
check(r.returncode == 0 and [c for c in calls if c.startswith("cmake")] == [builds[0]] if builds else False,
      "a second run builds without configuring again: %r" % calls)

# The dependency installer: one dpkg-query for all packages; only the missing one installed.
deps = os.path.join(tree, "deps")
real_installer = os.path.join(os.path.dirname(os.path.abspath(RUN_SH)), "tools", "install-deps.sh")
os.makedirs(os.path.join(deps, "tools", "deps"))
shutil.copy(real_installer, os.path.join(deps, "tools", "install-deps.sh"))
dlog = os.path.join(deps, "calls.log")
script(os.path.join(deps, "bin", "dpkg-query"), 'echo dpkg-query >> "%s"\nexec /usr/bin/dpkg-query "$@"\n' % dlog)
script(os.path.join(deps, "bin", "apt-get"), 'echo "apt-get $*" >> "%s"\n' % dlog)
script(os.path.join(deps, "bin", "sudo"), '"$@"\n')
denv = dict(env, PATH=os.path.join(deps, "bin") + os.pathsep + env["PATH"])
installer = os.path.join(deps, "tools", "install-deps.sh")
for extra, wanted in (("", None), ("qv-absent-package\n", "qv-absent-package")):
    with open(os.path.join(deps, "tools", "deps", "extra.txt"), "w") as f:
        f.write("# one a line\n" + extra)
    open(dlog, "w").close()
    r = subprocess.run([installer], env=denv, capture_output=True, text=True, timeout=300)
    calls = open(dlog).read().splitlines()
    installs = [c for c in calls if c.startswith("apt-get install")]
    check(r.returncode == 0 and calls.count("dpkg-query") == 1, "install-deps asks dpkg-query once: %r %s" % (
        calls, r.stderr[-300:]))
    if wanted is None:
        check(not installs, "with every package present nothing is installed: %r" % calls)
    else:
        check(len(installs) == 1 and installs[0].split()[-1] == wanted and len(installs[0].split()) == 6,
              "only the missing package is installed: %r" % installs)

shutil.rmtree(tree, ignore_errors=True)
print("run.sh:", "FAILED" if failures else "ok", flush=True)
sys.exit(1 if failures else 0)
