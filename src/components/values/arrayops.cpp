// Float array operations: maximum with its index, sum, sorted copy, decibels, normalised
// copy, one entry by index, and Graph Create, which builds an array entry by entry. Results
// are computed when a trigger arrives and held until the next one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/factory.h"
#include "components/values/pinops.h"
#include "components/values/valuecommon.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "dsp/fftroutines.h"
#include "platform/archive.h"

using values::PullFloat;
using values::PullInt;
using values::SendOn;


// Reduces, transforms or builds float arrays, mostly when a trigger arrives, and hands back stored
// results when pulled. The input array comes through PullArray, which returns null when input 0
// doesn't exist, so callers test the pointer before using it. A typical trigger resets the
// members, computes from the pulled array and only then sends, since receivers may pull during the
// send. Array results are returned as pointers into the component and change with its next
// computation. Norm and Graph Create also keep their arrays in the archive, through the SaveFloats
// and LoadFloats pair.
static CFloatArray* PullArray(CInst* c, int id) {
  CInstInput* in = c->Input(0);
  return in ? in->GetFloatArray(id) : nullptr;
}

// Writes a 32-bit count followed by the values. LoadFloats reads this layout, so the two must
// change together.
static void SaveFloats(qv::CArchive& ar, const std::vector<float>& v) {
  ar << int32_t(v.size());
  for (float f : v) ar << f;
}
static void LoadFloats(qv::CArchive& ar, std::vector<float>& v, const std::string& component) {
  // The count is checked before the vector is sized from it, so a damaged archive doesn't dictate
  // the allocation directly.
  const int32_t n = values::ReadCheckedCount(ar, 4, component);
  v.assign(size_t(n), 0.0f);
  for (float& f : v) ar >> f;
}

class CInstGraphMax : public CInst {
 public:
  using CInst::CInst;
  // Of several equal maxima the first gives the index: {2, 5, 5} yields index 1 and value 5. Null
  // and empty arrays yield 0 for both.
  void L2R_TriggerId(int id, int) override {
    CFloatArray* a = PullArray(this, id);
    m_index = 0;
    m_value = 0;
    if (a && !a->empty()) {
      auto it = std::max_element(a->begin(), a->end());  // the first largest
      m_index = int32_t(it - a->begin());
      m_value = *it;
    }
    RenewChangeId(id);
    SendOn(this, 0, id);
    SendOn(this, 1, id);
  }
  // Output 0 is the index and output 1 the maximum, converted for integer pulls; other outputs
  // give 0.
  int32_t R2L_GetInt(int, int out) override {
    return out == 0 ? m_index : out == 1 ? values::FloatToInt32(m_value) : 0;
  }
  float R2L_GetFloat(int, int out) override { return out == 0 ? float(m_index) : out == 1 ? m_value : 0.0f; }
  std::string GetTypeName() override { return "Max Float Array"; }
  std::string GetHelpText() override {
    return "Outputs the max value of the Float Array together with the index at which this occurred.";
  }

 private:
  int32_t m_index = 0;
  float m_value = 0;
};

class CInstGraphSum : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override {
    m_sum = 0;
    // Adds in float and in array order, so small values can vanish next to a large total: 16777216
    // + 1 stays 16777216. A null array leaves the sum at 0.
    if (CFloatArray* a = PullArray(this, id))
      for (float f : *a) m_sum += f;
    RenewChangeId(id);
    SendOn(this, 0, id);
  }
  float R2L_GetFloat(int, int) override { return m_sum; }
  std::string GetTypeName() override { return "Sum Float Array"; }
  std::string GetHelpText() override { return "Outputs the sum of all values in a float array"; }

 private:
  float m_sum = 0;
};

class CInstGraphSort : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override {
    m_result.clear();
    if (CFloatArray* a = PullArray(this, id)) {
      // The copy is what gets sorted; the source belongs to another component and has to keep its
      // order.
      m_result = *a;
      // Numeric order; NaN entries go last so the order stays strict-weak.
      std::stable_sort(m_result.begin(), m_result.end(), [](float x, float y) {
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x < y;
      });
    }
    RenewChangeId(id);
    SendOn(this, 0, id);
  }
  // Runs the full trigger path, so adopting an input value also notifies the components
  // downstream.
  void AdoptInputType(int in) override { L2R_TriggerId(NewChangeId(), in); }
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_result; }
  std::string GetTypeName() override { return "Sort Float Array"; }
  std::string GetHelpText() override { return "Sorts float array data in ascending numerical order"; }

 private:
  CFloatArray m_result;
};

class CInstGraphLog : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int, int) override {
    CFloatArray* a = PullArray(this, NewChangeId());
    if (a) {
      m_result.resize(a->size());
      // Turns the natural logarithm into base 10.
      const double k = 1.0 / std::log(10.0);
      // 1 gives 0 dB, 100 gives 40 and 0.1 gives -20. There is no lower limit: 0 becomes -infinity
      // and a negative entry NaN.
      for (size_t i = 0; i < a->size(); ++i) m_result[i] = float(20.0 * std::log(double((*a)[i])) * k);
    } else {
      m_result.clear();
    }
    SendOn(this, 0, NewChangeId());
  }
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_result; }
  std::string GetTypeName() override { return "Decibel"; }
  std::string GetHelpText() override { return "Converts an array of floats to dB (20*log10)"; }

 private:
  CFloatArray m_result;
};

class CInstGraphNorm : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override {
    // A repeated id ends here, before the computation and the send.
    if (!IsNewChangeId(id, m_last)) return;
    Compute(id);
    RenewChangeId(id);
    m_last = id;
    SendOn(this, 0, id);
  }
  // Acts only once after a load that found no stored array. It fills m_result without sending a
  // trigger.
  void Init() override {
    if (!m_recompute) return;
    m_recompute = false;
    Compute(NewChangeId());
  }
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_result; }
  void SaveProperties(qv::CArchive& ar) override { SaveFloats(ar, m_result); }
  void LoadProperties(qv::CArchive& ar, int v) override {
    // Below version 102 nothing is read from the archive; the array is rebuilt from the input in
    // Init instead, which is why the component joins the synth list here.
    if (v >= 102) {
      LoadFloats(ar, m_result, GetTypeName());
    } else {
      m_recompute = true;
      AddToSynthList();
    }
  }
  std::string GetTypeName() override { return "Norm"; }
  std::string GetHelpText() override { return "Normalises a float array so that the values are between -1 and 1"; }

 private:
  void Compute(int id) {
    m_result.clear();
    CFloatArray* a = PullArray(this, id);
    if (!a || a->empty()) return;
    m_result.assign(a->size(), 0.0f);
    const auto [mn, mx] = std::minmax_element(a->begin(), a->end());
    // The extreme furthest from zero may be the minimum, so both are looked at. {-4, 2} has peak 4
    // and becomes {-1, 0.5}; signs and zeros are kept.
    const float peak = std::max(std::fabs(*mx), std::fabs(*mn));
    // An array of zeros stays as the zeros assigned above, with its length intact, and 1 / 0 is
    // avoided.
    if (peak == 0.0f) return;
    const float inv = 1.0f / peak;
    for (size_t k = 0; k < a->size(); ++k) m_result[k] = (*a)[k] * inv;
  }
  int32_t m_last = -1;
  CFloatArray m_result;
  bool m_recompute = false;
};

class CInstGraphToFloat : public CInst {
 public:
  using CInst::CInst;
  // Sends only when the value really changes. A missing array or an index outside 0 to size - 1
  // leaves the old value standing without a trigger. As m_value starts at 0, a first entry of 0
  // isn't announced either.
  void L2R_TriggerId(int, int) override {
    CFloatArray* a = PullArray(this, NewChangeId());
    if (!a || a->empty()) return;
    const int32_t i = PullInt(this, 1, NewChangeId());
    if (i < 0 || size_t(i) >= a->size()) return;
    if ((*a)[size_t(i)] == m_value) return;
    m_value = (*a)[size_t(i)];
    SendOn(this, 0, NewChangeId());
  }
  float R2L_GetFloat(int, int) override { return m_value; }
  std::string GetTypeName() override { return "Graph to Float"; }
  std::string GetHelpText() override { return "Extracts a float value at a particular index from a graph"; }

 private:
  float m_value = 0;
};

class CInstCustomGraph : public CInst {
 public:
  CInstCustomGraph(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
    AddToSynthList();
  }
  void L2R_TriggerId(int, int in) override {
    if (in == 0) {
      const int32_t n = PullInt(this, 0, NewChangeId());
      // A size out of range or equal to the present one is ignored. Otherwise the existing entries
      // stay: {1, 2, 3} resized to 5 becomes {1, 2, 3, 0, 0}, and a smaller size cuts off the end.
      if (n < 1 || n > values::kMaxArrayElements || size_t(n) == m_array.size()) return;
      m_array.resize(size_t(n), 0.0f);
      SendOn(this, 0, NewChangeId());
    } else if (in == 3) {
      const int32_t i = PullInt(this, 1, NewChangeId());
      const float v = PullFloat(this, 2, NewChangeId());
      // Setting an entry doesn't enlarge the array; an index beyond the size is dropped, so the
      // size has to be set first.
      if (i < 0 || size_t(i) >= m_array.size()) return;
      const float old = m_array[size_t(i)];
      m_array[size_t(i)] = v;
      // Written as a negated equality so that NaN, which equals nothing, counts as a change.
      if (!(v == old)) SendOn(this, 0, NewChangeId());
    }
  }
  // Announces the array as it stands, including one restored by LoadProperties.
  void Init() override { SendTrigger0(); }
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_array; }
  void SaveProperties(qv::CArchive& ar) override { SaveFloats(ar, m_array); }
  void LoadProperties(qv::CArchive& ar, int) override { LoadFloats(ar, m_array, GetTypeName()); }
  std::string GetTypeName() override { return "Graph Create"; }
  std::string GetHelpText() override {
    return "Creates a graph from a set of values. A value is added by sending a trigger to the Set input, the "
           "parameters supplied at the Index and Value inputs are then used to update the graph";
  }

 private:
  CFloatArray m_array;
};

// Phase of a bin in degrees, with the corrections for a negative real part.
static double BinPhase(double re, double im) {
  // When both parts are practically zero the quotient would be only rounding noise or 0 / 0, so
  // the phase is set to 0.
  if (std::fabs(re) < 1e-18 && std::fabs(im) < 1e-18) return 0.0;
  // atan yields -90 to 90 degrees, so a negative real part needs a half turn: (-1, 1) goes from
  // -45 to 135 and (-1, -1) from 45 to -135. An imaginary part that is tiny but not zero is set
  // straight to 180 or -180 by its sign.
  double p = std::atan(im / re) * 180.0 / 3.141592653589793;
  if (re < 0) {
    if (im > 0 && im < 1e-18) p = 180.0;
    else if (im < 0 && im > -1e-18) p = -180.0;
    else if (im > 0) p += 180.0;
    else if (im < 0) p -= 180.0;
  }
  return p;
}

class CInstGraphFFT : public CInst {
 public:
  CInstGraphFFT(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
    AddToSynthList();
  }
  void L2R_TriggerId(int, int) override { Compute(); }
  void Init() override { Compute(); }
  CFloatArray* R2L_GetFloatArray(int, int out) override {
    return out == 0 ? &m_magnitude : out == 1 ? &m_phase : nullptr;
  }
  std::string GetTypeName() override { return "Graph FFT"; }
  std::string GetHelpText() override {
    return "Performs a Fast Fourier Transform on a float array returning magnitude and phase for the purpose of "
           "graphing the FFT of a signal";
  }

 private:
  // A null array clears both outputs silently, while an empty one clears them and still fires
  // both.
  void Compute() {
    m_magnitude.clear();
    m_phase.clear();
    CFloatArray* a = PullArray(this, NewChangeId());
    if (!a) return;
    if (!a->empty()) {
      int m = 0;
      while (m < 14 && (size_t(2) << m) <= a->size()) ++m;  // n = 2^m <= count, at most 16384
      const size_t n = size_t(1) << m;
      // Only the first n entries take part: 6 values use 4. The second input of the transform is
      // the imaginary part, zero for a real signal.
      std::vector<double> in(n), zero(n, 0.0), re(n), im(n);
      for (size_t k = 0; k < n; ++k) in[k] = (*a)[k];
      // Kernel e^(+i), divided by n: the phases have the sign of the FFT display's.
      fft_1d(int(n), in.data(), zero.data(), re.data(), im.data());
      m_magnitude.resize(n);
      m_phase.resize(n);
      for (size_t k = 0; k < n; ++k) {
        // Multiplying by n undoes the division inside the transform: four entries of 1 give 1 for
        // bin 0 there and a magnitude of 4 here.
        m_magnitude[k] = float(std::sqrt(re[k] * re[k] + im[k] * im[k]) * double(n));
        m_phase[k] = float(BinPhase(re[k], im[k]));
      }
    }
    // Both arrays are complete before the first send, so a receiver of the magnitude can pull the
    // matching phase at once.
    SendOn(this, 0, NewChangeId());
    SendOn(this, 1, NewChangeId());
  }
  CFloatArray m_magnitude, m_phase;
};

QV_REGISTER_COMPONENT(CInstGraphMax, 232);
QV_REGISTER_COMPONENT(CInstGraphFFT, 178);
QV_REGISTER_COMPONENT(CInstGraphSum, 148);
QV_REGISTER_COMPONENT(CInstGraphSort, 147);
QV_REGISTER_COMPONENT(CInstGraphLog, 229);
QV_REGISTER_COMPONENT(CInstGraphNorm, 195);
QV_REGISTER_COMPONENT(CInstGraphToFloat, 183);
QV_REGISTER_COMPONENT(CInstCustomGraph, 182);

