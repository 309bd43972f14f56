// Float functions, comparisons, Random Number, Counter, Slide and If Then Else.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <string>

#include "core/factory.h"
#include "components/values/valuecommon.h"
#include "compiler/crand.h"
#include "core/customtimer.h"
#include "core/synth.h"
#include "platform/archive.h"
#include "platform/msgbox.h"
#include "platform/text.h"

using namespace values;

// ------------------------------------------------------------------------------------------
// Sin, Cos, Tan and their inverses, and the hyperbolic functions (one class, by type id).
class CInstFloatMaths : public CInst {
 public:
  using CInst::CInst;
  // Once the input has no link, the value is computed again from what the unlinked input delivers.
  // The result is only stored; no trigger goes out.
  void AdoptInputType(int in) override {
    if (!HasLinks(this, 0)) Compute(NewChangeId());
  }
  // Returns the stored value for a change id already handled. A later pull under another id
  // recomputes but does not record that id, because L2R_TriggerId drops the recorded one and the
  // trigger of that wave still has to get through.
  float R2L_GetFloat(int id, int) override {
    if (m_cacheId == -2) {
      m_cacheId = id;
      Compute(id);
    } else if (id != m_cacheId) {
      Compute(id);
    }
    return m_value;
  }
  void L2R_TriggerId(int id, int) override {
    if (id == m_cacheId) return;
    // Recorded before sending, so that pulls made during SendOn use the stored value and a wave
    // returning by a second path or a loop stops at the test above.
    m_cacheId = id;
    Compute(id);
    SendOn(this, 0, id);
  }
  std::string GetTypeName() override {
    static const char* names[] = {"Sin", "Cos", "Tan", "Sin Inverse", "Cos Inverse", "Tan Inverse",
                                  "Sinh", "Cosh", "Tanh"};
    // The table follows the type ids from 410 upwards: 413 gives index 3, Sin Inverse. Ids outside
    // the nine entries give an empty name.
    int i = GetTypeId() - 410;
    return i >= 0 && i < 9 ? names[i] : "";
  }
  std::string GetHelpText() override {
    static const char* help[] = {"Sine trigonometric function",
                                 "Cosine trigonometric function",
                                 "Tangent trigonometric function",
                                 "Inverse sine trigonometric function",
                                 "Inverse cosine trigonometric function",
                                 "Inverse tangent trigonometric function",
                                 "Hyperbolic sine function",
                                 "Hyperbolic cosine function",
                                 "Hyperbolic tangent function"};
    int i = GetTypeId() - 410;
    return i >= 0 && i < 9 ? help[i] : "";
  }

  int32_t m_cacheId = -2;
  float m_value = 0.0f;

 private:
  // Takes a single-precision input, calculates in double and rounds the result back to float. The
  // type id selects the function.
  void Compute(int id) {
    const double x = static_cast<float>(PullFloat(this, 0, id));
    // As a float, pi/2 comes out slightly larger than the true value. An input equal to it is shut
    // out by the strict comparison in the tangent case.
    const double halfPi = 1.5707963705062866;  // pi/2 as a float
    double v = 0.0;
    switch (GetTypeId()) {
      case 410: v = std::sin(x); break;
      case 411: v = std::cos(x); break;
      // The tangent is limited to its central branch; beyond it the result is 0, so an input of 2
      // gives 0 and not about -2.19.
      case 412: v = (x > -halfPi && x < halfPi) ? std::tan(x) : 0.0; break;
      // Outside -1..1 the inverse sine has no real value, and 0 is returned in place of NaN. A NaN
      // input fails both comparisons and also gives 0. The inverse cosine below follows the same
      // rule.
      case 413: v = (x >= -1 && x <= 1) ? std::asin(x) : 0.0; break;
      case 414: v = (x >= -1 && x <= 1) ? std::acos(x) : 0.0; break;
      case 415: v = std::atan(x); break;
      case 416: v = std::sinh(x); break;
      case 417: v = std::cosh(x); break;
      case 418: v = std::tanh(x); break;
      default: break;
    }
    m_value = static_cast<float>(v);
  }
};

// ------------------------------------------------------------------------------------------
// Comparisons.
#define QV_FLOAT_CMP(Class, Name, Help, Op)                           \
  class Class : public CInstPassOn {                                  \
   public:                                                            \
    using CInstPassOn::CInstPassOn;                                   \
    bool R2L_GetBoolean(int id, int) override {                       \
      const float a = PullFloat(this, 0, id);                         \
      const float b = PullFloat(this, 1, id);                         \
      return a Op b;                                                  \
    }                                                                 \
    std::string GetTypeName() override { return Name; }               \
    std::string GetHelpText() override { return Help; }               \
  };
// The operands are compared exactly, without a tolerance. If either is NaN all three comparisons
// are false, so a false Greater does not imply a true Less or Equal.
QV_FLOAT_CMP(CInstFloatGreaterEqual, "Float Greater or Equal",
             "True when first float is greater than or equal to the second.", >=)
QV_FLOAT_CMP(CInstFloatGreater, "Float Greater", "True when first float is greater than the second.", >)
QV_FLOAT_CMP(CInstFloatLessEqual, "Float Less or Equal To",
             "True when first float is less than or equal to the second.", <=)
#undef QV_FLOAT_CMP

class CInstCompString : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // Equality is byte for byte: case and blanks count.
  bool R2L_GetBoolean(int id, int) override {
    const std::string a = PullString(this, 0, id);
    return a == PullString(this, 1, id);
  }
  std::string GetTypeName() override { return "String Equals"; }
  std::string GetHelpText() override { return "Determines whether two strings are same"; }
};

// ------------------------------------------------------------------------------------------
// Random Number: the C library's generator, one state for the main thread.
class CInstFloatRand : public CInst {
 public:
  // Creating a component already draws a number and so advances the shared sequence by one;
  // loading then replaces the value with the saved one.
  CInstFloatRand(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y), m_value(MsRand()) {}
  void LoadProperties(qv::CArchive& ar, int) override { ar >> m_value; }
  void SaveProperties(qv::CArchive& ar) override { ar << m_value; }
  // A pull draws nothing new, so all consumers see the same number until the next trigger on input
  // 0.
  int32_t R2L_GetInt(int, int) override { return m_value; }
  void L2R_TriggerId(int id, int in) override {
    if (in == 0) {
      if (id == m_lastChangeId) return;
      // The id is renewed before it is recorded, so the recorded id is the one sent on. If that
      // wave loops back to this input, the test above stops it.
      RenewChangeId(id);
      m_lastChangeId = id;
      m_value = MsRand();
      SendOn(this, 0, id);
    } else if (in == 1) {
      // Seeding changes neither the current number nor sends a trigger; it takes effect at the
      // next draw. The same nonzero seed repeats the same sequence.
      int32_t seed = PullInt(this, 1, id);
      if (seed == 0) seed = static_cast<int32_t>(std::time(nullptr));
      MsSrand(static_cast<uint32_t>(seed));
    }
  }
  std::string GetTypeName() override { return "Random Number"; }
  std::string GetHelpText() override {
    return "Generates a pseudo-random integer in the range 0-32767. If seed is zero or ignored then the current "
           "system time is used as a seed";
  }
  int32_t m_value;
};

// ------------------------------------------------------------------------------------------
class CInstCounter : public CInst {
 public:
  using CInst::CInst;
  void LoadProperties(qv::CArchive& ar, int version) override {
    // Older records hold no count. Reading one anyway would consume bytes that belong to whatever
    // follows, so the count stays at 0.
    if (version >= 75) ar >> m_count;
  }
  void SaveProperties(qv::CArchive& ar) override { ar << m_count; }
  int32_t R2L_GetInt(int, int) override { return m_count; }
  void L2R_TriggerId(int id, int in) override {
    // No id is compared here: each trigger on the step input counts, even two of the same wave.
    RenewChangeId(id);
    if (in == 0) {
      // A negative result (past the largest value, or from a negative stored count) is 0.
      const int32_t next = int32_t(uint32_t(m_count) + 1u);
      // After 2147483647 the unsigned sum wraps to -2147483648 and the count restarts at 0. A
      // loaded -5 steps to -4 and also becomes 0.
      m_count = next < 0 ? 0 : next;
    } else if (in == 1) {
      m_count = 0;
    }
    SendOn(this, 0, id);
  }
  std::string GetTypeName() override { return "Counter"; }
  std::string GetHelpText() override {
    return "Simple counter that increments in unit steps from zero whenever the Step input is triggered";
  }
  // Every trigger on input 0 is a step, so one raised merely by linking would falsify the count.
  bool WantsLinkChangeTrigger(int) override { return false; }
  int32_t m_count = 0;
};

// ------------------------------------------------------------------------------------------
// Slide: moves its output towards the target by a step on its own timer.
class CInstFloatSmooth : public CInstCustomTimer {
 public:
  // Init reads the inputs after a load as after a creation: the Slide joins the late list.
  CInstFloatSmooth(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstCustomTimer(e, p, s, x, y) {
    AddToSynthList();
  }
  void Init() override {
    // Target and current value start out equal, so no slide begins just because a schematic was
    // loaded.
    m_target = m_current = PullFloat(this, 0, NewChangeId());
    m_initialised = true;
    int rate = PullInt(this, 1, NewChangeId());
    // The timer interval is never negative: rates below 1 are stored as 0.
    m_interval = rate < 1 ? 0 : rate;
    m_step = PullFloat(this, 2, NewChangeId());
  }
  void AdoptInputType(int) override {
    // Target, rate and step are all needed for a slide. If any of the three has no link, whichever
    // input caused the call, a running slide halts where it is.
    for (int i = 0; i < 3; ++i)
      if (!HasLinks(this, i)) StopTimer();
  }
  float R2L_GetFloat(int, int) override { return m_current; }
  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 0:
        // Stopped first because StartIfNeeded does nothing while the timer runs. If the new target
        // equals the current value, the timer simply stays off.
        StopTimer();
        m_target = PullFloat(this, 0, id);
        if (m_initialised) {
          StartIfNeeded();
        } else {
          // The very first target, when Init has not run, is taken over at once instead of being
          // approached from 0.
          m_current = m_target;
          m_initialised = true;
          RenewChangeId(id);
          SendOn(this, 0, id);
        }
        break;
      case 1: {
        // The restart is what makes the new interval take effect; a running timer would keep the
        // one it was started with.
        StopTimer();
        int rate = PullInt(this, 1, id);
        m_interval = rate < 1 ? 0 : rate;
        StartIfNeeded();
        break;
      }
      case 2:
        // A running timer needs no restart here, since OnTimer reads the step at each tick. An
        // idle one starts if the earlier step was 0 and a distance remains.
        m_step = PullFloat(this, 2, id);
        StartIfNeeded();
        break;
      case 3:
        // Moves the current position only. A running slide continues from there at its next tick.
        m_current = PullFloat(this, 3, id);
        break;
      default:
        break;
    }
  }
  std::string GetTypeName() override { return "Slide"; }
  std::string GetHelpText() override {
    return "Slides from one float value to the another at a particular rate.\nUse this for animation effects or to "
           "smooth transitions between floats.\nNote that this is only accurate for rates around 15ms or above";
  }
  bool WantsLinkChangeTrigger(int) override { return true; }
  // Performs one step of the slide, stops the timer on arrival and sends the new value on, all
  // under the GUI lock.
  void OnTimer() override {
    if (!m_running) {
      qv::PostMessageBox("Error: Timer trigger when inactive");
      return;
    }
    GuiLockGuard gui(GetSynth());
    // The sign of the step is ignored, as the position of the target gives the direction: a step
    // of -0.25 still rises towards a higher target.
    float d = std::fabs(m_step);
    if (m_current > m_target) d = -d;
    m_current += d;
    // Overshoot is cut to the target itself: from 0.9 towards 1 with step 0.25 the sum 1.15
    // becomes 1. Without this the value could swing around the target and never meet the equality
    // test below.
    if ((d > 0 && m_current > m_target) || (d < 0 && m_current < m_target)) m_current = m_target;
    // The timer stops before the trigger goes out, so a component that answers by setting a new
    // target can start the next slide. Stopping afterwards would cancel it.
    if (m_current == m_target || m_step == 0.0f) StopTimer();
    SendOn(this, 0, NewChangeId());
  }
  void StartIfNeeded() {
    // Starts only when there is a distance to cover, a step to cover it with and no timer already
    // running.
    if (m_target != m_current && m_step != 0.0f && !m_running) StartTimer(m_interval);
  }

  // False until Init or the first target has supplied a real value for the current position.
  bool m_initialised = false;
  float m_current = 0.0f, m_target = 0.0f, m_step = 0.0f;
};

// ------------------------------------------------------------------------------------------
class CInstIfThenElse : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // Goes through the conditions in order and returns the text paired with the first match, or the
  // text of input 5 if none matches. Input 1 is pulled only once the type is known, because the
  // type decides whether it is read as an integer, a float or a string.
  std::string R2L_GetString(int id, int, void*) override {
    std::string type = PullString(this, 0, id);
    type = qv::ToLower(type);  // ASCII only: the type names match under any locale
    const std::string op = PullString(this, 2, id);
    CStringArray* conds = PullStringArray(this, 3, id);
    CStringArray* thens = PullStringArray(this, 4, id);
    const std::string otherwise = PullString(this, 5, id);
    // Without both arrays no pair can be formed, so the else text is the answer.
    if (!conds || !thens) return otherwise;
    // Entries beyond the shorter array have no partner and are ignored.
    const size_t n = std::min(conds->size(), thens->size());
    // -1, 0, 1 as the control value compares with the condition.
    auto matches = [&](int cmp) {
      if (op == "<") return cmp < 0;
      if (op == "<=") return cmp <= 0;
      if (op == ">") return cmp > 0;
      if (op == ">=") return cmp >= 0;
      // Any other operator text means equality. The match is exact, so an operator with a blank in
      // front also ends up here.
      return cmp == 0;
    };
    // Reduces two numbers to the -1, 0 or 1 that matches expects. A NaN is neither smaller nor
    // larger and therefore yields 0.
    auto sign = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
    if (type == "int") {
      // For value 5, operator < and conditions 3, 10, 20 the signs begin 1, -1: the second
      // condition matches, its text is returned and 20 is not looked at.
      const int32_t v = PullInt(this, 1, id);
      for (size_t i = 0; i < n; ++i)
        if (matches(sign(v, AtoiC((*conds)[i])))) return (*thens)[i];
    } else if (type == "float") {
      const double v = PullFloat(this, 1, id);
      for (size_t i = 0; i < n; ++i)
        if (matches(sign(v, AtofC((*conds)[i])))) return (*thens)[i];
    } else {
      // Every type other than int and float is compared as text, character by character. Numbers
      // given this way sort as words: 10 comes before 9.
      const std::string v = PullString(this, 1, id);
      for (size_t i = 0; i < n; ++i) {
        int c = v.compare((*conds)[i]);
        if (matches(c < 0 ? -1 : (c > 0 ? 1 : 0))) return (*thens)[i];
      }
    }
    return otherwise;
  }
  std::string GetTypeName() override { return "If Then Else"; }
  std::string GetHelpText() override {
    return "Implements an if/then/else conditional statement. The conditions and corresponding outputs are "
           "provided as two string arrays.\nYou can specify the comparison operation and also what type of data you "
           "are supplying in the conditions array. This is important as it affects the way that the conditional "
           "checks are evaluated";
  }
};

// All nine ids create the same class, which tells them apart by GetTypeId. They must stay
// consecutive from 410 and in step with the name and help tables and the switch in Compute.
QV_REGISTER_COMPONENT(CInstFloatMaths, 410, 411, 412, 413, 414, 415, 416, 417, 418);
QV_REGISTER_COMPONENT(CInstFloatGreaterEqual, 317);
QV_REGISTER_COMPONENT(CInstFloatGreater, 316);
QV_REGISTER_COMPONENT(CInstFloatLessEqual, 315);
QV_REGISTER_COMPONENT(CInstCompString, 314);
QV_REGISTER_COMPONENT(CInstFloatRand, 483);
QV_REGISTER_COMPONENT(CInstCounter, 326);
QV_REGISTER_COMPONENT(CInstFloatSmooth, 328);
QV_REGISTER_COMPONENT(CInstIfThenElse, 1006);
