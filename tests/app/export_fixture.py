"""Shared by the Xvfb tests of exported programs: the module "Studio" (a front panel showing
its modules A and B), a process test, and the checks of the program-window tests."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
import schematic_writer as sw  # noqa: E402
import program_session  # noqa: E402
from program_session import failures, finish, wait_for  # noqa: E402,F401


def check(ok, what):
    """A check of the session's list that also answers the condition."""
    program_session.check(ok, what)
    return ok


def studio():
    return sw.Module(x=10, y=10, caption="Studio", size=(8, 4), panel_kind=2,
                     children=[sw.module_gui(2, 2, area=(1.0, 1.0, 20.0, 12.0), symbol=(8, 4)),
                               sw.Module(x=4, y=3, caption="A", size=(8, 5)),
                               sw.Module(x=16, y=10, caption="B")])


def alive(pid):
    """The process exists and is no zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False
