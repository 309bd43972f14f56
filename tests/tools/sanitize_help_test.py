"""tools/sanitize.sh --help and -h print the script's usage on standard output and exit 0,
building nothing: the script is run from a copy in an empty tree, which stays without a build
folder.

usage: sanitize_help_test.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SRC = sys.argv[1]
failures = []
with tempfile.TemporaryDirectory() as tree:
    os.makedirs(os.path.join(tree, "tools"))
    script = os.path.join(tree, "tools", "sanitize.sh")
    shutil.copy(os.path.join(SRC, "tools", "sanitize.sh"), script)
    for flag in ("--help", "-h"):
        p = subprocess.run(["bash", script, flag], capture_output=True, text=True, timeout=60, cwd=tree)
        if p.returncode != 0:
            failures.append("%s: exit %d (%s)" % (flag, p.returncode, p.stderr.strip()[-300:]))
        if "MODE=thread" not in p.stdout or "JOBS" not in p.stdout:
            failures.append("%s: no usage on standard output: %r" % (flag, p.stdout[:300]))
        if os.listdir(tree) != ["tools"]:
            failures.append("%s: made %r" % (flag, sorted(os.listdir(tree))))
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
