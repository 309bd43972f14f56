// The engine with real components and links: keyboard and device MIDI reach the MIDI target's
// output 0 and travel its links; the Timer pulls its period and triggers its output.
#include <gtest/gtest.h>

#include <thread>

#include "core/customtimer.h"
#include "core/inst_test_util.h"
#include "core/midievent.h"
#include "core/synth.h"
#include "platform/mainloop.h"

using namespace coretest;

namespace {

class MidiSink : public ValueComp {
 public:
  using ValueComp::ValueComp;
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override {
    events.push_back(ev);
    ids.push_back(changeId);
  }
  std::vector<MidiEvent> events;
  std::vector<int> ids;
};

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibrary();
    InstallTestModuleHooks();
    saved = GetEngineHooks();
    GetEngineHooks() = EngineHooks{};
  }
  void TearDown() override { GetEngineHooks() = saved; }
  EngineHooks saved;
};

}  // namespace

TEST_F(RoutingTest, KeyboardNotesLeaveThroughTheTargetsMidiOutput) {
  CSynth engine;
  TestModule m(&engine);
  auto* target = m.Add<ValueComp>(KeepSymbol(MakeSymbol(144, {}, {ConnType::Midi})));
  auto* sink = m.Add<MidiSink>(KeepSymbol(MakeSymbol(999, {ConnType::Midi}, {})));
  m.Connect(target, 0, sink, 0);
  engine.SetKeyboardMidiTarget(target);
  engine.m_changeId = 10;
  engine.OnKeyDown('Q', 1, 0);
  engine.OnKeyDown('Q', 2, 0);
  engine.OnKeyUp('Q', 1, 0);
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0], MidiEvent(144, 1, 60, 127, -1));
  EXPECT_EQ(sink->events[1], MidiEvent(128, 1, 60, 127, -1));
  EXPECT_EQ(sink->ids[0], 11);  // a fresh change id per note
  EXPECT_EQ(sink->ids[1], 12);
  // Device MIDI on a device thread reaches the same chain.
  engine.m_midiInTable[2] = target;
  std::thread device([&] { engine.OnMidiShortMessage(2, 176, 3, 7, 99); });
  device.join();
  ASSERT_EQ(sink->events.size(), 3u);
  EXPECT_EQ(sink->events[2], MidiEvent(176, 4, 7, 99, -1));
}

TEST_F(RoutingTest, TimerPullsItsPeriodAndTriggersUntilStopped) {
  qv::ScopedVirtualTimers timers;
  CSynth engine;
  TestModule m(&engine);
  auto* dur = m.Add<ValueComp>(KeepSymbol(MakeSymbol(998, {}, {ConnType::Int})));
  dur->i = 25;
  auto* timer = new CInstCustomTimer(nullptr, AsHandle(&m),
                                     KeepSymbol(MakeSymbol(327, {ConnType::Int, ConnType::Trigger, ConnType::Trigger},
                                                           {ConnType::Trigger})),
                                     0, 0);
  m.AddChild(timer);
  auto* sink = m.Add<ValueComp>(KeepSymbol(MakeSymbol(997, {ConnType::Trigger}, {})));
  m.Connect(dur, 0, timer, 0);
  m.Connect(timer, 0, sink, 0);
  timer->L2R_TriggerId(engine.m_changeId, 1);  // Start
  EXPECT_EQ(timer->m_interval, 25);
  EXPECT_TRUE(timer->m_running);
  timers->Advance(100);
  ASSERT_EQ(sink->triggers.size(), 4u);
  EXPECT_LT(sink->triggers[0].first, sink->triggers[1].first);
  dur->i = 0;  // the duration drops below 1 ms: stopped but still started
  timer->L2R_TriggerId(engine.m_changeId + 100, 0);
  EXPECT_FALSE(timer->m_running);
  EXPECT_TRUE(timer->m_started);
  dur->i = 50;
  timer->L2R_TriggerId(engine.m_changeId + 200, 0);  // runs again at once
  EXPECT_TRUE(timer->m_running);
  timers->Advance(100);
  EXPECT_EQ(sink->triggers.size(), 6u);
  timer->L2R_TriggerId(engine.m_changeId + 300, 2);  // Stop
  timers->Advance(100);
  EXPECT_EQ(sink->triggers.size(), 6u);
}
