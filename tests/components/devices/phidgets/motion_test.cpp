// The Phidgets motion boards against the stand-in library: channel selection, brakes, the
// stepper's moving state, encoder movements packed into one integer, counts on attach.
#include "components/devices/device_bench.h"

namespace {

using devlib::Family;

// Each test has its own fixture object, and its library is loaded in SetUp, before a board can be
// started.
class Motion : public devtest::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    lib = Load(Family::Phidgets, QV_STANDIN_PHIDGET21);
  }
  int Attached(CInst* c, int deviceId) {
    c->L2R_TriggerId(c->NewChangeId(), 0);
    // Handles are numbered in the order they are created, so the count taken directly after the
    // start is this board's handle.
    const int h = lib.Handles();
    // The attach handler checks this id, so it must be set before the attach is fired.
    lib.SetValue(h, "DeviceID", deviceId);
    lib.Get<void (*)(int, int)>("qvs_fire_attach")(h, 0);
    Drain();
    EXPECT_TRUE(c->R2L_GetBoolean(0, 0));
    lib.Clear();
    return h;
  }
  devtest::StandIn lib;
};

TEST_F(Motion, EncoderMovementsAndRefresh) {
  CInst* e = Add(578);
  devtest::Source* sel = SourceTo(e, 2, ConnType::Int);
  const int h = Attached(e, 79);
  EXPECT_EQ(e->R2L_GetInt(0, 1), 4);  // counts read on attach
  auto fire = lib.Get<void (*)(int, const char*, int, int, int)>("qvs_fire_iii");
  // Values kept per index use the key "name:index". The event below carries only the change and
  // the time, so output 3 must get 1234 from here.
  lib.SetValue(h, "getPosition:0", 1234);
  fire(h, "PositionChange", 0, 12, -3);  // (index, time, change)
  Drain();
  EXPECT_EQ(e->R2L_GetInt(0, 4), -3);
  EXPECT_EQ(e->R2L_GetInt(0, 5), 12);
  EXPECT_EQ(e->R2L_GetInt(0, 3), 1234);
  // A time of 700000 is answered as 0, not cut to its low bits (16 of them would give 44640), and
  // the change of 5 beside it stays intact.
  fire(h, "PositionChange", 0, 700000, 5);
  Drain();
  EXPECT_EQ(e->R2L_GetInt(0, 4), 5);
  EXPECT_EQ(e->R2L_GetInt(0, 5), 0);
  // A movement of zero still replaces the previous 5. It also leaves output 4 at 0, so the ignored
  // change of 9 further down would show.
  fire(h, "PositionChange", 0, 0, 0);
  Drain();
  EXPECT_EQ(e->R2L_GetInt(0, 4), 0);
  // Another encoder selected: movements of encoder 0 are ignored; the index position answers
  // 0 where the library gives result 9.
  sel->i = 1;
  lib.SetValue(h, "getIndexPosition:1", 77);
  lib.SetValue(h, "getIndexPosition:result", 9);
  e->L2R_TriggerId(e->NewChangeId(), 2);
  EXPECT_EQ(e->R2L_GetInt(0, 6), 0);
  fire(h, "PositionChange", 0, 1, 9);
  Drain();
  EXPECT_EQ(e->R2L_GetInt(0, 4), 0);
}

TEST_F(Motion, MotorBrakesAndEncoderInput) {
  CInst* m = Add(577);
  devtest::Source* sel = SourceTo(m, 2, ConnType::Int);
  devtest::Source* brake = SourceTo(m, 5, ConnType::Float);
  devtest::Source* enc = SourceTo(m, 6, ConnType::Int);
  // Input 2 is never triggered in this test, so the index 1 expected below relies on the linked
  // selection being read without a trigger of its own.
  sel->i = 1;
  const int h = Attached(m, 88);
  const std::string n = std::to_string(h);
  // Braking is limited to 0 to 100: 150 is written as 100, -5 as 0, and 40 passes unchanged.
  for (auto [v, want] : std::vector<std::pair<float, std::string>>{{150, "100"}, {-5, "0"}, {40, "40"}}) {
    lib.Clear();
    brake->f = v;
    m->L2R_TriggerId(m->NewChangeId(), 5);
    EXPECT_EQ(lib.Lines("setBraking"), std::vector<std::string>{"setBraking(h" + n + ",1," + want + ")"});
  }
  enc->i = 500;
  lib.Clear();
  m->L2R_TriggerId(m->NewChangeId(), 6);
  // The encoder index stays 0 although motor 1 is selected; the selection applies to motors only.
  EXPECT_EQ(lib.Lines("setEncoderPosition"), std::vector<std::string>{"setEncoderPosition(h" + n + ",0,500)"});
  auto fireId = lib.Get<void (*)(int, const char*, int, double)>("qvs_fire_id");
  fireId(h, "VelocityChange", 0, 50);  // not the selected motor
  fireId(h, "VelocityChange", 1, 25);
  // Index 3 is not the selected motor, yet output 12 takes its value: this event is not matched
  // against the selection.
  fireId(h, "BackEMFUpdate", 3, 1.5);
  Drain();
  EXPECT_FLOAT_EQ(m->R2L_GetFloat(0, 2), 25.0f);
  EXPECT_FLOAT_EQ(m->R2L_GetFloat(0, 12), 1.5f);
}

TEST_F(Motion, StepperSelectionAndMovingState) {
  CInst* s = Add(575);
  devtest::Source* sel = SourceTo(s, 2, ConnType::Int);
  const int h = Attached(s, 123);
  sel->i = 1;
  lib.SetValue(h, "getCurrentPosition:1", 5000000000.0);  // 64-bit: the low 32 bits
  // The limits saturate where the position wraps: a trillion either way becomes the smallest or
  // largest int32, while 5000000000 keeps its low 32 bits, 705032704.
  lib.SetValue(h, "getPositionMin:1", -1e12);
  lib.SetValue(h, "getPositionMax:1", 1e12);
  lib.SetValue(h, "getStopped:1", 1);
  s->L2R_TriggerId(s->NewChangeId(), 2);
  EXPECT_EQ(s->R2L_GetInt(0, 3), int32_t(uint32_t(5000000000ULL)));
  EXPECT_EQ(s->R2L_GetInt(0, 11), INT32_MIN);
  EXPECT_EQ(s->R2L_GetInt(0, 12), INT32_MAX);
  // Output 2 follows getStopped, so it is true while the motor stands still.
  EXPECT_TRUE(s->R2L_GetBoolean(0, 2));
  auto fireIl = lib.Get<void (*)(int, const char*, int, long long)>("qvs_fire_il");
  fireIl(h, "PositionChange", 0, 42);  // motor 0: ignored
  Drain();
  EXPECT_EQ(s->R2L_GetInt(0, 3), int32_t(uint32_t(5000000000ULL)));
  // Linked only now, so the waves sent by the selection above are not counted.
  devtest::Sink* move = SinkFrom(s, 2);
  auto fireId = lib.Get<void (*)(int, const char*, int, double)>("qvs_fire_id");
  lib.SetValue(h, "getStopped:1", 0);
  // The event carries just a velocity; the state has to be read again from getStopped, which is
  // why that value is changed first.
  fireId(h, "VelocityChange", 1, 10);
  Drain();
  EXPECT_FALSE(s->R2L_GetBoolean(0, 2));
  fireId(h, "VelocityChange", 1, 12);
  Drain();
  // The second velocity event left the state unchanged and must not send another wave.
  EXPECT_EQ(move->count, 1);
  lib.SetValue(h, "getStopped:1", 1);
  fireId(h, "VelocityChange", 1, 0);
  Drain();
  EXPECT_TRUE(s->R2L_GetBoolean(0, 2));
  EXPECT_EQ(move->count, 2);
}

TEST_F(Motion, ServoTypeRefreshesLimitsWithoutConnection) {
  CInst* v = Add(574);
  v->L2R_TriggerId(v->NewChangeId(), 0);  // a handle, not attached
  const int h = lib.Handles();
  lib.SetValue(h, "getPositionMax:0", 230);
  lib.Clear();
  v->L2R_TriggerId(v->NewChangeId(), 3);  // unlinked type: 1
  EXPECT_EQ(lib.Lines("setServoType"), std::vector<std::string>{"setServoType(h" + std::to_string(h) + ",0,1)"});
  // The limit was set after the start and no attach followed, so 230 can only appear if writing
  // the type reads the limits again.
  EXPECT_FLOAT_EQ(v->R2L_GetFloat(0, 10), 230.0f);
}

}  // namespace
