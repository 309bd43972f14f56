// Stand-in components of the wiring tests: a source with one output of a chosen type whose
// values are fields, and a sink with one input that counts the triggers reaching it.
#pragma once
#include <cstdint>
#include <string>

#include "catalogue/catalogue.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

namespace wiringtest {

class Source : public CInst {
 public:
  Source(CInstCustom* parent, int type) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 3, 1);
    o->SetPin(GetOutputPinTemplate(type));
    m_outputs.push_back(o);
  }
  float R2L_GetFloat(int, int) override { return f; }
  int32_t R2L_GetInt(int, int) override { return i; }
  bool R2L_GetBoolean(int, int) override {
    ++boolPulls;
    return b;
  }
  std::string R2L_GetString(int, int, void*) override { return s; }
  CFloatArray* R2L_GetFloatArray(int, int) override { return fa.empty() ? nullptr : &fa; }
  CStringArray* R2L_GetStringArray(int, int) override { return sa.empty() ? nullptr : &sa; }
  int R2L_GetOffset(int) override { return offset; }
  float f = 0;
  int32_t i = 0;
  bool b = false;
  int boolPulls = 0;
  std::string s;
  CFloatArray fa;
  CStringArray sa;
  int offset = 0;
};

class Sink : public CInst {
 public:
  Sink(CInstCustom* parent, int type) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* in = new CInstInput(this, 0, 1);
    in->SetPin(GetInputPinTemplate(type));
    m_inputs.push_back(in);
  }
  void L2R_TriggerId(int, int) override { ++triggers; }
  int triggers = 0;
};

// A sink whose input answers its own type as the template type.
class TemplateSink : public Sink {
 public:
  using Sink::Sink;
  int L2R_GetTemplateType(int, int in) override { return Input(in)->GetType(); }
};

}  // namespace wiringtest
