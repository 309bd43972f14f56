/*
 * Checks the locks, events and threads under real contention. A second thread tries what the first
 * one holds and leaves its verdict in an atomic, which is read after the join. The stack tests
 * recurse deeper than a usual stack allows, so a size that was not applied ends in a crash, not in
 * a failed expectation.
 */
#include "platform/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

using namespace qv;

namespace {
// Real recursion: each frame's buffer is read back after the inner call returns.
__attribute__((noinline)) int Recurse(int n) {
  // Volatile keeps the buffer in each frame, so the stack use is real.
  volatile char pad[1024];
  pad[0] = char(n);
  pad[1023] = 1;
  int r = n == 0 ? 0 : Recurse(n - 1) + 1;
  // Both bracketed terms are 0 while the buffer is intact, so the result is n; an overwritten
  // frame would change it.
  return r + (pad[0] - char(n)) + (pad[1023] - 1);
}
}  // namespace

TEST(Locks, CriticalSectionIsReentrantAndExcludesOthers) {
  CriticalSection cs;
  cs.Lock();
  cs.Lock();  // re-entered by its owner
  EXPECT_TRUE(cs.IsHeldByCurrentThread());
  EXPECT_EQ(cs.RecursionCount(), 2);
  std::atomic<int> other{-1};
  Thread t;
  // TryLock must run on another thread, since the owner would simply re-enter.
  ASSERT_TRUE(t.Start([&] { other = cs.TryLock() ? 1 : 0; }));
  t.Join();
  EXPECT_EQ(other.load(), 0);
  cs.Unlock();
  EXPECT_TRUE(cs.IsHeldByCurrentThread());
  cs.Unlock();
  EXPECT_FALSE(cs.IsHeldByCurrentThread());
  cs.Unlock();  // one unlock too many is ignored
  EXPECT_EQ(cs.RecursionCount(), 0);
  // The surplus unlock must not have upset the lock: another thread can still take and release it.
  ASSERT_TRUE(t.Start([&] {
    other = cs.Lock(1000) ? 1 : 0;
    if (other) cs.Unlock();
  }));
  t.Join();
  EXPECT_EQ(other.load(), 1);
}

TEST(Locks, TimedLockGivesUpAndEngineLockNests) {
  PriorityLock& eng = EngineLock();
  {
    ScopedLock<PriorityLock> g(eng);
    ScopedLock<PriorityLock> g2(eng);
    EXPECT_TRUE(eng.IsHeldByCurrentThread());
    std::atomic<int> got{-1};
    auto t0 = std::chrono::steady_clock::now();
    Thread t;
    t.Start([&] { got = eng.Lock(50) ? 1 : 0; });
    t.Join();
    EXPECT_EQ(got.load(), 0);
    // The limit is 5 ms under the 50 ms wait to allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
    // Drops the count from 2 to 1, so the outer guard still holds the lock.
    g2.Unlock();
    EXPECT_TRUE(eng.IsHeldByCurrentThread());
  }
  EXPECT_FALSE(eng.IsHeldByCurrentThread());
  std::lock_guard<CriticalSection> std_guard(eng);  // standard guards work too
}

TEST(Locks, EventsManualAndAutoReset) {
  Event autoEv(false, false);
  EXPECT_FALSE(autoEv.Wait(10));
  autoEv.Set();
  EXPECT_TRUE(autoEv.Wait(0));
  EXPECT_FALSE(autoEv.Wait(0));  // dropped back after releasing one wait

  // The first argument selects manual reset, the second the initial state.
  Event manual(true, false);
  std::atomic<int> released{0};
  std::vector<std::unique_ptr<Thread>> ts;
  for (int i = 0; i < 3; ++i) {
    ts.push_back(std::make_unique<Thread>());
    // A thread that starts waiting after Set still gets through, because the event stays set until
    // Reset.
    ts.back()->Start([&] { if (manual.Wait(5000)) ++released; });
  }
  manual.Set();
  for (auto& t : ts) t->Join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_TRUE(manual.IsSet());
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

TEST(Locks, WorkerThreadGetsItsStack) {
  // 12000 frames of over 1 KB need more than the usual 8 MB.
  std::atomic<int> depth{0};
  Thread t;
  ASSERT_TRUE(t.Start([&] { depth = Recurse(12000); }, 64u << 20, "deep"));
  EXPECT_TRUE(t.Join());
  EXPECT_EQ(depth.load(), 12000);
  EXPECT_FALSE(t.Joinable());
}

TEST(Locks, MainThreadStackCanGrow) {
  size_t limit = Thread::RaiseMainStackLimit(64u << 20);
  ASSERT_GT(limit, 0u);
  if (limit < (32u << 20)) GTEST_SKIP() << "hard stack limit below 32 MB";
  EXPECT_EQ(Recurse(20000), 20000);  // about 20 MB of frames on the main thread
}
