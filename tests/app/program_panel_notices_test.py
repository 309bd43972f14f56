"""Window notices sent from a front panel's press, in the program under Xvfb: a panel whose
mouse area (Area -> Mouse Area -> Left Down) triggers Full Screen, Exe Zoom (option 0: 25 %) or
Exe Quit. A click on the panel (xdotool) enters full screen (a 1024 x 768 window of the
program), shrinks the window to a quarter of the header's 160 x 96, or ends the program with
status 0; in the first two cases the program goes on running and takes a second click.

usage: program_panel_notices_test.py QUORVANE WORKDIR
"""
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import start_xvfb, find_window, wait_for  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def panel_file(name, target, trigger_input):
    """Root's panel (160 x 96 at zoom 8): its whole area a mouse area whose left press
    triggers input `trigger_input` of component type `target`."""
    root = sw.Module(x=10, y=10, caption="Root", size=(30, 20), panel_kind=2,
                     children=[sw.module_gui(2, 2, area=(1.0, 1.0, 20.0, 12.0), symbol=(30, 20)),
                               sw.Comp(65, 12, 2), sw.Comp(89, 24, 2), sw.Comp(target, 36, 2), sw.Comp(420, 12, 12)],
                     links=[sw.Link(0, 0, 1, 0), sw.Link(0, 0, 4, 0), sw.Link(4, 0, 1, 1), sw.Link(1, 0, 2, 0),
                            sw.Link(2, 2, 3, trigger_input)])
    path = os.path.join(WORK, name + ".demo.zte")
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header(width=160, height=96, options=1, app=name)))
    return path


def sizes(env, pid):
    """(width, height) of the program's visible windows."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env, capture_output=True,
                       text=True)
    out = []
    for wid in r.stdout.split():
        g = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True).stdout
        for line in g.splitlines():
            if "Geometry:" in line:
                w, h = line.split()[-1].split("x")
                out.append((int(w), int(h)))
    return out


def click(env, x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env, capture_output=True)


# (name, component, its trigger input, what the window shows after the click; None: the end)
CASES = [
    ("fullscreen", 485, 0, lambda s: (1024, 768) in s),
    ("zoomout", 557, 1, lambda s: (40, 24) in s),
    ("quit", 558, 0, None),
]

xvfb, display = start_xvfb()
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=os.path.join(WORK, "config"))
env.pop("QV_HEADLESS", None)
try:
    for name, target, trigger_input, shows in CASES:
        path = panel_file(name, target, trigger_input)
        p = subprocess.Popen([QUORVANE, path], env=dict(env, QV_TRACE_STARTUP="1"), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        loaded = threading.Event()

        def read(stream=p.stderr, loaded=loaded):
            for line in stream:
                if "first paint after the load" in line:
                    loaded.set()
        threading.Thread(target=read, daemon=True).start()
        try:
            wid = find_window(env, name, timeout=120, proc=p)
            check(wid is not None, "%s: the program's window" % name)
            if not wid:
                continue
            check(wait_for(lambda: (160, 96) in sizes(env, p.pid), timeout=60), "%s: the window is 160 x 96" % name)
            check(loaded.wait(120), "%s: the panel is painted after the load" % name)
            click(env, 60, 40)
            if shows is None:
                try:
                    rc = p.wait(60)
                except subprocess.TimeoutExpired:
                    rc = None
                check(rc == 0, "%s: the click ends the program with status 0 (got %r)" % (name, rc))
                continue
            ok = wait_for(lambda: p.poll() is not None or shows(sizes(env, p.pid)), timeout=60)
            check(p.poll() is None, "%s: the program runs on after the click (status %r)" % (name, p.poll()))
            check(bool(ok) and p.poll() is None, "%s: the window after the click %r" % (name, sizes(env, p.pid)))
            if p.poll() is None:
                click(env, 10, 10)  # a second press on what the window now shows
                time.sleep(1.0)
                check(p.poll() is None, "%s: a second click is taken (status %r)" % (name, p.poll()))
        finally:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(60)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
finally:
    xvfb.terminate()
    xvfb.wait()

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
