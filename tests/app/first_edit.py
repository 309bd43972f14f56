"""Shared by the tests that build a schematic from nothing in `quorvane --edit` on a private JACK
dummy server, as a new user does: the catalogue menu's order, the edit snapshot read back through
`qvtool dump`, a two-port JACK recorder, and the program under a private X server with its
own home and settings."""
import json
import os
import re
import subprocess
import threading
import time

import jack
import numpy as np

from program_session import wait_for
from xsession import start_xvfb

# A name two types of a family share shows its connector type in the menu ("Sine (Frame)",
# "Sine (Stream)"): the names of the connector types met in these tests.
CONN_NAMES = {22: "Frame", 39: "Stream"}


def menu_name(t):
    outs = t.get("outputs") or [{}]
    return (t["name"], CONN_NAMES.get(outs[0].get("type"), ""))


class Catalogue:
    """The right-click menu as the program builds it: families in order, each with its types by
    name (every type the program makes, superseded ones left out)."""

    def __init__(self, qvtool):
        types = json.loads(subprocess.run([qvtool, "catalogue", "--json"], capture_output=True, text=True).stdout)
        self.families = {}
        for t in types:
            if "sup" in t["tags"] or not t.get("class"):
                continue
            self.families.setdefault(t["category"] or "Other", []).append(t)
        self.order = sorted(self.families)

    def place(self, type_id):
        """(family index, item index) of a type in the menu."""
        for fi, fam in enumerate(self.order):
            ids = [t["id"] for t in sorted(self.families[fam], key=menu_name)]
            if type_id in ids:
                return fi, ids.index(type_id)
        raise ValueError(type_id)


def text(path):
    if not os.path.exists(path):
        return ""
    with open(path, errors="replace") as f:
        return f.read()


class Snapshot:
    """A schematic file read back through `qvtool dump`."""

    def __init__(self, qvtool, path):
        self.qvtool, self.path = qvtool, path

    def tree(self, path=None):
        path = path or self.path
        if not os.path.exists(path):
            return None
        r = subprocess.run([self.qvtool, "dump", "--json", path], capture_output=True, text=True)
        try:
            return json.loads(r.stdout)["root"]
        except (ValueError, KeyError):
            return None

    def children(self, path=None):
        root = self.tree(path)
        return root["children"] if root else []

    def links(self):
        r = subprocess.run([self.qvtool, "dump", self.path], capture_output=True, text=True)
        if r.returncode != 0:
            return set()
        return {l.strip() for l in r.stdout.splitlines() if l.strip().startswith("link ")}


class TwoPortRecorder:
    """A JACK client with two inputs keeping every block."""

    def __init__(self, server):
        self.client = jack.Client("rec", no_start_server=True, servername=server)
        self.ports = [self.client.inports.register("in_%d" % (i + 1)) for i in range(2)]
        self.lock = threading.Lock()
        self.blocks = [[], []]
        self.client.set_process_callback(self.process)
        self.client.activate()

    def process(self, frames):
        with self.lock:
            for i, p in enumerate(self.ports):
                self.blocks[i].append(p.get_array().copy())

    def mark(self):
        with self.lock:
            return len(self.blocks[0])

    def since(self, start):
        """Each port's samples from block `start` on."""
        with self.lock:
            return [np.concatenate(b[start:]) if len(b) > start else np.zeros(0) for b in self.blocks]

    def peaks(self, since):
        """Each port's peak over the blocks from `since` on, and how many blocks that is."""
        with self.lock:
            got = [b[since:] for b in self.blocks]
        return [float(np.abs(np.concatenate(b)).max()) if b else 0.0 for b in got], len(got[0])

    def close(self):
        self.client.deactivate()
        self.client.close()


class Desk:
    """A private X server and home for the program, the edit snapshot at `snap`, JACK's default
    server `server_name`; xdotool and the program run in its environment."""

    def __init__(self, work, snap, server_name):
        home = os.path.join(work, "home")
        os.makedirs(home)
        self.work = work
        self.xvfb, display = start_xvfb()
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), QV_CONFIG_DIR=os.path.join(home, "config"),
                        QV_EDIT_SNAPSHOT=snap, QV_TRACE_STARTUP="1", JACK_DEFAULT_SERVER=server_name)
        self.env.pop("QV_HEADLESS", None)

    def xdo(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True)
        time.sleep(0.15)

    def visible(self, name):
        """The visible windows named exactly `name` (xdotool's search ignores case)."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"], env=self.env,
                           capture_output=True, text=True)
        return [w for w in r.stdout.split()
                if subprocess.run(["xdotool", "getwindowname", w], env=self.env, capture_output=True,
                                  text=True).stdout.strip() == name]

    def geometry(self, wid):
        r = subprocess.run(["xdotool", "getwindowgeometry", wid], env=self.env, capture_output=True,
                           text=True).stdout
        m = re.search(r"Geometry: (\d+)x(\d+)", r)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def start(self, quorvane, args, err, title):
        """The program with `args`, its stderr in `err`; (process, its window named `title`)."""
        with open(err, "wb") as f:
            p = subprocess.Popen([quorvane, *args], env=self.env, cwd=self.work, stdout=subprocess.DEVNULL, stderr=f)
        wid = wait_for(lambda: (self.visible(title) or [None])[0] if p.poll() is None else None, 120)
        return p, wid

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait(10)


def stop(p):
    """SIGTERM, then the exit status (None when it had ended already)."""
    if p and p.poll() is None:
        p.terminate()
        try:
            return p.wait(60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(10)
    return None
