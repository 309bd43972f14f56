"""The demo as a newcomer tries it, under Xvfb with xdotool: plain, its first screen is its panel
and Esc quits it with status 0 (its header's "Esc quits"); with --edit the first screen differs
(the root's own schematic); a Float of the root selected, Esc clears the selection and the
program runs on (Delete then removes nothing; selected again, Delete removes it from the root,
as the edit snapshot shows), and the window takes a new size.

usage: demo_edit_test.py DEMO QVTOOL DEMO_SCHEMATIC WORKDIR
"""
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from xsession import start_xvfb, window_shot, wait_for  # noqa: E402

DEMO, QVTOOL, DEMO_FILE, WORK = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)
failures = []
CHECKS = [0]


def check(ok, what):
    CHECKS[0] += 1
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)




def root_count(path):
    """The number of the root's components in a schematic file (None when it does not read)."""
    if not os.path.exists(path):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True)
    if r.returncode:
        return None
    return len(json.loads(r.stdout)["root"]["children"])


class Demo:
    def __init__(self, *flags):
        self.snap = os.path.join(WORK, "snapshot.zte")
        self.log = os.path.join(WORK, "actions.log")
        for f in (self.snap, self.log):
            if os.path.exists(f):
                os.remove(f)
        self.xvfb, display = start_xvfb()
        conf = os.path.join(WORK, "asound.conf")
        with open(conf, "w") as f:
            f.write("pcm.!default { type null }\n")
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=WORK, XDG_CONFIG_HOME=WORK,
                        QV_CONFIG_DIR=os.path.join(WORK, "config"), ALSA_CONFIG_PATH=conf,
                        JACK_DEFAULT_SERVER="qvtest-absent-%d" % os.getpid(), JACK_NO_START_SERVER="1",
                        QV_EDIT_SNAPSHOT=self.snap, QV_ACTION_LOG=self.log)
        self.env.pop("QV_HEADLESS", None)
        self.p = subprocess.Popen([DEMO, "/nologo", *flags], env=self.env, cwd=WORK, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.wid = wait_for(self.visible, 90)

    def visible(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quorvane-demo$"], env=self.env,
                           capture_output=True, text=True)
        ids = r.stdout.split()
        return ids[-1] if ids else None

    def xdo(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, timeout=30)
        time.sleep(0.2)

    def shot(self):
        return window_shot(self.env, self.wid)

    def size(self):
        r = subprocess.run(["xdotool", "getwindowgeometry", self.wid], env=self.env, capture_output=True, text=True)
        for line in r.stdout.splitlines():
            if "Geometry:" in line:
                return tuple(int(v) for v in line.split(":")[1].strip().split("x"))
        return None

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
        try:
            self.p.wait(30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.xvfb.terminate()
        self.xvfb.wait(10)


def settled(demo):
    """The window's picture once two pictures a second apart agree (the load is over)."""
    last = None
    for _ in range(30):
        time.sleep(1)
        pic = demo.shot()
        if pic and last and pic[2] == last[2]:
            return pic
        last = pic
    return last


# Plain: the panel, and Esc quits.
plain = Demo()
try:
    check(plain.wid is not None, "the demo opens its window")
    first = settled(plain) if plain.wid else None
    if plain.wid:
        plain.xdo("windowfocus", "--sync", plain.wid)
        plain.xdo("key", "--window", plain.wid, "Escape")
        try:
            rc = plain.p.wait(20)
        except subprocess.TimeoutExpired:
            rc = None
        check(rc == 0, "plain, Esc quits the demo with status 0 (%r)" % rc)
finally:
    plain.stop()

# --edit: the root's schematic, edited; Esc is the editor's; the window is sized.
edit = Demo("--edit")
try:
    check(edit.wid is not None, "the demo opens its window with --edit")
    if edit.wid:
        pic = settled(edit)
        same = first and pic and first[:2] == pic[:2] and first[2] == pic[2]
        check(pic is not None and not same, "with --edit the first screen is not the plain one")
        before = root_count(DEMO_FILE)

        def band():
            """A rubber band from empty space around the root's Float "selected" (squares 24,
            25 at zoom 8, below the menu bar) selects it."""
            edit.xdo("windowfocus", "--sync", edit.wid)
            edit.xdo("mousemove", "--window", edit.wid, 176, 204)
            edit.xdo("mousedown", 1)
            for step in range(1, 9):
                edit.xdo("mousemove", "--window", edit.wid, 176 + 11 * step, 204 + 6 * step)
            edit.xdo("mouseup", 1)

        # Selected, then Esc: the program runs on and Delete finds nothing selected.
        band()
        edit.xdo("key", "--clearmodifiers", "--window", edit.wid, "Escape")
        time.sleep(2)
        check(edit.p.poll() is None, "with --edit Esc does not quit (%r)" % edit.p.poll())
        edit.xdo("key", "--clearmodifiers", "--window", edit.wid, "Delete")
        time.sleep(2)
        kept = root_count(edit.snap)
        check(kept in (None, before), "Esc cleared the selection (Delete removed nothing: %r of %r)" % (kept, before))
        # Selected, then Delete: the root's Float goes (the view is the root's schematic).
        band()
        edit.xdo("key", "--clearmodifiers", "--window", edit.wid, "Delete")
        after = wait_for(lambda: root_count(edit.snap) if root_count(edit.snap) != kept else None, 20)
        check(before is not None and after == before - 1,
              "a band and Delete took the Float out of the root's schematic (%r components, then %r)" % (
                  before, after))
        # The window takes a new size.
        old = edit.size()
        edit.xdo("windowsize", edit.wid, 900, 700)
        new = wait_for(lambda: edit.size() if edit.size() != old else None, 10)
        check(new is not None and abs(new[0] - 900) <= 2 and new[1] >= 690,
              "with --edit the window takes a new size (%r, then %r)" % (old, new))
        grown = edit.shot() if new else None
        check(grown is not None and grown[0] >= 890, "the schematic fills the sized window")
finally:
    edit.stop()

print("%d passed, %d failed" % (CHECKS[0] - len(failures), len(failures)))
sys.exit(1 if failures else 0)
