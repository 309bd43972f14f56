"""The program with every communication and system type: `quorvane --edit FILE` under Xvfb
loads a schematic holding the 17 types, paints it and ends with status 0 on SIGTERM without
a message (nothing is sent, so X10 asks for no back end);
`qvtool view` draws the same module. A Web URL trigger under Xvfb reaches a fake xdg-open
first on PATH with the address as its one argument."""
import os
import pty
import select
import signal
import stat
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import run_loaded, start_xvfb  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []
IDS = [586, 581, 582, 653, 594, 544, 531, 530, 484, 455, 286, 279, 271, 351, 352, 353, 354]

# Time keeps its last reading: eight 16-bit fields.
PROPS = {484: struct.pack("<8H", 0, 1, 1, 2026, 12, 0, 0, 0)}
children = [sw.Comp(t, 2 + (i % 6) * 20, 2 + (i // 6) * 22, props=PROPS.get(t, b"")) for i, t in enumerate(IDS)]
root = sw.Module(children=[sw.Module(x=2, y=2, caption="Comms", children=children)])
path = os.path.join(WORK, "comms.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(root))

# A fake desktop opener: records its arguments, one per line.
bindir = os.path.join(WORK, "bin")
os.makedirs(bindir, exist_ok=True)
opened = os.path.join(WORK, "opened.txt")
if os.path.exists(opened):
    os.remove(opened)
fake = os.path.join(bindir, "xdg-open")
with open(fake, "w") as f:
    f.write("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '%s'; done\n" % opened)
os.chmod(fake, os.stat(fake).st_mode | stat.S_IEXEC)

xvfb, display = start_xvfb()
CONFIG = os.path.join(WORK, "config")
os.makedirs(CONFIG, exist_ok=True)
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=CONFIG, QV_HEADLESS="1")
try:
    r = subprocess.run([QVTOOL, "view", path, "--out", os.path.join(WORK, "view.png"), "--edit", "--module", "0",
                        "--size", "1300x760"], env=env, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        failures.append("qvtool view: %d %s" % (r.returncode, r.stderr))
    painted, rc, text = run_loaded([QUORVANE, "--edit", path], env, settle=1.0)
    if not painted:
        failures.append("no first paint")
    if rc != 0:
        failures.append("exit status %r" % rc)
    if "Type not found" in text:
        failures.append("a type was not found: " + text)
    if "[Quorvane]" in text:
        failures.append("a message: " + text)

    # With a display (not headless) the Web URL goes to the desktop's opener.
    one = os.path.join(WORK, "weburl.tqz")
    with open(one, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[sw.Comp(455)])))
    env2 = dict(env, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
    env2.pop("QV_HEADLESS", None)
    url = "https://example.org/a;$(touch${IFS}pwned)|x"
    r = subprocess.run([QVTOOL, "eval", one, "--set", "0:0=" + url, "--trigger", "0:1", "--wait", "1500"],
                       env=env2, capture_output=True, text=True, timeout=120, cwd=WORK)
    if r.returncode != 0:
        failures.append("eval weburl: %d %s" % (r.returncode, r.stderr))
    for _ in range(50):
        if os.path.exists(opened):
            break
        threading.Event().wait(0.1)
    got = open(opened).read().splitlines() if os.path.exists(opened) else []
    # One argument, the address (as the desktop layer writes URLs); no shell ran it.
    if len(got) != 1 or not got[0].startswith("https://example.org/a;"):
        failures.append("xdg-open arguments: %r" % got)
    if os.path.exists(os.path.join(WORK, "pwned")):
        failures.append("a shell read the address")

    # A COM Port that After Load opens and gives 100 KB to send, on a pseudo-terminal whose far
    # end never reads: the write stalls, and SIGTERM still ends the program at once.
    far, near = pty.openpty()
    near_path = os.ttyname(near)
    os.close(near)
    cfg = os.path.join(WORK, "config-com")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "user.ini"), "w") as f:
        f.write('[Devices]\n"COM0"="%s"\n' % near_path)
    stalled = sw.Module(children=[sw.Comp(258, 2, 2), sw.preset_string(2, 10, ["x" * 100000], current="x" * 100000),
                                  sw.Comp(586, 20, 2)],
                        links=[sw.Link(0, 0, 2, 5), sw.Link(1, 0, 2, 7), sw.Link(0, 0, 2, 9)])
    one = os.path.join(WORK, "comstalled.tqz")
    with open(one, "wb") as f:
        f.write(sw.schematic(stalled))
    p = subprocess.Popen([QUORVANE, one], env=dict(env, QV_CONFIG_DIR=cfg), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    # Loaded and writing once bytes wait at the far end (never read); then the line fills.
    if not select.select([far], [], [], 60)[0]:
        failures.append("the COM Port wrote nothing")
    time.sleep(1.0)
    p.send_signal(signal.SIGTERM)
    start = time.time()
    try:
        rc = p.wait(20)
        if time.time() - start > 5:
            failures.append("SIGTERM with a stalled COM Port write: %.1f s to end" % (time.time() - start))
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        failures.append("SIGTERM with a stalled COM Port write: still running after 20 s")
    os.close(far)
finally:
    xvfb.terminate()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
