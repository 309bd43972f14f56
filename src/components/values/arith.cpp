// Pure-function components: float and integer arithmetic, minimum and maximum, absolute
// value, sign inversion, reciprocal, power, base-10 logarithm, pitch to frequency, the
// comparisons, boolean not and string concatenation. They compute when pulled and pass each
// trigger wave on once (values::CInstPassOn); Log10 and Power compute at trigger time and
// cache; Pitch to Frequency forwards every trigger and re-sends when the sample rate changes.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/factory.h"
#include "core/hopplan.h"
#include "core/hopplan_ops.h"
#include "components/values/pinops.h"
#include "components/values/valuecommon.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"


using values::PullBool;
using values::PullFloat;
using values::PullInt;
using values::PullString;


// A pure function with its texts; the body computes the result from the pins.
#define QV_PURE(Class, Getter, Ret, TypeName, Help, ...)                            \
  class Class : public values::CInstPassOn {                                        \
   public:                                                                          \
    using CInstPassOn::CInstPassOn;                                                 \
    Ret Getter(int id, int) override { __VA_ARGS__ }                                \
    std::string GetTypeName() override { return TypeName; }                         \
    std::string GetHelpText() override { return Help; }                             \
  }

// The two-input float functions also run inside the flat plans of chains (core/hopplan.h),
// through their Combine.
#define QV_FLOAT2(Class, TypeName, Help, expr) QV_FLOAT2_AS(Class, TypeName, Help, expr, &Class::Combine)
// planCombine is separate from expr so that a class can hand chains another function than its own
// Combine; the two must give the same result, or a value would depend on whether it is pulled
// directly or through a plan. The static bool exists only for its initialiser, which registers the
// class by typeid at program start. One-input functions share the macro: their second input is
// pulled too and then ignored, hence the (void)b.
#define QV_FLOAT2_AS(Class, TypeName, Help, expr, planCombine)                                  \
  class Class : public values::CInstPassOn {                                                    \
   public:                                                                                      \
    using CInstPassOn::CInstPassOn;                                                             \
    static float Combine(float a, float b) {                                                    \
      (void)b;                                                                                  \
      return (expr);                                                                            \
    }                                                                                           \
    float R2L_GetFloat(int id, int) override {                                                  \
      const FloatPair ab = PullInputFloats01(this, id);                                         \
      return Combine(ab.first, ab.second);                                                      \
    }                                                                                           \
    std::string GetTypeName() override { return TypeName; }                                    \
    std::string GetHelpText() override { return Help; }                                        \
  };                                                                                            \
  [[maybe_unused]] static const bool Class##Role = RegisterFloat2Role(typeid(Class), planCombine)
// expr sees the inputs as a and b. Both are pulled, input 0 first, before expr is evaluated, even
// for Int Abs and Int Inverse, which use only a; (void)b keeps those two free of an
// unused-variable warning.
#define QV_INT2(Class, TypeName, Help, expr)                                           \
  QV_PURE(Class, R2L_GetInt, int32_t, TypeName, Help, const int32_t a = PullInt(this, 0, id); \
          const int32_t b = PullInt(this, 1, id); (void)b; return (expr);)
// There is no (void)b here, so expr has to use both names. A NaN on either side makes ==, < and
// the other ordered comparisons false.
#define QV_FCMP(Class, TypeName, Help, expr)                                              \
  QV_PURE(Class, R2L_GetBoolean, bool, TypeName, Help, const float a = PullFloat(this, 0, id); \
          const float b = PullFloat(this, 1, id); return (expr);)
#define QV_ICMP(Class, TypeName, Help, expr)                                              \
  QV_PURE(Class, R2L_GetBoolean, bool, TypeName, Help, const int32_t a = PullInt(this, 0, id); \
          const int32_t b = PullInt(this, 1, id); return (expr);)

// Wrapping integer arithmetic (computed unsigned).
static inline int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

// A direct pull evaluates a + b through Combine, while plans are given Float2Sum. A change to the
// sum has to be made in both.
QV_FLOAT2_AS(CInstFloatAdd, "Float Add", "Adds two floats together", a + b, &Float2Sum);
QV_FLOAT2(CInstFloatSub, "Float Subtract", "Subtracts one float from another", a - b);
// The test also matches -0, so a zero divisor gives positive infinity whatever the dividend: -3 /
// 0 and 0 / 0 both yield +INFINITY, where plain division would give -infinity and NaN.
QV_FLOAT2(CInstFloatDiv, "Float Divide", "Divides one float by another", b == 0.0f ? INFINITY : a / b);
// On a tie or with a NaN the comparison is false and a comes back, so the order of the inputs
// matters: (1, NaN) gives 1, but (NaN, 1) gives NaN. Float Max follows the same pattern.
QV_FLOAT2(CInstFloatMin, "Float Min", "Calculates the smallest of two floats", a > b ? b : a);
QV_FLOAT2(CInstFloatMax, "Float Max", "Calculates the largest of two floats", b > a ? b : a);
QV_FLOAT2(CInstFloatAbs, "Float Abs", "Calculates the absolute value", std::fabs(a));
// The zero case keeps -0 out of the result: both 0 and -0 come back as plain 0.
QV_FLOAT2(CInstFloatInv, "Float Inverse", "Calculates the inverse sign of a float", a == 0.0f ? 0.0f : -a);
// Zero gives the largest finite float here, not the infinity that Float Divide returns for 1 / 0.
// Since -0 equals 0, it also yields the positive FLT_MAX.
QV_FLOAT2(CInstFloatInvert, "Float Invert", "Inverts a float by calculating 1 divided by that float",
          a == 0.0f ? FLT_MAX : 1.0f / a);

// Written out by hand because it answers integer pulls as well as float ones, which the float
// macros do not provide.
class CInstFloatMult : public values::CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // C++ leaves open which operand of the product is evaluated first, so nothing may depend on
  // input 0 being pulled before input 1.
  float R2L_GetFloat(int id, int) override { return PullFloat(this, 0, id) * PullFloat(this, 1, id); }
  int32_t R2L_GetInt(int id, int) override {
    // The product is formed in float and converted afterwards: 2.5 and 2 give 5. Converting the
    // inputs first would lose their fractions and give a different result.
    return values::FloatToInt32(double(PullFloat(this, 0, id) * PullFloat(this, 1, id)));
  }
  std::string GetTypeName() override { return "Float Mult"; }
  std::string GetHelpText() override { return "Multiplies one float by another"; }
};

// Exact comparison without a tolerance: 0 equals -0, and NaN equals nothing, itself included.
QV_FCMP(CInstCompFloat, "Float Equals", "Determines whether two floats are same", a == b);
QV_FCMP(CInstLess, "Float Less", "True when first float is less than the second.", a < b);
QV_ICMP(CInstCompInt, "Int Equals", "Determines whether two ints are same", a == b);
QV_ICMP(CInstIntLess, "Int Less", "True when first int is less than the second.", a < b);
QV_ICMP(CInstIntLessEqual, "Int Less or Equal To", "True when first int is less than or equal to the second.",
        a <= b);
QV_ICMP(CInstIntGreater, "Int Greater", "True when first int is greater than the second.", a > b);
QV_ICMP(CInstIntGreaterEqual, "Int Greater or Equal",
        "True when first int is greater than or equal to the second.", a >= b);

// Signed overflow is undefined in C++, so the sum is taken in uint32_t and cast back: 2147483647 +
// 1 becomes -2147483648.
QV_INT2(CInstIntAdd, "Int Add", "Adds two integers together", Wrap(uint32_t(a) + uint32_t(b)));
QV_INT2(CInstIntSub, "Int Subtract", "Subtracts one integer from another", Wrap(uint32_t(a) - uint32_t(b)));
// Keeps the low 32 bits of the product, so 65536 * 65536 gives 0.
QV_INT2(CInstIntMult, "Int Mult", "Multiplies one integer by another", Wrap(uint32_t(a) * uint32_t(b)));
// A bare a / b would be undefined for b = 0 and for INT32_MIN / -1; what those cases return is
// decided in values::IntDivide, and for the remainder in values::IntModulo.
QV_INT2(CInstIntDiv, "Int Divide", "Divides one integer by another", values::IntDivide(a, b));
QV_INT2(CInstIntModulo, "Int Modulus", "Calculates the remainder of one integer divided by another",
        values::IntModulo(a, b));
QV_INT2(CInstIntMin, "Int Min", "Calculates the smallest of two ints", b < a ? b : a);
QV_INT2(CInstIntMax, "Int Max", "Calculates the largest of two ints", a < b ? b : a);
// INT32_MIN has no positive counterpart and comes back unchanged, so a caller can't rely on the
// result being non-negative.
QV_INT2(CInstIntAbs, "Int Abs", "Calculates the absolute value", a < 0 ? Wrap(0u - uint32_t(a)) : a);
QV_INT2(CInstIntInv, "Int Inverse", "Calculates the inverse sign of an int", Wrap(0u - uint32_t(a)));

QV_PURE(CInstBoolNot, R2L_GetBoolean, bool, "Not", "Boolean Not", return !PullBool(this, 0, id););
class CInstStringAdd : public values::CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // Input 0 comes first in the result, although C++ doesn't fix which of the two is pulled first.
  std::string R2L_GetString(int id, int, void*) override { return PullString(this, 0, id) + PullString(this, 1, id); }
  std::string GetTypeName() override { return "String Add"; }
  std::string GetHelpText() override { return "Appends one string to the end of another"; }
};

// Log10: computed at trigger time and cached; -2 means nothing computed yet.
class CInstFloatLog : public CInst {
 public:
  using CInst::CInst;
  // The result must be stored before SendOn, because components triggered downstream may pull it
  // straight away and would otherwise read the previous value. An id that IsNewChangeId turns down
  // causes neither a computation nor a send.
  void L2R_TriggerId(int id, int) override {
    if (!IsNewChangeId(id, m_last)) return;
    Compute(id);
    values::SendOn(this, 0, id);
  }
  // Only a pull that comes before any trigger computes. After that the cached value is returned
  // whatever the id, so an input that changes without a trigger stays unseen.
  float R2L_GetFloat(int id, int) override {
    if (m_last == -2) {
      m_last = id;
      Compute(id);
    }
    return m_result;
  }
  // With input 0 unlinked the result is refreshed at once, but nothing is sent on; downstream
  // components see it at their next pull.
  void AdoptInputType(int in) override {
    if (in == 0 && !values::HasLinks(this, 0)) Compute(NewChangeId());
  }
  std::string GetTypeName() override { return "Log10"; }
  std::string GetHelpText() override { return "Calculates the base-10 logarithm"; }

 private:
  void Compute(int id) {
    const float x = PullFloat(this, 0, id);
    // Zero and negative inputs give 0 instead of -infinity or NaN, so an output of 0 can mean x =
    // 1 as well as x <= 0. An input of 1000 gives 3.
    m_result = x <= 0.0f ? 0.0f : std::log10(x);
  }
  int32_t m_last = -2;
  float m_result = 0;
};

// Power: pow(in1, in0), computed at trigger time; a pull recomputes only while a trigger is
// being sent to several links and the wave has not reached the component yet.
class CInstFloatPow : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override {
    if (!IsNewChangeId(id, m_last)) return;
    Compute(id);
    values::SendOn(this, 0, id);
  }
  // Say the last trigger was 5 and a pull with id 7 arrives during a multi-send. It recomputes and
  // notes 7 in m_lastPull, so further pulls with 7 return the cached value. m_last stays at 5,
  // which leaves the trigger with id 7 to be handled when it gets here.
  float R2L_GetFloat(int id, int) override {
    if (m_last == -2) {
      m_last = m_lastPull = id;
      Compute(id);
      return m_result;
    }
    if (id == m_lastPull) return m_result;
    // Noted before the test below, so an id counts as pulled even if that pull didn't recompute; a
    // second pull with it returns the cached value in any case.
    m_lastPull = id;
    if (id == m_last || !IsInsideMultiSend()) return m_result;
    Compute(id);
    return m_result;
  }
  std::string GetTypeName() override { return "Float Power"; }
  std::string GetHelpText() override { return "Calculates x to the power y"; }

 private:
  // Input 1 is the base and input 0 the exponent: in0 = 3 and in1 = 2 give 8. By the rules of
  // std::pow an exponent of 0 gives 1, and a negative base with a fractional exponent gives NaN.
  void Compute(int id) { m_result = std::pow(PullFloat(this, 1, id), PullFloat(this, 0, id)); }
  int32_t m_last = -2;
  int32_t m_lastPull = -1;
  float m_result = 0;
};

// Pitch to Frequency: every trigger is forwarded; a sample-rate change re-sends.
class CInstFloatPitchToFreq : public CInst {
 public:
  // Register also sends a trigger, so with a synth present output 0 fires during construction.
  CInstFloatPitchToFreq(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
    if (GetSynth()) Register();
    AddToModuleList();
  }
  // The listener entry has to go before the object does, or the synth would call a destroyed
  // component at the next rate change. After Detach this Unregister finds a null pointer and does
  // nothing.
  ~CInstFloatPitchToFreq() override {
    Unregister();
    RemoveFromModuleList();
  }
  void L2R_TriggerId(int id, int) override { values::SendOn(this, 0, id); }
  // The result is a fraction of the sample rate, not hertz. Pitch 57 stands for 440 Hz and 12
  // steps make an octave: at 44100 the output is 440 / 44100, about 0.00998, and pitch 69 doubles
  // it. Nothing is cached, so each pull uses the current pitch and rate; without a synth 44100 is
  // assumed.
  float R2L_GetFloat(int id, int) override {
    const float pitch = PullFloat(this, 0, id);
    CSynth* s = GetSynth();
    const float rate = s ? s->GetSampleRate() : 44100.0f;
    return float(std::pow(2.0, (double(pitch) - 57.0) / 12.0) * 440.0 / double(rate));
  }
  void Start() override {
    if (GetSynth()) Register();
  }
  void Stop() override { Unregister(); }
  // Stop may follow the base call because Unregister uses the remembered synth and doesn't ask
  // GetSynth again.
  void Detach() override {
    CInst::Detach();
    Stop();
    RemoveFromModuleList();
  }
  // Put back by an undo: it listens to the sample rate again (and sends the current
  // frequency), as when it was made.
  void Reattach() override {
    // The base class goes first, since Start depends on GetSynth. The rest mirrors the
    // constructor.
    CInst::Reattach();
    Start();
    AddToModuleList();
  }
  // A trigger is enough, as the frequency is worked out from the new rate when it is pulled.
  void OnSampleRateChanged() override { SendTrigger0(); }
  std::string GetTypeName() override { return "Pitch to Frequency"; }
  std::string GetHelpText() override { return "Converts from pitch to frequency."; }

 private:
  // May be called repeatedly: the constructor, Start and Reattach all lead here, and a component
  // that is already registered returns at once, without a second list entry or another trigger.
  void Register() {
    CSynth* s = GetSynth();
    if (!s || m_registered) return;
    s->AddSampleRateListener(this);
    // Set before the trigger goes out, so that a call back into Register during the send finds the
    // component registered.
    m_registered = s;
    OnSampleRateChanged();
  }
  void Unregister() {
    if (m_registered) m_registered->RemoveSampleRateListener(this);
    m_registered = nullptr;
  }
  // The synth whose listener list holds this component, or null when there is none. It serves both
  // as the registered flag and as the address for removal.
  CSynth* m_registered = nullptr;
};

QV_REGISTER_COMPONENT(CInstFloatAdd, 59);
QV_REGISTER_COMPONENT(CInstFloatSub, 63);
QV_REGISTER_COMPONENT(CInstFloatMult, 56);
QV_REGISTER_COMPONENT(CInstFloatDiv, 66);
QV_REGISTER_COMPONENT(CInstFloatMin, 57);
QV_REGISTER_COMPONENT(CInstFloatMax, 58);
QV_REGISTER_COMPONENT(CInstFloatAbs, 304);
QV_REGISTER_COMPONENT(CInstFloatInv, 305);
QV_REGISTER_COMPONENT(CInstFloatInvert, 306);
QV_REGISTER_COMPONENT(CInstFloatPow, 99);
QV_REGISTER_COMPONENT(CInstFloatLog, 240);
QV_REGISTER_COMPONENT(CInstFloatPitchToFreq, 283);
QV_REGISTER_COMPONENT(CInstCompFloat, 313);
QV_REGISTER_COMPONENT(CInstLess, 208);
QV_REGISTER_COMPONENT(CInstCompInt, 95);
QV_REGISTER_COMPONENT(CInstIntLess, 309);
QV_REGISTER_COMPONENT(CInstIntLessEqual, 310);
QV_REGISTER_COMPONENT(CInstIntGreater, 311);
QV_REGISTER_COMPONENT(CInstIntGreaterEqual, 312);
QV_REGISTER_COMPONENT(CInstIntAdd, 292);
QV_REGISTER_COMPONENT(CInstIntSub, 291);
QV_REGISTER_COMPONENT(CInstIntMult, 289);
QV_REGISTER_COMPONENT(CInstIntDiv, 290);
QV_REGISTER_COMPONENT(CInstIntModulo, 301);
QV_REGISTER_COMPONENT(CInstIntMin, 300);
QV_REGISTER_COMPONENT(CInstIntMax, 299);
QV_REGISTER_COMPONENT(CInstIntAbs, 302);
QV_REGISTER_COMPONENT(CInstIntInv, 303);
QV_REGISTER_COMPONENT(CInstBoolNot, 256);
QV_REGISTER_COMPONENT(CInstStringAdd, 128);

