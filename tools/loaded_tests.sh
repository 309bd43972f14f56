#!/usr/bin/env bash
# Runs tests RUNS times with `ctest -j 2` pinned to two cores beside a CPU load on the same
# cores (stress-ng --cpu 4), as a busy two-core machine would run them: by default the window,
# program, demo and export tests (and the named long ones), with --all (or ALL=1) every test.
# Prints each run's result, time and failed tests; exits 1 when any run failed. The build
# folder must be built (./test.sh or `cmake --build build` builds build/).
usage() {
  cat <<'EOF'
usage: tools/loaded_tests.sh [--all] [-R PATTERN] [-h|--help]
  Runs tests with `ctest -j 2` pinned to two cores beside stress-ng --cpu 4 on those cores.
  --all        every test of the suite (also ALL=1); without it the window, program, demo
               and export tests and the named long ones
  -R PATTERN   also the tests whose names match PATTERN (with --all: only those)
  -h, --help   this text
environment: BUILD_DIR (build), CORES (0,1), RUNS (3), ALL (0), LOAD (4 stress-ng workers)
logs: BUILD_DIR/loaded_tests/runN.log; needs stress-ng (apt-get install stress-ng)
EOF
}
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
CORES=${CORES:-0,1}
RUNS=${RUNS:-3}
ALL=${ALL:-0}
LOAD=${LOAD:-4}
extra=
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --all) ALL=1; shift ;;
    -R) [ $# -ge 2 ] || { usage >&2; exit 2; }; extra=$2; shift 2 ;;
    *) echo "loaded_tests.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
case "$RUNS$LOAD" in *[!0-9]*|"") echo "loaded_tests.sh: RUNS and LOAD are counts" >&2; usage >&2; exit 2 ;; esac
command -v stress-ng >/dev/null || { echo "loaded_tests.sh: stress-ng is needed (apt-get install stress-ng)" >&2; exit 2; }
[ -f "$BUILD_DIR/CTestTestfile.cmake" ] || { echo "loaded_tests.sh: $BUILD_DIR is not built" >&2; exit 2; }
select=()
if [ "$ALL" = 1 ]; then
  [ -n "$extra" ] && select=(-R "$extra")
else
  pattern='program_|window|demo_|export_|RepeatedRebuilds|jack_registry'
  select=(-R "$pattern${extra:+|$extra}")
fi
logs=$BUILD_DIR/loaded_tests
mkdir -p "$logs"
taskset -c "$CORES" stress-ng --cpu "$LOAD" --timeout 0 >/dev/null 2>&1 &
load=$!
trap 'kill $load 2>/dev/null; wait $load 2>/dev/null || true' EXIT
failed=0
for i in $(seq 1 "$RUNS"); do
  start=$(date +%s)
  rc=0
  (cd "$BUILD_DIR" && QT_QPA_PLATFORM=offscreen taskset -c "$CORES" ctest -j 2 --timeout 900 --output-on-failure \
    "${select[@]}") >"$logs/run$i.log" 2>&1 || rc=$?
  echo "run $i: $(grep -E 'tests passed' "$logs/run$i.log" || echo 'no result') in $(($(date +%s) - start)) s (log $logs/run$i.log)"
  # The failed tests, as ctest lists them at the end.
  sed -n '/^The following tests FAILED:/,$p' "$logs/run$i.log" | grep -E '^[[:space:]]+[0-9]+ - ' || true
  [ "$rc" = 0 ] || failed=1
done
exit $failed
