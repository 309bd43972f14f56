// Entry point of every GoogleTest executable: sets the test environment (headless
// platform, source and build folders) before anything starts, then runs the tests.
#include <cstdlib>

#include <gtest/gtest.h>

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  // Weak: a test may give its own list. Caches that fontconfig and the desktop libraries keep for the life of the process.
  return "leak:libfontconfig\nleak:libQt6Gui\nleak:libdbus\n";
}

extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
  // Qt's own threads (its raster engine's pool, GLib's worker, the XCB reader) work on memory
  // Qt, GLib and libxcb allocate and free on the main thread, ordered by their futex-based
  // locks, which ThreadSanitizer cannot see (as in tools/sanitize/tsan.supp, which says why
  // each rule holds). Our code stays watched, also when Qt's event loop calls it.
  return "called_from_lib:libQt6Core.so\ncalled_from_lib:libQt6Gui.so\ncalled_from_lib:libglib-2.0.so\n"
         "race:libxcb.so\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QV_HEADLESS", "1", 0);
  setenv("QV_SOURCE_DIR", QV_TEST_SOURCE_DIR, 0);
  setenv("QV_BINARY_DIR", QV_TEST_BINARY_DIR, 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
