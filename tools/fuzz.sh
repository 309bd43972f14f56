#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (QV_FUZZ=ON) and with AddressSanitizer and
# UndefinedBehaviorSanitizer, no recovery (QV_SANITIZE=ON), in their own folder and runs each
# one briefly from its seed corpus (fuzz/<dir>/corpus, and fuzz/<dir>/crashes where inputs
# that once crashed are kept). New inputs go to a work folder, never into the source tree. A
# crash, a leak, a sanitizer report, a timeout or an out-of-memory stops that target and fails
# the script; the input is left in the work folder (its path is printed).
#   tools/fuzz.sh [SECONDS] [TARGET...]     e.g. tools/fuzz.sh 30 fuzz_code_colour
# SECONDS per target (default 20); BUILD_DIR (default build-fuzz), JOBS (default 3) and WORK
# (default BUILD_DIR/fuzz-work) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
SECONDS_EACH=${1:-20}
[ $# -gt 0 ] && shift
BUILD_DIR=${BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-3}
WORK=${WORK:-$BUILD_DIR/fuzz-work}
case "$SECONDS_EACH" in
  '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$SECONDS_EACH'" >&2; exit 2 ;;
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
# A target built without the sanitizers finds only crashes: refuse to report on it.
for t in "${targets[@]}"; do
  syms=$(nm -C "$BUILD_DIR/$t" 2>/dev/null | grep -Eo '__(asan_report_load|ubsan_handle)[a-z_0-9]*' | sort -u || true)
  case "$syms" in
    *__asan_report_load*__ubsan_handle*) ;;
    *) echo "fuzz.sh: $t is not built with AddressSanitizer and UndefinedBehaviorSanitizer" >&2; exit 2 ;;
  esac
done
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:suppressions=$root/tools/sanitize/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/sanitize/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
failed=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  src=$root/$(dirname "$t")
  out=$WORK/$name
  rm -rf "$out"
  mkdir -p "$out/corpus"
  seeds=()
  for d in corpus crashes; do [ -d "$src/$d" ] && seeds+=("$src/$d"); done
  dict=()
  for d in "$src"/*.dict; do [ -f "$d" ] && dict=("-dict=$d"); done
  echo "== $name: ${SECONDS_EACH} s from ${seeds[*]:-no seeds}"
  if "$BUILD_DIR/$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$out/" "$out/corpus" "${seeds[@]}" >"$out/log.txt" 2>&1; then
    echo "   ok: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log.txt" | grep -o '[0-9]*$' || echo '?') runs"
  else
    echo "   FAILED (log $out/log.txt):"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written|deadly signal" "$out/log.txt" | head -8 | sed 's/^/   /'
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran ${SECONDS_EACH} s each without a finding"
