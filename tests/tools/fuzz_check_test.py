"""tools/fuzz.sh's road for one target (tools/fuzz_one.sh) on a small target built here with
clang: the code under test built without the sanitizers (only linked with them) is refused
before it runs; built with them, its planted heap over-read is found in every run.
Usage: fuzz_check_test.py SOURCE_ROOT WORK"""
import os
import shutil
import subprocess
import sys

ROOT, WORK = sys.argv[1], sys.argv[2]
if not shutil.which("clang++") or not shutil.which("ninja"):
    print("SKIP: clang++ and ninja are needed to build a fuzz target")
    sys.exit(0)
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
MINI = os.path.join(ROOT, "tests", "tools", "fuzz_mini")
SRC = os.path.join(WORK, "src")
os.makedirs(SRC)
for name in ("under.cpp", "fuzz.cpp"):
    shutil.copy(os.path.join(MINI, name), SRC)
shutil.copy(os.path.join(MINI, "project.cmake"), os.path.join(SRC, "CMakeLists.txt"))
ONE = os.path.join(ROOT, "tools", "fuzz_one.sh")
env = dict(os.environ, CC="clang", CXX="clang++", ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
           UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
env.pop("CCACHE_DIR", None)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


for name, plain in (("plain", True), ("instrumented", False)):
    build = os.path.join(WORK, name)
    cfg = ["cmake", "-S", SRC, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
    if plain:
        cfg.append("-DPLAIN=ON")
    subprocess.run(cfg, check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build], check=True, env=env, stdout=subprocess.DEVNULL)
    r = subprocess.run([ONE, "--check", build, "fuzz_mini"], capture_output=True, text=True, env=env)
    if plain:
        check(r.returncode == 2, "the plain target is refused (status %d): %s" % (r.returncode, r.stderr))
        check("not built with AddressSanitizer" in r.stderr and "under.cpp" in r.stderr,
              "the refusal names the plain object: %r" % r.stderr)
        # Refused before anything runs, also on the running road.
        r = subprocess.run([ONE, build, "fuzz_mini", "60", os.path.join(WORK, "run-plain"), SRC], capture_output=True,
                           text=True, env=env)
        check(r.returncode == 2 and not os.path.exists(os.path.join(WORK, "run-plain", "log.txt")),
              "the plain target never runs (status %d)" % r.returncode)
    else:
        check(r.returncode == 0, "the instrumented target passes the check: %s" % r.stderr)
        for n in range(3):
            out = os.path.join(WORK, "run%d" % n)
            r = subprocess.run([ONE, build, "fuzz_mini", "120", out, SRC], capture_output=True, text=True, env=env)
            log = open(os.path.join(out, "log.txt"), errors="replace").read() if os.path.exists(
                os.path.join(out, "log.txt")) else ""
            check(r.returncode == 1 and "heap-buffer-overflow" in log,
                  "run %d finds the planted over-read (status %d): %s" % (n, r.returncode, r.stdout[-400:]))
            check(any(f.startswith("crash-") for f in os.listdir(out)), "run %d keeps the input in WORK" % n)

if failures:
    sys.exit(1)
print("ok")
