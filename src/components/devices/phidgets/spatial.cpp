// The Phidgets spatial board (579): accelerometer, gyroscope and compass values, and pitch,
// roll and bearing computed from them, smoothed over the last 20 samples, the bearing kept
// continuous across north. A sample without acceleration (all zero) leaves the orientation
// and its history as they are.
#include <cmath>
#include <array>
#include <deque>

#include "catalogue/conntype.h"
#include "components/devices/phidgets/phidgets.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"

using phidgets::Resolve;

// Each sample goes from DataCallback through an event with id 4 to OnSyncEvent, which stores it,
// updates the orientation and sends outputs 4 to 15. Outputs 1 to 3 carry the axis counts read at
// attach.
class CInstPhidgetsSpatial : public CInstPhidgets {
 public:
  CInstPhidgetsSpatial(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstPhidgets(e, p, s, x, y) {}
  ~CInstPhidgetsSpatial() override { m_ctx->Clear(); }

  std::string GetTypeName() override { return "Ph Spatial"; }
  std::string GetHelpText() override { return "Communicates with the Phidgets Spacial 0/0/3 and 3/3/3 boards"; }
  bool IsExpectedDevice(int id) override { return id == 51 || id == 127; }
  void CreateHandle() override {
    if (auto create = Resolve<PhidgetCreateFn>("CPhidgetSpatial_create")) create(&m_handle);
  }
  void SetHandlers() override {
    if (auto set = Resolve<PhidgetSetSpatialHandlerFn>("CPhidgetSpatial_set_OnSpatialData_Handler"))
      set(m_handle, &CInstPhidgetsSpatial::DataCallback, m_ctx);
    CInstPhidgets::SetHandlers();
  }
  // Library thread: the first sample of a batch, posted by value.
  virtual void OnSpatialData(const QvPhidgetSpatialSample& s) {
    // The order of the ten values is the order of m_sample. The time is joined into seconds: 12 s
    // and 500000 microseconds give 12.5.
    PostEvent(new SyncEventSpatial(s.acceleration[0], s.acceleration[1], s.acceleration[2], s.angularRate[0],
                                   s.angularRate[1], s.angularRate[2], s.magneticField[0], s.magneticField[1],
                                   s.magneticField[2], s.timestamp.seconds + s.timestamp.microseconds * 1e-6, 4));
  }

  float R2L_GetFloat(int, int out) override {
    // Output 4 reads m_sample[0] and output 12 reads m_sample[8]; the time in m_sample[9] has no
    // output.
    if (out >= 4 && out <= 12) return float(m_sample[out - 4]);
    if (out >= 13 && out <= 15) return m_orientation[out - 13];
    return 0.0f;
  }
  int32_t R2L_GetInt(int, int out) override { return out >= 1 && out <= 3 ? m_axes[out - 1] : 0; }

  void L2R_TriggerId(int changeId, int in) override {
    if (in == 2 || in == 3) {
      // Asks for a handle only, not for a connected board.
      if (!GetSynth() || !m_handle || !devlib::CheckPhidgetsLibrary(true, true)) return;
      if (in == 2) {
        CInstInput* input = Input(2);
        // No upper limit but the largest multiple of 8 an Int holds; below 1 gives 8.
        int r = PhidgetRateMs(input ? input->GetInt(NewChangeId()) : 0, 0, 2147483640);
        // PhidgetRateMs turns 20 into 24 (20 / 8 + 0.5 is 3, times 8), but 3 into 0, which is
        // raised here.
        if (r < 1) r = 8;
        if (auto set = Resolve<PhidgetIntSetFn>("CPhidgetSpatial_setDataRate")) set(m_handle, r);
      } else if (auto zero = Resolve<PhidgetHandleFn>("CPhidgetSpatial_zeroGyro")) {
        zero(m_handle);
      }
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }

  void OnSyncEvent(SyncEvent* e) override {
    if (e->m_id == 0) {
      // The base goes first, so output 0 and the linked settings are dealt with before the axis
      // counts.
      CInstPhidgets::OnSyncEvent(e);
      static const char* kCounts[3] = {"CPhidgetSpatial_getAccelerationAxisCount", "CPhidgetSpatial_getGyroAxisCount",
                                       "CPhidgetSpatial_getCompassAxisCount"};
      for (int k = 0; k < 3; ++k) {
        if (m_handle)
          if (auto get = Resolve<PhidgetGetIntFn>(kCounts[k])) get(m_handle, &m_axes[k]);
        // Sent even if the count could not be read; m_axes then keeps its earlier value.
        SendOut(1 + k, NewChangeId());
      }
      return;
    }
    if (e->m_id != 4) {
      CInstPhidgets::OnSyncEvent(e);
      return;
    }
    const double* v = e->GetSpatial();
    if (!v) return;
    // A component of 1000 or more counts as no compass reading. Only acceleration and angular rate
    // are then stored, and the bearing is worked out from the last good field.
    const bool compass = v[6] < 1000 && v[7] < 1000 && v[8] < 1000;
    for (int k = 0; k < (compass ? 10 : 6); ++k) m_sample[k] = v[k];
    const bool oriented = UpdateOrientation();
    for (int o = 4; o <= (oriented ? 15 : 12); ++o) SendOut(o, NewChangeId());
  }

  // The history of (bearing, pitch, roll), for tests.
  size_t HistorySize() const { return m_history.size(); }

 private:
  static int DataCallback(PhidgetHandle, void* ctx, QvPhidgetSpatialSample** samples, int) {
    if (!samples || !samples[0]) return 0;
    // Copied here, so that nothing refers to the library's buffer after the callback returns.
    const QvPhidgetSpatialSample s = *samples[0];
    static_cast<DeviceCallbackContext*>(ctx)->With(
        [&](CSyncInst* o) { static_cast<CInstPhidgetsSpatial*>(o)->OnSpatialData(s); });
    return 0;
  }

  // Steps of the orientation; false (nothing changed) for an all-zero acceleration.
  bool UpdateOrientation() {
    const double a0 = m_sample[0], a1 = m_sample[1], a2 = m_sample[2];
    const double m0 = m_sample[6], m1 = m_sample[7], m2 = m_sample[8];
    const double len = std::sqrt(a0 * a0 + a2 * a2 + a1 * a1);
    // Written as a negation so that a NaN length is refused too.
    if (!(len > 0)) return false;
    // Dividing by the length keeps the asin arguments within -1 to 1. The board's third axis
    // serves as the vertical one here, so a board lying flat has uy = 1 and pitch and roll 0.
    const double ux = a0 / len, uy = a2 / len, uz = a1 / len;
    double P = std::asin(ux), R = std::asin(uz);
    if (uy < 0) {
      P = -P;
      R = -R;
    }
    const double Mp[3][3] = {{std::cos(P), std::sin(P), 0}, {-std::sin(P), std::cos(P), 0}, {0, 0, 1}};
    const double Mr[3][3] = {{1, 0, 0}, {0, std::cos(R), std::sin(R)}, {0, -std::sin(R), std::cos(R)}};
    double T[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) T[i][j] += Mr[i][k] * Mp[k][j];
    const double c[3] = {m0, m2, -m1};
    double h[3] = {};
    // Multiplies c as a row vector, so each result uses a column of T.
    for (int j = 0; j < 3; ++j) h[j] = c[0] * T[0][j] + c[1] * T[1][j] + c[2] * T[2][j];
    const double U = -h[2], V = -h[0];
    // Stays 0 when V is 0 and U is not negative. For a flat board with m0 = m1 = 0.2, U is 0.2 and
    // V is -0.2, which gives 0.785, or 45 degrees.
    double b = 0;
    if (U < 0) b = 3.14159 - std::atan(V / U);
    else if (U > 0 && V < 0) b = -std::atan(V / U);
    else if (U > 0 && V > 0) b = 6.28318 - std::atan(V / U);
    else if (U == 0 && V < 0) b = 1.570795;
    else if (U == 0 && V > 0) b = 4.712384999999999;
    // An upside-down board has its bearing mirrored: 0.785 becomes about 5.498.
    if (uy < 0) b = std::fabs(b - 6.28318);
    // A jump of over 2 radians is taken as passing north, and the history moves by a full turn to
    // stay near the new value. With a mean of 6.2 and a new 0.1, the old entries move to about
    // -0.083, so the averaged bearing can fall slightly below 0.
    if (std::fabs(b - m_previousBearing) > 2.0)
      for (auto& s : m_history) s[0] += b > m_previousBearing ? 6.28318 : -6.28318;
    m_history.push_back({b, P, R});
    if (int(m_history.size()) > m_historyLimit) m_history.pop_front();
    double sum[3] = {0, 0, 0};
    for (auto& s : m_history)
      for (int k = 0; k < 3; ++k) sum[k] += s[k];
    const double n = double(m_history.size());
    // The next jump is measured from this mean, not from the last single bearing.
    m_previousBearing = sum[0] / n;
    // The factor is 180 / 3.14159, matching the shortened pi used above. History entries start
    // with the bearing, the outputs with pitch, hence the shifted indices.
    m_orientation[0] = float(sum[1] / n * 57.295827908797776);
    m_orientation[1] = float(sum[2] / n * 57.295827908797776);
    m_orientation[2] = float(sum[0] / n * 57.295827908797776);
    return true;
  }

  int m_axes[3] = {0, 0, 0};
  double m_sample[10] = {};
  float m_orientation[3] = {0, 0, 0};
  double m_previousBearing = 0;
  std::deque<std::array<double, 3>> m_history;
  int m_historyLimit = 20;
};

QV_REGISTER_IO_COMPONENT(CInstPhidgetsSpatial, 579);
