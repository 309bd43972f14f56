// Biquad response curves: the squared magnitude (or decibels) and the phase of one biquad
// section over n frequencies, for graphs. Value components: a change at an input recomputes
// and passes the change on; a pull answers the stored curve.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/factory.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

// Evaluates a biquad transfer function at n frequencies from a start towards an end, and keeps the
// points in m_curve for downstream readers. Compute pulls the inputs first and then refills the
// curve. It runs on an input trigger or on a pull that needs it, which the two stored change ids
// decide. One template serves both components, its flag picking formula and input layout.
constexpr int kMaxPoints = 1 << 24;

template <bool Magnitude>
class CInstBiquadCurve : public CInst {
 public:
  CInstBiquadCurve(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) {}
  std::string GetTypeName() override { return Magnitude ? "Biquad Frequency Response" : "Biquad Phase Response"; }
  std::string GetHelpText() override { return GetTypeName(); }
  CFloatArray* R2L_GetFloatArray(int changeId, int out) override {
    // The value -2 marks a curve that has not been updated yet, so a pull that finds it computes
    // at once.
    if (m_lastUpdate == -2) {
      m_lastUpdate = changeId;
      m_lastPull = changeId;
      Compute(changeId);
    } else if (changeId != m_lastPull) {
      m_lastPull = changeId;
      // m_lastPull is already set, so a repeated pull with this id skips the test and gets the
      // stored curve.
      if (IsNewChangeId(changeId, m_lastUpdate) && IsInsideMultiSend()) Compute(changeId);
    }
    return &m_curve;
  }
  // A new or changed link does not trigger the curve.
  bool WantsLinkChangeTrigger(int) override { return false; }
  void L2R_TriggerId(int changeId, int in) override {
    if (!IsNewChangeId(changeId, m_lastUpdate)) return;
    // The curve is refilled before the send, so a reader pulling during Send finds the new points.
    Compute(changeId);
    if (Output(0)) Output(0)->Send(changeId);
  }

 private:
  float F(int i, int id) { return Input(i) ? Input(i)->GetFloat(id) : 0.0f; }
  bool B(int i, int id) { return Input(i) ? Input(i)->GetBoolean(id) : false; }
  void Compute(int id) {
    const double a0 = F(0, id), a1 = F(1, id), a2 = F(2, id), b0 = F(3, id), b1 = F(4, id), b2 = F(5, id);
    const double start = F(6, id), end = F(7, id), sr = F(9, id);
    // At most as many points as a float array of the value components holds.
    const int n = std::min(Input(8) ? Input(8)->GetInt(id) : 0, kMaxPoints);
    const bool logA = Magnitude ? B(10, id) : false;
    // The decibel flag exists only for magnitude, at input 10, and moves the log-frequency flag to
    // 11.
    const bool logF = B(Magnitude ? 11 : 10, id);
    const double ls = static_cast<float>(std::log10(start)), le = static_cast<float>(std::log10(end));
    // Dividing by n, not n - 1, leaves the end out: 0 to 100 in 4 points gives 0, 25, 50, 75.
    const double dlog = (le - ls) / n, df = (end - start) / n;
    if (Magnitude) LockSynth();
    m_curve.clear();
    // A negative count would become huge as size_t, so reserve is skipped and the curve stays
    // empty.
    if (n > 0) m_curve.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
      const double f = logF ? std::pow(10.0, i * dlog + ls) : i * df + start;
      const double w = f * 6.283185307179586 / sr;
      const double c1 = std::cos(w), c2 = std::cos(2 * w);
      const double D = (b0 * b0 + b1 * b1 + b2 * b2) + 2 * (b0 * b1 + b1 * b2) * c1 + 2 * b0 * b2 * c2;
      double point;
      if (Magnitude) {
        const double A = (a0 * a0 + a1 * a1 + a2 * a2) + 2 * (a0 * a1 + a1 * a2) * c1 + 2 * a0 * a2 * c2;
        // The ratio is already squared, hence 10 and not 20: 0.25 gives about -6 dB.
        point = logA ? 10 * std::log10(A / D) : A / D;
      } else {
        const double R = (a0 * b0 + a1 * b1 + a2 * b2) + (a0 * b1 + a1 * b0 + a1 * b2 + a2 * b1) * c1 + (a0 * b2 + a2 * b0) * c2;
        const double S = std::sin(w) * ((a1 * b0 - a0 * b1 + a2 * b1 - a1 * b2) + 2 * (a2 * b0 - a0 * b2) * c1);
        point = std::atan2(R / D, S / D);
      }
      m_curve.push_back(static_cast<float>(point));
    }
    if (Magnitude) UnlockSynth();
  }
  int32_t m_lastUpdate = -2;
  int32_t m_lastPull = -1;
  CFloatArray m_curve;
};

class CInstBiquadFreq : public CInstBiquadCurve<true> {
 public:
  using CInstBiquadCurve::CInstBiquadCurve;
};
class CInstBiquadPhase : public CInstBiquadCurve<false> {
 public:
  using CInstBiquadCurve::CInstBiquadCurve;
};

QV_REGISTER_COMPONENT(CInstBiquadFreq, 356);
QV_REGISTER_COMPONENT(CInstBiquadPhase, 357);
