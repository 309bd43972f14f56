"""Shared by the Xvfb tests of the program's schematic window: a list of failed checks, polling
for a condition, and `quorvane --edit FILE` (the editor's view; with --run-mode the exported
program's run mode) started under a private X server with a private
configuration (user settings given) and home, the action log (QV_ACTION_LOG) and the edit snapshot
(QV_EDIT_SNAPSHOT) in the work folder, stderr kept in a file; a screen size and more environment
(a desktop's scale) may be given."""
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
from xsession import start_xvfb, find_window, rgb_rows, wait_for, window_shot  # noqa: E402,F401

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def finish():
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("ok")




def grab(env, wid):
    """A window's pixels as (width, height, rows of (r, g, b)), None when xwd failed."""
    shot = window_shot(env, wid)
    return None if shot is None else (shot[0], shot[1], rgb_rows(shot[2]))


class Program:
    """The program on `path` in a fresh X server; `wid` is its window (None when it did not
    appear), `env` the environment its X clients need."""

    def __init__(self, quorvane, work, path, window, trace=False, settings="", run_mode=False, screen=None,
                 extra_env=None, window_manager=False):
        self.work = work
        self.log = os.path.join(work, "actions.log")
        self.snap = os.path.join(work, "snapshot.tqs")
        self.err = os.path.join(work, "stderr.txt")
        self.home = os.path.join(work, "home")
        config = os.path.join(work, "config")
        for d in (config, self.home):
            if os.path.isdir(d):
                shutil.rmtree(d)
            os.makedirs(d)
        if settings:  # lines of the user settings file, as "NAME"=VALUE
            with open(os.path.join(config, "user.ini"), "w") as f:
                f.write("[]\n" + settings)
        for f in (self.log, self.snap, self.err):
            if os.path.exists(f):
                os.remove(f)
        self.xvfb, display = start_xvfb(screen) if screen else start_xvfb()
        # With window_manager: openbox manages the server's windows, as on a desktop.
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display, HOME=self.home),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                            env=dict(os.environ, DISPLAY=display), capture_output=True,
                                            text=True).stdout.count("window id") > 0, timeout=30)
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=config,
                        QV_ACTION_LOG=self.log, QV_EDIT_SNAPSHOT=self.snap, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        if trace:
            self.env["QV_TRACE_STARTUP"] = "1"
        self.env.pop("QV_HEADLESS", None)
        self.env.update(extra_env or {})
        with open(self.err, "wb") as err:
            flags = ["--edit", "--run-mode"] if run_mode else ["--edit"]
            self.p = subprocess.Popen([quorvane, *flags, path], env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=err)
        self.wid = find_window(self.env, window, timeout=120, proc=self.p)
        if not self.wid and self.p.poll() is None:
            # Where a program whose window never showed waits: its threads' stacks.
            try:
                r = subprocess.run(["gdb", "-p", str(self.p.pid), "-batch", "-ex", "thread apply all bt 15"],
                                   capture_output=True, text=True, timeout=120)
                print("window %r not shown; the program's threads:\n%s" % (window, "\n".join(
                    l for l in r.stdout.splitlines() if l.startswith(("#", "Thread")))[-6000:]), flush=True)
            except (OSError, subprocess.TimeoutExpired) as e:
                print("window %r not shown; no stacks: %s" % (window, e), flush=True)

    def xdo(self, *args):
        """One xdotool command on the program's display, then a short pause for its effect."""
        subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True)
        time.sleep(0.15)

    def visible(self, title):
        """The ids of the visible windows named exactly `title`."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"], env=self.env,
                           capture_output=True, text=True)
        return r.stdout.split()

    def enter_module(self, at, settle=1.0, from_top=True):
        """Focus, then a rubber band around the module at (10, 10; 30 x 3 squares), Page Down
        and Home, so the view shows the module's inside. `at` maps level squares to the screen.
        from_top: first Page Up, from the root's schematic (where the editing view opens) to the
        engine's top level that holds the root, so that the module entered is the root."""
        xdo, wid = self.xdo, self.wid
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", *at(40, 50))
        xdo("click", 1)
        time.sleep(0.3)
        if from_top:
            xdo("key", "--clearmodifiers", "--window", wid, "Prior")
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        x0, y0 = at(8, 8)
        x1, y1 = at(42, 15)
        xdo("mousemove", x0, y0)
        xdo("mousedown", 1)
        for step in range(1, 9):
            xdo("mousemove", x0 + (x1 - x0) * step // 8, y0 + (y1 - y0) * step // 8)
        xdo("mouseup", 1)
        time.sleep(0.3)
        xdo("key", "--clearmodifiers", "--window", wid, "Next")
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        time.sleep(settle)

    def snapshot_bytes(self):
        """The edit snapshot's bytes as they stand (empty before the first write)."""
        try:
            with open(self.snap, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def steady(self, crop=None, timeout=20):
        """The window's pixels (rows of (r, g, b); with crop=(x0, y0, x1, y1) that part only)
        once two grabs in a row agree; None when they never do."""
        last = [None]

        def same():
            g = grab(self.env, self.wid)
            if g is None:
                return None
            rows = g[2] if crop is None else [row[crop[0]:crop[2]] for row in g[2][crop[1]:crop[3]]]
            ok = rows == last[0]
            last[0] = rows
            return rows if ok else None
        return wait_for(same, timeout=timeout, step=0.3)

    def stderr(self):
        with open(self.err, errors="replace") as f:
            return f.read()

    def log_size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        try:
            self.p.wait(15)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait(5)
        if self.wm:
            self.wm.terminate()
            self.wm.wait(10)
        self.xvfb.terminate()
        self.xvfb.wait(10)
