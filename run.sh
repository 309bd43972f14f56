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
# The program plays through a JACK server that answers, else ALSA's "default". Without
# either, the demo's sound (its voice playing a short tune) is rendered to a file instead.
if [ "$#" -eq 0 ] && [ "$PROGRAM" = "$BUILD_DIR/src/app/quorvane-demo" ]; then
  QVTOOL="$BUILD_DIR/tools/qvtool/qvtool"
  DEMO_DIR="$BUILD_DIR/tools/demo"
  choice=$("$QVTOOL" audio-devices --default 2>/dev/null || echo "none: the audio devices could not be listed")
  case "$choice" in
    none*)
      reason=${choice#none: }
      echo "No audio device ($reason): the demo runs silently; its sound is rendered to $BUILD_DIR/demo.wav"
      "$QVTOOL" render "$DEMO_DIR/demo-render.zte" --seconds 4 --midi "$DEMO_DIR/demo.mid" \
        --out "$BUILD_DIR/demo.wav" >/dev/null || echo "The demo could not be rendered."
      ;;
  esac
fi
exec "$PROGRAM" "$@"
