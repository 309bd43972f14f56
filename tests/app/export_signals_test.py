"""`qvtool export` ended by SIGTERM, SIGHUP or SIGINT (kill, a closed terminal, Ctrl+C) while it
writes: the tool ends by the signal and leaves no temporary, neither the program's temporary
beside the target nor the copy of the run-time in the data folder; an earlier program at the
target stays whole.

Usage: export_signals_test.py QVTOOL WORKDIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
DATA = os.path.join(WORK, "data")
ENV = dict(os.environ, HOME=WORK, XDG_CONFIG_HOME=os.path.join(WORK, "config"), XDG_DATA_HOME=DATA,
           QT_QPA_PLATFORM="offscreen")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


# A large run-time stand-in (sparse here; copied whole by the export), so the writes take a while.
STUB = os.path.join(WORK, "stub")
with open(STUB, "wb") as f:
    f.write(b"\x7fELF run-time stand-in ")
    f.truncate(48 << 20)
root = sw.Module(x=10, y=10, caption="Root", children=[sw.Module(x=4, y=3, caption="Synth", size=(8, 5))])
SCHEMATIC = os.path.join(WORK, "s.zte")
with open(SCHEMATIC, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header()))
OUT = os.path.join(WORK, "out")


def export():
    return subprocess.Popen([QVTOOL, "export", SCHEMATIC, "--module", "0", "--folder", OUT, "--stub", STUB,
                             "--setting", "Warn Overwrites=0"], env=ENV, cwd=WORK,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def temporaries():
    """The temporaries left: in the target folder and in the data folder."""
    left = []
    for folder in (OUT, DATA):
        for d, _, names in os.walk(folder):
            left += [os.path.join(d, n) for n in names if ".tmp" in n or n.startswith("exesrc") or
                     n.startswith(".exesrc")]
    return left


# A first export, whole: the program the interrupted ones must leave as it is.
p = export()
out, err = p.communicate(timeout=300)
check(p.returncode == 0, "the first export: %s" % err[-300:])
target = json.loads(out).get("target", "") if p.returncode == 0 else ""
whole = open(target, "rb").read() if target and os.path.exists(target) else None
check(whole is not None and not temporaries(), "the first export leaves its program only (%r)" % temporaries())

for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    for while_writing in ("the copy of the run-time", "the program"):
        for n in temporaries():  # each run on its own: what an earlier one left goes first
            os.remove(n)
        p = export()
        deadline = time.time() + 120
        caught = False
        while time.time() < deadline and p.poll() is None:
            left = temporaries()
            if while_writing == "the program" and any(".tmp" in os.path.basename(n) and OUT in n for n in left):
                caught = True
            elif while_writing != "the program" and any(DATA in n for n in left):
                caught = True
            if caught:
                p.send_signal(sig)
                break
            time.sleep(0.001)
        p.communicate(timeout=120)
        name = signal.Signals(sig).name
        if not caught:
            print("note: %s: the export ended before %s was seen" % (name, while_writing))
            continue
        check(p.returncode == -sig, "%s while writing %s: ended by the signal (%r)" % (name, while_writing, p.returncode))
        check(not temporaries(), "%s while writing %s: no temporary left: %r" % (name, while_writing, temporaries()))
        check(whole is not None and open(target, "rb").read() == whole,
              "%s while writing %s: the earlier program whole" % (name, while_writing))

print("\n".join(failures) if failures else "no temporary outlives a signal")
sys.exit(1 if failures else 0)
