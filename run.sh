#!/usr/bin/env bash
# Installs what is missing, builds the program, its demo and qvtool (./test.sh builds and runs
# the tests), and runs the program on its bundled demo. Without a display it writes the demo's
# sound and a picture of its window instead, and says where they are.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# A new build folder gets the settings ./test.sh gives one (no debug sections, no benchmarks,
# unity batches), so that the tests later build on what is here.
# A folder that is configured is not configured again: the build runs cmake itself when a
# CMakeLists.txt changes.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_DEBUG_INFO=OFF -DQV_BENCH=OFF \
    -DQV_UNITY=ON >/dev/null
elif [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; then
  cmake -S . -B "$BUILD_DIR" >/dev/null  # a configure that stopped half-way
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target quorvane quorvane_demo qvtool
PROGRAM="$BUILD_DIR/src/app/quorvane-demo"
QVTOOL="$BUILD_DIR/tools/qvtool/qvtool"
DEMO_DIR="$BUILD_DIR/tools/demo"
render_demo() {
  "$QVTOOL" render "$DEMO_DIR/demo-render.zte" --seconds 5 --midi "$DEMO_DIR/demo.mid" \
    --out "$BUILD_DIR/demo.wav" >/dev/null
}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if [ "$#" -ne 0 ]; then
    echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): the program runs offscreen; Ctrl+C ends it."
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
    exec "$PROGRAM" "$@"
  fi
  # Nothing to show a window on: the demo's sound and a picture of its window instead.
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): the demo's window cannot be shown."
  render_demo
  QT_QPA_PLATFORM=offscreen "$QVTOOL" panel "$DEMO_DIR/demo.zte" --out "$BUILD_DIR/demo.png" >/dev/null
  echo "The demo's sound (its voice playing a short tune): $BUILD_DIR/demo.wav"
  echo "A picture of the demo's window: $BUILD_DIR/demo.png"
  echo "With a display, ./run.sh shows the demo itself."
  exit 0
fi
# The program plays through a JACK server that answers, else ALSA's "default". Without
# either, the demo's sound (its voice playing a short tune) is rendered to a file instead.
if [ "$#" -eq 0 ]; then
  choice=$("$QVTOOL" audio-devices --default 2>/dev/null || echo "none: the audio devices could not be listed")
  case "$choice" in
    none*)
      reason=${choice#none: }
      echo "No audio device ($reason): the demo runs silently; its sound is rendered to $BUILD_DIR/demo.wav"
      render_demo || echo "The demo could not be rendered."
      ;;
  esac
fi
exec "$PROGRAM" "$@"
