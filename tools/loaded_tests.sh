#!/usr/bin/env bash
# Runs the window, program, demo and export tests (and the named long ones) RUNS times with
# `ctest -j 2` pinned to two cores beside a CPU load on the same cores (stress-ng --cpu 4),
# as a busy two-core machine would run them. Prints each run's result and time; exits 1 when
# any run failed. The build folder must be built (./test.sh builds build/).
#   tools/loaded_tests.sh                    build/, cores 0,1, 3 runs
#   BUILD_DIR=b CORES=2,3 RUNS=1 tools/loaded_tests.sh [-R extra-pattern]
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac  # --help: the comment above
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
CORES=${CORES:-0,1}
RUNS=${RUNS:-3}
command -v stress-ng >/dev/null || { echo "loaded_tests.sh: stress-ng is needed (apt-get install stress-ng)" >&2; exit 2; }
[ -f "$BUILD_DIR/CTestTestfile.cmake" ] || { echo "loaded_tests.sh: $BUILD_DIR is not built" >&2; exit 2; }
pattern='program_|window|demo_|export_|RepeatedRebuilds|jack_registry'
[ "${1:-}" = "-R" ] && pattern="$pattern|$2"
logs=$BUILD_DIR/loaded_tests
mkdir -p "$logs"
taskset -c "$CORES" stress-ng --cpu 4 --timeout 0 >/dev/null 2>&1 &
load=$!
trap 'kill $load 2>/dev/null; wait $load 2>/dev/null || true' EXIT
failed=0
for i in $(seq 1 "$RUNS"); do
  start=$(date +%s)
  rc=0
  (cd "$BUILD_DIR" && QT_QPA_PLATFORM=offscreen taskset -c "$CORES" ctest -j 2 --timeout 900 --output-on-failure \
    -R "$pattern") >"$logs/run$i.log" 2>&1 || rc=$?
  echo "run $i: $(grep -E 'tests passed' "$logs/run$i.log" || echo 'no result') in $(($(date +%s) - start)) s (log $logs/run$i.log)"
  [ "$rc" = 0 ] || failed=1
done
exit $failed
