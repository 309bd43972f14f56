#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with ctest.
usage() {
  cat <<'EOF'
usage: ./test.sh [CTEST-OPTION...] [-h|--help]
  Installs the missing packages, builds everything in BUILD_DIR (build) and runs the tests
  with ctest; the options go to ctest (e.g. -R REGEX, -L LABEL, --repeat until-fail:3).
environment: BUILD_DIR (build), JOBS (the number of cores) for the build and ctest -j
EOF
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  ""|-*) ;;
  *) echo "test.sh: '$1' is not a ctest option" >&2; usage >&2; exit 2 ;;
esac
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# A new build folder is made for testing: the same code without debug sections and without
# the benchmarks (ctest runs none), which saves a third of the build, compiled in unity
# batches (QV_UNITY) so that the shared headers are parsed far fewer times. A folder that
# exists keeps its settings (cmake -DQV_DEBUG_INFO=ON -DQV_BENCH=ON -DQV_UNITY=OFF restores
# the full build).
# A folder that is configured is not configured again: the build runs cmake itself when a
# CMakeLists.txt changes.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_DEBUG_INFO=OFF -DQV_BENCH=OFF \
    -DQV_UNITY=ON >/dev/null
elif [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; then
  cmake -S . -B "$BUILD_DIR" >/dev/null  # a configure that stopped half-way
fi
cmake --build "$BUILD_DIR" -j "$JOBS"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest -j "$JOBS" --output-on-failure --timeout 900 "$@"
