// The shared 100 Hz ticker and the redraw-coalescing base.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/drawredraw.h"
#include "core/inst_test_util.h"
#include "core/synth.h"
#include "core/ticker100.h"
#include "platform/mainloop.h"

namespace {
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

class Named : public CInstTicker100 {
 public:
  Named(CInstCustom* parent, std::string name) : CInstTicker100(nullptr, parent, nullptr, 0, 0), m_name(std::move(name)) {}
  void OnTick() override {
    Log().push_back(m_name);
    if (onTick) onTick();
  }
  std::string m_name;
  std::function<void()> onTick;
};

class Redraw : public CInstDrawRedraw {
 public:
  using CInstDrawRedraw::CInstDrawRedraw;
  void DoRedraw() override { ++redraws; }
  int redraws = 0;
};

struct Rig {
  Rig() {
    coretest::InstallTestModuleHooks();
    synth = std::make_unique<CSynth>();
    mod = std::make_unique<coretest::TestModule>(synth.get());
    Log().clear();
  }
  CInstCustom* H() { return coretest::AsHandle(mod.get()); }
  qv::ScopedVirtualTimers timers;
  std::unique_ptr<CSynth> synth;
  std::unique_ptr<coretest::TestModule> mod;
};
}  // namespace

TEST(Ticker100, TicksInRegistrationOrderAndTheDriverLivesWhileListed) {
  Rig r;
  EXPECT_EQ(CInstTicker100::Driver(), nullptr);
  auto a = std::make_unique<Named>(r.H(), "A");
  CInstTicker100* driver = CInstTicker100::Driver();
  ASSERT_NE(driver, nullptr);
  auto b = std::make_unique<Named>(r.H(), "B");
  EXPECT_EQ(CInstTicker100::Driver(), driver);
  EXPECT_EQ(r.timers->TimerCount(), 1u);  // one timer for every ticker
  r.timers->Advance(20);
  EXPECT_EQ(Log(), (std::vector<std::string>{"A", "B", "A", "B"}));
  a.reset();
  EXPECT_EQ(CInstTicker100::Driver(), driver);
  b->Stop();
  EXPECT_EQ(CInstTicker100::Driver(), nullptr);
  EXPECT_EQ(r.timers->TimerCount(), 0u);
  b->Start();
  EXPECT_NE(CInstTicker100::Driver(), nullptr);
  Log().clear();
  r.timers->Advance(10);
  EXPECT_EQ(Log(), (std::vector<std::string>{"B"}));
  b.reset();
  EXPECT_EQ(CInstTicker100::Driver(), nullptr);
  EXPECT_TRUE(CInstTicker100::TickerList().empty());
}

TEST(Ticker100, WithoutEngineItDoesNotRegister) {
  qv::ScopedVirtualTimers timers;
  CInstTicker100 t(nullptr, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(CInstTicker100::TickerList().empty());
  EXPECT_EQ(CInstTicker100::Driver(), nullptr);
  EXPECT_EQ(t.GetTypeName(), "Ticker 100");
}

// A tick handler that deletes a later ticker, or the last ones, leaves a valid walk.
TEST(Ticker100, TickersLeavingDuringATick) {
  Rig r;
  auto* a = new Named(r.H(), "A");
  auto* b = new Named(r.H(), "B");
  auto* c = new Named(r.H(), "C");
  a->onTick = [&] { delete b; b = nullptr; };
  r.timers->Advance(10);
  EXPECT_EQ(Log(), (std::vector<std::string>{"A", "C"}));
  Log().clear();
  a->onTick = [&] { delete c; delete a; };  // the last two leave: the driver goes mid-walk
  r.timers->Advance(10);
  EXPECT_EQ(Log(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(CInstTicker100::Driver(), nullptr);
  r.timers->Advance(30);
  EXPECT_EQ(Log().size(), 1u);
}

// Each instance ticks under its own engine's GUI lock.
TEST(Ticker100, TickRunsUnderTheEnginesGuiLock) {
  Rig r;
  Named a(r.H(), "A");
  bool heldElsewhere = true;
  a.onTick = [&] {
    std::thread t([&] { heldElsewhere = !r.synth->TryLockGui() ? true : (r.synth->UnlockGui(), false); });
    t.join();
  };
  r.timers->Advance(10);
  EXPECT_TRUE(heldElsewhere);
}

TEST(DrawRedraw, CoalescesDuringMidiDeliveryAndDropsWhileSuspended) {
  Rig r;
  Redraw d(nullptr, r.H(), nullptr, 0, 0);
  d.RequestRedraw();
  EXPECT_EQ(d.redraws, 1);  // at once outside a delivery
  {
    CSynth::MidiDeliveryScope midi;
    d.RequestRedraw();
    d.RequestRedraw();
    d.RequestRedraw();
    EXPECT_EQ(d.redraws, 1);
    EXPECT_TRUE(d.m_redrawPending);
  }
  r.timers->Advance(10);
  EXPECT_EQ(d.redraws, 2);  // one redraw at the next tick
  r.timers->Advance(50);
  EXPECT_EQ(d.redraws, 2);
  r.synth->m_redrawSuspendCount = 1;
  d.RequestRedraw();
  {
    CSynth::MidiDeliveryScope midi;
    d.RequestRedraw();
  }
  r.timers->Advance(20);
  r.synth->m_redrawSuspendCount = 0;
  r.timers->Advance(20);
  EXPECT_EQ(d.redraws, 2);  // not even later
  EXPECT_EQ(d.GetTypeName(), "Ticker 100");
}

// Redraw components with nothing deferred leave the shared timer resting (no main-thread
// wake-ups at rest); a deferred request wakes it for one tick, and a ticker that always
// ticks keeps it running.
TEST(DrawRedraw, TheSharedTimerRestsWhileNoRedrawIsDeferred) {
  Rig r;
  Redraw a(nullptr, r.H(), nullptr, 0, 0), b(nullptr, r.H(), nullptr, 0, 0);
  ASSERT_NE(CInstTicker100::Driver(), nullptr);
  r.timers->Advance(10);
  EXPECT_EQ(r.timers->TimerCount(), 0u);
  r.timers->Advance(100);
  EXPECT_EQ(a.redraws + b.redraws, 0);
  {
    CSynth::MidiDeliveryScope midi;
    b.RequestRedraw();
  }
  EXPECT_EQ(r.timers->TimerCount(), 1u);
  r.timers->Advance(10);
  EXPECT_EQ(b.redraws, 1);
  EXPECT_EQ(a.redraws, 0);
  EXPECT_EQ(r.timers->TimerCount(), 0u);
  // A request from another thread (MIDI delivered there) wakes it through the main thread.
  std::thread midiThread([&] {
    CSynth::MidiDeliveryScope midi;
    a.RequestRedraw();
  });
  midiThread.join();
  qv::RunPostedCalls();
  EXPECT_EQ(r.timers->TimerCount(), 1u);
  r.timers->Advance(10);
  EXPECT_EQ(a.redraws, 1);
  EXPECT_EQ(r.timers->TimerCount(), 0u);
  // A plain ticker joining a resting timer starts it, and keeps it going.
  Named n(r.H(), "N");
  EXPECT_EQ(r.timers->TimerCount(), 1u);
  r.timers->Advance(30);
  EXPECT_EQ(Log(), (std::vector<std::string>{"N", "N", "N"}));
  EXPECT_EQ(r.timers->TimerCount(), 1u);
}
