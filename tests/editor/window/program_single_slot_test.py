"""Make Module (the item's menu) in the program's editor view (`quorvane --edit FILE` under
Xvfb, real clicks through xdotool) on a component the engine holds once (the MIDI input, the
left and right outputs): no module can be made of it, and the component stays where it is and
stays the schematic's. The program goes on editing (the component is deleted, the delete
undone) and ends cleanly on SIGTERM, which destroys the undo history with the attempt in it.

usage: program_single_slot_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
Z = 8  # the modules' zoom

seed = os.path.join(WORK, "seed.zte")
with open(seed, "wb") as f:
    f.write(sw.schematic(sw.Module(x=10, y=10, caption="Root", size=(30, 20)),
                         hdr=sw.header(width=640, height=480, options=1 | 2, app="Slot")))

def screen(env):
    """The screen's pixels (xwd's dump of the root window), None when xwd failed."""
    r = subprocess.run(["xwd", "-silent", "-root"], env=env, capture_output=True, timeout=60)
    return r.stdout if r.returncode == 0 and len(r.stdout) > 100 else None


TYPES = ((6, "MIDI input"), (9, "left output"), (10, "right output"))
path = os.path.join(WORK, "slot.zte")
r = subprocess.run([QVTOOL, "edit", seed, "--do", "; ".join(f"add {t} at 4,{4 + 6 * k}" for k, (t, _) in enumerate(TYPES)),
                    "--out", path], capture_output=True, text=True)
check(r.returncode == 0, f"qvtool edit built the schematic: {r.stderr}")
prog = Program(QUORVANE, WORK, path, "Slot", trace=True)
try:
    check(prog.wid is not None, "window 'Slot'")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", prog.stderr()), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if prog.wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        def types():
            """The component types inside Root in the latest edit snapshot."""
            d = subprocess.run([QVTOOL, "dump", "--json", prog.snap], capture_output=True, text=True)
            return sorted(c["type"] for c in json.loads(d.stdout)["root"]["children"]) if d.returncode == 0 else None

        xdo = prog.xdo
        xdo("windowfocus", "--sync", prog.wid)
        for k, (t, what) in enumerate(TYPES):
            xdo("mousemove", *at(6, 5 + 6 * k))
            xdo("click", 1)
            # Make Module from the item's menu (right button on the item: Delete, Make
            # Module), chosen once the menu stands on the screen.
            was = prog.log_size()
            before = screen(prog.env)
            xdo("click", 3)
            check(wait_for(lambda: screen(prog.env) not in (None, before), timeout=20), f"{what}: the item's menu opened")
            for key in ("Down", "Down", "Return"):
                xdo("key", key)
            check(wait_for(lambda: prog.log_size() > was, timeout=20), f"{what}: Make Module was tried")
            # The component is still the schematic's: Delete takes it out, Ctrl+Z puts it back.
            for key, there in (("Delete", False), ("ctrl+z", True)):
                xdo("key", "--clearmodifiers", "--window", prog.wid, key)
                want = sorted(x for x, _ in TYPES if there or x != t)
                check(wait_for(lambda: types() == want, timeout=20), f"{what}: after {key} Root holds {types()}")
            check(prog.p.poll() is None, f"{what}: the program runs")
finally:
    # SIGTERM ends the program cleanly; its undo history, with the attempts in it, goes.
    prog.p.send_signal(signal.SIGTERM)
    try:
        rc = prog.p.wait(60)
    except subprocess.TimeoutExpired:
        prog.p.kill()
        rc = prog.p.wait(5)
    check(rc == 0, f"the program ended with {rc} on SIGTERM")
    prog.xvfb.terminate()
    prog.xvfb.wait(10)
finish()
