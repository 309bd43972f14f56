// The load and save progress counter: clamping, the update interval, no bar without a pump.
#include <gtest/gtest.h>

#include <vector>

#include "core/inst.h"

namespace {
std::vector<int>& Shown() {
  static std::vector<int> v;
  return v;
}
int& Pumps() {
  static int n = 0;
  return n;
}
}  // namespace

TEST(ProgressCounter, IntervalTenOfTwentyFiveShowsTenAndSixteenOn) {
  Shown().clear();
  Pumps() = 0;
  CProgressCounter c;
  c.m_total = 25;
  c.m_step = 10;
  c.m_pfnUpdate = [](CProgressCounter*, int pos) { Shown().push_back(pos); };
  c.m_pfnPump = [] { ++Pumps(); };
  for (int i = 0; i < 30; ++i) c.Step(true);
  std::vector<int> expect = {10};
  for (int p = 16; p <= 25; ++p) expect.push_back(p);
  for (int i = 0; i < 5; ++i) expect.push_back(25);  // steps beyond the total stay there
  EXPECT_EQ(Shown(), expect);
  EXPECT_EQ(c.m_position, 25);
  EXPECT_EQ(Pumps(), 30);
}

TEST(ProgressCounter, StepsWithoutPumpAdvanceButNeverShow) {
  Shown().clear();
  Pumps() = 0;
  CProgressCounter c;
  c.m_total = 5;
  c.m_step = 0;
  c.m_pfnUpdate = [](CProgressCounter*, int pos) { Shown().push_back(pos); };
  c.m_pfnPump = [] { ++Pumps(); };
  c.Step(false);
  c.Step(false);
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(Pumps(), 0);
  EXPECT_EQ(c.m_position, 2);
  c.Step(true);
  EXPECT_EQ(Shown(), std::vector<int>{3});
  c.Finish();
  EXPECT_EQ(Shown(), (std::vector<int>{3, 5}));
}
