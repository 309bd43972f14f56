// The ThreadSanitizer build must report a race between a JACK process callback and a timer on
// the main loop, with the suite's list of suppressions (tools/sanitize/tsan.supp) in force:
// every JACK callback runs on a thread libjack started, and every timer passes through Qt's
// event loop, so a rule naming either library would hide every race of our code between the
// two. A child process plants such a race; the test reads its report. Other builds cannot see
// a race and skip.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "jack_fixture.h"
#include "platform/mainloop.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// The planted race: written by the process callback and by the timer, with nothing between.
int g_planted = 0;
// Counts only (relaxed: they order nothing, so they hide nothing from the sanitizer).
std::atomic<int> g_cycles{0}, g_ticks{0};

__attribute__((noinline)) int PlantedJackProcess(jack_nframes_t, void*) {
  g_planted = g_planted + 1;
  g_cycles.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

__attribute__((noinline)) void PlantedTimerTick() {
  g_planted = g_planted + 1;
  g_ticks.fetch_add(1, std::memory_order_relaxed);
}

// Runs this executable's PlantedRace test in a child with the list in force; answers its exit
// status and what it wrote to stderr.
int RunChild(std::string& err) {
  const char* src = std::getenv("QV_SOURCE_DIR");
  const char* own = std::getenv("TSAN_OPTIONS");
  std::string options = std::string(own ? own : "") + ":halt_on_error=0:exitcode=66:suppressions=" +
                        (src ? src : ".") + "/tools/sanitize/tsan.supp:print_suppressions=0:log_path=stderr";
  setenv("TSAN_OPTIONS", options.c_str(), 1);
  setenv("QV_PLANT_RACE", "1", 1);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    execl("/proc/self/exe", "race_child", "--gtest_filter=RaceReport.PlantedRace", nullptr);
    _exit(127);
  }
  close(fds[1]);
  unsetenv("QV_PLANT_RACE");
  if (own) setenv("TSAN_OPTIONS", own, 1);
  else unsetenv("TSAN_OPTIONS");
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) err.append(buf, size_t(n));
    else if (errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// The child: a JACK client and a main-loop timer touch g_planted until each ran 20 times.
TEST(RaceReport, PlantedRace) {
  if (!std::getenv("QV_PLANT_RACE")) GTEST_SKIP() << "run by RaceReport.JackCallbackAgainstTimer";
  ASSERT_TRUE(qv::EnsureApplication());
  jack_status_t st;
  jack_client_t* client = jack_client_open("planted", JackNoStartServer, &st);
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(jack_set_process_callback(client, PlantedJackProcess, nullptr), 0);
  ASSERT_EQ(jack_activate(client), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool timedOut = false;
  qv::SetTimer(qv::kNoWindow, 0, 10, [&](qv::WindowId, qv::TimerId) {
    PlantedTimerTick();
    if (g_ticks.load(std::memory_order_relaxed) >= 20 && g_cycles.load(std::memory_order_relaxed) >= 20)
      qv::QuitMainLoop(0);
    else if (std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      qv::QuitMainLoop(1);
    }
  });
  qv::RunMainLoop();
  jack_deactivate(client);
  jack_client_close(client);
  EXPECT_FALSE(timedOut);
}

TEST(RaceReport, JackCallbackAgainstTimer) {
  if (!kThreadSanitizer) GTEST_SKIP() << "only a ThreadSanitizer build reports races";
  if (std::getenv("QV_PLANT_RACE")) GTEST_SKIP();
  miditest::JackServer server;
  ASSERT_TRUE(server.Start()) << server.why;
  std::string err;
  const int code = RunChild(err);
  server.Stop();
  EXPECT_EQ(code, 66) << err;
  EXPECT_NE(err.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << err;
  EXPECT_NE(err.find("PlantedJackProcess"), std::string::npos) << err;
  EXPECT_NE(err.find("PlantedTimerTick"), std::string::npos) << err;
  // The planted race is the only one: nothing else of the child is reported.
  const size_t first = err.find("WARNING: ThreadSanitizer:");
  EXPECT_EQ(err.find("WARNING: ThreadSanitizer:", first + 1), std::string::npos) << err;
}
