#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program on its bundled demo.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
PROGRAM="$BUILD_DIR/src/app/quorvane-demo"
[ -x "$PROGRAM" ] || PROGRAM="$BUILD_DIR/src/app/quorvane"
exec "$PROGRAM" "$@"
