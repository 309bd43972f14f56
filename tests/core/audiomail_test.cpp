// The mail that real-time threads hand to the main thread, seen from the main loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/audiomail.h"
#include "platform/mainloop.h"

namespace {

constexpr const char* kChildFlag = "QV_MAIL_REST_CHILD";

// Runs the loop until done() or 10 s have passed.
template <class Done>
bool LoopUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until) qv::ProcessEvents(20);
  return done();
}

void Count(void* p, const void*) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

}  // namespace

// At rest the mail keeps no timer on the main loop (nothing wakes the loop for it); a record
// posted from another thread runs from the loop soon, and once no more come the mail is at
// rest again, and the next record runs as well. In a child process of its own, so that no
// other test's timers are counted.
TEST(AudioMail, AtRestTheMainLoopKeepsNoTimer) {
  if (std::getenv(kChildFlag)) {
    ASSERT_TRUE(qv::EnsureApplication());
    const size_t base = qv::RealTimers().TimerCount();
    audiomail::EnsureRunning();
    qv::ProcessEvents(50);
    EXPECT_EQ(qv::RealTimers().TimerCount(), base);
    std::atomic<int> ran{0};
    for (int round = 1; round <= 2; ++round) {
      std::thread([&] { EXPECT_TRUE(audiomail::Post(Count, &ran)); }).join();
      EXPECT_TRUE(LoopUntil([&] { return ran.load() == round; })) << round;
      EXPECT_TRUE(LoopUntil([&] { return qv::RealTimers().TimerCount() == base; })) << round;
      qv::ProcessEvents(50);
      EXPECT_EQ(ran.load(), round);
    }
    return;
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv(kChildFlag, "1", 1);
    execl("/proc/self/exe", "mail_child", "--gtest_filter=AudioMail.AtRestTheMainLoopKeepsNoTimer", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
