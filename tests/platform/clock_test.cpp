#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/cpu.h"

using namespace qv;

TEST(Clock, CounterStopwatchAndCpu) {
  EXPECT_EQ(PerformanceFrequency(), 1000000000LL);
  int64_t a = PerformanceCounter();
  uint32_t t0 = TickCount();
  uint64_t c0 = ReadTimeStampCounter();
  Stopwatch sw;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(PerformanceCounter() - a, 19000000);
  EXPECT_GE(sw.ElapsedMs(), 19.0);
  EXPECT_LT(sw.ElapsedSeconds(), 5.0);  // a sanity bound only
  EXPECT_GE(uint32_t(TickCount() - t0), 19u);
  EXPECT_GT(ReadTimeStampCounter(), c0);
  // Restarted, it counts from the restart: never more than a stopwatch started before it.
  Stopwatch outer;
  sw.Restart();
  const double since = sw.ElapsedMs();
  EXPECT_LE(since, outer.ElapsedMs());
  EXPECT_TRUE(CpuHasSse2());  // every x86-64 processor has it
  EXPECT_TRUE(CpuHasSse());
  EXPECT_GE(CpuCount(), 1);
}
