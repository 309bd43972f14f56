// The Phidgets measurement boards against the stand-in library: settings written from their
// inputs (thermocouple types, sensitivities, bridge rates and gains, counter filters and
// time-outs), reports reaching their outputs (Count and Time of the frequency counter as
// labelled, GPS positions in one wave by value).
#include "components/devices/device_bench.h"

namespace {

using devlib::Family;

// GoogleTest builds a new fixture object for each test, so lib starts empty and SetUp has to load
// it before a test body uses it.
class Measure : public devtest::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    lib = Load(Family::Phidgets, QV_STANDIN_PHIDGET21);
  }
  // A started and attached board of the type; answers its handle number.
  int Attached(CInst* c, int deviceId) {
    c->L2R_TriggerId(c->NewChangeId(), 0);
    // The handle count right after the start doubles as the number of the newest handle, so no
    // other board may be started before this line.
    const int h = lib.Handles();
    // The id has to be in place before the attach is fired, because the board compares it with the
    // ids its type accepts and refuses a wrong one.
    lib.SetValue(h, "DeviceID", deviceId);
    lib.Get<void (*)(int, int)>("qvs_fire_attach")(h, 0);
    // The attach reaches the component as a queued event; Drain delivers it, so output 0 can be
    // read as connected afterwards.
    Drain();
    EXPECT_TRUE(c->R2L_GetBoolean(0, 0));
    // Drops the calls logged while opening and attaching, so a test sees only what its own
    // triggers cause.
    lib.Clear();
    return h;
  }
  devtest::StandIn lib;
};

TEST_F(Measure, BridgeRatesAndGains) {
  CInst* b = Add(1030);
  devtest::Source* rate = SourceTo(b, 2, ConnType::Int);
  devtest::Source* gain = SourceTo(b, 8, ConnType::Int);  // bridge 2
  Attached(b, 59);
  const int h = lib.Handles();
  const std::string n = std::to_string(h);
  // The written rates are multiples of 8 between 8 and 1000: 12 and 13 both give 16, 2000 gives
  // 1000 and negative values give 8. The largest inputs cover the range where adding a rounding
  // term before limiting could overflow int. The smallest int is spelled as a subtraction because
  // 2147483648 does not fit a 32-bit int.
  for (auto [v, want] : std::vector<std::pair<int, int>>{{0, 8}, {13, 16}, {2000, 1000}, {12, 16}, {-50, 8},
                                                                      {2147483643, 1000}, {2147483647, 1000},
                                                                      {-2147483647 - 1, 8}}) {
    lib.Clear();
    rate->i = v;
    b->L2R_TriggerId(b->NewChangeId(), 2);
    EXPECT_EQ(lib.Lines("setDataRate"), std::vector<std::string>{"setDataRate(h" + n + "," + std::to_string(want) + ")"})
        << v;
  }
  // In phidget21 the codes 1 to 6 stand for the gains 1, 8, 16, 32, 64 and 128. The cases fit the
  // nearest gain, with a tie going up: 4 is nearer to 1 and 5 nearer to 8, while 12 lies halfway
  // between 8 and 16 and gives code 3. Values outside the range take the end codes.
  for (auto [g, code] : std::vector<std::pair<int, int>>{{1, 1}, {4, 1}, {5, 2}, {7, 2}, {12, 3}, {96, 6}, {500, 6}, {0, 1}, {40, 4}}) {
    lib.Clear();
    gain->i = g;
    b->L2R_TriggerId(b->NewChangeId(), 8);
    EXPECT_EQ(lib.Lines("setGain"), std::vector<std::string>{"setGain(h" + n + ",2," + std::to_string(code) + ")"}) << g;
  }
  // Bridge indexes count from 0 and output 0 is the connected state, so the value of bridge 3
  // appears on output 4.
  lib.Get<void (*)(int, const char*, int, double)>("qvs_fire_id")(h, "BridgeData", 3, 0.25);
  lib.Get<void (*)(int, const char*, int, double)>("qvs_fire_id")(h, "BridgeData", 7, 9.0);  // no bridge 7
  Drain();
  EXPECT_FLOAT_EQ(b->R2L_GetFloat(0, 4), 0.25f);
}

TEST_F(Measure, FrequencyCounterCountAndTimeAsLabelled) {
  CInst* f = Add(1028);
  devtest::Source* filter = SourceTo(f, 7, ConnType::Int);  // channel 1
  const int h = Attached(f, 53);
  const std::string n = std::to_string(h);
  // The code is the input limited to 0 to 2, plus 1: -1 and 0 give 1, 1 gives 2, and 5 is limited
  // to 2 and gives 3.
  for (auto [v, code] : std::vector<std::pair<int, int>>{{-1, 1}, {0, 1}, {1, 2}, {5, 3}}) {
    lib.Clear();
    filter->i = v;
    f->L2R_TriggerId(f->NewChangeId(), 7);
    EXPECT_EQ(lib.Lines("setFilter"), std::vector<std::string>{"setFilter(h" + n + ",1," + std::to_string(code) + ")"});
  }
  lib.Clear();
  f->L2R_TriggerId(f->NewChangeId(), 8);  // unlinked time-out
  EXPECT_EQ(lib.Lines("setTimeout"), std::vector<std::string>{"setTimeout(h" + n + ",1,1000)"});
  devtest::Sink* count = SinkFrom(f, 5);
  devtest::Sink* time = SinkFrom(f, 6);
  lib.SetValue(h, "Frequency1", 12.5);
  lib.SetValue(h, "TotalCount1", 4294967296.0 + 77);  // 64-bit: the low 32 bits
  lib.SetValue(h, "TotalTime1", 1500000);
  // The event only signals that channel 1 has news. Its own numbers 10 and 3 appear on no output;
  // the totals come from the values set above, 77 and 1500000.
  lib.Get<void (*)(int, const char*, int, int, int)>("qvs_fire_iii")(h, "Count", 1, 10, 3);
  lib.Get<void (*)(int, const char*, int, int, int)>("qvs_fire_iii")(h, "Count", 2, 10, 3);  // no channel 2
  Drain();
  EXPECT_EQ(f->R2L_GetInt(0, 5), 77);
  EXPECT_EQ(f->R2L_GetInt(0, 6), 1500000);
  EXPECT_FLOAT_EQ(f->R2L_GetFloat(0, 4), 12.5f);  // read from the library when pulled
  // Two events were fired but one wave is expected, so the one for channel 2 must not trigger
  // channel 1's outputs either.
  EXPECT_EQ(count->count, 1);
  EXPECT_EQ(time->count, 1);
  // Reset channel 1: the library's reset, then frequency 0 and the new totals at once.
  lib.SetValue(h, "TotalCount1", 0);
  lib.SetValue(h, "TotalTime1", 0);
  lib.Clear();
  f->L2R_TriggerId(f->NewChangeId(), 9);
  Drain();
  EXPECT_EQ(lib.Lines("reset"), std::vector<std::string>{"reset(h" + n + ",1)"});
  EXPECT_EQ(f->R2L_GetInt(0, 5), 0);
  // No Count event follows the reset, so this second wave has to come from the reset input itself.
  EXPECT_EQ(count->count, 2);
}

// The readers of the count callback are resolved when the board starts, on the main thread:
// a library lacking one shows its message there, and a count on the library's thread shows
// nothing more.
TEST_F(Measure, FrequencyCounterResolvesItsReadersAtTheStart) {
  // SetUp has already loaded the complete library; that state is reset before the one lacking a
  // reader takes its place.
  devlib::ResetForTests();
  qv::ClearRecordedMessageBoxes();
  lib = Load(Family::Phidgets, QV_STANDIN_PHIDGET21_NOFREQ);
  CInst* f = Add(1028);
  f->L2R_TriggerId(f->NewChangeId(), 0);
  // The board has only been started, never attached, so a message found here comes from the start
  // itself.
  const auto boxes = qv::RecordedMessageBoxes();
  // An assertion that ends the test, because the next lines index the first box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, devlib::MissingMessage(Family::Phidgets));
  EXPECT_TRUE(boxes[0].mainThread);
  const int h = lib.Handles();
  lib.Get<void (*)(int, const char*, int, int, int)>("qvs_fire_iii")(h, "Count", 1, 10, 3);
  Drain();
  EXPECT_EQ(qv::RecordedMessageBoxes().size(), 1u);
}

TEST_F(Measure, GpsPositionInOneWaveAndFix) {
  CInst* g = Add(1027);
  const int h = Attached(g, 121);
  std::vector<devtest::Sink*> sinks;
  // Output o has its sink at index o - 1; the checks below depend on this order.
  for (int o = 1; o <= 6; ++o) sinks.push_back(SinkFrom(g, o));
  // The position event carries only latitude, longitude and altitude, so heading and velocity must
  // be set in the library before it is fired.
  lib.SetValue(h, "Heading", 271.5);
  lib.SetValue(h, "Velocity", 42.25);
  lib.Get<void (*)(int, const char*, double, double, double)>("qvs_fire_ddd")(h, "PositionChange", 53.5, -6.25, 80);
  Drain();
  // Ordered by output, from 2 to 6: the three event values first, then velocity, then heading.
  const float want[] = {53.5f, -6.25f, 80.0f, 42.25f, 271.5f};
  for (int o = 2; o <= 6; ++o) {
    EXPECT_FLOAT_EQ(g->R2L_GetFloat(0, o), want[o - 2]) << o;
    EXPECT_EQ(sinks[size_t(o - 1)]->count, 1) << o;
  }
  // A position alone must leave output 1 silent; the fix has its own event, fired next.
  EXPECT_EQ(sinks[0]->count, 0);
  lib.Get<void (*)(int, const char*, int)>("qvs_fire_i")(h, "PositionFixStatusChange", 1);
  Drain();
  EXPECT_TRUE(g->R2L_GetBoolean(0, 1));
  EXPECT_EQ(sinks[0]->count, 1);
}

TEST_F(Measure, TemperatureAndAccelerometerSettings) {
  CInst* t = Add(569);
  devtest::Source* type1 = SourceTo(t, 2, ConnType::String);
  devtest::Source* sens2 = SourceTo(t, 7, ConnType::Float);
  const int h = Attached(t, 60);
  const std::string n = std::to_string(h);
  // Letters are case-sensitive: "T" gives code 4, but "t" is not recognised and falls back to 1,
  // the code of "K".
  for (auto [text, code] : std::vector<std::pair<std::string, int>>{{"t", 1}, {"T", 4}, {"J", 2}, {"E", 3}, {"", 1}, {"K", 1}}) {
    lib.Clear();
    type1->s = text;
    t->L2R_TriggerId(t->NewChangeId(), 2);
    EXPECT_EQ(lib.Lines("setThermocoupleType"),
              std::vector<std::string>{"setThermocoupleType(h" + n + ",0," + std::to_string(code) + ")"})
        << text;
  }
  lib.Clear();
  sens2->f = 0;  // linked 0: written
  t->L2R_TriggerId(t->NewChangeId(), 7);
  t->L2R_TriggerId(t->NewChangeId(), 8);  // unlinked: nothing
  sens2->f = -1;
  t->L2R_TriggerId(t->NewChangeId(), 7);  // negative: nothing
  // Three triggers must leave exactly one line. Input 7 belongs to thermocouple index 1, hence the
  // 1 before the written value 0.
  EXPECT_EQ(lib.Lines("setTemperatureChangeTrigger"), std::vector<std::string>{"setTemperatureChangeTrigger(h" + n + ",1,0)"});
  lib.SetValue(h, "Ambient", 21.5);
  // No event was fired after the ambient value was set, so the output has to ask the library when
  // it is pulled.
  EXPECT_FLOAT_EQ(t->R2L_GetFloat(0, 1), 21.5f);
  // Output 1 holds the ambient value, so thermocouple indexes 0 to 3 start at output 2 and index 3
  // lands on output 5. Index 4, fired next, has no output and must be dropped.
  lib.Get<void (*)(int, const char*, int, double)>("qvs_fire_id")(h, "TemperatureChange", 3, 99.5);
  lib.Get<void (*)(int, const char*, int, double)>("qvs_fire_id")(h, "TemperatureChange", 4, 1.0);
  Drain();
  EXPECT_FLOAT_EQ(t->R2L_GetFloat(0, 5), 99.5f);

  CInst* a = Add(570);
  const int ha = Attached(a, 126);
  // Axis 2 is the last one and goes to output 3; the event for axis 3 must change nothing.
  lib.Get<void (*)(int, const char*, int, double)>("qvs_fire_id")(ha, "AccelerationChange", 2, -0.5);
  lib.Get<void (*)(int, const char*, int, double)>("qvs_fire_id")(ha, "AccelerationChange", 3, 1.0);
  Drain();
  EXPECT_FLOAT_EQ(a->R2L_GetFloat(0, 3), -0.5f);
}

}  // namespace
