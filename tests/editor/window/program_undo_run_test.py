"""A run of undo and redo keys in the program's editor view, under Xvfb with xdotool: the demo
in `quorvane --edit` with its edit snapshot (QV_EDIT_SNAPSHOT) on; PC Keyboard unticked
(Enter), F inserts a Float; then 600 keys, Ctrl+Z and Ctrl+Y in turn, typed at 30 a second;
then F once more. The program handles every key: the snapshot comes to hold both Floats (the
state after the last key), and the program is still running. The time from the last key to
that snapshot is printed (a user's held Ctrl+Z must not fall ever further behind).

usage: program_undo_run_test.py QUORVANE QVTOOL DEMO_SCHEMATIC WORKDIR
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_session import Program, check, finish, wait_for  # noqa: E402

QUORVANE, QVTOOL, DEMO, WORK = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)
KEYS = 600


def root_count(path):
    if not os.path.exists(path):
        return None
    r = subprocess.run([QVTOOL, "dump", "--json", path], capture_output=True, text=True)
    try:
        return len(json.loads(r.stdout)["root"]["children"])
    except (ValueError, KeyError):
        return None


base = root_count(DEMO)
prog = Program(QUORVANE, WORK, DEMO, "demo")
try:
    check(prog.wid is not None and base is not None, "the demo opens")
    if prog.wid and base is not None:
        xdo, wid = prog.xdo, prog.wid
        xdo("windowfocus", "--sync", wid)
        time.sleep(2)
        xdo("mousemove", "--window", wid, 300, 440)
        xdo("key", "--clearmodifiers", "--window", wid, "Return")  # PC Keyboard off
        xdo("key", "--clearmodifiers", "--window", wid, "f")
        check(wait_for(lambda: root_count(prog.snap) == base + 1, timeout=60), "F inserted a Float")
        keys = ["ctrl+z", "ctrl+y"] * (KEYS // 2)
        start = time.time()
        # xdotool waits its delay after each key press and each release: 16 ms gives about 30
        # keys a second.
        subprocess.run(["xdotool", "key", "--delay", "16", *keys], env=prog.env, capture_output=True)
        typed = time.time()
        xdo("mousemove", "--window", wid, 300, 500)
        xdo("key", "--clearmodifiers", "--window", wid, "f")
        done = wait_for(lambda: root_count(prog.snap) == base + 2, timeout=120)
        lag = time.time() - typed
        print("%d keys typed in %.1f s (%.0f a second); every key handled %.1f s after the last" % (
            KEYS, typed - start, KEYS / max(0.1, typed - start), lag))
        check(done, "every undo and redo key was handled: both Floats are in the snapshot")
        check(prog.p.poll() is None, "the program runs on")
finally:
    prog.stop()
finish()
