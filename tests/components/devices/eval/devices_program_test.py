"""The program with every board type: `quorvane --edit FILE` under Xvfb loads a schematic
holding the 26 board types, paints it and ends with status 0 on SIGTERM; the only message is
the Measurement Computing library's, once (the library is probed at load and every tick);
`qvtool view` draws the same module with every symbol."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from xsession import run_loaded, start_xvfb  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []
IDS = [564, 565, 566, 567, 568, 569, 570, 571, 574, 575, 576, 577, 578, 579, 580, 645, 1026, 1027, 1028, 1029,
       1030, 604, 1005, 1013, 1014, 1025]
MCC_MSG = ("To interface to a Measurement Computing board you need the Measurement Computing library installed on "
           "your system (no file is named: set it in the \"MCC Library\" setting in user.ini [Devices])")

children = [sw.Comp(t, 2 + (i % 9) * 14, 2 + (i // 9) * 36) for i, t in enumerate(IDS)]
root = sw.Module(children=[sw.Module(x=2, y=2, caption="Boards", children=children)])
path = os.path.join(WORK, "boards.tqz")
with open(path, "wb") as f:
    f.write(sw.schematic(root))

xvfb, display = start_xvfb()
CONFIG = os.path.join(WORK, "config")
os.makedirs(CONFIG, exist_ok=True)
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QV_CONFIG_DIR=CONFIG, QV_HEADLESS="1")
try:
    r = subprocess.run([QVTOOL, "view", path, "--out", os.path.join(WORK, "view.png"), "--edit", "--module", "0",
                        "--size", "1300x760"], env=env, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        failures.append("qvtool view: %d %s" % (r.returncode, r.stderr))
    painted, rc, text = run_loaded([QUORVANE, "--edit", path], env, settle=1.0)  # a hundred ticks of the polled boards
    if not painted:
        failures.append("no first paint")
    if rc != 0:
        failures.append("exit status %r" % rc)
    if "Type not found" in text:
        failures.append("a type was not found: " + text)
    if text.count(MCC_MSG) != 1:
        failures.append("MCC message %d times" % text.count(MCC_MSG))
finally:
    xvfb.terminate()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
