// Sine, ramp and their low-frequency forms: assembly texts on the stream base. The sine reads
// the engine's 65536-entry sine table (no interpolation); the ramp is naive (not band-limited);
// the LFOs update on every fourth sample of the running counter only.
#include <string>

#include "compiler/code.h"
#include "core/dynbase.h"
#include "core/factory.h"

namespace {

// Rising edge of the sync input against `prev`: the working phase (xmm1) is 0 in those lanes.
const char* const kSyncStage =
    "movaps xmm2,in2;movaps xmm1,prev;movaps prev,xmm2;andnps xmm1,xmm2;movaps xmm3,var;andnps xmm1,xmm3;";

// out0 = sine[round(out0) & 65535] lane by lane.
std::string SineLookup() {
  std::string t;
  for (int l = 0; l < 4; ++l) {
    const std::string lane = "out0[" + std::to_string(l) + "]";
    t += "fld " + lane + ";fistp " + lane + ";mov eax," + lane + ";and eax,65535;shl eax,2;add eax,sine;fld [eax];fstp " +
         lane + ";";
  }
  return t;
}

// Subtracts 1 once where xmm0 >= 1, stores the phase.
const char* const kWrap = "movaps xmm1,xmm0;cmpps xmm1,one,5;andps xmm1,one;subps xmm0,xmm1;movaps var,xmm0;";

}  // namespace

class CInstDynSine : public CInstDynBase2 {
 public:
  CInstDynSine(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    BuildText();
    CompileCodeInto(&Slot());
  }
  std::string GetTypeName() override { return "Sine"; }
  std::string GetHelpText() override { return "Basic Sine wave oscillator"; }
  void FreeSharedTables() override {
    delete Slot();
    Slot() = nullptr;
  }
  void AdoptInputType(int in) override {
    if (in == 2 && !m_sync) {
      m_sync = true;
      BuildText();
      Recompile();
    }
  }
  static CCode*& Slot() {
    static CCode* slot = nullptr;
    return slot;
  }

 private:
  void BuildText() {
    m_codeText = "float var=0.0;float one=1.0;float mult=65536;float half=0.5;";
    if (m_sync) m_codeText += std::string("float prev=0.0;") + kSyncStage + "movaps xmm0,xmm1;";
    else m_codeText += "movaps xmm0,var;";
    m_codeText += "addps xmm0,in1;mulps xmm0,mult;movaps out0,xmm0;";
    m_codeText += SineLookup();
    m_codeText += "movaps xmm0,in0;mulps xmm0,half;";
    m_codeText += m_sync ? "addps xmm0,xmm1;" : "addps xmm0,var;";
    m_codeText += kWrap;
  }
  bool m_sync = true;
};

class CInstDynRamp : public CInstDynBase2 {
 public:
  CInstDynRamp(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText = "float var=0.0;float one=1.0;float half=0.5;";
    if (m_sync)
      m_codeText += "float prev=0.0;movaps xmm2,in1;movaps xmm1,prev;movaps prev,xmm2;andnps xmm1,xmm2;"
                    "movaps xmm3,var;andnps xmm1,xmm3;movaps xmm0,xmm1;";
    else
      m_codeText += "movaps xmm0,var;";
    m_codeText += "movaps out0,xmm0;movaps xmm0,in0;mulps xmm0,half;";
    m_codeText += m_sync ? "addps xmm0,xmm1;" : "addps xmm0,var;";
    m_codeText += kWrap;
    Recompile();
  }
  std::string GetTypeName() override { return "Ramp"; }
  std::string GetHelpText() override { return "Non-bandlimited ramp wave running between zero and one"; }
  void AdoptInputType(int in) override {
    if (in == 1) Init();
  }

 private:
  bool m_sync = true;
};

class CInstPolySSine : public CInstDynBase2 {
 public:
  CInstPolySSine(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText =
        "float var=0.0;float one=1.0;float four=4.0;float mult=65536;"
        "mov eax,ecx;and eax,3;cmp eax,0;jnz end;"
        "movaps xmm0,in0;mulps xmm0,four;addps xmm0,var;";
    m_codeText += kWrap;
    m_codeText += "addps xmm0,in1;mulps xmm0,mult;movaps out0,xmm0;";
    m_codeText += SineLookup();
    m_codeText += "end:";
    // Kept for the life of the program (never freed with the other shared tables).
    static CCode* slot = nullptr;
    CompileCodeInto(&slot);
  }
  std::string GetTypeName() override { return "Sine LFO"; }
  std::string GetHelpText() override { return "Low frequency Sine wave oscillator"; }
};

class CInstPolySRamp : public CInstDynBase2 {
 public:
  CInstPolySRamp(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText =
        "float var=0.0;float one=1.0;mov eax,ecx;and eax,3;cmp eax,0;jnz end;movaps xmm0,in0;addps xmm0,var;"
        "movaps xmm1,xmm0;cmpps xmm1,one,5;andps xmm1,one;subps xmm0,xmm1;movaps var,xmm0;movaps out0,xmm0;end:";
    Recompile();
  }
  std::string GetTypeName() override { return "Ramp LFO"; }
};


QV_REGISTER_COMPONENT(CInstDynSine, 33);
QV_REGISTER_COMPONENT(CInstDynRamp, 32);
QV_REGISTER_COMPONENT(CInstPolySSine, 46);
QV_REGISTER_COMPONENT(CInstPolySRamp, 45);
