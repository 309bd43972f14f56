"""The settings store as an unprivileged user (modes bind only then): an unreadable file is
read as far as it goes (defaults), named once on stderr and never rewritten; a read-only
folder makes the exit's write of the recent-file list fail with one stderr line, the old
file whole; a writable store gets the list. `quorvane FILE` ends by SIGTERM with status 0.
A store another user owns or may write is not trusted (a marker library it names is never
loaded; one message; never rewritten); without a home folder no store is read from or put
in a shared folder; a new store is 0600 in a 0700 folder."""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK, exist_ok=True)
os.chmod(WORK, 0o755)
failures = []

if os.geteuid() == 0:
    if not shutil.which("setpriv"):
        print("SKIP: running as root without setpriv")
        sys.exit(0)
    AS_USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
else:
    AS_USER = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def child_env(home, cfg):
    env = {k: v for k, v in os.environ.items() if k not in ("QV_CONFIG_DIR", "QV_BINARY_DIR")}
    env.update(HOME=home, XDG_CONFIG_HOME=cfg, XDG_RUNTIME_DIR=os.path.join(home, "run"), QT_QPA_PLATFORM="offscreen", QV_HEADLESS="1",
               JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER="qvtest-nobody-%d" % os.getpid())
    return env


def run_program(schematic, env):
    """Runs `quorvane FILE` until its load has finished, then ends it with SIGTERM."""
    p = subprocess.Popen(AS_USER + [QUORVANE, schematic], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    lines = []
    loaded = threading.Event()

    def reader():
        for line in p.stderr:
            lines.append(line.rstrip("\n"))
            if line.startswith("audio:") or line.startswith("No audio device ("):
                loaded.set()
        loaded.set()

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    loaded.wait(60)
    p.send_signal(signal.SIGTERM)
    try:
        rc = p.wait(60)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
    t.join(10)
    return rc, lines


def fresh_store(name):
    base = tempfile.mkdtemp(prefix=name + "-", dir=WORK)
    os.chmod(base, 0o755)
    cfg = os.path.join(base, "config")
    store = os.path.join(cfg, "quorvane")
    run = os.path.join(base, "run")
    os.makedirs(store)
    os.makedirs(run)
    for d in (cfg, store):
        os.chmod(d, 0o755)
    os.chmod(run, 0o700)
    if AS_USER:
        for d in (base, cfg, store, run):
            os.chown(d, 65534, 65534)
    return base, cfg, store


def marker_library():
    """A library whose constructor creates the file named by QV_MARKER."""
    src = os.path.join(WORK, "evil.c")
    lib = os.path.join(WORK, "evil.so")
    with open(src, "w") as f:
        f.write('#include <stdio.h>\n#include <stdlib.h>\n'
                '__attribute__((constructor)) static void mark(void) {\n'
                '  const char* p = getenv("QV_MARKER");\n  FILE* f = p ? fopen(p, "w") : 0;\n  if (f) fclose(f);\n}\n')
    subprocess.run(["cc", "-shared", "-fPIC", "-o", lib, src], check=True)
    os.chmod(lib, 0o755)
    return lib


def trust(lib):
    """Stores of other owners or open modes: the library they name never loads."""
    text = '; Quorvane settings\n\n[Devices]\n"Phidgets Library"="%s"\n' % lib
    me = 65534 if AS_USER else os.geteuid()
    rows = [("own 0600", me, 0o600, 0o700, True), ("own 0666", me, 0o666, 0o755, False),
            ("own file, folder 0777", me, 0o600, 0o777, False)]
    if AS_USER:
        # Group-writable with a group that is not the user's own private group (nogroup).
        rows += [("own 0620", me, 0o620, 0o700, False), ("another user's", 1, 0o644, 0o755, False)]
    for name, owner, mode, folder_mode, trusted in rows:
        base, cfg, store = fresh_store("trust")
        ini = os.path.join(store, "user.ini")
        with open(ini, "w") as f:
            f.write(text)
        if AS_USER:
            os.chown(ini, owner, owner)
        os.chmod(ini, mode)
        os.chmod(store, folder_mode)
        marker = os.path.join(base, "marker")
        env = dict(child_env(base, cfg), QV_MARKER=marker)
        r = subprocess.run(AS_USER + [QVTOOL, "probes", "--json"], env=env, capture_output=True, text=True)
        check(r.returncode == 0, "%s: probes --json status %d (%s)" % (name, r.returncode, r.stderr))
        check(os.path.exists(marker) == trusted, "%s store: the library it names %s" %
              (name, "loads" if trusted else "never loads"))
        said = [l for l in r.stderr.splitlines() if ini in l and "is not used" in l]
        check(len(said) == (0 if trusted else 1), "%s: one message names it: %r" % (name, r.stderr))
        if name == "own 0666":
            # The program's exit does not rewrite it (nor keeps it 0666 in a new file).
            rc, lines = run_program(os.path.join(WORK, "recent.zte"), env)
            check(rc == 0, "quorvane with an open store ends with 0: %s" % lines)
        with open(ini) as f:
            check(f.read() == text, "%s: the store is left whole" % name)
        check(stat.S_IMODE(os.stat(ini).st_mode) == mode, "%s: its mode is kept" % name)
        check(sorted(os.listdir(store)) == ["user.ini"], "%s: nothing else in the store: %s" % (name, os.listdir(store)))


def no_home(lib):
    """HOME unset and a uid without a passwd entry: nothing read from, or put in, the shared
    temporary folder (a private /tmp here, with a store planted where one was looked for)."""
    if not AS_USER or not shutil.which("unshare"):
        print("no-home case left out: it needs root (a private /tmp and a uid without a passwd entry)")
        return
    uid = 54321
    # The tool and the marker are copied out of the way first: the build (and so both) may
    # itself lie in /tmp, which the private /tmp hides. So are a sanitizer build's preloaded
    # library (tools/sanitize/keepmodules.c) and suppression lists, whose settings the run
    # keeps (its environment is otherwise emptied).
    keep, copies = [], []
    for name in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        value = os.environ.get(name)
        if not value:
            continue
        sep = ":"
        # (A report path would lie in the private /tmp: the run's reports go to its stderr.)
        items = [item for item in value.split(sep) if not item.startswith("log_path=")]
        for i, item in enumerate(items):
            file = item if name == "LD_PRELOAD" else item.partition("suppressions=")[2]
            if file and os.path.isfile(file):
                copies.append(file)
                items[i] = item[:len(item) - len(file)] + "$d/%d-%s" % (len(copies), os.path.basename(file))
        keep.append('%s="%s"' % (name, sep.join(items)))
    script = r"""
set -e
d=$(mktemp -d /dev/shm/qv-nohome-XXXXXX)
trap 'rm -rf "$d"' EXIT
cp "%s" "$d/qvtool"
cp "%s" "$d/marker.so"
""" % (QVTOOL, lib)
    script += "".join('cp "%s" "$d/%d-%s"\n' % (f, i + 1, os.path.basename(f)) for i, f in enumerate(copies))
    script += r"""chmod -R a+rX "$d"
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp
mkdir -p /tmp/.config/quorvane
printf '; Quorvane settings

[Devices]
"Phidgets Library"="'"$d"'/marker.so"
' > /tmp/.config/quorvane/user.ini
chown -R %d:%d /tmp/.config
chmod 700 /tmp/.config /tmp/.config/quorvane
chmod 600 /tmp/.config/quorvane/user.ini
setpriv --reuid=%d --regid=%d --clear-groups -- env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen QV_HEADLESS=1 \
  QV_MARKER=/tmp/marker KEEP "$d/qvtool" probes --json >/dev/null
test -e /tmp/marker && echo LOADED
ls -A /tmp
""".replace("KEEP", " ".join(keep).replace("%", "%%")) % (uid, uid, uid, uid)
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script], capture_output=True, text=True)
    check(r.returncode == 0, "no-home run: status %d (%s)" % (r.returncode, r.stderr))
    check("LOADED" not in r.stdout, "without a home the store in /tmp is not read: %r" % r.stdout)
    check(r.stdout.split() == [".config"], "nothing put in /tmp: %r" % r.stdout)
    check(len([l for l in r.stderr.splitlines() if "No home folder" in l]) == 1, "one message says so: %r" % r.stderr)


def new_store():
    """A store made by the program: 0600 in folders of 0700."""
    base = tempfile.mkdtemp(prefix="new-", dir=WORK)
    os.chmod(base, 0o755)
    os.makedirs(os.path.join(base, "run"), mode=0o700)
    if AS_USER:
        os.chown(base, 65534, 65534)
        os.chown(os.path.join(base, "run"), 65534, 65534)
    cfg = os.path.join(base, "config")
    rc, lines = run_program(os.path.join(WORK, "recent.zte"), child_env(base, cfg))
    check(rc == 0, "quorvane making a new store ends with 0: %s" % lines)
    ini = os.path.join(cfg, "quorvane", "user.ini")
    check(os.path.exists(ini), "the store is made: %s" % lines)
    if os.path.exists(ini):
        modes = [stat.S_IMODE(os.stat(p).st_mode) for p in (cfg, os.path.dirname(ini), ini)]
        check(modes == [0o700, 0o700, 0o600], "modes of the new folders and store: %s" % [oct(m) for m in modes])


def main():
    root = sw.Module(x=10, y=10, caption="Root", size=(10, 6),
                     children=[sw.module_gui(2, 2, area=(0.0, 0.0, 8.0, 5.0), symbol=(10, 6))])
    schematic = os.path.join(WORK, "recent.zte")
    with open(schematic, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=200, height=120, options=1, app="Recent")))
    os.chmod(schematic, 0o644)
    old = '; Quorvane settings\n\n[Software]\n"Complete Delay"=dword:00000064\n'

    # 1. An unreadable file: defaults, one line naming it, never rewritten.
    base, cfg, store = fresh_store("unreadable")
    ini = os.path.join(store, "user.ini")
    with open(ini, "w") as f:
        f.write(old)
    if AS_USER:
        os.chown(ini, 65534, 65534)
    os.chmod(ini, 0)
    env = child_env(base, cfg)
    r = subprocess.run(AS_USER + [QVTOOL, "settings", "--json"], env=env, capture_output=True, text=True)
    check(r.returncode == 0, "settings --json on an unreadable file: status %d (%s)" % (r.returncode, r.stderr))
    if r.returncode == 0:
        s = json.loads(r.stdout)
        check(s["Complete Delay"] != 100 and s["Navigator Updates"] == 2, "unreadable file gives the defaults: %s" % s)
    named = [l for l in r.stderr.splitlines() if ini in l]
    check(len(named) == 1 and "cannot be read" in named[0], "one line names the unreadable file: %r" % r.stderr)
    rc, lines = run_program(schematic, env)
    check(rc == 0, "quorvane with an unreadable store ends with 0, not %d: %s" % (rc, lines))
    check(len([l for l in lines if ini in l and "cannot be read" in l]) == 1,
          "quorvane names the unreadable file once: %s" % lines)
    check(not any("Cannot write" in l for l in lines), "a damaged file is not written: %s" % lines)
    os.chmod(ini, 0o600)
    with open(ini) as f:
        check(f.read() == old, "the unreadable file is left whole")
    check(sorted(os.listdir(store)) == ["user.ini"], "no other file in the store: %s" % os.listdir(store))

    # 2. A read-only folder: the exit's write fails with one line, the old file whole.
    base, cfg, store = fresh_store("readonly")
    ini = os.path.join(store, "user.ini")
    with open(ini, "w") as f:
        f.write(old)
    os.chmod(ini, 0o444)
    os.chmod(store, 0o555)
    env = child_env(base, cfg)
    rc, lines = run_program(schematic, env)
    check(rc == 0, "quorvane with a read-only store ends with 0, not %d: %s" % (rc, lines))
    cannot = [l for l in lines if l.startswith("Cannot write settings file") and ini in l]
    check(len(cannot) >= 1, "the failed write says so: %s" % lines)
    check(all("the old file stays as it was" in l for l in cannot), "the message keeps the old file: %s" % cannot)
    os.chmod(store, 0o755)
    with open(ini) as f:
        check(f.read() == old, "the read-only file is left whole")
    check(sorted(os.listdir(store)) == ["user.ini"], "no temporary file left: %s" % os.listdir(store))

    # 3. A writable store: the recent-file list is written at exit, the old value kept.
    base, cfg, store = fresh_store("writable")
    ini = os.path.join(store, "user.ini")
    with open(ini, "w") as f:
        f.write(old)
    if AS_USER:
        os.chown(ini, 65534, 65534)
    env = child_env(base, cfg)
    rc, lines = run_program(schematic, env)
    check(rc == 0, "quorvane with a writable store ends with 0, not %d: %s" % (rc, lines))
    check(not any("Cannot write" in l for l in lines), "no write failure: %s" % lines)
    with open(ini) as f:
        text = f.read()
    check("Recent File List" in text and "recent.zte" in text, "the recent-file list is written: %r" % text)
    check('"Complete Delay"=dword:00000064' in text, "the old value stays: %r" % text)

    lib = marker_library()
    trust(lib)
    no_home(lib)
    new_store()


main()
if failures:
    sys.exit(1)
print("ok")
