"""The sanitizer and fuzzing scripts' command lines: `tools/sanitize.sh`, `tools/fuzz.sh` and
`tools/fuzz_one.sh` answer `--help` and `-h` with their usage on standard output and exit 0,
building nothing; a wrong call (an unknown MODE, a JOBS or SECONDS that is no number, the wrong
number of arguments) exits 2 with the reason and the usage on standard error, building nothing.
The build tools they would call (cmake, ninja, cc) stand first on PATH as stand-ins that note
every call, so that a script that starts a build shows it without building.

Usage: script_usage_test.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SRC = os.path.abspath(sys.argv[1])
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


top = tempfile.mkdtemp(prefix="qv-script-usage-")
stubs = os.path.join(top, "bin")
os.makedirs(stubs)
calls = os.path.join(top, "calls.txt")
for tool in ("cmake", "ninja", "cc", "ctest"):
    with open(os.path.join(stubs, tool), "w") as f:
        f.write('#!/bin/sh\necho "%s $*" >> "%s"\nexit 1\n' % (tool, calls))
    os.chmod(os.path.join(stubs, tool), 0o755)
BASE = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", ""),
            BUILD_DIR=os.path.join(top, "build"))
for k in ("MODE", "JOBS", "TARGETS", "WORK"):
    BASE.pop(k, None)


def run(script, args, **env):
    if os.path.exists(calls):
        os.unlink(calls)
    p = subprocess.run([os.path.join(SRC, "tools", script), *args], env=dict(BASE, **env), cwd=top,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    built = open(calls).read().strip() if os.path.exists(calls) else ""
    return p.returncode, p.stdout, p.stderr, built


# Each script's usage names how it is called.
USAGE = {"sanitize.sh": "tools/sanitize.sh [ctest arguments...]", "fuzz.sh": "tools/fuzz.sh [SECONDS] [TARGET...]",
         "fuzz_one.sh": "tools/fuzz_one.sh BUILD_DIR TARGET SECONDS WORK SOURCE_DIR"}

for script, usage in USAGE.items():
    for flag in ("--help", "-h"):
        rc, out, err, built = run(script, [flag])
        check(rc == 0 and usage in out and not built,
              "%s %s: usage on stdout, exit 0, no build (exit %d, built %r, stderr %r)" %
              (script, flag, rc, built, err[-300:]))

WRONG = [
    ("sanitize.sh", [], {"MODE": "memory"}, "MODE is address or thread"),
    ("sanitize.sh", [], {"JOBS": "many"}, "JOBS must be a whole number"),
    ("fuzz.sh", ["soon"], {}, "SECONDS must be a whole number"),
    ("fuzz_one.sh", [], {}, "wrong number of arguments"),
    ("fuzz_one.sh", ["--check", "build"], {}, "wrong number of arguments"),
    ("fuzz_one.sh", ["build", "fuzz/x/fuzz_x", "30"], {}, "wrong number of arguments"),
]
for script, args, env, reason in WRONG:
    rc, out, err, built = run(script, args, **env)
    check(rc == 2 and reason in err and USAGE[script] in err and not built,
          "%s %r %r: exit 2 with the reason and the usage on stderr, no build (exit %d, built %r, stderr %r)" %
          (script, args, env, rc, built, err[-300:]))

shutil.rmtree(top, ignore_errors=True)
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
