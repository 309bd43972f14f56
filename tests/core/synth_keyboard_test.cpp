// Keyboard and MIDI routing: key events to Key Down / Key Up components, the computer
// keyboard as a MIDI keyboard, and device MIDI delivered at once, never concurrently with
// main-thread schematic logic.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/audiomail.h"
#include "core/engine_fixture.h"
#include "core/midirouting.h"
#include "core/synth.h"
#include "platform/locks.h"
#include "platform/mainloop.h"

using namespace enginetest;

namespace {

// One recorded delivery. The fixture's sendMidiEvent hook appends these to g_sent, so a test can
// check target, change id and event without building components or links.
struct Sent {
  CInst* target;
  int changeId;
  MidiEvent ev;
};

// Guards g_sent, because deliveries may be pushed from a device thread as well as from the test's
// own thread.
std::mutex g_mu;
std::vector<Sent> g_sent;
std::vector<std::string> g_keys;
// Optional probe that the hook runs before it takes g_mu. Held under that mutex, the probes would
// be serialised by the test itself and overlapping deliveries could no longer be seen.
std::function<void()> g_onMidi;

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent.clear();
    g_keys.clear();
    g_onMidi = nullptr;
    GetEngineHooks().sendMidiEvent = [](CInst* t, int id, const MidiEvent& ev) {
      if (g_onMidi) g_onMidi();
      std::lock_guard<std::mutex> l(g_mu);
      g_sent.push_back({t, id, ev});
    };
    // Captures nothing: it tells the two components apart through the static pointer down, and
    // logs a call for any other component as "up".
    GetEngineHooks().keyEvent = [](CInst* c, int code, int v1, int v2) {
      g_keys.push_back((c == down ? "down " : "up ") + std::to_string(code) + " " + std::to_string(v1) + " " +
                       std::to_string(v2));
    };
    down = &m_down;
  }
  // The mode flags are static and outlive the fixture, so a test that ends in a plug-in mode would
  // otherwise change the tests after it.
  void TearDown() override { RunningModeFlags::exported = RunningModeFlags::exportedProgram = false, RunningModeFlags::partnerHost = 0; }

  HookScope hooks;
  CSynth s;
  CInst m_down{nullptr, nullptr, nullptr, 0, 0};
  CInst m_up{nullptr, nullptr, nullptr, 0, 0};
  CInst target{nullptr, nullptr, nullptr, 0, 0};
  static inline CInst* down = nullptr;
};

}  // namespace

TEST_F(KeyboardTest, HoldingQSendsOneNoteOnAndReleasingItOneNoteOff) {
  s.SetKeyboardMidiTarget(&target);
  GetEngineSettings().pcKeyboardMidiChannel = 1;
  // Five downs without an up between them: the first marks the key held and sends the note, and
  // the other four find it held and send nothing.
  for (int i = 0; i < 5; ++i) s.OnKeyDown('Q', i + 1, 0x10);  // key repeats
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].target, &target);
  EXPECT_EQ(g_sent[0].ev, MidiEvent(144, 1, 60, 127, -1));
  EXPECT_EQ(g_sent[0].changeId, -1);  // the target takes a new change id itself
  s.OnKeyUp('Q', 1, 0);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1].ev, MidiEvent(128, 1, 60, 127, -1));
  // The key is already released, so a second up adds no second note off and the count stays at 2.
  s.OnKeyUp('Q', 1, 0);
  EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(KeyboardTest, ExtInTargetGetsTheEnginesNextChangeId) {
  s.SetMidiExtInTarget(&target);
  // The next id is the current one plus one, so 41 gives 42 here, whereas the keyboard target is
  // handed -1.
  s.m_changeId = 41;
  s.OnKeyDown('Z', 1, 0);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].changeId, 42);
  EXPECT_EQ(g_sent[0].ev.data1, 48);
}

TEST_F(KeyboardTest, KeyComponentsReceiveVirtualKeyCodes) {
  s.AddKeyDownInst(&m_down);
  s.AddKeyUpInst(&m_up);
  s.OnKeyDown(65, 1, 30);
  s.OnKeyUp(65, 1, 0xC01E);
  // Both values pass through unchanged and are logged in decimal: 0xC01E is 49152 + 30 = 49182.
  EXPECT_EQ(g_keys, (std::vector<std::string>{"down 65 1 30", "up 65 1 49182"}));
  EXPECT_TRUE(g_sent.empty());  // no MIDI target
}

TEST_F(KeyboardTest, AKeyPassesTheFilterButHasNoNote) {
  s.SetKeyboardMidiTarget(&target);
  s.OnKeyDown('A', 1, 0);
  // The held state follows the key even though no note belongs to it: 1 after the down, 0 again
  // after the up.
  EXPECT_EQ(s.m_keyState['A'], 1);
  EXPECT_TRUE(g_sent.empty());
  s.OnKeyUp('A', 1, 0);
  EXPECT_EQ(s.m_keyState['A'], 0);
  EXPECT_TRUE(g_sent.empty());
}

TEST_F(KeyboardTest, WithoutTargetsKeysAreStillMarkedHeld) {
  s.OnKeyDown('Q', 1, 0);
  EXPECT_EQ(s.m_keyState['Q'], 1);
}

TEST_F(KeyboardTest, PluginModesSendNoNotes) {
  s.SetKeyboardMidiTarget(&target);
  s.AddKeyDownInst(&m_down);
  RunningModeFlags::exported = true;  // exported plug-in mode
  s.OnKeyDown('Q', 1, 0);
  // Cleared before the next mode is set, so that each flag is shown to block notes on its own.
  RunningModeFlags::exported = false;
  RunningModeFlags::partnerHost = 1;
  // A different key is needed: Q was never released, so another Q down would count as a repeat and
  // stay silent whatever the mode.
  s.OnKeyDown('W', 1, 0);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(g_keys.size(), 2u);  // key components still see them
}

TEST(KeyboardTable, NotesOfTheTwoOctaves) {
  struct Row {
    int vk;
    int note;
  };
  // The lower octave starts at Z = 48 and the upper one at Q = 60, with black keys on the row
  // above, such as S = 49 and 2 = 61. Keys without a note give -1.
  for (Row r : {Row{'Z', 48}, Row{'S', 49}, Row{'M', 59}, Row{'Q', 60}, Row{'2', 61}, Row{'7', 70}, Row{'I', 72},
                Row{'A', -1}, Row{'1', -1}, Row{'O', -1}, Row{'4', -1}})
    EXPECT_EQ(KeyboardNoteForVirtualKey(r.vk), r.note) << char(r.vk);
  // The codes are the characters '2', '4' and 'L'; the first has a note, and '4' is also one of
  // the -1 rows above.
  EXPECT_TRUE(IsKeyboardNoteKey(50));
  EXPECT_FALSE(IsKeyboardNoteKey(52));
  EXPECT_FALSE(IsKeyboardNoteKey(76));
}

TEST_F(KeyboardTest, DeviceMessageGoesToItsTableEntryWithChannelPlusOne) {
  s.m_midiInTable[3] = &target;
  s.OnMidiShortMessage(3, 144, 0, 64, 100);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].ev, MidiEvent(144, 1, 64, 100, -1));
  // Partner-host mode: every index one up.
  RunningModeFlags::partnerHost = 1;
  CInst other(nullptr, nullptr, nullptr, 0, 0);
  s.m_midiInTable[4] = &other;
  // Index 3 now reads entry 4, and channel 5 becomes 6. Entry 3 still holds the first target, so a
  // missing shift would show up as the wrong receiver.
  s.OnMidiShortMessage(3, 176, 5, 7, 1);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1].target, &other);
  EXPECT_EQ(g_sent[1].ev.channel, 6);
}

TEST_F(KeyboardTest, EmptyEntryDropsTheMessageAndTheNavigatorSettingIsNeverChanged) {
  GetEngineSettings().navigatorUpdate = 1;
  // No entry is set at this point, and a negative or large index must be dropped in the same way
  // as an empty slot.
  s.OnMidiShortMessage(7, 144, 0, 60, 1);
  s.OnMidiShortMessage(-1, 144, 0, 60, 1);
  s.OnMidiShortMessage(100, 144, 0, 60, 1);
  EXPECT_TRUE(g_sent.empty());
  // Redraws caused by device MIDI skip the navigator without touching the setting.
  RecordingView view;
  s.m_pView = &view;
  s.m_midiInTable[0] = &target;
  int navigatorSeen = -1;
  // Runs on the device thread in the middle of the delivery, which is the moment when a temporary
  // change of the setting would be visible.
  g_onMidi = [&] {
    navigatorSeen = GetEngineSettings().navigatorUpdate;
    s.InvalidateWholeView(true);
  };
  std::thread device([&] { s.OnMidiShortMessage(0, 144, 0, 60, 1); });
  // Joining first ensures that the redraw request has been posted before the queue is run below.
  device.join();
  EXPECT_EQ(navigatorSeen, 1);
  EXPECT_EQ(GetEngineSettings().navigatorUpdate, 1);
  audiomail::RunPosted();  // the main thread paints what the device thread asked for
  EXPECT_EQ(view.calls, (std::vector<std::string>{"whole"}));
  GetEngineSettings().navigatorUpdate = 0;
}

TEST_F(KeyboardTest, DeviceMidiNeverRunsConcurrentlyWithMainThreadLogic) {
  s.m_midiInTable[0] = &target;
  // Number of threads currently inside logic. Whoever enters while it is not zero counts an
  // overlap, and the sleeps widen the window in which one would be caught.
  std::atomic<int> inLogic{0};
  std::atomic<int> overlaps{0};
  g_onMidi = [&] {
    if (inLogic.load()) ++overlaps;
    ++inLogic;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    --inLogic;
  };
  std::atomic<bool> stop{false};
  std::thread device([&] {
    // The mask keeps the last data byte within 0 to 127, so i = 128 sends 0 again.
    for (int i = 0; i < 300; ++i) s.OnMidiShortMessage(0, 144, 0, 60, i & 127);
    // Set only after the last message, so the main thread keeps competing for the lock during the
    // whole run.
    stop = true;
  });
  // Main-thread schematic logic (a paint, a timer tick, a key) runs under the GUI lock.
  while (!stop) {
    s.LockGui();
    if (inLogic.load()) ++overlaps;
    ++inLogic;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    s.OnKeyDown('Q', 1, 0);  // logic that itself delivers MIDI (re-entrant lock)
    s.OnKeyUp('Q', 1, 0);
    --inLogic;
    s.UnlockGui();
  }
  device.join();
  EXPECT_EQ(overlaps.load(), 0);
  std::lock_guard<std::mutex> l(g_mu);
  // Serialising the two threads must not cost messages: all 300 have to arrive.
  EXPECT_EQ(std::count_if(g_sent.begin(), g_sent.end(), [&](const Sent& x) { return x.target == &target; }), 300);
}

TEST_F(KeyboardTest, IdleDeviceMidiIsDeliveredAtOnceOnTheDeviceThread) {
  s.m_midiInTable[0] = &target;
  using clock = std::chrono::steady_clock;
  std::vector<double> micros;
  clock::time_point sentAt;
  std::thread::id deliveredOn;
  // Writes its results on the delivering thread without a lock; they are read only after the join.
  g_onMidi = [&] {
    micros.push_back(std::chrono::duration<double, std::micro>(clock::now() - sentAt).count());
    deliveredOn = std::this_thread::get_id();
  };
  std::thread device([&] {
    for (int i = 0; i < 200; ++i) {
      sentAt = clock::now();
      s.OnMidiShortMessage(0, 144, 0, 60, 100);
    }
  });
  // Taken before the join, because a joined std::thread no longer reports the id of its thread.
  std::thread::id deviceId = device.get_id();
  device.join();
  ASSERT_EQ(micros.size(), 200u);
  EXPECT_EQ(deliveredOn, deviceId);  // no detour through the event queue or the main loop
  std::sort(micros.begin(), micros.end());
  // Element 100 of the 200 sorted values. A median keeps a few scheduling hiccups from failing the
  // test.
  double median = micros[micros.size() / 2];
  RecordProperty("median_latency_us", std::to_string(median));
  EXPECT_LT(median, 1000.0);
}

TEST_F(KeyboardTest, DeviceThreadHoldingTheEngineLockHandsTheMessageToTheMainThread) {
  s.m_midiInTable[0] = &target;
  qv::Event guiHeld(true), release(true);
  std::thread painter([&] {
    s.LockGui();  // busy GUI: waiting for it under the engine lock would invert the order
    guiHeld.Set();
    release.Wait();
    s.UnlockGui();
  });
  // Waits until the painter really owns the GUI lock, so the device thread is certain to find it
  // busy.
  guiHeld.Wait();
  std::thread device([&] {
    EngineLockGuard lock;
    s.OnMidiShortMessage(0, 144, 0, 62, 90);  // returns without waiting
  });
  // Joined while the painter still holds the GUI lock: had the call waited for that lock, this
  // join would never return.
  device.join();
  release.Set();
  painter.join();
  // The GUI lock is free again, yet nothing is delivered until the posted calls are run.
  EXPECT_TRUE(g_sent.empty());
  qv::RunPostedCalls();  // the main thread delivers it
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].ev.data1, 62);
}

namespace {
// One host callback as received. The values are copied during the call, and stay empty for codes
// that the recorders do not unpack.
struct HostCall {
  int code;
  std::vector<int> values;
};
std::vector<HostCall> g_plugin, g_partner;
// Here data is an array of pointers, one for each value: four are read for code 1, and only the
// first for codes 2 and 4.
int PluginHost(void*, int code, void* data) {
  HostCall c{code, {}};
  if (data && code == 1)
    for (int i = 0; i < 4; ++i) c.values.push_back(*static_cast<int32_t*>(static_cast<void**>(data)[i]));
  if (data && code == 2) c.values.push_back(*static_cast<int*>(static_cast<void**>(data)[0]));
  if (data && code == 4) c.values.push_back(*static_cast<int32_t*>(static_cast<void**>(data)[0]));
  g_plugin.push_back(c);
  return 0;
}
// Unlike the plug-in callback, data for code 1 is read directly as five consecutive 16-bit values.
int PartnerHost(void*, int code, void* data) {
  HostCall c{code, {}};
  if (data && code == 1)
    for (int i = 0; i < 5; ++i) c.values.push_back(static_cast<int16_t*>(data)[i]);
  g_partner.push_back(c);
  return 0;
}
// Drops the values so that a whole sequence of calls can be compared in order at once.
std::vector<int> Codes(const std::vector<HostCall>& v) {
  std::vector<int> r;
  for (auto& c : v) r.push_back(c.code);
  return r;
}
}  // namespace

TEST(HostCallbacks, CodesGoOnlyWhereTheModesSay) {
  HookScope hooks;
  CSynth s;
  int ctx = 0;
  // Both callbacks stay installed throughout, so the mode flags alone decide which host hears a
  // call.
  s.m_pluginHostCallback = &PluginHost;
  s.m_pluginHostContext = &ctx;
  s.m_partnerHostCallback = &PartnerHost;
  s.m_partnerHostContext = &ctx;
  g_plugin.clear();
  g_partner.clear();
  // Stand-alone program: neither host hears anything.
  s.SendMidiToHost(144, 1, 60, 100);
  s.BeginUpdate(true, true, false);
  s.EndUpdate(true, false, false);
  EXPECT_TRUE(g_plugin.empty());
  EXPECT_TRUE(g_partner.empty());
  // Exported plug-in mode.
  RunningModeFlags::exported = true;
  s.SendMidiToHost(144, 2, 60, 100);
  s.NotifyHostPresetChange(3, 0.5f);
  s.SetHostDelayCompensation(64);
  s.BeginUpdate(true, true, false);
  s.EndUpdate(true, false, false);
  // Codes 1, 2 and 4 come from the three single calls in order; the begin and end pair adds 5, 0
  // and 6.
  EXPECT_EQ(Codes(g_plugin), (std::vector<int>{1, 2, 4, 5, 0, 6}));
  // The engine's channel 2 reaches the host as 1, counted from zero.
  EXPECT_EQ(g_plugin[0].values, (std::vector<int>{144, 1, 60, 100}));
  EXPECT_EQ(g_plugin[1].values, (std::vector<int>{3}));
  EXPECT_EQ(g_plugin[2].values, (std::vector<int>{64}));
  // Exported program: begin and end codes only.
  g_plugin.clear();
  RunningModeFlags::exportedProgram = true;
  // Adds no code in this mode, although exported is still set as well.
  s.SendMidiToHost(144, 2, 60, 100);
  s.BeginUpdate(true, false, false);
  s.EndUpdate(true, false, false);
  EXPECT_EQ(Codes(g_plugin), (std::vector<int>{0, 6}));
  RunningModeFlags::exported = RunningModeFlags::exportedProgram = false;
  // Partner host.
  RunningModeFlags::partnerHost = 1;
  s.SendMidiToPartnerHost(176, 3, 7, 8, 9);
  s.NotifyHostPresetChange(1, 1.0f);
  s.SendSysexToPartnerHost(1, nullptr, 0);
  s.BeginUpdate(true, true, false);
  s.EndUpdate(true, false, false);
  RunningModeFlags::partnerHost = 0;
  EXPECT_EQ(Codes(g_partner), (std::vector<int>{1, 7, 8, 5, 6}));
  // Channel 3 arrives as 2, the same shift as for the plug-in host.
  EXPECT_EQ(g_partner[0].values, (std::vector<int>{176, 2, 7, 8, 9}));
}
