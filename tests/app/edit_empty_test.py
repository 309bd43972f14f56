"""`quorvane --edit` without a file, in a program that carries no schematic: no box, the editing
window on an empty root that a user builds in, kept through QV_EDIT_SNAPSHOT and opened again
from the kept file. No file given is not a bad file: offscreen (a box goes to standard error)
nothing is said of a signature, the program runs on and ends by SIGTERM with status 0; a given
file that is no schematic keeps its message (status 1), a copy of the program whose packed
schematic is damaged still says "Invalid signature"; plain `quorvane` without a file still
refuses (status 1). Under Xvfb with xdotool: no box, the window "quorvane" first; in the right-click
catalogue the pointer resting on an entry shows a tip (its help text); F at the mouse inserts a
Float, which the kept file holds; the kept file opens again with its Float.

usage: edit_empty_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from program_session import check, finish, wait_for  # noqa: E402
from xsession import find_window, start_xvfb  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
SNAP = os.path.join(WORK, "kept.zte")
home = os.path.join(WORK, "home")
os.makedirs(home)
base_env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                QV_CONFIG_DIR=os.path.join(home, "config"), QV_EDIT_SNAPSHOT=SNAP,
                JACK_DEFAULT_SERVER="qvtest-%d-absent" % os.getpid())
base_env.pop("QV_HEADLESS", None)


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
    try:
        return p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
        return p.wait(10)


def text(path):
    with open(path, errors="replace") as f:
        return f.read()


def root_children(path):
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True)
    return [c["type"] for c in json.loads(r.stdout)["root"]["children"]] if r.returncode == 0 else None


# Offscreen: the box is written to standard error.
env = dict(base_env, QT_QPA_PLATFORM="offscreen")
err_path = os.path.join(WORK, "offscreen.txt")
with open(err_path, "wb") as err:
    p = subprocess.Popen([QUORVANE, "--edit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
loaded = wait_for(lambda: "the root module has no audio connectors" in text(err_path) or p.poll() is not None, 60)
check(p.poll() is None, "--edit without a file runs on (status %r): %r" % (p.poll(), text(err_path)))
status = stop(p)
said = text(err_path)
check("Invalid signature" not in said and "No schematic to run" not in said,
      "no box before the empty root: %r" % said)
check(status == 0, "SIGTERM ends it by the exit road (status %r)" % status)
r = subprocess.run([QUORVANE], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
check(r.returncode == 1 and "No schematic to run" in r.stderr, "plain quorvane without a file refuses: %r" % r.stderr)
notschematic = os.path.join(WORK, "notes.txt")
with open(notschematic, "w") as f:
    f.write("not a schematic\n")
r = subprocess.run([QUORVANE, "--edit", notschematic], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                   text=True, timeout=60)
check(r.returncode == 1 and "Cannot open " + notschematic in r.stderr,
      "a given file that is no schematic keeps its message: %r" % r.stderr)
# A copy of the program whose package trailer does not fit the file: the box stays.
damaged = os.path.join(WORK, "damaged-quorvane")
shutil.copy(QUORVANE, damaged)
with open(damaged, "ab") as f:
    f.write((200).to_bytes(4, "little") + b"TQZT")
err_path = os.path.join(WORK, "damaged.txt")
with open(err_path, "wb") as err:
    p = subprocess.Popen([damaged, "--edit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
wait_for(lambda: "Invalid signature" in text(err_path) or p.poll() is not None, 60)
stop(p)
check(text(err_path).count("Invalid signature") == 1, "a damaged package still says so: %r" % text(err_path))
os.remove(damaged)

# Under Xvfb: no box, the window first.
xvfb, display = start_xvfb()
env = dict(base_env, DISPLAY=display, QT_QPA_PLATFORM="xcb")


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True)
    time.sleep(0.15)


def visible(name):
    """The visible windows named exactly `name` (xdotool's search ignores case)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"], env=env,
                       capture_output=True, text=True)
    out = []
    for w in r.stdout.split():
        n = subprocess.run(["xdotool", "getwindowname", w], env=env, capture_output=True, text=True).stdout.strip()
        if n == name:
            out.append(w)
    return out


try:
    with open(os.path.join(WORK, "xvfb.txt"), "wb") as err:
        p = subprocess.Popen([QUORVANE, "--edit"], env=env, stdout=subprocess.DEVNULL, stderr=err)
    first = wait_for(lambda: visible("Quorvane") or visible("quorvane") or p.poll() is not None, 120)
    check(bool(first) and p.poll() is None and not visible("Quorvane"),
          "the editing window opens without a box before it (box: %r)" % visible("Quorvane"))
    shown = wait_for(lambda: visible("quorvane") or p.poll() is not None, 60)
    wid = visible("quorvane")[0] if shown and p.poll() is None and visible("quorvane") else None
    check(wid is not None, "the editing window opens")
    if wid:
        time.sleep(1.0)
        check(not visible("Quorvane"), "no box after the window either")
    if wid:
        # The right-click catalogue: the pointer resting on an entry (the first of the first
        # family) shows a tip, the entry's help text.
        def popups():
            """The viewable pop-up windows of the program: id -> (x, y, width, height)."""
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
            found = {}
            for line in tree.splitlines():
                parts = line.split()
                if len(parts) > 1 and parts[1] == '"Quorvane":':
                    info = subprocess.run(["xwininfo", "-id", parts[0]], env=env, capture_output=True, text=True).stdout
                    geo = {}
                    for row in info.splitlines():
                        k, _, v = row.strip().partition(":")
                        if k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                            geo[k] = int(v)
                    if "IsViewable" in info and len(geo) == 4 and geo["Width"] > 1:
                        found[parts[0]] = (geo["Absolute upper-left X"], geo["Absolute upper-left Y"], geo["Width"],
                                           geo["Height"])
            return found

        def new_popup(known):
            got = wait_for(lambda: [g for i, g in popups().items() if i not in known], 10)
            return got[0] if got else None

        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", "--window", wid, 100, 100)
        seen = popups()
        xdo("click", 3)
        menu = new_popup(seen)
        check(menu is not None, "the right-click catalogue opens")
        family = tip = None
        if menu:
            seen = popups()
            xdo("mousemove", menu[0] + 20, menu[1] + 12)
            family = new_popup(seen)
            check(family is not None, "the first family opens")
        if family:
            seen = popups()
            xdo("mousemove", family[0] + 30, family[1] + 12)
            xdo("mousemove", family[0] + 31, family[1] + 13)
            tip = new_popup(seen)
            check(tip is not None, "resting on the family's first entry shows its help text as a tip")
        for attempt in range(3):
            xdo("key", "Escape")
        wait_for(lambda: not popups(), 10)
    if wid:
        inserted = None
        for attempt in range(3):
            xdo("windowfocus", "--sync", wid)
            xdo("mousemove", "--window", wid, 200, 200)
            xdo("click", 1)
            xdo("key", "--clearmodifiers", "--window", wid, "f")
            inserted = wait_for(lambda: os.path.exists(SNAP) and 11 in (root_children(SNAP) or []), 15)
            if inserted:
                break
        check(bool(inserted), "F inserted a Float into the empty root, kept in the file: %r" %
              (root_children(SNAP) if os.path.exists(SNAP) else None))
    check(stop(p) == 0, "the program ends by SIGTERM")
    # The kept file opens again, with its Float.
    if os.path.exists(SNAP):
        again = os.path.join(WORK, "again.zte")
        shutil.copy(SNAP, again)
        env2 = dict(env, QV_EDIT_SNAPSHOT=os.path.join(WORK, "again_kept.zte"))
        with open(os.path.join(WORK, "again.txt"), "wb") as err:
            q = subprocess.Popen([QUORVANE, "--edit", again], env=env2, stdout=subprocess.DEVNULL, stderr=err)
        check(find_window(env, "again", timeout=60, proc=q) is not None, "the kept file opens again")
        check(root_children(again) == [11], "the kept file holds the Float: %r" % root_children(again))
        stop(q)
finally:
    xvfb.terminate()
    xvfb.wait(10)
finish()
