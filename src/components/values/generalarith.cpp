// General arithmetic on Template connectors: Add, Multiply, Divide and Modulus take the data
// type of what is linked to them; Multiply combines a Graph with a float, Divide and Modulus
// a float array with a float, element by element.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/conntype.h"
#include "core/factory.h"
#include "components/values/pinops.h"
#include "components/values/valuecommon.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

using values::PullFloat;
using values::PullInt;
using values::SendOn;


// Computes scalars on demand and arrays in advance. A float or integer pull goes straight to the
// two inputs and combines what they return, with nothing kept. An array result is built when a
// trigger arrives, held by the component, and handed out as a pointer by a later graph pull. The
// connector types decide whether the array way applies, so they have to be settled before the
// first trigger. The adder copies one announced type to its connectors, while the other three
// operations share a base class and supply the element operation, the array type and the trigger
// rule.
class CInstAllAdd : public values::CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  float R2L_GetFloat(int id, int) override { return PullFloat(this, 0, id) + PullFloat(this, 1, id); }
  bool IsInputTemplate(int) override { return true; }
  // One announced type serves the whole component: it goes to every input and to output 0, so the
  // connectors cannot end up with different types.
  void L2R_TriggerId2(QvWord, QvWord, QvWord type, int) override {
    m_type = int32_t(type);
    for (CInstInput* in : m_inputs) in->SetGenericType(m_type);
    if (CInstOutput* o = Output(0)) o->SetGenericType(m_type);
  }
  void SetOutputType(int out, int type) override {
    CInst::SetOutputType(out, type);
    m_concrete = type != ConnType::Template;
    // An output that has gone back to Template asks its links for a type again, under a fresh
    // change id so that the query counts as a new wave.
    if (out == 0 && type == ConnType::Template)
      if (CInstOutput* o = Output(0)) o->GetTemplateType(NewChangeId());
  }
  std::string GetTypeName() override { return "Add"; }
  std::string GetHelpText() override { return "General adder component"; }

 private:
  int32_t m_type = ConnType::Template;
  bool m_concrete = false;
};

// Multiply, Divide and Modulus: generic connectors and an array result.
class CInstAllArith : public CInst {
 public:
  // Loaded links do not relink their inputs: the types are settled again by Init after a load.
  CInstAllArith(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) { AddToSynthList(); }
  void Init() override {
    AdoptInputType(0);
    AdoptInputType(1);
    AdoptOutputType(0);
  }
  // An input without links, or whose link reports type 0, falls back to Template and so stays open
  // to any type.
  void AdoptInputType(int in) override {
    CInstInput* p = Input(in);
    if (!p) return;
    int t = p->GetLinkCount() > 0 ? p->GetLinkedType() : ConnType::Template;
    if (t == 0) t = ConnType::Template;
    p->SetGenericType(t);
  }
  void AdoptOutputType(int out) override {
    CInstOutput* o = Output(out);
    if (!o) return;
    int t = o->GetTemplateType(NewChangeId());
    o->SetGenericType(t == 0 ? ConnType::Template : t);
  }
  // Array work happens here and not in the pull. Other type pairs only pass the trigger on, since
  // their scalars are computed when pulled.
  void L2R_TriggerId(int id, int in) override {
    if (!IsNewChangeId(id, m_last)) return;
    const int t0 = Input(0) ? Input(0)->GetType() : 0;
    const int t1 = Input(1) ? Input(1)->GetType() : 0;
    // For Divide and Modulus a trigger on the second input ends here. A held array therefore keeps
    // the old divisor until the first input triggers again.
    if (AbsorbsInput1() && in != 0) return;
    if (t0 == ArrayType() && t1 == ConnType::Float) {
      CFloatBuffer* a = Input(0)->GetGraph(id);
      // With no source buffer the previous result stays in place, and the trigger is still sent on
      // below.
      if (a) {
        const float x = PullFloat(this, 1, id);
        auto* r = new CFloatBuffer;
        r->Allocate(a->m_count);
        for (int k = 0; k < a->m_count; ++k) r->m_pData[k] = Combine(a->m_pData[k], x);
        // The new buffer is complete before it replaces the old one, which is freed here. A
        // pointer obtained earlier from R2L_GetGraph is dead from this point.
        m_result.reset(r);
      }
    }
    SendOn(this, 0, id);
  }
  // Hands out the stored array without computing it. The component keeps ownership, and the result
  // is null until a matching trigger has built one or when the input types no longer fit.
  CFloatBuffer* R2L_GetGraph(int, int) override {
    const int t0 = Input(0) ? Input(0)->GetType() : 0;
    const int t1 = Input(1) ? Input(1)->GetType() : 0;
    return t0 == ArrayType() && t1 == ConnType::Float ? m_result.get() : nullptr;
  }

 protected:
  virtual int ArrayType() const = 0;
  virtual bool AbsorbsInput1() const = 0;
  // Gets one array element as v and the float from the second input as x; the order matters for
  // division and remainder.
  virtual float Combine(float v, float x) const = 0;

 private:
  int32_t m_last = -1;
  std::unique_ptr<CFloatBuffer> m_result;
};

class CInstAllMult : public CInstAllArith {
 public:
  using CInstAllArith::CInstAllArith;
  float R2L_GetFloat(int id, int) override { return PullFloat(this, 0, id) * PullFloat(this, 1, id); }
  int32_t R2L_GetInt(int id, int) override {
    // Multiplying as unsigned makes overflow wrap, where signed overflow would be undefined:
    // 2147483647 * 2 gives -2.
    return int32_t(uint32_t(PullInt(this, 0, id)) * uint32_t(PullInt(this, 1, id)));
  }
  std::string GetTypeName() override { return "Multiply"; }
  std::string GetHelpText() override {
    return "General multiplier that can be used with any combination of connectors. At the moment however, you "
           "can only use this to multiply a float array by a float to get another float array";
  }

 protected:
  int ArrayType() const override { return ConnType::Graph; }
  bool AbsorbsInput1() const override { return false; }
  float Combine(float v, float x) const override { return v * x; }
};

// Truncating integer division: -1 for a zero divisor; INT32_MIN / -1 gives INT32_MIN.
static int32_t DivOrMinus1(int32_t a, int32_t b) { return b == 0 ? -1 : values::IntDivide(a, b); }
// The zero test comes first, so IntModulo is not called with a zero divisor.
static int32_t ModOrMinus1(int32_t a, int32_t b) { return b == 0 ? -1 : values::IntModulo(a, b); }

class CInstAllDiv : public CInstAllArith {
 public:
  using CInstAllArith::CInstAllArith;
  // Floats have no -1 rule: under IEEE arithmetic 1 / 0 gives infinity and 0 / 0 gives NaN.
  float R2L_GetFloat(int id, int) override { return PullFloat(this, 0, id) / PullFloat(this, 1, id); }
  int32_t R2L_GetInt(int id, int) override { return DivOrMinus1(PullInt(this, 0, id), PullInt(this, 1, id)); }
  std::string GetTypeName() override { return "Divide"; }
  std::string GetHelpText() override { return "General division component"; }

 protected:
  int ArrayType() const override { return ConnType::FloatArray; }
  bool AbsorbsInput1() const override { return true; }
  float Combine(float v, float x) const override { return v / x; }
};

class CInstAllModulus : public CInstAllArith {
 public:
  using CInstAllArith::CInstAllArith;
  // A float pull works on whole numbers: both operands become integers before the remainder is
  // taken, so 7 and 3 give 1, and a divisor that converts to 0 gives -1. The array path differs,
  // as Combine keeps fractions: 7.5 and 2 give 1.5.
  float R2L_GetFloat(int id, int) override {
    const int32_t a = values::FloatToInt32(PullFloat(this, 0, id));
    const int32_t b = values::FloatToInt32(PullFloat(this, 1, id));
    return float(ModOrMinus1(a, b));
  }
  int32_t R2L_GetInt(int id, int) override { return ModOrMinus1(PullInt(this, 0, id), PullInt(this, 1, id)); }
  std::string GetTypeName() override { return "Modulus"; }
  std::string GetHelpText() override { return "General modulus component"; }

 protected:
  int ArrayType() const override { return ConnType::FloatArray; }
  bool AbsorbsInput1() const override { return true; }
  // The floating remainder (sign of the value); the value itself for a zero divisor.
  float Combine(float v, float x) const override { return x == 0.0f ? v : std::fmod(v, x); }
};

QV_REGISTER_COMPONENT(CInstAllAdd, 127);
QV_REGISTER_COMPONENT(CInstAllMult, 164);
QV_REGISTER_COMPONENT(CInstAllDiv, 174);
QV_REGISTER_COMPONENT(CInstAllModulus, 173);

