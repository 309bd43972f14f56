"""Every reader of a file named by the user bounds what it reads and never blocks: a FIFO, an
endless device, a folder, a sparse 4 GB file and a file just above the reader's bound each
give one message on stderr, quickly and with bounded memory, through qvtool's roads (the
settings store, the SFZ Parser, `code --source-file`, `edit --do-file`); every qvtool command
that loads a schematic does the same for a FIFO, a folder and a sparse 3 GB schematic, and so
does the action log (QV_ACTION_LOG); SFZ groups repeated by many regions are refused by the
bound on the lists; the program starts and ends at SIGTERM with a FIFO as its settings file.

Usage: readers_test.py QVTOOL QUORVANE
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, PROGRAM = sys.argv[1], sys.argv[2]
MB = 1 << 20
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(cmd, env):
    """Runs cmd; answers (return code, stderr, CPU seconds, peak resident MB). A command still
    running after 120 s is blocked: it is killed (return code -9). The cost is counted in CPU
    time, which a machine busy with other work does not spoil as it does the time it takes."""
    t = time.time()
    with tempfile.TemporaryFile("w+") as err:
        p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err, text=True)
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.time() > t + 120:
                p.kill()
            time.sleep(0.02)
        p.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
        err.seek(0)
        return p.returncode, err.read(), usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def make(kind, path, bound, line):
    if kind == "FIFO":
        os.mkfifo(path)
    elif kind == "endless device":
        os.symlink("/dev/zero", path)
    elif kind == "folder":
        os.mkdir(path)
    elif kind == "sparse 4 GB file":
        with open(path, "wb") as f:
            f.truncate(4 << 30)
    else:  # just above the bound, made of valid lines
        with open(path, "w") as f:
            f.write(line * (bound // len(line) + 1))


KINDS = ["FIFO", "endless device", "folder", "sparse 4 GB file", "too large"]
# reader: (bound, a valid line, command for the file, expected return code)
READERS = {
    "settings": (16 * MB, '[Software\\S]\n"v"=dword:00000001\n',
                 lambda f: [QVTOOL, "settings", "--json"], 0),
    "sfz": (17 * MB, "<region> sample=a.wav\n", lambda f: [QVTOOL, "sfz", f], 1),
    "code": (16 * MB, "a = b;\n", lambda f: [QVTOOL, "code", "none.qvs", "x", "--source-file", f], 2),
    "edit": (16 * MB, "select 1\n", lambda f: [QVTOOL, "edit", "none.qvs", "--do-file", f], 2),
}

with tempfile.TemporaryDirectory() as d:
    for name, (bound, line, cmd, want_rc) in READERS.items():
        for kind in KINDS:
            what = "%s: %s" % (name, kind)
            folder = os.path.join(d, name + kind.replace(" ", "_"))
            os.mkdir(folder)
            path = os.path.join(folder, "user.ini" if name == "settings" else "input")
            make(kind, path, bound, line)
            store = folder if name == "settings" else os.path.join(d, "empty store")
            os.makedirs(store, exist_ok=True)
            env = dict(os.environ, QV_CONFIG_DIR=store, QT_QPA_PLATFORM="offscreen")
            rc, err, secs, peak = run(cmd(path), env)
            lines = [l for l in err.splitlines() if path in l]
            check(rc == want_rc, "%s: return code %d, stderr %r" % (what, rc, err[-300:]))
            check(len(lines) == 1, "%s: one message naming the file, got %r" % (what, err[-300:]))
            check(secs < 10, "%s: took %.1f s of CPU" % (what, secs))
            check(peak < 200, "%s: peak memory %d MB" % (what, peak))
            shutil.rmtree(folder, ignore_errors=True)

    # Every qvtool command that loads a schematic, given a FIFO, a folder or a sparse 3 GB
    # file as the schematic: one message naming it, no wait, no reading of the whole file.
    out = os.path.join(d, "loader out")
    os.mkdir(out)
    LOADERS = {
        "dump": lambda f: ["dump", f],
        "eval": lambda f: ["eval", f],
        "edit": lambda f: ["edit", f, "--do", "select none"],
        "code": lambda f: ["code", f, "0"],
        "export": lambda f: ["export", f, "--module", "0", "--folder", os.path.join(out, "exported")],
        "panel": lambda f: ["panel", f, "--out", os.path.join(out, "panel.png")],
        "view": lambda f: ["view", f, "--out", os.path.join(out, "view.png")],
        "presets": lambda f: ["presets", f],
        "render": lambda f: ["render", f, "--seconds", "0.01", "--out", os.path.join(out, "render.wav")],
        "pack": lambda f: ["pack", "--runtime", QVTOOL, "--out", os.path.join(out, "packed"), f],
    }
    env = dict(os.environ, QV_CONFIG_DIR=os.path.join(d, "empty store"), QT_QPA_PLATFORM="offscreen")
    for kind in ("FIFO", "folder", "sparse 3 GB file"):
        folder = os.path.join(d, "schematic " + kind.replace(" ", "_"))
        os.mkdir(folder)
        path = os.path.join(folder, "input.qvs")
        if kind == "sparse 3 GB file":
            with open(path, "wb") as f:
                f.truncate(3 << 30)
        else:
            make(kind, path, 0, "")
        for name, cmd in LOADERS.items():
            what = "qvtool %s: %s" % (name, kind)
            rc, err, secs, peak = run([QVTOOL] + cmd(path), env)
            lines = [l for l in err.splitlines() if path in l]
            check(rc != 0 and rc > -1, "%s: fails normally, return code %d, stderr %r" % (what, rc, err[-300:]))
            check(len(lines) == 1, "%s: one message naming the file, got %r" % (what, err[-300:]))
            check(secs < 10, "%s: took %.1f s of CPU" % (what, secs))
            check(peak < 200, "%s: peak memory %d MB" % (what, peak))
        shutil.rmtree(folder, ignore_errors=True)

    # QV_ACTION_LOG naming a FIFO (with a reader, or none) or a folder: one message, the edits go on.
    plain = os.path.join(d, "plain.qvs")
    with open(plain, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[sw.Comp(287, 2, 2)])))
    for kind in ("FIFO", "FIFO with a reader", "folder"):
        log = os.path.join(d, "action log " + kind.replace(" ", "_"))
        make("folder" if kind == "folder" else "FIFO", log, 0, "")
        reader = os.open(log, os.O_RDONLY | os.O_NONBLOCK) if kind == "FIFO with a reader" else None
        rc, err, secs, peak = run([QVTOOL, "edit", plain, "--do", "select 0; move 1,0; move 1,0"],
                                  dict(env, QV_ACTION_LOG=log))
        if reader is not None:
            os.close(reader)
        what = "QV_ACTION_LOG on a %s" % kind
        check(rc == 0, "%s: return code %d, stderr %r" % (what, rc, err[-300:]))
        check(err.count("recording stopped") == 1 and log in err, "%s: one message, got %r" % (what, err[-300:]))
        check(secs < 10, "%s: took %.1f s of CPU" % (what, secs))
        shutil.rmtree(log, ignore_errors=True) if kind == "folder" else os.remove(log)

    # SFZ groups whose long sample name every short region repeats: refused by the bound on
    # what the lists hold, at once and in little memory; an ordinary large file still loads.
    def sfz_text(name_length, regions):
        return "<group> sample=" + "s" * name_length + ".wav\n" + "<region>\n" * regions
    SHAPES = [("100,000-character group sample, 10,000 regions", sfz_text(100000, 10000), False),
              ("500,000-character group sample, 90,000 regions", sfz_text(500000, 90000), False),
              ("ordinary file of 60,000 regions", "<group> sample=piano/a.wav lokey=1\n" +
               "".join("<region> lokey=%d hikey=%d pitch_keycenter=%d\n" % (i % 128, i % 128, i % 128)
                       for i in range(60000)), True)]
    for what, text, loads in SHAPES:
        path = os.path.join(d, "shape.sfz")
        with open(path, "w") as f:
            f.write(text)
        rc, err, secs, peak = run([QVTOOL, "sfz", path], env)
        lines = [l for l in err.splitlines() if path in l]
        what = "SFZ %s (%d bytes)" % (what, len(text))
        check(rc == (0 if loads else 1), "%s: return code %d, stderr %r" % (what, rc, err[-300:]))
        check(len(lines) == (0 if loads else 1), "%s: messages %r" % (what, err[-300:]))
        check(secs < 10 and peak < 300, "%s: took %.1f s of CPU and %d MB" % (what, secs, peak))

    # The program with a FIFO as its settings file starts and ends at SIGTERM.
    cfg = os.path.join(d, "program")
    os.mkdir(cfg)
    os.mkfifo(os.path.join(cfg, "user.ini"))
    env = dict(os.environ, QV_CONFIG_DIR=cfg, QT_QPA_PLATFORM="offscreen", HOME=d)
    schematic = os.path.join(d, "empty.qvs")
    with open(schematic, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[])))
    err_path = os.path.join(d, "program.err")
    with open(err_path, "w") as err_file:
        p = subprocess.Popen([PROGRAM, "/nologo", schematic], env=env, cwd=d, stdout=subprocess.DEVNULL,
                             stderr=err_file)
    # Running past the read of its settings: it has said why it cannot read them.
    said = False
    deadline = time.time() + 120
    while not said and p.poll() is None and time.time() < deadline:
        time.sleep(0.1)
        with open(err_path) as f:
            said = any("user.ini" in l for l in f.read().splitlines())
    check(said, "the program says the settings file cannot be read")
    check(p.poll() is None, "the program runs with a FIFO as its settings file")
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        check(False, "the program ends at SIGTERM")

if failures:
    sys.exit(1)
print("ok")
