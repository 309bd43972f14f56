"""`quorvane --edit` without a file, in a program that carries no schematic: "Invalid signature"
once, then the editing window on an empty root that a user builds in, kept through
QV_EDIT_SNAPSHOT and opened again from the kept file. Offscreen (a box goes to standard error):
the text once, the program runs on and ends by SIGTERM with status 0; plain `quorvane` without a
file still refuses (status 1). Under Xvfb with xdotool: the box, answered with Return, then the
window "quorvane"; F at the mouse inserts a Float, which the kept file holds; the kept file
opens again with its Float.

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
check(said.count("Invalid signature") == 1 and "No schematic to run" not in said,
      "\"Invalid signature\" once, nothing more: %r" % said)
check(status == 0, "SIGTERM ends it by the exit road (status %r)" % status)
r = subprocess.run([QUORVANE], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
check(r.returncode == 1 and "No schematic to run" in r.stderr, "plain quorvane without a file refuses: %r" % r.stderr)

# Under Xvfb: the real box, then the window.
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
    box = wait_for(lambda: visible("Quorvane") or p.poll() is not None, 120)
    check(bool(box) and p.poll() is None, "the \"Invalid signature\" box shows")
    wid = None
    if box and p.poll() is None:
        for attempt in range(5):
            if not visible("Quorvane"):
                break
            xdo("windowfocus", "--sync", visible("Quorvane")[0])
            xdo("key", "Return")
            wait_for(lambda: not visible("Quorvane"), 5)
        wid = find_window(env, "quorvane", timeout=60, proc=p)
        check(wid is not None, "the editing window opens after the box")
        time.sleep(1.0)
        check(not visible("Quorvane"), "the box shows once")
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
