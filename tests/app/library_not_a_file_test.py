"""Libraries named by a user's files that are no regular file: a FIFO, which a plain open waits on
for a writer without end, and a folder.
- `quorvane FILE` (offscreen) whose VST Plugin names "fifo.so", a FIFO in "Plugins Folder":
  the load ends (its first paint after the load is traced), the plug-in counts as missing, and
  SIGTERM ends the program with status 0. The same for a plug-in named "folder.so", a folder.
- `qvtool probes` with the Phidgets library setting naming the FIFO: answers, the family not
  present, its message naming the file.

usage: library_not_a_file_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


plugins = os.path.join(WORK, "plugins")
os.makedirs(os.path.join(plugins, "folder.so"))
fifo = os.path.join(plugins, "fifo.so")
os.mkfifo(fifo)
config = os.path.join(WORK, "config")
os.makedirs(config, mode=0o700)
with open(os.path.join(config, "user.ini"), "w") as f:
    f.write('[]\n"Plugins Folder"="%s"\n' % plugins)
os.chmod(os.path.join(config, "user.ini"), 0o600)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QV_HEADLESS="1", QV_TRACE_STARTUP="1", QV_CONFIG_DIR=config,
           HOME=WORK, XDG_CONFIG_HOME=WORK)

for name in ("fifo.so", "folder.so"):
    # A VST Plugin (140) that names its plug-in, two inputs and two outputs, no chunk.
    vst = sw.Comp(140, 4, 4, "", struct.pack("<i", 0) + sw.text(name) + struct.pack("<BB", 2, 2))
    root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[vst])
    path = os.path.join(WORK, name + ".zte")
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=200, height=100, options=3, app="Lib")))
    err_path = os.path.join(WORK, name + ".stderr")
    with open(err_path, "wb") as err:
        p = subprocess.Popen([QUORVANE, path], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    end = time.time() + 120
    loaded = False
    while time.time() < end and p.poll() is None and not loaded:
        with open(err_path, errors="replace") as f:
            loaded = "first paint after the load" in f.read()
        time.sleep(0.1)
    check(loaded, "%s: the load ends" % name)
    p.send_signal(signal.SIGTERM)
    try:
        status = p.wait(60)
    except subprocess.TimeoutExpired:
        p.kill()  # a main thread held in an open: the signal is never taken
        status = p.wait()
    check(status == 0, "%s: SIGTERM ends the program with status 0 (%r)" % (name, status))

try:
    r = subprocess.run([QVTOOL, "probes", "--setting", "Phidgets Library=" + fifo, "--json"], env=env,
                       capture_output=True, text=True, timeout=120)
    phidgets = [f for f in json.loads(r.stdout)["families"] if f["family"] == "Phidgets"]
    check(len(phidgets) == 1 and not phidgets[0]["present"], "probes: a FIFO as the Phidgets library is not present")
    check(len(phidgets) == 1 and len(phidgets[0]["messages"]) == 1 and fifo in phidgets[0]["messages"][0],
          "probes: one message naming the file: %r" % (phidgets[0]["messages"] if phidgets else None,))
except subprocess.TimeoutExpired:
    check(False, "probes: answers with a FIFO as the Phidgets library (it did not within 120 s)")

print("ok" if not failures else "%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
