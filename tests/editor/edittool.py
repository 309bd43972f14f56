"""Shared steps of the `qvtool edit` script tests: the tool and work folder from the command
line, checks that collect failures, one edit run, and the end of the script."""
import os
import subprocess
import sys

QV = WORK = None
failures = []


def setup(argv):
    """argv: [script, QVTOOL, WORKDIR]."""
    global QV, WORK
    QV, WORK = argv[1], argv[2]
    os.makedirs(WORK, exist_ok=True)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def edit(src, ops, out=None, plain=False, expect=0):
    """Runs `qvtool edit SRC --do OPS [--out OUT] [--plain]` and checks its exit status."""
    cmd = [QV, "edit", src, "--do", ops] + (["--out", out] if out else []) + (["--plain"] if plain else [])
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    check(p.returncode == expect, f"{ops!r}: exit {p.returncode} (want {expect}) {p.stderr.strip()} {p.stdout.strip()}")
    return p


def read(path):
    with open(path, "rb") as f:
        return f.read()


def w(name):
    return os.path.join(WORK, name)


def finish():
    if failures:
        print(len(failures), "failure(s)")
        sys.exit(1)
    print("ok")
