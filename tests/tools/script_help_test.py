"""The other scripts in tools/ answer --help and -h with their usage (the comment at their top, or a
usage text of their own) on standard output and exit 0, making nothing: no build folder, no
work folder, no package installed, no build started.

usage: script_help_test.py SOURCE_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
# (sanitize.sh, fuzz.sh and fuzz_one.sh: script_usage_test.py, with their wrong calls.)
SCRIPTS = ["tools/loaded_tests.sh", "tools/install-deps.sh"]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def header(path):
    """The script's leading comment, as --help prints it."""
    lines = []
    with open(path) as f:
        next(f)  # the interpreter line
        for line in f:
            if not line.startswith("#"):
                break
            lines.append(line[2:] if line.startswith("# ") else line[1:])
    return "".join(lines)


top = tempfile.mkdtemp(prefix="qv-script-usage-")
try:
    for script in SCRIPTS:
        path = os.path.join(SOURCE, script)
        for flag in ("--help", "-h"):
            work = os.path.join(top, "work")
            os.makedirs(work)
            # Whatever a script would make goes under the work folder, one job at most.
            env = dict(os.environ, BUILD_DIR=os.path.join(work, "build"), WORK=os.path.join(work, "fuzz"), JOBS="1",
                       RUNS="1")
            p = subprocess.Popen([path, flag], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, start_new_session=True)
            try:
                out, err = p.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGTERM)
                out, err = p.communicate()
                check(False, f"{script} {flag}: still running after 60 s (it went on to work)")
                shutil.rmtree(work, ignore_errors=True)
                continue
            check(p.returncode == 0, f"{script} {flag}: exit {p.returncode} {err.strip()[-200:]}")
            # The leading comment, or a usage text of the script's own naming it.
            check(out.strip() and (out == header(path) or out.startswith(f"usage: {script}")),
                  f"{script} {flag}: the usage printed: {out[:120]!r}")
            check(not os.listdir(work), f"{script} {flag}: made nothing: {os.listdir(work)}")
            shutil.rmtree(work, ignore_errors=True)
finally:
    shutil.rmtree(top, ignore_errors=True)
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
