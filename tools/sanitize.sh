#!/usr/bin/env bash
# Builds the tree with sanitizers in its own folder and runs the suite there. Any report fails
# the test that caused it.
#   MODE=address (default): AddressSanitizer and UndefinedBehaviorSanitizer (QV_SANITIZE=ON) in
#     build-sanitize; leak reports from system libraries are suppressed by
#     tools/sanitize/lsan.supp, reports raised inside system libraries by tools/sanitize/asan.supp.
#   MODE=thread: ThreadSanitizer (QV_TSAN=ON) in build-tsan; reports from uninstrumented
#     system libraries are suppressed by tools/sanitize/tsan.supp.
#   tools/sanitize.sh [ctest arguments...]     e.g. tools/sanitize.sh -R components_streams
#   MODE=thread TARGETS="test_core_sync_queue_test ..." tools/sanitize.sh -R core
# BUILD_DIR (default by mode), JOBS (default 4) and TARGETS (default: everything) may be set.
# --help (or -h) prints this and builds nothing.
set -euo pipefail
usage() { sed -n '2,/^# --help/s/^# \{0,1\}//p' "$0"; }
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)
MODE=${MODE:-address}
case "$MODE" in
  address) option=QV_SANITIZE; BUILD_DIR=${BUILD_DIR:-build-sanitize} ;;
  thread) option=QV_TSAN; BUILD_DIR=${BUILD_DIR:-build-tsan} ;;
  *) echo "sanitize.sh: MODE is address or thread, not '$MODE'" >&2; usage >&2; exit 2 ;;
esac
JOBS=${JOBS:-4}
case "$JOBS" in
  '' | *[!0-9]* | 0) echo "sanitize.sh: JOBS must be a whole number above 0, not '$JOBS'" >&2; usage >&2; exit 2 ;;
esac
# The class-map check runs in its own executable only (its per-executable copies are long
# instrumented compiles that check nothing a sanitizer adds to).
# Each test may take three times the usual limit (the 10,000-build test alone ran 576 s of
# its 600 on a loaded machine).
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -D$option=ON -DQV_BENCH=OFF \
  -DQV_CLASSMAP_IN_TESTS=OFF -DQV_TEST_TIMEOUT=1800 >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$JOBS" ${TARGETS:+--target $TARGETS}
export QT_QPA_PLATFORM=offscreen
if [ "$MODE" = address ]; then
  # dlclose leaves libraries mapped (tools/sanitize/keepmodules.c), so leak stacks through a
  # library closed before exit still name it. Preloaded ahead of the ASan runtime, which then
  # must not insist on coming first.
  keep="$(cd "$BUILD_DIR" && pwd)/keepmodules.so"
  cc -shared -fPIC -O1 -o "$keep" tools/sanitize/keepmodules.c
  export LD_PRELOAD="$keep${LD_PRELOAD:+:$LD_PRELOAD}"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:verify_asan_link_order=0:suppressions=$root/tools/sanitize/asan.supp"
  export LSAN_OPTIONS="suppressions=$root/tools/sanitize/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
  # The caller's TSAN_OPTIONS come last and win, e.g. log_path=DIR/tsan keeps the reports of
  # every process in files, also those of a script test's child whose stderr the script keeps.
  export TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$root/tools/sanitize/tsan.supp:print_suppressions=0${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
fi
cd "$BUILD_DIR"
ctest -j "$JOBS" --output-on-failure "$@"
