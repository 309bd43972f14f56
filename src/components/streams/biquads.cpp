// Biquad filters: the resonant low-pass (coefficients computed on one sample in four, two
// identical direct-form-II sections in series), the coefficient computation alone, and one
// section with its coefficients on inputs.
#include <string>

#include "core/dynbase.h"
#include "core/factory.h"

namespace {

// Lane-by-lane read of the sine table at round(var) & 65535, in place.
std::string SineLookup(const char* var) {
  // Each lane is overwritten twice: fistp replaces the float with its integer index, then the
  // table value replaces that. The mask wraps the index, so 65546 reads entry 10, and the shift by
  // 2 turns it into a byte offset of 4-byte floats.
  std::string t;
  for (int l = 0; l < 4; ++l) {
    const std::string e = std::string(var) + "[" + std::to_string(l) + "]";
    t += "fld " + e + ";fistp " + e + ";mov eax," + e + ";and eax,65535;shl eax,2;add eax,sine;fld [eax];fstp " + e + ";";
  }
  return t;
}

// Coefficients from cutoff input `f` and resonance input `q` into xmm6 (a0), xmm7 (b1), xmm3 (b2).
std::string CoefficientText(const char* f, const char* q) {
  // Three samples in four jump to the label end, which the caller must place after the code that
  // stores xmm6, xmm7 and xmm3, since those registers hold no coefficients on a skipped sample.
  // The caller's text also declares the constants and the sin and cos variables used here.
  std::string t = "mov eax,ecx;and eax,3;cmp eax,0;jnz end;";
  // The table index is cutoff * 16384, a quarter turn at cutoff 1: 0.5 gives 8192, or 45 degrees.
  // The upper limit keeps the cosine above zero for the reciprocal taken below; at 0.99 it is
  // about 0.016.
  t += std::string("movaps xmm0,") + f + ";minps xmm0,vmax;maxps xmm0,vmin;mulps xmm0,mult;mulps xmm0,four;movaps sin,xmm0;";
  t += SineLookup("sin");
  t += std::string("movaps xmm0,") + f +
       ";minps xmm0,vmax;maxps xmm0,vmin;mulps xmm0,mult;mulps xmm0,four;addps xmm0,add;movaps cos,xmm0;";
  t += SineLookup("cos");
  t += "movaps xmm0,cos;rcpps xmm0,xmm0;movaps cos,xmm0;";
  // K is sin / cos, the tangent of the half angle. The reciprocals come from rcpps, so the
  // coefficients are approximate.
  t += "movaps xmm1,sin;mulps xmm1,cos;movaps xmm2,xmm1;mulps xmm2,xmm1;";       // K, K2
  t += std::string("movaps xmm3,") + q + ";rcpps xmm3,xmm3;mulps xmm3,xmm1;";     // R
  // T = K2 + 1 and N = 1 / (T + R). With cutoff 0.5 and resonance 1, K, K2 and R are 1, T is 2 and
  // N is 1/3, so a0 = 1/3, b1 = 0 and b2 = 1/3.
  t += "movaps xmm4,xmm2;addps xmm4,one;movaps xmm5,xmm4;addps xmm5,xmm3;rcpps xmm5,xmm5;";  // T, N
  t += "movaps xmm6,xmm2;mulps xmm6,xmm5;";                                       // a0
  t += "movaps xmm7,xmm2;addps xmm7,mone;mulps xmm7,two;mulps xmm7,xmm5;";          // b1
  t += "mulps xmm3,mone;addps xmm3,xmm4;mulps xmm3,xmm5;";                          // b2
  return t;
}

// One direct-form-II section.
std::string SectionText(const std::string& x, const char* a0, const char* a1, const char* a2, const char* b1,
                        const char* b2, const char* m1, const char* d1, const char* d2) {
  const std::string D1 = d1, D2 = d2;
  // Computes w = x - b1 * d1 - b2 * d2, with m1 supplying the -1, then out0 = a0 * w + a1 * d1 +
  // a2 * d2. The old d1 is copied before w replaces it, and becomes d2. Adding and removing 1e-18
  // on the way turns a denormal value into exactly 0.
  return std::string("movaps xmm3,") + b1 + ";mulps xmm3," + m1 + ";movaps xmm7," + b2 + ";mulps xmm7," + m1 +
         ";movaps xmm2," + D2 + ";mulps xmm2,xmm7;movaps xmm1," + D1 + ";mulps xmm1,xmm3;addps xmm1,xmm2;addps xmm1," +
         x + ";movaps xmm4," + D1 + ";mulps xmm4," + a1 + ";movaps xmm5," + D2 + ";mulps xmm5," + a2 +
         ";movaps xmm6,xmm1;mulps xmm6," + a0 + ";addps xmm6,xmm5;addps xmm6,xmm4;movaps xmm3," + D1 +
         ";addps xmm3,aa;addps xmm3,ss;movaps " + D1 + ",xmm1;movaps " + D2 + ",xmm3;movaps out0,xmm6;";
}

}  // namespace

class CInstFilterLP : public CInstDynBase2 {
 public:
  CInstFilterLP(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText =
        "float aa=1e-18;float ss=-1e-18;float one=1.0;float mone=-1.0;float two=2.0;float sin=0.0;float cos=0.0;"
        "float vmax=0.99;float vmin=0.005;float four=0.25;float mult=65536;float add=16384;float a0=0.0;"
        "float a1=0.0;float a2=0.0;float b1=0.0;float b2=0.0;float d1=0.0;float d2=0.0;float e1=0.0;float e2=0.0;";
    m_codeText += CoefficientText("in1", "in2");
    // a2 equals a0 and a1 is twice a0. The stores come before the label, so skipped samples filter
    // with the coefficients kept from the last computation.
    m_codeText += "movaps a0,xmm6;movaps a2,xmm6;mulps xmm6,two;movaps a1,xmm6;movaps b1,xmm7;movaps b2,xmm3;end:";
    m_codeText += SectionText("in0", "a0", "a1", "a2", "b1", "b2", "mone", "d1", "d2");
    // Reads the first section's out0 before overwriting it, and needs its own state e1 and e2.
    m_codeText += SectionText("out0", "a0", "a1", "a2", "b1", "b2", "mone", "e1", "e2");
    Recompile();
  }
  std::string GetTypeName() override { return "Biquad Filter"; }
  std::string GetHelpText() override { return "A low pass biquad IIR filter using 2 poles, 2 zeros and 12dB per octave"; }
};

class CInstDynFilterCoefs : public CInstDynBase2 {
 public:
  CInstDynFilterCoefs(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText =
        "float one=1.0;float mone=-1.0;float two=2.0;float sin=0.0;float cos=0.0;float vmax=0.997;float vmin=0.01;"
        "float four=0.25;float mult=65536;float add=16384;";
    m_codeText += CoefficientText("in0", "in1");
    // The outputs run a0, a1, a2, b1, b2, the order in which CInstDynFilter2P2Z takes them at in1
    // to in5. Skipped samples do not write them.
    m_codeText += "movaps out0,xmm6;movaps out2,xmm6;mulps xmm6,two;movaps out1,xmm6;movaps out3,xmm7;"
                  "movaps out4,xmm3;end:";
    Recompile();
  }
  std::string GetTypeName() override { return "Filter Coefficients"; }
  std::string GetHelpText() override {
    return "Calculates the coefficients used for a biquad IIR filter using 2 poles, 2 zeros and 12dB per octave";
  }
};

class CInstDynFilter2P2Z : public CInstDynBase2 {
 public:
  CInstDynFilter2P2Z(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText =
        "float aa=1e-18;float ss=-1e-18;float minus1=-1.0;float a0=0.0;float a1=0.0;float a2=0.0;float b1=0.0;"
        "float b2=0.0;float d1=0.0;float d2=0.0;";
    // The coefficients are read from the inputs on every sample, without clamping, and b0 is taken
    // as 1.
    m_codeText += SectionText("in0", "in1", "in2", "in3", "in4", "in5", "minus1", "d1", "d2");
    Recompile();
  }
  std::string GetTypeName() override { return "Biquad Filter Coeff"; }
  std::string GetHelpText() override {
    return "A coefficient controlled biquad filter using 2 poles, 2 zeros and 12dB per octave. The coefficients for "
           "this filter are taken as inputs";
  }
};

QV_REGISTER_COMPONENT(CInstFilterLP, 47, 79);
QV_REGISTER_COMPONENT(CInstDynFilterCoefs, 41);
QV_REGISTER_COMPONENT(CInstDynFilter2P2Z, 40);
