"""The program with every communication and system type: `quorvane --edit FILE` under Xvfb
loads a schematic holding the 17 types, paints it and ends with status 0 on SIGTERM without
a message (nothing is sent, so X10 asks for no back end);
`qvtool view` draws the same module. A Web URL trigger under Xvfb reaches a fake xdg-open
first on PATH with the address as its one argument."""
import os
import stat
import struct
import subprocess
import sys
import threading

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
finally:
    xvfb.terminate()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
