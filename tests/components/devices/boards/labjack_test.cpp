// The LabJack U3 components against the stand-in UD driver: I/O and timer texts, pin types,
// DACs, digital outputs, resets, polling with changed-value sends, reconnects that send the
// stored configuration again, and a missing library.
#include "components/devices/boards/labjack.h"
#include "components/devices/device_bench.h"

namespace {

using devlib::Family;

class LabJack : public devtest::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    lib = Load(Family::LabJack, QV_STANDIN_LABJACK);
  }
  // A component of the type, connected, with sources on its text and number inputs.
  CInstLabJackCommon* Make(int type, const std::string& address = "") {
    auto* c = dynamic_cast<CInstLabJackCommon*>(Add(type));
    EXPECT_NE(c, nullptr);
    for (int in : {1, 2, 5}) texts[in] = SourceTo(c, in, ConnType::String);
    for (int in : {4, 6, 8}) ints[in] = SourceTo(c, in, ConnType::Int);
    texts[1]->s = address;
    c->L2R_TriggerId(c->NewChangeId(), 0);
    return c;
  }
  void Io(CInstLabJackCommon* c, const std::string& text) {
    texts[2]->s = text;
    c->L2R_TriggerId(c->NewChangeId(), 3);
  }
  void Timers(CInstLabJackCommon* c, const std::string& text, int counters, int startPin) {
    texts[5]->s = text;
    ints[6]->i = counters;
    ints[4]->i = startPin;
    c->L2R_TriggerId(c->NewChangeId(), 7);
  }
  devtest::StandIn lib;
  std::map<int, devtest::Source*> texts, ints;
};

TEST_F(LabJack, OpenAddressesAndPinReset) {
  CInstLabJackCommon* c = Make(1014);
  EXPECT_TRUE(c->R2L_GetBoolean(0, 0));
  EXPECT_EQ(lib.Lines("OpenLabJack"), std::vector<std::string>{"OpenLabJack(3,1,1,1)"});
  EXPECT_EQ(lib.Lines("ePut").front(), "ePut(7,2017,0,0,0)");
  lib.Clear();
  c->L2R_TriggerId(c->NewChangeId(), 0);  // open already: nothing
  EXPECT_TRUE(lib.Lines("OpenLabJack").empty());
  CInstLabJackCommon* d = Make(1013, "320012345");
  EXPECT_EQ(lib.Lines("OpenLabJack"), std::vector<std::string>{"OpenLabJack(3,1,320012345,0)"});
  EXPECT_TRUE(d->Device().IsHv());
}

TEST_F(LabJack, IoTextsAndPinTypes) {
  CInstLabJackCommon* c = Make(1014);
  // Empty: every channel a digital input.
  Io(c, "");
  for (int ch = 0; ch < 20; ++ch) {
    EXPECT_EQ(c->Input(11 + ch)->GetType(), 50) << ch;
    EXPECT_EQ(c->Output(2 + ch)->GetType(), ConnType::Boolean) << ch;
  }
  struct Case {
    std::string text;
    uint32_t analog, input;
    int negative3;
  };
  const Case cases[] = {
      {"AI3-SE", 0x8, 0xFFFFF, 31},
      {"AI3-SP", 0x8, 0xFFFFF, 31},       // a change of negative channel alone is not applied
      {"AI3", 0x8, 0xFFFFF, 31},
      {"AI3-5, DO6", 0x8, 0xFFFBF, 5},    // a decimal negative channel; channel 6 written
      {"DO19, DI6", 0x8, 0x7FFFF, 5},
      {"AI20", 0x8, 0x7FFFF, 5},          // plain form past 15: ignored
      {"DO-3, DO25, D", 0x8, 0x7FFFE, 5}, // negative and past 19: ignored; "D" is channel 0 written
  };
  for (const Case& k : cases) {
    Io(c, k.text);
    EXPECT_EQ(c->Device().AnalogMask(), k.analog) << k.text;
    EXPECT_EQ(c->Device().InputMask(), k.input) << k.text;
    EXPECT_EQ(c->Device().Negative(3), k.negative3) << k.text;
  }
  // Channel 3 analog read, 19 and 0 written.
  EXPECT_EQ(c->Input(11 + 3)->GetType(), 49);
  EXPECT_EQ(c->Output(2 + 3)->GetType(), ConnType::Float);
  EXPECT_EQ(c->Input(11 + 19)->GetType(), ConnType::Boolean);
  EXPECT_EQ(c->Output(2 + 19)->GetType(), 50);
  // The '-' form past 15 is channel 15.
  Io(c, "AI20-SE");
  EXPECT_EQ(c->Device().AnalogMask() & 0x8000u, 0x8000u);
  EXPECT_EQ(c->Device().Negative(15), 31);
}

TEST_F(LabJack, TimerTexts) {
  CInstLabJackCommon* c = Make(1014);
  struct Case {
    std::string text;
    int counters, startPin;
    std::string config;  // eTCConfig as logged
    int timers, counterCount, pin;
  };
  const Case cases[] = {
      {"1,48/10,PWM8,100", 2, 2, "eTCConfig(7,1/0,0/1,4,26,10,1/0,100/0,0,0)", 1, 1, 4},
      {"2,4,FIRMCOUNTERDEBOUNCE,1,FIRMCOUNTER,2", 0, 12, "eTCConfig(7,1/1,0/0,8,20,0,6/5,1/2,0,0)", 2, 0, 8},
      {"2,12,QUAD,0", 1, 5, "eTCConfig(7,1/0,1/0,5,21,0,8/0,0/0,0,0)", 1, 1, 5},  // one mode listed: one timer
      {"1,1/3,NOSUCH,7", 0, 4, "eTCConfig(7,1/0,0/0,4,23,3,0/0,7/0,0,0)", 1, 0, 4},
      {"", 2, 6, "eTCConfig(7,0/0,1/1,6,20,0,0/0,0/0,0,0)", 0, 2, 6},
      // No timers, but the clock is read: its divisor leaves only counter 2.
      {"0,48/10", 2, 4, "eTCConfig(7,0/0,0/1,4,26,10,0/0,0/0,0,0)", 0, 1, 4},
  };
  for (const Case& k : cases) {
    lib.Clear();
    Timers(c, k.text, k.counters, k.startPin);
    EXPECT_EQ(lib.Lines("eTCConfig"), std::vector<std::string>{k.config}) << k.text;
    EXPECT_EQ(c->Device().TimerCount(), k.timers) << k.text;
    EXPECT_EQ(c->Device().CounterCount(), k.counterCount) << k.text;
    EXPECT_EQ(c->Device().StartPin(), k.pin) << k.text;
  }
  // 48/10: the one counter is counter 2, on the channel after the timer.
  Timers(c, "1,48/10,PWM8,100", 2, 4);
  EXPECT_EQ(c->Device().TimerCounterIndex(4), 0);
  EXPECT_EQ(c->Device().TimerCounterIndex(5), 3);
  EXPECT_EQ(c->Output(2 + 4)->GetType(), ConnType::Int);
  lib.SetValue(1, "t0", 41.7);
  lib.SetValue(1, "c1", 9);
  lib.Clear();
  c->OnTick();
  EXPECT_EQ(lib.Lines("eTCValues"), std::vector<std::string>{"eTCValues(7,1/0,0/0,0/1,0/0)"});
  EXPECT_EQ(c->R2L_GetInt(0, 2 + 4), 41);
  EXPECT_EQ(c->R2L_GetInt(0, 2 + 5), 9);
  // Reset 3: counter 1 at the next poll only.
  ints[8]->i = 3;
  c->L2R_TriggerId(c->NewChangeId(), 8);
  lib.Clear();
  c->OnTick();
  c->OnTick();
  EXPECT_EQ(lib.Lines("eTCValues"),
            (std::vector<std::string>{"eTCValues(7,1/0,0/0,0/1,1/0)", "eTCValues(7,1/0,0/0,0/1,0/0)"}));
}

TEST_F(LabJack, DacsDigitalOutputsAndTriggersWhileClosed) {
  auto* c = dynamic_cast<CInstLabJackCommon*>(Add(1014));
  devtest::Source* dac0 = SourceTo(c, 9, ConnType::Float);
  devtest::Source* pin6 = SourceTo(c, 11 + 6, ConnType::Boolean);
  dac0->f = 7.5f;
  c->L2R_TriggerId(c->NewChangeId(), 9);  // not connected: nothing
  EXPECT_TRUE(lib.Lines("eDAC").empty());
  c->L2R_TriggerId(c->NewChangeId(), 0);
  EXPECT_EQ(lib.Lines("eDAC"), (std::vector<std::string>{"eDAC(7,0,5)", "eDAC(7,1,0)"}));  // replayed on connect
  dac0->f = -1;
  lib.Clear();
  c->L2R_TriggerId(c->NewChangeId(), 9);
  EXPECT_EQ(lib.Lines("eDAC"), std::vector<std::string>{"eDAC(7,0,0)"});
  // A pin input writes only when its channel is a written one.
  pin6->b = true;
  c->L2R_TriggerId(c->NewChangeId(), 11 + 6);
  EXPECT_TRUE(lib.Lines("eDO").empty());
  texts[2] = SourceTo(c, 2, ConnType::String);
  texts[2]->s = "DO6";
  c->L2R_TriggerId(c->NewChangeId(), 3);
  c->L2R_TriggerId(c->NewChangeId(), 11 + 6);
  EXPECT_EQ(lib.Lines("eDO"), std::vector<std::string>{"eDO(7,6,1)"});
}

TEST_F(LabJack, PollingSendsChangedValuesOnly) {
  CInstLabJackCommon* c = Make(1014);
  Io(c, "AI3-SE, DI0");
  devtest::Sink* s0 = SinkFrom(c, 2);
  devtest::Sink* s3 = SinkFrom(c, 5);
  devtest::Sink* temp = SinkFrom(c, 1);
  lib.SetValue(1, "30:0", 1.0);
  lib.SetValue(1, "15:3", 2.5);
  lib.SetValue(1, "10:30", 300.0);
  lib.Clear();
  c->OnTick();
  EXPECT_EQ(lib.Lines("AddRequest").size(), 21u);
  EXPECT_EQ(lib.Lines("AddRequest")[3], "AddRequest(7,15,3,0,31,0)");
  EXPECT_TRUE(c->R2L_GetBoolean(0, 2));
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 5), 2.5f);
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 1), 27.0f);  // kelvin - 273
  c->OnTick();
  EXPECT_EQ(s0->count, 1);
  EXPECT_EQ(s3->count, 1);
  EXPECT_EQ(temp->count, 1);
  lib.SetValue(1, "30:0", 0.5);  // only exactly 1.0 is on
  c->OnTick();
  EXPECT_FALSE(c->R2L_GetBoolean(0, 2));
  EXPECT_EQ(s0->count, 2);
  // A poll whose readings fail keeps every stored value and sends nothing.
  lib.SetValue(1, "15:3", 4.0);
  lib.SetValue(1, "failresult", 1);
  c->OnTick();
  c->OnTick();
  EXPECT_FALSE(c->R2L_GetBoolean(0, 2));
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 5), 2.5f);
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 1), 27.0f);
  EXPECT_EQ(s0->count, 2);
  EXPECT_EQ(s3->count, 1);
  EXPECT_EQ(temp->count, 1);
  lib.SetValue(1, "failresult", 0);  // readings again: the new value comes through
  c->OnTick();
  c->OnTick();
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 5), 4.0f);
  EXPECT_EQ(s3->count, 2);
}

TEST_F(LabJack, ReconnectSendsTheStoredConfigurationAgain) {
  CInstLabJackCommon* c = Make(1013);
  EXPECT_EQ(c->Device().AnalogMask(), 15u);
  Io(c, "AI5-SE");
  Timers(c, "1,48,PWM16,0", 0, 4);
  c->Stop();
  EXPECT_FALSE(c->R2L_GetBoolean(0, 0));
  lib.Clear();
  c->L2R_TriggerId(c->NewChangeId(), 0);
  const auto lines = lib.Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "ePut(7,2017,0,0,0)");
  EXPECT_EQ(lines[2], "ePut(7,2015,0," + std::to_string(c->Device().AnalogMask()) + ",16)");
  EXPECT_EQ(lines[3], "eTCConfig(7,1/0,0/0,4,22,0,0/0,0/0,0,0)");
}

TEST_F(LabJack, MissingLibraryOneMessage) {
  devlib::ResetForTests();
  devlib::ForceMissing(Family::LabJack, true);
  qv::ClearRecordedMessageBoxes();
  CInst* a = Add(1013);
  CInst* b = Add(1014);
  a->L2R_TriggerId(a->NewChangeId(), 0);
  b->L2R_TriggerId(b->NewChangeId(), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{devlib::MissingMessage(Family::LabJack)});
  EXPECT_FALSE(a->R2L_GetBoolean(0, 0));
}

}  // namespace
