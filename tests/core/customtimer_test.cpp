// The timer base: start and stop rules, the shared timer list, ticks on the main-thread timer.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/customtimer.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/mainloop.h"

namespace {
// Runs the timer component on virtual timers, so ticks come when a test calls Advance and not with
// real time. The subclass only counts OnTimer calls. Tests in which the timer runs declare the
// virtual timers first, so that these outlive the component that uses them. Running timers also
// stand in a static list shared by all instances, which has to be empty again after a stop or a
// destruction.
class Counting : public CInstCustomTimer {
 public:
  Counting() : CInstCustomTimer(nullptr, nullptr, nullptr, 0, 0) {}
  void OnTimer() override { ++ticks; }
  int ticks = 0;
};
}  // namespace

TEST(CustomTimer, StartsOnceTicksAndStops) {
  qv::ScopedVirtualTimers timers;
  Counting t;
  // A duration of 0 is refused: no timer id, and m_started stays false.
  EXPECT_EQ(t.StartTimer(0), 0u);
  EXPECT_FALSE(t.m_started);
  uint32_t id = t.StartTimer(20);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(t.m_running);
  EXPECT_TRUE(t.m_started);
  EXPECT_EQ(t.StartTimer(20), 0u);  // already running
  // The refused second start must not have entered the timer in the list again.
  EXPECT_EQ(std::count(CInstCustomTimer::TimerList().begin(), CInstCustomTimer::TimerList().end(), &t), 1);
  timers->Advance(100);
  // 100 ms at 20 ms per tick.
  EXPECT_EQ(t.ticks, 5);
  t.StopTimer();
  EXPECT_FALSE(t.m_running);
  EXPECT_TRUE(t.m_started);  // only the Stop input clears it
  EXPECT_EQ(t.m_timerId, 0u);
  timers->Advance(100);
  EXPECT_EQ(t.ticks, 5);
  EXPECT_TRUE(CInstCustomTimer::TimerList().empty());
}

TEST(CustomTimer, StopInputClearsStartedAndATimerWithoutOwnerIsKilled) {
  qv::ScopedVirtualTimers timers;
  Counting t;
  t.StartTimer(10);
  // The second argument is the input: 0 duration, 1 Start, 2 Stop.
  t.L2R_TriggerId(1, 2);  // Stop
  EXPECT_FALSE(t.m_started);
  EXPECT_FALSE(t.m_running);
  // This platform timer belongs to no component, so TimerProc finds no owner for the id and kills
  // it at its first tick.
  qv::TimerId orphan = qv::SetTimer(qv::kNoWindow, 0, 10, [](qv::WindowId, qv::TimerId id) { CInstCustomTimer::TimerProc(id); });
  timers->Advance(10);
  EXPECT_FALSE(timers->HasTimer(qv::kNoWindow, orphan));
}

TEST(CustomTimer, DestroyingARunningTimerLeavesTheList) {
  qv::ScopedVirtualTimers timers;
  {
    // Goes out of scope while running, so the destructor has to give up both the list entry and
    // the platform timer.
    Counting t;
    t.StartTimer(10);
    EXPECT_EQ(CInstCustomTimer::TimerList().size(), 1u);
  }
  EXPECT_TRUE(CInstCustomTimer::TimerList().empty());
  EXPECT_EQ(timers->TimerCount(), 0u);
  Counting t;
  EXPECT_EQ(t.GetTypeName(), "Timer");
  EXPECT_TRUE(t.IsCustomTimer());
  EXPECT_FALSE(t.WantsLinkChangeTrigger(0));
}

// The factory builds the "Timer" component for type 327 with the connectors of its entry.
TEST(CustomTimer, BuiltByTheFactory) {
  // The factory takes the connectors from the library's entry, so this comes first.
  InitSymbolLibrary();
  EXPECT_STREQ(RegisteredClassName(327), "CInstCustomTimer");
  std::unique_ptr<CInst> c(CreateInstanceByType(nullptr, nullptr, nullptr, 327, 2, 5));
  auto* timer = dynamic_cast<CInstCustomTimer*>(c.get());
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->GetTypeId(), 327);
  ASSERT_EQ(timer->GetInputCount(), 3);
  ASSERT_EQ(timer->GetOutputCount(), 1);
  EXPECT_EQ(timer->Input(0)->GetType(), ConnType::Int);
  EXPECT_EQ(timer->Input(1)->GetType(), ConnType::Trigger);
  EXPECT_EQ(timer->Input(2)->GetType(), ConnType::Trigger);
  EXPECT_EQ(timer->Output(0)->GetType(), ConnType::Trigger);
  EXPECT_EQ(timer->GetHelpText().substr(0, 59), "General timer with a duration and start and stop triggers.\n");
  // Start with an unlinked duration (0): the timer does not run.
  qv::ScopedVirtualTimers timers;
  timer->L2R_TriggerId(1, 1);
  EXPECT_FALSE(timer->m_running);
  EXPECT_FALSE(timer->m_started);
}
