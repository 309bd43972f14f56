#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (QV_FUZZ=ON) and with AddressSanitizer and
# UndefinedBehaviorSanitizer, no recovery (QV_SANITIZE=ON), in their own folder and runs each
# one from its seed corpus (fuzz/<dir>/corpus, and fuzz/<dir>/crashes where inputs that once
# crashed are kept). A target whose own code is not instrumented is refused (tools/fuzz_one.sh
# checks the objects it links, not the runtimes' symbols). New inputs go to a work folder, never into the source tree. A
# crash, a leak, a sanitizer report, a timeout or an out-of-memory stops that target and fails
# the script; the input is left in the work folder (its path is printed).
#   tools/fuzz.sh [SECONDS] [TARGET...]     e.g. tools/fuzz.sh 30 fuzz_code_colour
# SECONDS per target (default 300: short runs from the seeds miss faults that a few minutes
# find; all targets take about an hour); BUILD_DIR (default build-fuzz), JOBS (default 3) and WORK
# (default BUILD_DIR/fuzz-work) may be set. --help (or -h) prints this and builds nothing.
set -euo pipefail
usage() { sed -n '2,/^# (default BUILD_DIR/s/^# \{0,1\}//p' "$0"; }
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)
SECONDS_EACH=${1:-300}
[ $# -gt 0 ] && shift
BUILD_DIR=${BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-3}
WORK=${WORK:-$BUILD_DIR/fuzz-work}
case "$SECONDS_EACH" in
  '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$SECONDS_EACH'" >&2; usage >&2; exit 2 ;;
esac
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang)" >&2; exit 2; }
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
  -DQV_SANITIZE=ON -DQV_UNITY=ON -DQV_BENCH=OFF >/dev/null
# The fuzz targets are the executables defined under fuzz/ (each links the libraries it needs).
mapfile -t all < <(ninja -C "$BUILD_DIR" -t targets all | sed -n 's|^\(fuzz/[a-z0-9_]*/[A-Za-z0-9_]*\): CXX_EXECUTABLE_LINKER.*|\1|p')
targets=()
if [ $# -gt 0 ]; then
  for want in "$@"; do
    found=""
    for t in "${all[@]}"; do [ "$(basename "$t")" = "$want" ] && found=$t; done
    [ -n "$found" ] || { echo "fuzz.sh: no fuzz target '$want' (have: $(for t in "${all[@]}"; do printf '%s ' "$(basename "$t")"; done))" >&2; exit 2; }
    targets+=("$found")
  done
else
  targets=("${all[@]}")
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets found" >&2; exit 2; }
ninja -C "$BUILD_DIR" -j "$JOBS" "${targets[@]}"
# A target whose code is not instrumented finds only crashes: refuse to report on it.
for t in "${targets[@]}"; do tools/fuzz_one.sh --check "$BUILD_DIR" "$t"; done
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:suppressions=$root/tools/sanitize/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/sanitize/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
failed=()
for t in "${targets[@]}"; do
  out=$WORK/$(basename "$t")
  rm -rf "$out"
  tools/fuzz_one.sh "$BUILD_DIR" "$t" "$SECONDS_EACH" "$out" "$root/$(dirname "$t")" || failed+=("$(basename "$t")")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran ${SECONDS_EACH} s each without a finding"
