// Float array maths: scalar and pairwise arithmetic, Abs, Min, Shift, Resample, the
// magnitude/phase conversions, and the FFT components.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "components/values/arrayrecord.h"
#include "components/values/valuecommon.h"
#include "core/factory.h"
#include "core/synth.h"
#include "dsp/fft.h"

using namespace values;

// ------------------------------------------------------------------------------------------
// Components that compute once per change id and cache the result for pulls.
class CInstFloatArrayCached : public CInst {
 public:
  using CInst::CInst;
  // A repeated id is dropped here, so when several paths bring the same wave the component
  // computes and sends once. Compute comes before SendOn because the receivers may pull m_result
  // during the send.
  void L2R_TriggerId(int id, int) override {
    if (!IsNewChangeId(id, m_handledId)) return;
    Compute(id);
    SendOn(this, 0, id);
  }
  // The first pull computes if no trigger has come yet. Later ones recompute only for an id not
  // pulled before, while a multi-send is running and the trigger for that id hasn't arrived;
  // m_handledId is left alone then, so the trigger itself is still handled. The pointer leads to
  // the component's own array, which the next Compute overwrites, so a caller that needs the
  // values longer has to copy them.
  CFloatArray* R2L_GetFloatArray(int id, int) override {
    if (m_handledId == -2) {
      m_handledId = m_lastPullId = id;
      Compute(id);
    } else if (id != m_lastPullId) {
      m_lastPullId = id;
      if (id != m_handledId && IsInsideMultiSend()) Compute(id);
    }
    return &m_result;
  }
  // In m_handledId, -2 marks that nothing has been computed. m_lastPullId is the id of the latest
  // pull and limits pulls to one recomputation per id.
  int32_t m_handledId = -2, m_lastPullId = -1;
  CFloatArray m_result;

 protected:
  // Called with m_result already cleared; an implementation appends to it. The array a is input 0
  // and may be null, which in these classes counts as having no elements. Further inputs are
  // pulled inside Fill, with the same id.
  virtual void Fill(CFloatArray* a, int id) = 0;
  // Return true to have the engine lock held from before input 0 is pulled until Fill returns.
  virtual bool LocksEngine() const { return false; }

 private:
  void Compute(int id) {
    // The decision is kept in a local so that the unlock matches the lock. Without a synth no lock
    // is taken.
    const bool lock = LocksEngine() && GetSynth();
    if (lock) LockEngine();
    m_result.clear();
    Fill(PullFloatArray(this, 0, id), id);
    if (lock) UnlockEngine();
  }
};

#define QV_NAMES(Name, Help)                          \
  std::string GetTypeName() override { return Name; } \
  std::string GetHelpText() override { return Help; }

class CInstFloatArrayAdd : public CInstFloatArrayCached {
 public:
  using CInstFloatArrayCached::CInstFloatArrayCached;
  QV_NAMES("Add to Float Array", "Adds a float to all the elements in an array of floats")
 protected:
  void Fill(CFloatArray* a, int id) override {
    // Pulled once before the loop, so the whole array gets the same addend: {1, 2} with 0.5 gives
    // {1.5, 2.5}. A null array leaves the result empty.
    const float x = PullFloat(this, 1, id);
    if (a) for (float v : *a) m_result.push_back(v + x);
  }
};

class CInstFloatArraySubtract : public CInstFloatArrayCached {
 public:
  using CInstFloatArrayCached::CInstFloatArrayCached;
  QV_NAMES("Subtract from Float Array", "Subtracts a float from all the elements in an array of floats")
 protected:
  // The float is taken from the elements, not the other way round: {5, 1} with 2 gives {3, -1}.
  void Fill(CFloatArray* a, int id) override {
    const float x = PullFloat(this, 1, id);
    if (a) for (float v : *a) m_result.push_back(v - x);
  }
};

class CInstFloatArrayMult : public CInstFloatArrayCached {
 public:
  using CInstFloatArrayCached::CInstFloatArrayCached;
  QV_NAMES("Multiply Float Array", "Multiplies an array of floats by a float")
 protected:
  // By now Compute has pulled input 0, so the factor on input 1 is pulled second. The length of
  // the result equals that of the array.
  void Fill(CFloatArray* a, int id) override {
    const float x = PullFloat(this, 1, id);
    if (a) for (float v : *a) m_result.push_back(v * x);
  }
};

class CInstFloatArrayAddArray : public CInstFloatArrayCached {
 public:
  using CInstFloatArrayCached::CInstFloatArrayCached;
  QV_NAMES("Float Array Add", "Adds an array of floats to another array of floats")
 protected:
  // Two arrays owned by other components are read side by side here, and the lock covers both
  // pulls and the loop.
  bool LocksEngine() const override { return true; }
  // The result takes the longer length and a missing element counts as 0: {1, 2, 3} and {10} give
  // {11, 2, 3}. A null input acts like an empty array, so the other one passes through.
  void Fill(CFloatArray* a, int id) override {
    CFloatArray* b = PullFloatArray(this, 1, id);
    const size_t n = std::max(a ? a->size() : 0, b ? b->size() : 0);
    for (size_t i = 0; i < n; ++i)
      m_result.push_back((a && i < a->size() ? (*a)[i] : 0.0f) + (b && i < b->size() ? (*b)[i] : 0.0f));
  }
};

class CInstFloatArraySubArray : public CInstFloatArrayCached {
 public:
  using CInstFloatArrayCached::CInstFloatArrayCached;
  QV_NAMES("Float Array Subtract", "Subtracts an array of floats pairwise from another array of floats")
 protected:
  bool LocksEngine() const override { return true; }
  // Where only the second array has elements they appear negated: {1} minus {1, 2} gives {0, -2}.
  void Fill(CFloatArray* a, int id) override {
    CFloatArray* b = PullFloatArray(this, 1, id);
    const size_t n = std::max(a ? a->size() : 0, b ? b->size() : 0);
    for (size_t i = 0; i < n; ++i)
      m_result.push_back((a && i < a->size() ? (*a)[i] : 0.0f) - (b && i < b->size() ? (*b)[i] : 0.0f));
  }
};

class CInstFloatArrayMultArray : public CInstFloatArrayCached {
 public:
  using CInstFloatArrayCached::CInstFloatArrayCached;
  QV_NAMES("Multiply Float Array Pair",
           "Multiplies an array of floats by another array of floats.\nElements at the same index in each of the "
           "input arrays are multiplied together")
 protected:
  // Unlike the pairwise sum and difference, this stops at the shorter array: {1, 2, 3} and {4, 5}
  // give {4, 10}. If either input is null the result is empty.
  void Fill(CFloatArray* a, int id) override {
    CFloatArray* b = PullFloatArray(this, 1, id);
    if (!a || !b) return;
    const size_t n = std::min(a->size(), b->size());
    for (size_t i = 0; i < n; ++i) m_result.push_back((*a)[i] * (*b)[i]);
  }
};

// ------------------------------------------------------------------------------------------
class CInstFloatArrayAbs : public CInst {
 public:
  using CInst::CInst;
  // The incoming id is ignored and fresh ones are used for the pull and the send, so a repeated
  // trigger isn't filtered out: each one recomputes and fires.
  void L2R_TriggerId(int, int) override {
    CFloatArray* a = PullFloatArray(this, 0, NewChangeId());
    m_result.clear();
    if (a) for (float v : *a) m_result.push_back(std::fabs(v));
    SendOn(this, 0, NewChangeId());
  }
  // Pulls don't compute, so the array is empty until the first trigger.
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_result; }
  QV_NAMES("Float Array Abs", "Calculates the absolute value of all entries in an array of floats")
  CFloatArray m_result;
};

class CInstFloatArrayMin : public CInst {
 public:
  using CInst::CInst;
  // The comparison is strict, so the first of several equal minima supplies the index: {3, 1, 1}
  // gives index 1 and value 1. A null or empty array gives 0 for both, which looks the same as a
  // minimum of 0 at index 0. Both members are final before either output fires, so a receiver of
  // one may pull the other.
  void L2R_TriggerId(int id, int) override {
    CFloatArray* a = PullFloatArray(this, 0, id);
    m_index = 0;
    m_value = 0.0f;
    if (a && !a->empty()) {
      m_value = (*a)[0];
      for (size_t i = 1; i < a->size(); ++i)
        if ((*a)[i] < m_value) m_value = (*a)[i], m_index = static_cast<int32_t>(i);
    }
    RenewChangeId(id);
    SendOn(this, 0, id);
    SendOn(this, 1, id);
  }
  float R2L_GetFloat(int, int out) override {
    return out == 0 ? static_cast<float>(m_index) : out == 1 ? m_value : 0.0f;
  }
  // The index is returned as it is, while the minimum goes through FloatToInt32.
  int32_t R2L_GetInt(int, int out) override { return out == 0 ? m_index : out == 1 ? FloatToInt32(m_value) : 0; }
  QV_NAMES("Min Float Array", "Outputs the min value of the Float Array together with the index at which this occurred.")
  int32_t m_index = 0;
  float m_value = 0.0f;
};

class CInstFloatArrayShift : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    // Input 2 is the only one that starts the work. A new array or shift amount on the other two
    // waits until it fires.
    if (in != 2) return;
    Compute(id);
    RenewChangeId(id);
    m_handledId = id;
    SendOn(this, 0, id);
  }
  // Computes only if neither a trigger nor a pull has done so yet; afterwards the held result is
  // returned, whatever has changed at the inputs.
  CFloatArray* R2L_GetFloatArray(int id, int) override {
    if (m_handledId == -2) {
      m_handledId = id;
      Compute(id);
    }
    return &m_result;
  }
  QV_NAMES("Shift Float Array",
           "Shifts entries in a float array to the right (positive shift value) or left (negative shift value). "
           "Entries wrap round as they pass off either end")
  int32_t m_handledId = -2;
  CFloatArray m_result;

 private:
  // The shift is first brought into 0 to n - 1. With n = 5 a shift of -7 leaves remainder -2,
  // because % keeps the sign in C++, and adding 5 makes it 3. Using int64_t for both sides keeps
  // the arithmetic signed; an unsigned size would turn a negative shift into a huge number.
  void Compute(int id) {
    CFloatArray* a = PullFloatArray(this, 0, id);
    int64_t s = PullInt(this, 1, id);
    m_result.clear();
    if (!a || a->empty()) return;
    const int64_t n = static_cast<int64_t>(a->size());
    s %= n;  // the same as adding n while below 0, then taking s mod n
    if (s < 0) s += n;
    if (s == 0) {
      m_result = *a;
      return;
    }
    // The last s entries move to the front and the rest follow: {1, 2, 3, 4, 5} shifted by 2
    // becomes {4, 5, 1, 2, 3}.
    m_result.assign(a->end() - s, a->end());
    m_result.insert(m_result.end(), a->begin(), a->end() - s);
  }
};

// ------------------------------------------------------------------------------------------
class CInstFloatArrayResample : public CInst {
 public:
  CInstFloatArrayResample(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {
    AddToSynthList();
  }
  // The size must be set first, because Compute works from m_n and doesn't pull input 1 itself.
  void Init() override {
    const int id = NewChangeId();
    SetSize(PullInt(this, 1, id));
    Compute(id);
  }
  // Inputs 0 to 3 are the source, the size, the mode and the smooth switch. A trigger on the
  // source recomputes regardless, while the three settings do so only when their value differs
  // from the one in use. Mode and smooth are only compared here, as Compute pulls and stores them
  // again.
  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 0: Compute(id); break;
      case 1: {
        const int32_t n = PullInt(this, 1, id);
        if (n != m_n) {
          SetSize(n);
          Compute(id);
        }
        break;
      }
      case 2:
        if (Mode(id) != m_mode) Compute(id);
        break;
      case 3:
        if (PullBool(this, 3, id) != (m_smooth != 0)) Compute(id);
        break;
      default: break;
    }
  }
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_result; }
  QV_NAMES("Float Array Resample", "Up or down sample a float array to any given size")
  int32_t m_n = 1, m_mode = 0;
  uint8_t m_smooth = 0;
  CFloatArray m_result;

 private:
  // A negative size becomes 0, which Compute answers with an empty result. There is no upper limit
  // here; Compute checks that too.
  void SetSize(int32_t n) { m_n = std::max(n, 0); }
  // 0 picks the nearest entry, 1 interpolates linearly and 2 uses a cubic. Other values go to the
  // nearer end, so a change from 2 to 5 isn't seen as a change.
  int32_t Mode(int id) { return std::clamp(PullInt(this, 2, id), 0, 2); }
  // The old result is cleared before the checks, so a missing source or a size out of range leaves
  // an empty array behind. An empty source with a valid size is a different case: it yields m_n
  // zeros and does fire.
  void Compute(int id) {
    CFloatArray* src = PullFloatArray(this, 0, id);
    m_mode = Mode(id);
    m_smooth = PullBool(this, 3, id) ? 1 : 0;
    m_result.clear();
    // Beyond the cap the size is out of range: nothing happens, nothing fires.
    if (!src || m_n < 1 || m_n > kMaxArrayElements) return;
    m_result.assign(static_cast<size_t>(m_n), 0.0f);
    const int64_t c = static_cast<int64_t>(src->size());
    if (c >= 1) {
      const CFloatArray& s = *src;
      // This is the whole answer for a size of 1, where the step below would divide by zero with
      // smooth off.
      m_result[0] = s[0];
      if (m_n > 1) {
        const int smooth = m_smooth ? 1 : 0;
        // Without smooth the first and last entries map onto each other: 3 entries to 5 gives step
        // 2 / 4 = 0.5 and positions 0 to 2. With smooth the array is treated as a loop, so the gap
        // from the last entry back to the first counts as well: step 3 / 5 = 0.6 and positions 0
        // to 2.4.
        const float step = static_cast<float>(c - 1 + smooth) / static_cast<float>(m_n - 1 + smooth);
        // The % is applied twice because k may be -1: with c = 3, -1 % 3 is -1, and adding 3 gives
        // index 2.
        auto at = [&](int64_t k) { return s[static_cast<size_t>(((k % c) + c) % c)]; };
        auto clampAt = [&](int64_t k) { return s[static_cast<size_t>(std::clamp<int64_t>(k, 0, c - 1))]; };
        for (int32_t i = 0; i < m_n; ++i) {
          const float x = static_cast<float>(i) * step;
          // x isn't negative, so the cast rounds down and f is the fraction between entries k and
          // k + 1.
          const int64_t k = static_cast<int64_t>(x);
          const float f = x - static_cast<float>(k);
          float v;
          if (m_mode == 0) {
            // Rounds to the nearest entry, halves upwards. With smooth on, 3 entries to 6 puts the
            // last position at 2.5, which rounds to 3 and wraps to entry 0.
            v = at(static_cast<int64_t>(x + 0.5f));
          } else if (m_mode == 1) {
            // At the end of an array without smooth, k + 1 wraps to entry 0, but f is 0 there
            // apart from rounding, so that entry carries no weight.
            const float a = at(k), b = at(k + 1);
            v = a + (b - a) * f;
          } else {
            // The cubic needs one neighbour before and two after the position. In a loop they wrap
            // round; otherwise the edge entry is repeated, so the far end of the array doesn't
            // bleed in.
            auto p = [&](int64_t j) { return smooth ? at(j) : clampAt(j); };
            const float p0 = p(k - 1), p1 = p(k), p2 = p(k + 1), p3 = p(k + 2);
            // Coefficients of a Catmull-Rom curve through p1 and p2: f = 0 gives exactly p1, f = 1
            // would give p2, and the slope at p1 is half the distance from p0 to p2.
            const float c1 = (p2 - p0) / 2.0f;
            const float c2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
            const float c3 = (p3 - p0) / 2.0f + 1.5f * (p1 - p2);
            v = p1 + f * (c1 + f * (c2 + f * c3));
          }
          m_result[static_cast<size_t>(i)] = v;
        }
      }
    }
    RenewChangeId(id);
    SendOn(this, 0, id);
  }
};

// ------------------------------------------------------------------------------------------
// Two arrays in, two arrays out, kept in the schematic.
class CInstArrayPair : public CInst {
 public:
  using CInst::CInst;
  CFloatArray* R2L_GetFloatArray(int, int out) override { return out == 0 ? &m_first : &m_second; }
  void LoadProperties(qv::CArchive& ar, int) override {
    // The order has to match SaveProperties, since the records carry the first array and then the
    // second with nothing else written between them here.
    m_first.clear();
    m_second.clear();
    ReadArrayRecord(ar, m_first, GetTypeName());
    ReadArrayRecord(ar, m_second, GetTypeName());
  }
  void SaveProperties(qv::CArchive& ar) override {
    WriteArrayRecord(ar, m_first);
    WriteArrayRecord(ar, m_second);
  }
  CFloatArray m_first, m_second;

 protected:
  // Copies of both inputs, the shorter filled up with zeros.
  void PullPair(int id, CFloatArray& a, CFloatArray& b) {
    // Subclasses index both arrays with the size of the first, which the padding permits: {1, 2,
    // 3} and {4} become {1, 2, 3} and {4, 0, 0}, and a null input becomes all zeros. Being copies,
    // they also stay intact while the outputs are rewritten, even if an output feeds back into an
    // input.
    CFloatArray* pa = PullFloatArray(this, 0, id);
    CFloatArray* pb = PullFloatArray(this, 1, id);
    a = pa ? *pa : CFloatArray();
    b = pb ? *pb : CFloatArray();
    const size_t n = std::max(a.size(), b.size());
    a.resize(n, 0.0f);
    b.resize(n, 0.0f);
  }
};

class CInstMagPhaseToRI : public CInstArrayPair {
 public:
  using CInstArrayPair::CInstArrayPair;
  void L2R_TriggerId(int id, int) override {
    CFloatArray mag, phase;
    PullPair(id, mag, phase);
    m_first.resize(mag.size());
    m_second.resize(mag.size());
    for (size_t k = 0; k < mag.size(); ++k) {
      // Magnitude 2 with phase pi / 2 gives a real part of about 0 and an imaginary part of 2.
      m_first[k] = mag[k] * std::cos(phase[k]);
      m_second[k] = mag[k] * std::sin(phase[k]);
    }
    RenewChangeId(id);
    SendOn(this, 0, id);
    SendOn(this, 1, id);
  }
  QV_NAMES("Magnitude/Phase to Real/Img", "Converts from Magnitude and Phase (range 0 to 2pi) to Real and Imaginary parts")
};

class CInstRItoMagPhase : public CInstArrayPair {
 public:
  using CInstArrayPair::CInstArrayPair;
  void L2R_TriggerId(int id, int) override {
    CFloatArray re, im;
    PullPair(id, re, im);
    m_first.resize(re.size());
    m_second.resize(re.size());
    for (size_t k = 0; k < re.size(); ++k) {
      m_first[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
      // atan alone covers -pi/2 to pi/2, so the quadrant is put back by hand. (-1, -1) gives 0.785
      // + pi = 3.927, and (1, -1) gives -0.785 + 2 pi = 5.498. The second correction must stay an
      // else, or points with both parts negative would be moved twice.
      float p = std::atan(im[k] / re[k]);
      if (re[k] < 0) p += 3.1415926f;
      else if (im[k] < 0) p += 6.283185307f;
      m_second[k] = p;
    }
    RenewChangeId(id);
    SendOn(this, 0, id);
    SendOn(this, 1, id);
  }
  QV_NAMES("Real/Img to Magnitude/Phase", "Converts from Real and Imaginary parts to Magnitude and Phase (range 0 to 2pi)")
};

// ------------------------------------------------------------------------------------------
// FFT and iFFT of a real and an imaginary array (radix 2: the largest power of two that fits).
template <int kDirection>
class CComplexArrayFFT : public CInstArrayPair {
 public:
  using CInstArrayPair::CInstArrayPair;
  // Empty inputs return before anything is touched, so the outputs keep their previous arrays and
  // nothing fires.
  void L2R_TriggerId(int id, int) override {
    CFloatArray re, im;
    PullPair(id, re, im);
    const size_t len = re.size();
    if (len == 0) return;
    int bits = 0;
    while ((len >> bits) != 0) ++bits;
    // bits is the bit length of len, so this is the largest power of two not above it: len = 6
    // gives bits = 3 and n = 4, and the last two entries are left out. A length of 1 gives n = 1.
    const size_t n = size_t{1} << (bits - 1);
    // The transform overwrites its arguments and works in double, hence these separate copies of
    // the float arrays.
    std::vector<double> x(re.begin(), re.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<double> y(im.begin(), im.begin() + static_cast<std::ptrdiff_t>(n));
    FFTInPlace(kDirection, bits - 1, x.data(), y.data());
    m_first.assign(x.begin(), x.end());
    // Each output fires under its own fresh id as soon as its array is set. During this first send
    // m_second still holds the previous imaginary part, so a receiver of both arrays has a
    // matching pair only once output 1 fires.
    SendOn(this, 0, NewChangeId());
    m_second.assign(y.begin(), y.end());
    SendOn(this, 1, NewChangeId());
  }
};

// Differs from the inverse only in the direction handed to FFTInPlace; padding, truncation and
// sending are shared.
class CInstGraphFFTRI : public CComplexArrayFFT<1> {
 public:
  using CComplexArrayFFT::CComplexArrayFFT;
  QV_NAMES("FFT", "Performs a Fast Fourier Transform using arrays of Real and Imaginary numbers")
};
class CInstGraphIFFTRI : public CComplexArrayFFT<-1> {
 public:
  using CComplexArrayFFT::CComplexArrayFFT;
  QV_NAMES("iFFT", "Performs an inverse Fast Fourier Transform using arrays of Real and Imaginary numbers")
};
#undef QV_NAMES

QV_REGISTER_COMPONENT(CInstFloatArrayAdd, 359);
QV_REGISTER_COMPONENT(CInstFloatArraySubtract, 548);
QV_REGISTER_COMPONENT(CInstFloatArrayMult, 358);
QV_REGISTER_COMPONENT(CInstFloatArrayAddArray, 360);
QV_REGISTER_COMPONENT(CInstFloatArraySubArray, 549);
QV_REGISTER_COMPONENT(CInstFloatArrayMultArray, 502);
QV_REGISTER_COMPONENT(CInstFloatArrayAbs, 547);
QV_REGISTER_COMPONENT(CInstFloatArrayMin, 550);
QV_REGISTER_COMPONENT(CInstFloatArrayShift, 454);
QV_REGISTER_COMPONENT(CInstFloatArrayResample, 529);
QV_REGISTER_COMPONENT(CInstMagPhaseToRI, 504);
QV_REGISTER_COMPONENT(CInstRItoMagPhase, 503);
QV_REGISTER_COMPONENT(CInstGraphFFTRI, 479);
QV_REGISTER_COMPONENT(CInstGraphIFFTRI, 480);
