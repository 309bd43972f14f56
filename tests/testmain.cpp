// Entry point of every GoogleTest executable: sets the test environment (headless
// platform, source and build folders) before anything starts, then runs the tests.
#include <cstdlib>

#include <gtest/gtest.h>

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  // Weak: a test may give its own list. Caches that fontconfig and the desktop libraries keep for the life of the process.
  return "leak:libfontconfig\nleak:libQt6Gui\nleak:libdbus\n";
}

extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
  // Qt's raster engine blends large fills on its own worker threads with its own
  // synchronisation, which ThreadSanitizer cannot see.
  return "race:libQt6Gui\nrace:QThreadPool\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QV_HEADLESS", "1", 0);
  setenv("QV_SOURCE_DIR", QV_TEST_SOURCE_DIR, 0);
  setenv("QV_BINARY_DIR", QV_TEST_BINARY_DIR, 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
