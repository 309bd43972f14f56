"""Page Up from the root to the engine's top level in `quorvane --edit`, under Xvfb: the window
shows the root module whole there, as Home then shows it (the picture after Page Up equals the
picture after Home), not scrolled half off the window.

usage: page_up_view_test.py QUORVANE WORKDIR
"""
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402

QUORVANE, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

# The root at square (10, 10) of the top level, which Home shows whole at the window's corner.
root = sw.Module(x=10, y=10, caption="Root", children=[sw.Module(x=60, y=40, caption="Inner")])
path = os.path.join(WORK, "levels.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root))


def settled(env, wid):
    """The window's picture once two shots a moment apart agree."""
    def same():
        a = window_shot(env, wid)
        time.sleep(0.4)
        b = window_shot(env, wid)
        return a if a and b and a == b else None
    return wait_for(same, timeout=20)


prog = Program(QUORVANE, WORK, path, "levels")
try:
    check(prog.wid is not None, "the window opens")
    if prog.wid:
        wid, xdo = prog.wid, prog.xdo
        check(settled(prog.env, wid) is not None, "the root's schematic is drawn")
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", "--window", wid, 300, 200)
        xdo("key", "--clearmodifiers", "--window", wid, "Prior")
        up = settled(prog.env, wid)
        xdo("key", "--clearmodifiers", "--window", wid, "Home")
        home = settled(prog.env, wid)
        check(up is not None and home is not None, "both pictures taken")
        if up and home:
            differ = sum(1 for ra, rb in zip(up[2], home[2]) for a, b in zip(ra, rb) if a != b)
            check(differ == 0, "after Page Up the root shows whole as after Home (%d pixels differ)" % differ)
finally:
    prog.stop()
finish()
