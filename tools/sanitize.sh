#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer (QV_SANITIZE=ON)
# in its own folder and runs the suite there. Any report fails the test that caused it; leak
# reports from system libraries are suppressed by tools/sanitize/lsan.supp.
#   tools/sanitize.sh [ctest arguments...]     e.g. tools/sanitize.sh -R components_streams
# BUILD_DIR (default build-sanitize) and JOBS (default 4) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build-sanitize}
JOBS=${JOBS:-4}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/tools/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest -j "$JOBS" --output-on-failure --timeout 1800 "$@"
