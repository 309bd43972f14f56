// The Phidgets spatial board against the stand-in library: raw values, pitch, roll and the
// bearing with its 20-sample history, north crossings, samples without compass data, and an
// all-zero acceleration that leaves the orientation alone.
#include <array>
#include <cmath>
#include <deque>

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

// The orientation written from the text on its own: normalise, pitch and roll, the turned
// magnetic vector, the bearing by cases, the history of 20 moved a turn across north, the
// averages in degrees by 180 / 3.14159.
struct Model {
  double prev = 0;
  std::deque<std::array<double, 3>> hist;
  double m[3] = {0, 0, 0};
  std::array<float, 3> Step(const double* a, const double* mag) {
    if (mag[0] < 1000 && mag[1] < 1000 && mag[2] < 1000) {
      m[0] = mag[0];
      m[1] = mag[1];
      m[2] = mag[2];
    }
    double n = std::sqrt(a[0] * a[0] + a[2] * a[2] + a[1] * a[1]);
    double ux = a[0] / n, uy = a[2] / n, uz = a[1] / n;
    double P = std::asin(ux), R = std::asin(uz);
    if (uy < 0) {
      P = -P;
      R = -R;
    }
    double hx = m[0] * std::cos(P) - (m[2] * std::cos(R) + m[1] * std::sin(R)) * std::sin(P);
    double hz = m[2] * std::sin(R) - m[1] * std::cos(R);
    double U = -hz, V = -hx, b;
    if (U < 0) b = 3.14159 - std::atan(V / U);
    else if (U > 0 && V < 0) b = -std::atan(V / U);
    else if (U > 0 && V > 0) b = 6.28318 - std::atan(V / U);
    else if (U > 0) b = 0;
    else if (V < 0) b = 1.570795;
    else if (V > 0) b = 4.712384999999999;
    else b = 0;
    if (uy < 0) b = std::fabs(b - 6.28318);
    if (std::fabs(b - prev) > 2.0)
      for (auto& h : hist) h[0] += b > prev ? 6.28318 : -6.28318;
    hist.push_back({b, P, R});
    if (hist.size() > 20) hist.pop_front();
    double s[3] = {0, 0, 0};
    for (auto& h : hist)
      for (int k = 0; k < 3; ++k) s[k] += h[k];
    for (double& v : s) v /= double(hist.size());
    prev = s[0];
    return {float(s[1] * 57.295827908797776), float(s[2] * 57.295827908797776), float(s[0] * 57.295827908797776)};
  }
};

// Two hundred samples: tilted, without compass data now and then, and a level board turned
// through north; every orientation output follows the model.
TEST_F(Spatial, OrientationFollowsTheModelOverManySamples) {
  Model model;
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return double((seed >> 8) & 0xFFFF) / 65535.0 * 2 - 1;
  };
  for (int i = 0; i < 200; ++i) {
    double v[9];
    for (int k = 0; k < 9; ++k) v[k] = rnd();
    if (i % 7 == 3) v[6 + (i % 3)] = 1500;  // no compass data
    if (i > 100 && i < 140) {               // turning through north, level-ish
      const double deg = 340 + (i - 100) * 1.0;
      const double r = deg / 57.295827908797776;
      v[0] = 0.01 * rnd(); v[1] = 0.01 * rnd(); v[2] = 1;
      v[6] = std::sin(r); v[7] = std::cos(r); v[8] = 0.3;
    }
    Sample({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
    const auto want = model.Step(v, v + 6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c->R2L_GetFloat(0, 13 + k), want[k], 1e-3) << i << " out " << 13 + k;
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 4 + k), float(v[k]));
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 10 + k), float(model.m[k]));
  }
}

}  // namespace
