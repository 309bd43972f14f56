"""What the program does with a file that is no schematic, as a user gives it (offscreen, where
a message box goes to standard error): large sparse files of zeros (1 GB and 4 GB), random
bytes, a FIFO, /dev/zero, a folder, a schematic cut short (which fails only in the load, with
the window open) and 3 GB that begin with a schematic each get one message naming the file and
exit status 1, in the run and under --edit (no snapshot written over the file), with a peak
memory far below the file's size (the file is recognised by seeking, not read); a whole
schematic loads and runs until SIGTERM; a
missing file is named once; without a file and without a packed schematic, the "Invalid
signature" box says what the program expects."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QUORVANE = sys.argv[1]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(args, env):
    """(exit status, standard error, peak resident memory in MB); a run that does not end in
    60 s (a hang) is killed and answers status None."""
    p = subprocess.Popen([QUORVANE] + args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    err = []
    reader = threading.Thread(target=lambda: err.append(p.stderr.read()), daemon=True)
    reader.start()
    deadline = time.time() + 60
    status = None
    while time.time() < deadline:
        pid, st, usage = os.wait4(p.pid, os.WNOHANG)
        if pid == p.pid:
            status = os.waitstatus_to_exitcode(st)
            break
        time.sleep(0.02)
    if status is None:
        p.kill()
        _, _, usage = os.wait4(p.pid, 0)
    p.returncode = status if status is not None else -9
    reader.join(10)
    return status, (err[0] if err else b"").decode("utf-8", "replace"), usage.ru_maxrss / 1024.0


work = tempfile.mkdtemp(prefix="qv-start-files-")
runtime = os.path.join(work, "runtime")
os.makedirs(runtime, mode=0o700)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work, XDG_CONFIG_HOME=work, XDG_RUNTIME_DIR=runtime)
env.pop("QV_HEADLESS", None)


def sparse(name, size):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


random_path = os.path.join(work, "random.bin")
with open(random_path, "wb") as f:
    for _ in range(64):
        f.write(os.urandom(1 << 20))
fifo = os.path.join(work, "pipe")
os.mkfifo(fifo)
folder = os.path.join(work, "folder")
os.makedirs(folder)

# A schematic with audio connectors and modules, whole; cut short after its header it passes
# the first look and fails in the load (with the window open): refused all the same.
MONO = 6
good = sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(30, 20), children=[
    sw.general_input_border(2, 2, MONO, 0), sw.general_output_border(20, 2, MONO, 0)] +
    [sw.Module(x=4, y=4 + 3 * i, caption="M%d" % i) for i in range(8)]),
    hdr=sw.header(width=320, height=240, options=12))


def schematic_file(name, data, size=None):
    """The bytes in a file; with `size`, the file grows to it sparsely (no disk)."""
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
        if size:
            f.truncate(size)
    return path


good_path = schematic_file("good.zte", good)
CASES = [
    (schematic_file("cut-last.zte", good[:-1]), "it is not a schematic (it cannot be read as one: "),
    (schematic_file("cut-70.zte", good[:len(good) * 7 // 10]), "it is not a schematic (it cannot be read as one: "),
    # 3 GB that begin with the whole schematic: refused for its size, not read into memory.
    (schematic_file("huge.zte", good, 3 << 30), "it is not a schematic (it is a file too large for one)"),
    (sparse("zeros-1g.bin", 1 << 30), "it is not a schematic"),
    (sparse("zeros-4g.bin", 4 << 30), "it is not a schematic"),
    (random_path, "it is not a schematic"),
    (fifo, "it is a FIFO"),
    ("/dev/zero", "it is a character device"),
    (folder, "it is a folder"),
]
# The bound: 100 MB; a sanitizer's shadow memory raises every run's peak, so an instrumented
# build is held to a small file's peak plus 150 MB instead (the files that fail in the load
# open the window first, which the small file's refusal does not; a file read whole would
# still pass the bound by gigabytes).
small = os.path.join(work, "small.txt")
with open(small, "w") as f:
    f.write("not a schematic\n")
LIMIT = 100.0
if "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ:
    LIMIT = run([small], env)[2] + 150
for path, reason in CASES:
    # In the run and in the editing view, which writes no snapshot of a file it refused.
    regular = os.path.isfile(path)
    for args in ([path], ["--edit", path]):
        before = open(path, "rb").read(1 << 16) if regular else None
        status, err, peak = run(args, dict(env, QV_EDIT_SNAPSHOT=path) if regular else env)
        # Qt's offscreen platform says what it cannot do once the window opens (a file that
        # fails in the load): that is Qt's line, not the program's.
        lines = [l for l in err.splitlines()
                 if l.strip() and l != "This plugin does not support propagateSizeHints()"]
        want = "Cannot open %s: %s" % (path, reason)
        check(status == 1, "%s: exit status 1 (%r)" % (args, status))
        check(len(lines) == 1 and lines[0].startswith(want), "%s: one message naming it %r" % (args, lines))
        check(peak < LIMIT, "%s: peak memory %.0f MB (under %.0f MB)" % (args, peak, LIMIT))
        if regular:
            check(open(path, "rb").read(1 << 16) == before, "%s: the file is left as it was" % args)

# The whole schematic loads (its audio line comes at the end of the load) and runs until it is
# told to end, in the run and in the editing view.
for args in ([good_path], ["--edit", good_path]):
    p = subprocess.Popen([QUORVANE] + args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    guard = threading.Timer(60, p.kill)  # a load that never ends fails the check, not the run
    guard.start()
    loaded = None
    for line in p.stderr:
        if line.startswith(("audio: ", "No audio device", "Cannot open")):
            loaded = line.strip()
            break
    alive = p.poll() is None
    p.send_signal(signal.SIGTERM)
    rest = p.communicate(timeout=60)[1]
    guard.cancel()
    check(loaded is not None and not loaded.startswith("Cannot open") and alive and p.returncode == 0,
          "%s: loads and runs until SIGTERM (%r, %r, %r)" % (args, loaded, p.returncode, rest))

# A missing file: its path once, then the reason.
missing = os.path.join(work, "missing.tqz")
status, err, _ = run([missing], env)
check(status == 1 and err.strip() == "Cannot open %s: No such file or directory" % missing,
      "a missing file is named once: %r" % err.strip())

# No file, and the program carries no schematic: one box, "Invalid signature" with the sentence
# of what the program expects.
status, err, _ = run([], env)
check(status == 1, "no schematic: exit status 1 (%r)" % status)
check(err.startswith("[Quorvane] Invalid signature\n\nNo schematic to run: give a schematic file") and
      err.count("No schematic to run") == 1, "no schematic: the box says what the program expects %r" % err)

shutil.rmtree(work, ignore_errors=True)
print("start files:", "FAILED" if failures else "ok", flush=True)
sys.exit(1 if failures else 0)
