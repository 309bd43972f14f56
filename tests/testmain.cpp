// Entry point of every GoogleTest executable: sets the test environment (headless
// platform, source and build folders) before anything starts, then runs the tests.
#include <cstdlib>

#include <gtest/gtest.h>

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  // Weak: a test may give its own list. Caches that fontconfig and the desktop libraries keep for the life of the process.
  return "leak:libfontconfig\nleak:libQt6Gui\nleak:libdbus\n";
}

extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
  // Qt's raster engine blends large fills on its own worker threads, copying with memcpy and
  // memset from libQt6Gui and ordering them with its own futex-based locks, which
  // ThreadSanitizer cannot see: the calls libQt6Gui (uninstrumented) makes into the sanitizer's
  // interceptors are not watched. Nothing is suppressed by library: a race of our code on the
  // main thread, whose calls all come through Qt's event loop, is still reported.
  return "called_from_lib:libQt6Gui.so\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QV_HEADLESS", "1", 0);
  setenv("QV_SOURCE_DIR", QV_TEST_SOURCE_DIR, 0);
  setenv("QV_BINARY_DIR", QV_TEST_BINARY_DIR, 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
