// The random source, the wave tables and the event hooks.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/code.h"
#include "compiler/crand.h"
#include "compiler/wavetables.h"
#include "platform/clipboard.h"
#include "platform/exec/exec.h"

TEST(Misc, MicrosoftRandSequence) {
  MsSrand(1);
  EXPECT_EQ(MsRand(), 41);
  EXPECT_EQ(MsRand(), 18467);
  EXPECT_EQ(MsRand(), 6334);
  MsRandom r(1);
  EXPECT_EQ(r.Next(), 41);
  for (int i = 0; i < 1000; ++i) {
    int v = MsRand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, kMsRandMax);
  }
}

TEST(Misc, WaveTablesLiveLowAndAreBuiltOnDemand) {
  float* sine = WaveTable(1);
  ASSERT_NE(sine, nullptr);
  EXPECT_TRUE(qv::exec::InArena(sine));
  EXPECT_EQ(WaveTableAddress(1), qv::exec::Addr32(sine));
  EXPECT_FLOAT_EQ(sine[16384], 1.0f);
  EXPECT_NEAR(sine[1000], std::sin(2 * M_PI * 1000 / 65536), 1e-6);
  EXPECT_NE(WaveTableAddress(3), 0u);  // never 0, even before a builder filled it
  EXPECT_EQ(WaveTableAddress(4), 0u);
  EXPECT_EQ(WaveTableNumber("sawtooth"), 2);
  EXPECT_EQ(WaveTableNumber("square"), 0);
}

namespace {
// Records what the code sends through its owner.
struct RecordingOwner : ICodeOwner {
  std::vector<std::string> sent;
  void SendCodeTrigger(const std::string& name) override { sent.push_back("t:" + name); }
  void SendCodeMidi(const std::string& name, uint8_t status) override {
    sent.push_back("m:" + name + std::to_string(status));
  }
};
}  // namespace

TEST(Misc, EventCodeSendsThroughItsOwner) {
  CCode withoutOwner;
  withoutOwner.SendEventTrigger("out");  // no owner: nothing is sent, nothing breaks
  withoutOwner.SendEventMidi("out", 0x90);
  RecordingOwner owner;
  CCode c;
  c.SetEventOwner(&owner);
  EXPECT_EQ(c.GetEventOwner(), &owner);
  c.SendEventTrigger("out");
  c.SendEventMidi("out", 0x90);
  EXPECT_EQ(owner.sent, (std::vector<std::string>{"t:out", "m:out144"}));
  // Without the interpreter's hook, firing a handler only records the MIDI bytes.
  c.AddEventHandler("midievent", "in", "y");
  c.FireEventMidi("in", 0x90, 1, 60, 100);
  EXPECT_EQ(c.m_midiData1, 60);
}

TEST(Misc, CodeTextGoesToThePlatformClipboard) {
  CCode::CopyTextToClipboard("stage0 listing");
  EXPECT_EQ(qv::GetClipboardText(), "stage0 listing");
  CCode::CopyTextToClipboard("");  // an empty text leaves the clipboard alone
  EXPECT_EQ(qv::GetClipboardText(), "stage0 listing");
}
