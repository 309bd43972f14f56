#include "platform/mmtimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qv;

TEST(PeriodicTimer, TicksOnItsThreadAndStops) {
  PeriodicTimer t;
  std::atomic<int> ticks{0};
  std::atomic<bool> onTimerThread{true};
  ASSERT_TRUE(t.Start(5, [&] {
    ++ticks;
    if (!t.IsTimerThread()) onTimerThread = false;
  }));
  EXPECT_TRUE(t.IsRunning());
  EXPECT_FALSE(t.Start(5, [] {}));  // already running
  // ~12 ticks in 60 ms; a loaded machine may give fewer, so wait for three.
  for (int i = 0; i < 2500 && ticks.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.IsRunning());
  int after = ticks;
  EXPECT_GE(after, 3);
  EXPECT_TRUE(onTimerThread);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), after);
}

TEST(PeriodicTimer, StopFromTickAndBoundedWait) {
  PeriodicTimer self;
  std::atomic<int> n{0};
  ASSERT_TRUE(self.Start(2, [&] {
    if (++n == 3) self.Stop();  // from its own tick: no wait, no deadlock
  }));
  for (int i = 0; i < 5000 && self.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(self.IsRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(n.load(), 3);

  // A tick that blocks: the stop gives up after its wait, and the thread ends later.
  PeriodicTimer slow;
  // The events outlive the test: the released thread ends on its own time.
  auto release = std::make_shared<Event>(true, false);
  auto entered = std::make_shared<Event>(true, false);
  ASSERT_TRUE(slow.Start(1, [release, entered] {
    entered->Set();
    release->Wait(5000);
  }, false));
  ASSERT_TRUE(entered->Wait(5000));
  EXPECT_FALSE(slow.Stop(20));
  release->Set();
  // Restartable afterwards.
  std::atomic<int> m{0};
  ASSERT_TRUE(slow.Start(2, [&] { ++m; }));
  for (int i = 0; i < 5000 && m == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(slow.Stop());
  EXPECT_GT(m.load(), 0);
}
