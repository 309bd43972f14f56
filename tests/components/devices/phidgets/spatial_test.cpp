// The Phidgets spatial board against the stand-in library: raw values, pitch, roll and the
// bearing with its 20-sample history, north crossings, samples without compass data, and an
// all-zero acceleration that leaves the orientation alone.
#include <cmath>

#include "components/devices/device_bench.h"

namespace {

using devlib::Family;

class Spatial : public devtest::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    lib = Load(Family::Phidgets, QV_STANDIN_PHIDGET21);
    c = Add(579);
    rate = SourceTo(c, 2, ConnType::Int);
    c->L2R_TriggerId(c->NewChangeId(), 0);
    h = lib.Handles();
    lib.SetValue(h, "DeviceID", 127);
    lib.SetValue(h, "CompassAxes", 0);
    lib.Get<void (*)(int, int)>("qvs_fire_attach")(h, 0);
    Drain();
  }
  void Sample(std::array<double, 9> v) {
    lib.Get<void (*)(int, const double*)>("qvs_fire_spatial")(h, v.data());
    Drain();
  }
  // A level board whose magnetic field points at a bearing of `deg` degrees.
  void Heading(double deg) {
    const double r = deg / 57.295827908797776;
    // Level: pitch and roll 0, so U = m1 and V = -m0, and U = cos b, V = -sin b give b.
    Sample({0, 0, 1, 0, 0, 0, std::sin(r), std::cos(r), 0.3});
  }
  devtest::StandIn lib;
  CInst* c = nullptr;
  devtest::Source* rate = nullptr;
  int h = 0;
};

TEST_F(Spatial, AxisCountsRatesAndRawValues) {
  EXPECT_TRUE(c->R2L_GetBoolean(0, 0));
  EXPECT_EQ(c->R2L_GetInt(0, 1), 3);
  EXPECT_EQ(c->R2L_GetInt(0, 3), 0);
  for (auto [v, want] : std::vector<std::pair<int, int>>{{0, 8}, {13, 16}, {3000, 3000}, {2147483647, 2147483640},
                                                                      {2147483644, 2147483640}, {-2147483647 - 1, 8}}) {
    lib.Clear();
    rate->i = v;
    c->L2R_TriggerId(c->NewChangeId(), 2);
    EXPECT_EQ(lib.Lines("setDataRate"), std::vector<std::string>{"setDataRate(h" + std::to_string(h) + "," +
                                                                 std::to_string(want) + ")"});
  }
  Sample({0.1, 0.2, 0.9, 1, 2, 3, 0.4, 0.5, 0.6});
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 4), 0.1f);
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 9), 3.0f);
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 12), 0.6f);
  // No compass data (1000 or more): the stored field stays, the rest is taken.
  Sample({0.0, 0.0, 1.0, 7, 8, 9, 1000, 5000, 1e6});
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 7), 7.0f);
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 10), 0.4f);
}

TEST_F(Spatial, LevelBoardPitchRollAndBearing) {
  Sample({0, 0, 1, 0, 0, 0, 0, 1, 0});  // U = m1 > 0, V = 0: bearing 0
  EXPECT_NEAR(c->R2L_GetFloat(0, 13), 0.0f, 1e-4);
  EXPECT_NEAR(c->R2L_GetFloat(0, 14), 0.0f, 1e-4);
  EXPECT_NEAR(c->R2L_GetFloat(0, 15), 0.0f, 1e-4);
  // Tilted: a0 = 0.5 of g gives a pitch of 30 degrees (by the constants used).
  CInst* d = c;
  Sample({0.5, 0, std::sqrt(0.75), 0, 0, 0, 0, 1, 0});
  EXPECT_NEAR(d->R2L_GetFloat(0, 13), 15.0f, 0.01f);  // the average of 0 and 30
}

TEST_F(Spatial, HistoryOfTwentyAndNorthCrossing) {
  for (int i = 0; i < 20; ++i) Heading(350);
  EXPECT_NEAR(c->R2L_GetFloat(0, 15), 350.0f, 0.05f);
  Heading(10);  // across north: the history moves a whole turn towards 10 degrees
  const float shown = c->R2L_GetFloat(0, 15);
  EXPECT_NEAR(shown, (19 * -10.0f + 10.0f) / 20.0f, 0.1f);  // briefly below 0, never near 180
  for (int i = 0; i < 19; ++i) Heading(10);
  EXPECT_NEAR(c->R2L_GetFloat(0, 15), 10.0f, 0.1f);  // the 21st sample dropped the first
}

TEST_F(Spatial, AllZeroAccelerationLeavesTheOrientation) {
  Heading(90);
  const float bearing = c->R2L_GetFloat(0, 15);
  devtest::Sink* yaw = SinkFrom(c, 15);
  devtest::Sink* accX = SinkFrom(c, 4);
  Sample({0, 0, 0, 0, 0, 0, 0.2, 0.3, 0.4});
  EXPECT_FALSE(std::isnan(c->R2L_GetFloat(0, 15)));
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 15), bearing);
  EXPECT_EQ(yaw->count, 0);
  EXPECT_EQ(accX->count, 1);
  Heading(90);  // the averages carry no NaN afterwards
  EXPECT_NEAR(c->R2L_GetFloat(0, 15), 90.0f, 0.1f);
}

}  // namespace
