// The device layer without a server: the back end with no devices, and a back end of the
// caller's own (as `qvtool render` installs its offline source) feeding the shared parser,
// receiver and delivery thread.
#include <chrono>
#include <thread>

#include "audio/midibackend.h"
#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "midi_test_util.h"

using namespace miditest;

namespace {

// A back end with one input and one output that touches no real device. Its output side records
// what arrives, so a test can compare the exact bytes that left the engine; its input side is fed
// by the test itself through MidiInputBytes.
class ScriptedBackend : public IMidiBackend {
 public:
  std::string ApiName() const override { return "offline"; }
  std::vector<std::string> InputNames() override { return {"Offline MIDI"}; }
  std::vector<std::string> OutputNames() override { return {"Offline Out"}; }
  // Index and name must both match, so a stale pairing of the two is refused.
  bool OpenInput(int device, const std::string& name, std::string*) override { return device == 0 && name == "Offline MIDI"; }
  void CloseInput(int) override {}
  bool OpenOutput(int, const std::string&, std::string*) override { return true; }
  void CloseOutput(int) override {}
  // Records the message before the size check, so one over 64 bytes shows up in sent even though
  // the answer is TooLarge. The limit is the one MaxMessageSize reports; keep the two equal.
  SendResult Send(int, const uint8_t* b, size_t n) override {
    std::lock_guard<std::mutex> lk(mutex);
    sent.emplace_back(b, b + n);
    return n > 64 ? SendResult::TooLarge : SendResult::Sent;
  }
  size_t MaxMessageSize() const override { return 64; }
  // Guards sent, which Send may fill on another thread than the one that reads it; a test holds it
  // while comparing.
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> sent;
};

class MidiBackendTest : public EngineFixture {
 protected:
  // A back end can be chosen only while none is in place, so the device layer is shut down and its
  // lists reset before the engine is built.
  void SetUp() override {
    ShutdownMidiDevices();
    ResetMidiDeviceLists();
    EngineFixture::SetUp();
  }
  // The reverse order of SetUp: the engine fixture goes first, while the device layer is still
  // there, and the devices are shut down after it.
  void TearDown() override {
    EngineFixture::TearDown();
    ShutdownMidiDevices();
    ResetMidiDeviceLists();
  }
};

}  // namespace

TEST_F(MidiBackendTest, NoServerMeansNoDevices) {
  setenv("JACK_DEFAULT_SERVER", "qvtest-nobody-here", 1);
  EXPECT_EQ(MidiApiName(), "none");
  EXPECT_EQ(MidiInDeviceCount(), 0);
  EXPECT_EQ(MidiOutDeviceCount(), 0);
  EXPECT_FALSE(OpenMidiInDevice(engine.get(), 0));
  EXPECT_FALSE(OpenMidiOutDevice(engine.get(), 0));
  // Entry 0 of the input list is the PC keyboard, so device n sits at entry n + 1. The output list
  // has no such extra entry, and is empty here.
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  EXPECT_EQ(in->m_options, std::vector<std::string>{"PC Keyboard"});
  auto* out = static_cast<CInstXMidiOut*>(Add(330));
  EXPECT_TRUE(out->m_options.empty());
  EXPECT_EQ(out->GetEmptyText(), "<no devices>");
  out->ToggleOption(0);
  EXPECT_FALSE(out->IsSelected(0));
  auto* devs = Add(514);
  EXPECT_EQ(devs->R2L_GetInt(0, 0), 1);
  EXPECT_EQ(*devs->R2L_GetStringArray(0, 1), CStringArray{"PC Keyboard"});
  EXPECT_EQ(Add(515)->R2L_GetInt(0, 0), 0);
  EXPECT_FALSE(SetMidiBackend(std::make_unique<ScriptedBackend>()));  // chosen already
  unsetenv("JACK_DEFAULT_SERVER");
}

TEST_F(MidiBackendTest, AnInstalledBackEndFeedsTheSharedDeliveryRoad) {
  auto owned = std::make_unique<ScriptedBackend>();
  // Ownership moves into the device layer on the next line; this plain pointer is kept to read
  // sent at the end.
  ScriptedBackend* backend = owned.get();
  ASSERT_TRUE(SetMidiBackend(std::move(owned)));
  EXPECT_EQ(MidiApiName(), "offline");
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  ASSERT_EQ(in->m_options, (std::vector<std::string>{"PC Keyboard", "Offline MIDI"}));
  in->ToggleOption(1);
  ASSERT_TRUE(in->IsSelected(1));
  Recorder* rec = AddOwn<Recorder>(0);
  Link(in, 0, rec, 0);
  auto* out = static_cast<CInstXMidiOut*>(Add(330));
  out->ToggleOption(0);
  Link(in, 0, out, 0);
  // Bytes in pieces from another thread, as a source's render thread gives them.
  std::thread source([] {
    // The cuts fall inside messages on purpose. 90 3C waits for 64 from the next piece; 3E 64 then
    // has no status byte and reuses 90 (running status); the SysEx opened by F0 01 is finished by
    // 02 F7; C3 05 is complete with a single data byte.
    const uint8_t a[] = {0x90, 0x3C}, b[] = {0x64, 0x3E, 0x64, 0xF0, 0x01}, c[] = {0x02, 0xF7, 0xC3, 0x05};
    MidiInputBytes(0, a, sizeof a);
    MidiInputBytes(0, b, sizeof b);
    MidiInputBytes(0, c, sizeof c);
    MidiInputBytes(7, a, sizeof a);  // a device that is not open: ignored
  });
  source.join();
  // Joining the source only proves the bytes were handed in. Events are delivered on another
  // thread, so the test waits for that to run dry before it looks.
  ASSERT_TRUE(MidiDeliveryIdle(2000));
  auto got = rec->Take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].ev, MidiEvent(144, 1, 60, 100, -1));
  EXPECT_EQ(got[1].ev, MidiEvent(144, 1, 62, 100, -1));
  EXPECT_EQ(got[2].bytes, (std::vector<uint8_t>{0xF0, 0x01, 0x02, 0xF7}));
  // The status byte is split into kind and channel, counted from 1: 0xC3 gives 192 and channel 4.
  // The unused second data value is 0.
  EXPECT_EQ(got[3].ev, MidiEvent(192, 4, 5, 0, -1));
  std::lock_guard<std::mutex> lk(backend->mutex);
  // The second note goes out with its 0x90 written in full, although it came in without one.
  EXPECT_EQ(backend->sent, (std::vector<std::vector<uint8_t>>{
                               {0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}, {0xF0, 0x01, 0x02, 0xF7}, {0xC3, 0x05}}));
}

TEST_F(MidiBackendTest, DetachLetsEntriesGoAndReattachTakesThemBack) {
  ASSERT_TRUE(SetMidiBackend(std::make_unique<ScriptedBackend>()));
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  in->ToggleOption(0);  // PC Keyboard
  in->ToggleOption(1);  // device 0
  EXPECT_EQ(engine->m_keyboardMidiTarget, in);
  EXPECT_EQ(engine->m_midiInTable[0], in);
  auto* out = static_cast<CInstXMidiOut*>(Add(330));
  out->ToggleOption(0);
  EXPECT_EQ(engine->m_midiOutTable[0], out);
  auto* ext = Add(6);
  EXPECT_EQ(engine->m_midiExtInTarget, ext);

  // Detaching clears the engine's tables but leaves the ticks, from which Reattach claims the
  // devices again.
  in->Detach();
  out->Detach();
  ext->Detach();
  EXPECT_EQ(engine->m_keyboardMidiTarget, nullptr);
  EXPECT_EQ(engine->m_midiInTable[0], nullptr);
  EXPECT_EQ(engine->m_midiOutTable[0], nullptr);
  EXPECT_EQ(engine->m_midiExtInTarget, nullptr);
  EXPECT_TRUE(in->IsSelected(1));  // ticks stay
  EXPECT_TRUE(out->IsSelected(0));

  // The order matters: ext must be back before in asks for the keyboard. Earlier in ticked the
  // keyboard before ext was added, so both could hold their targets.
  ext->Reattach();
  in->Reattach();  // "PC Keyboard" is blocked now that an XMIDI In is back
  out->Reattach();
  EXPECT_EQ(engine->m_midiExtInTarget, ext);
  EXPECT_EQ(engine->m_keyboardMidiTarget, nullptr);
  EXPECT_FALSE(in->IsSelected(0));
  EXPECT_EQ(engine->m_midiInTable[0], in);
  EXPECT_EQ(engine->m_midiOutTable[0], out);

  // Unticked, a device closes (its port leaves its peers).
  in->ToggleOption(1);
  EXPECT_EQ(engine->m_midiInTable[0], nullptr);
  EXPECT_FALSE(IsMidiInDeviceOpen(0));
}

TEST_F(MidiBackendTest, OutSelectAndDeviceListAvailability) {
  ASSERT_TRUE(SetMidiBackend(std::make_unique<ScriptedBackend>()));
  auto* sel = static_cast<CInstMidiOutSelect*>(Add(513));
  Source* dev = IntSource(0);
  Link(dev, 0, sel, 1);
  Recorder* busy = AddOwn<Recorder>(1);
  Link(sel, 1, busy, 1);
  // The trigger makes the selector take the device number read from dev. Output 0 then gives the
  // device held, or -1 for none, and output 1 fires when the device could not be had.
  sel->L2R_TriggerId(sel->NewChangeId(), 1);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), 0);
  EXPECT_EQ(busy->triggers[1], 0);
  // A second selector cannot take the device the first holds.
  auto* other = static_cast<CInstMidiOutSelect*>(Add(513));
  Link(dev, 0, other, 1);
  Recorder* otherBusy = AddOwn<Recorder>(1);
  Link(other, 1, otherBusy, 1);
  other->L2R_TriggerId(other->NewChangeId(), 1);
  EXPECT_EQ(other->R2L_GetInt(0, 0), -1);
  EXPECT_EQ(otherBusy->triggers[1], 1);
  auto* outs = Add(515);
  // Selecting -1 releases the device without another one being taken, which lets the second
  // selector succeed with the same number that failed before.
  dev->value = -1;
  sel->L2R_TriggerId(sel->NewChangeId(), 1);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), -1);
  dev->value = 0;
  other->L2R_TriggerId(other->NewChangeId(), 1);
  EXPECT_EQ(other->R2L_GetInt(0, 0), 0);
  EXPECT_EQ(*outs->R2L_GetIntArray(0, 2), CIntArray{1});
  dev->value = 9;  // no such device
  other->L2R_TriggerId(other->NewChangeId(), 1);
  // The failed choice also gives up device 0, which this selector held until now.
  EXPECT_EQ(other->R2L_GetInt(0, 0), -1);
  EXPECT_EQ(otherBusy->triggers[1], 2);
  // MIDI In Devices: availability follows the MIDI In's selections at entry = option.
  auto* ins = Add(514);
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  in->ToggleOption(1);
  EXPECT_EQ(*ins->R2L_GetIntArray(0, 2), (CIntArray{1, 1}));
  EXPECT_EQ(*ins->R2L_GetStringArray(0, 1), (CStringArray{"PC Keyboard", "Offline MIDI"}));
}
