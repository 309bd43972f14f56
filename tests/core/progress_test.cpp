// The load and save progress counter: clamping, the update interval, no bar without a pump.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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

#include "core/engine_fixture.h"
#include "core/synth.h"

namespace {

struct RecordingBar : CProgressWindow {
  std::vector<std::string> calls;
  void SetRange32(int lo, int hi) override { calls.push_back("range " + std::to_string(lo) + "-" + std::to_string(hi)); }
  void SetPos(int p) override { calls.push_back("pos " + std::to_string(p)); }
};

}  // namespace

// With an engine: the total given, or counted over the tree (modules and components, plain and
// inside built-in modules); the counter registers itself and leaves at Detach or destruction.
TEST(ProgressCounter, EngineTotalWindowAndRegistration) {
  enginetest::HookScope hooks;
  GetEngineHooks().countItems = [](CInstCustom*, int32_t* rec, bool k1, bool k2, bool k3, bool k4) {
    const int32_t v[11] = {100, 3, 20, 0, 0, 0, 50, 1, 4, 0, 0};
    for (int i = 0; i < 11; ++i) rec[i] = v[i];
    EXPECT_TRUE(k1 && k2);
  };
  CSynth s;
  {
    CProgressCounter given(&s, 7);
    EXPECT_EQ(given.m_total, 7);
    EXPECT_EQ(s.m_pProgress, &given);
    EXPECT_EQ(given.m_position, 0);
    EXPECT_EQ(given.m_step, 0);
    RecordingBar bar;
    given.AttachWindow(&bar);
    EXPECT_EQ(bar.calls, (std::vector<std::string>{"range 0-7", "pos 0"}));
    given.m_pfnPump = [] {};
    given.Step(false);
    given.Step(true);
    given.Finish();
    EXPECT_EQ(bar.calls, (std::vector<std::string>{"range 0-7", "pos 0", "pos 2", "pos 7"}));
    given.Detach();
    EXPECT_EQ(s.m_pProgress, nullptr);
  }
  for (int total : {0, -3}) {
    CProgressCounter counted(&s, total);
    EXPECT_EQ(counted.m_total, 3 + 20 + 1 + 4) << total;
    EXPECT_EQ(s.m_pProgress, &counted);
  }
  EXPECT_EQ(s.m_pProgress, nullptr);  // destruction left the engine
  // A newer counter stays registered when an older one goes.
  auto older = std::make_unique<CProgressCounter>(&s, 5);
  CProgressCounter newer(&s, 5);
  older.reset();
  EXPECT_EQ(s.m_pProgress, &newer);
}
