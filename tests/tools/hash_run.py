#!/usr/bin/python3
"""Runs a test script whose qvtool is tests/tools/hashing_qvtool.py, so that the sound and
pictures its tool calls write are hashed into LOG (made anew) for tools.render_hashes:

    hash_run.py LOG QVTOOL COMMAND...

QVTOOL is the real tool the wrapper runs. The script's own checks decide the exit status."""
import os
import subprocess
import sys

log, tool, command = sys.argv[1], sys.argv[2], sys.argv[3:]
os.makedirs(os.path.dirname(log), exist_ok=True)
try:
    os.remove(log)
except FileNotFoundError:
    pass
env = dict(os.environ, QV_HASH_LOG=log, QV_REAL_QVTOOL=tool)
sys.exit(subprocess.run(command, env=env).returncode)
