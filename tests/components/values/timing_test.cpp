// Ticker 25 on its shared timer (virtual and one real 40 ms run), Trigger Thread's worker
// handing its trigger to the main thread, and the path parser used by the file components.
#include <gtest/gtest.h>

#include <chrono>

#include "components/values/timing.h"
#include "core/syncevent.h"
#include "platform/mainloop.h"
#include "components/values/textfiles.h"
#include "platform/pathparse.h"
#include "values_fixture.h"

namespace {

using valuestest::Bench;

TEST_F(Bench, Ticker25SharesOneTimer) {
  qv::ScopedVirtualTimers vt;
  const size_t before = vt->TimerCount();
  CInst* a = Make(181);
  CInst* b = Make(181);
  auto* sa = SinkOf(ConnType::Trigger, a, 0);
  auto* sb = SinkOf(ConnType::Trigger, b, 0);
  EXPECT_EQ(vt->TimerCount(), before + 1);
  vt->Advance(120);
  EXPECT_EQ(sa->triggers.size(), 3u);
  EXPECT_EQ(sb->triggers.size(), 3u);
  a->Stop();
  vt->Advance(40);
  EXPECT_EQ(sa->triggers.size(), 3u);
  EXPECT_EQ(sb->triggers.size(), 4u);
  b->Stop();
  EXPECT_EQ(vt->TimerCount(), before);
  a->Start();
  EXPECT_EQ(vt->TimerCount(), before + 1);
  vt->Advance(40);
  EXPECT_EQ(sa->triggers.size(), 4u);
  a->Stop();
}

TEST_F(Bench, Ticker25RealTimer) {
  ASSERT_TRUE(qv::EnsureApplication());
  CInst* a = Make(181);
  auto* sa = SinkOf(ConnType::Trigger, a, 0);
  // Three ticks, waited for (10 s at most); the first and the third lie two 40 ms periods
  // apart at least (a timer never fires early by more than a few ms).
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point first{}, third{};
  while (sa->triggers.size() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    qv::ProcessEvents(5);
    if (sa->triggers.size() >= 1 && first == std::chrono::steady_clock::time_point{})
      first = std::chrono::steady_clock::now();
  }
  third = std::chrono::steady_clock::now();
  ASSERT_GE(sa->triggers.size(), 3u);
  const double apart = std::chrono::duration<double, std::milli>(third - first).count();
  EXPECT_GE(apart, 60.0);
  a->Stop();
}

TEST_F(Bench, TriggerThreadSendsOnTheMainThreadAtTheNextDrain) {
  CInst* t = Make(262);
  auto* sink = SinkOf(ConnType::Trigger, t, 0);
  for (int k = 0; k < 3; ++k) t->L2R_TriggerId(t->NewChangeId(), 0);
  values::WaitForTriggerThreads();
  EXPECT_TRUE(sink->triggers.empty());
  SyncEventQueue::Instance().Drain();
  ASSERT_EQ(sink->triggers.size(), 3u);
  EXPECT_NE(sink->triggers[0].first, sink->triggers[1].first);
}

// The file components' side of the path parser: resolution and the native form.
TEST(FilePaths, NativeFormAndResolution) {
  qv::CParsePath r("sub/../x.txt");
  EXPECT_EQ(r.GetAbsolutePath("/srv/p"), "\\srv\\p\\x.txt");
  EXPECT_EQ(values::NativeFilePath("\\srv\\p\\x.txt"), "/srv/p/x.txt");
  EXPECT_EQ(values::NativeFilePath("C:\\x.txt"), "");
  EXPECT_EQ(values::NativeFilePath("~/x.txt"), "");
  EXPECT_EQ(values::NativeFilePath("x.txt"), "");
  EXPECT_EQ(values::NativeFilePath("\\\\server\\share\\x"), "");
  int32_t kb = 0, mb = 0;
  float gb = 0;
  EXPECT_TRUE(qv::GetFreeDiskSpaceKB("/", &kb, &mb, &gb));
  EXPECT_GT(kb, 0);
}

}  // namespace

namespace {

// A sink that reads the loop's current value at each Step trigger.
class StepProbe : public CInst {
 public:
  StepProbe(CInstCustom* parent, CSymbol* symbol) : CInst(nullptr, parent, symbol, 0, 0) {}
  void L2R_TriggerId(int, int) override { values.push_back(loop->R2L_GetInt(0, 0)); }
  CInst* loop = nullptr;
  std::vector<int32_t> values;
};

using valuestest::Bench;

TEST_F(Bench, IntLoopStepsCarryTheCurrentValue) {
  CInst* loop = Make(272);
  auto* n = Source(ConnType::Int, loop, 0);
  auto* first = Source(ConnType::Int, loop, 1);
  n->i = 5;
  first->i = 10;
  auto* probe = new StepProbe(Handle(), coretest::KeepSymbol(coretest::MakeSymbol(9002, {ConnType::Trigger}, {})));
  mod->AddChild(probe);
  probe->loop = loop;
  Link(loop, 1, probe, 0);
  auto* finished = SinkOf(ConnType::Trigger, loop, 2);
  loop->L2R_TriggerId(loop->NewChangeId(), 2);
  EXPECT_EQ(probe->values, (std::vector<int32_t>{10, 11, 12, 13, 14}));
  EXPECT_EQ(finished->triggers.size(), 1u);
  n->i = 0;
  loop->L2R_TriggerId(loop->NewChangeId(), 2);
  EXPECT_EQ(probe->values.size(), 5u);
  EXPECT_EQ(finished->triggers.size(), 2u);
}

}  // namespace

namespace {

// A sink that stops every ticker it hears from (the last one leaves during the tick).
class StopOnTick : public CInst {
 public:
  StopOnTick(CInstCustom* parent, CSymbol* symbol) : CInst(nullptr, parent, symbol, 0, 0) {}
  void L2R_TriggerId(int, int) override {
    ++heard;
    for (CInst* t : tickers) t->Stop();
  }
  std::vector<CInst*> tickers;
  int heard = 0;
};

TEST_F(Bench, Ticker25InstancesLeaveDuringATick) {
  qv::ScopedVirtualTimers vt;
  const size_t before = vt->TimerCount();
  CInst* a = Make(181);
  CInst* b = Make(181);
  auto* stopper = new StopOnTick(Handle(), coretest::KeepSymbol(coretest::MakeSymbol(9003, {ConnType::Trigger}, {})));
  mod->AddChild(stopper);
  stopper->tickers = {a, b};
  Link(a, 0, stopper, 0);
  auto* sb = SinkOf(ConnType::Trigger, b, 0);
  vt->Advance(40);
  EXPECT_EQ(stopper->heard, 1);
  EXPECT_TRUE(sb->triggers.empty());  // b left before its turn
  EXPECT_EQ(vt->TimerCount(), before);
  vt->Advance(80);
  EXPECT_EQ(stopper->heard, 1);
}

}  // namespace
