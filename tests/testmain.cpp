// Entry point of every GoogleTest executable: sets the test environment (headless
// platform, source and build folders) before anything starts, then runs the tests.
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_TEST_SANITIZED 1
#endif
#endif

namespace {

// A test that crashes tells where: the failing thread's stack goes to stderr (the test log
// keeps it), then the signal takes its default course, so the exit status is unchanged. The
// sanitizers report crashes themselves; their builds keep their own handlers.
void ShowCrash(int sig) {
  char head[96];
  const int n = snprintf(head, sizeof head, "\n*** signal %d (%s) in thread %ld; its stack:\n", sig, strsignal(sig),
                         long(syscall(SYS_gettid)));
  if (n > 0) (void)!write(2, head, size_t(n));
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallCrashReport() {
#ifndef QV_TEST_SANITIZED
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = ShowCrash;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not inside a crash
#endif
}

}  // namespace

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

// ctest runs each test in a process of its own, several at once: each process gets a
// temporary folder of its own (testing::TempDir()), so tests that name a file there never
// meet another test's file. Removed when the tests end.
std::string OwnTempDir() {
  const char* base = getenv("TEST_TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvtest-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  setenv("TEST_TMPDIR", pattern.c_str(), 1);
  return pattern;
}

int main(int argc, char** argv) {
  const std::string tmp = OwnTempDir();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QV_HEADLESS", "1", 0);
  setenv("QV_SOURCE_DIR", QV_TEST_SOURCE_DIR, 0);
  setenv("QV_BINARY_DIR", QV_TEST_BINARY_DIR, 0);
  InstallCrashReport();
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!tmp.empty()) std::filesystem::remove_all(tmp, ec);
  return rc;
}
