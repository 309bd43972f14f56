// Band-limited wave-table oscillators: Sawtooth, Sawtooth HB, Sawtooth DB, Triangle and
// Sawtooth NI. Each reads one of the 256 single-cycle tables of the engine's sawtooth or
// triangle bank, chosen per sample from the reciprocal of the frequency, and interpolates
// linearly between samples n and n + 1 (n the nearest sample index, so a read left of n lies on
// the line through n and n + 1). The integer work has an SSE2 form and an x87 form; both round
// to nearest with ties to even and give identical output.
#include <string>

#include "compiler/code.h"
#include "core/dynbase.h"
#include "core/factory.h"
#include "core/synth.h"
#include "core/wavebanks.h"

namespace {

std::string Lane(const char* name, int l) { return std::string(name) + "[" + std::to_string(l) + "]"; }

// waveIndex := (round(xmm0) & 255) << 13 with the x87 (xmm0 holds the table number + rounding).
std::string X87WaveIndex() {
  std::string t = "movaps waveIndex,xmm0;";
  for (int l = 0; l < 4; ++l) t += "fld " + Lane("waveIndex", l) + ";fistp " + Lane("waveIndex", l) + ";";
  for (int l = 0; l < 4; ++l)
    t += "mov eax," + Lane("waveIndex", l) + ";and eax,255;shl eax,13;mov " + Lane("waveIndex", l) + ",eax;";
  return t;
}

enum class Kind { Saw, SawHB, SawDB, Tri };

// The text of the four synchronisable members.
std::string OscText(Kind kind, bool sse2) {
  const char* table = kind == Kind::Tri ? "triangle" : "sawtooth";
  std::string t =
      "float var=0.0;float one=1.0;float waveIndex=0.0;float mult=2048;float half=-0.5;float h=0.5;"
      "float max=255;float two=2.0;float iLower=0.0;float iUpper=0.0;float fRest=0.0;float fUpper=0.0;"
      "float fLower=0.0;";
  if (sse2) t += "int tff=255;int iOne=1;";
  t += "float prev=0.0;";
  // Sync: the working phase (xmm1) is 0 in lanes whose sync input rose.
  t += "movaps xmm2,in2;movaps xmm1,prev;movaps prev,xmm2;andnps xmm1,xmm2;movaps xmm3,var;andnps xmm1,xmm3;";
  // Table choice.
  t += "movaps xmm0,in0;";
  if (kind == Kind::SawHB) t += "mulps xmm0,two;";
  t += "rcpps xmm0,xmm0;";
  if (kind == Kind::SawDB) t += "mulps xmm0,two;";
  t += "minps xmm0,max;addps xmm0,half;";
  if (sse2) t += "cvtps2dq xmm2,xmm0;pand xmm2,tff;pslld xmm2,13;movaps waveIndex,xmm2;";
  else t += X87WaveIndex();
  // Read position: x = (phase + p) * 2048 (kept in out0), n and n + 1.
  t += "movaps xmm0,xmm1;addps xmm0,in1;mulps xmm0,mult;movaps out0,xmm0;";
  if (sse2) {
    // The fraction n - x on four lanes at once (exact: n is x rounded to the nearest integer).
    t += "cvtps2dq xmm2,xmm0;movaps iLower,xmm2;cvtdq2ps xmm3,xmm2;subps xmm3,xmm0;movaps fRest,xmm3;"
         "paddd xmm2,iOne;movaps iUpper,xmm2;";
  } else {
    for (int l = 0; l < 4; ++l)
      t += "fld " + Lane("out0", l) + ";fistp " + Lane("iLower", l) + ";mov eax," + Lane("iLower", l) +
           ";add eax,1;mov " + Lane("iUpper", l) + ",eax;";
    // Fraction n - x.
    for (int l = 0; l < 4; ++l)
      t += "fld " + Lane("out0", l) + ";fist " + Lane("fRest", l) + ";fild " + Lane("fRest", l) + ";fxch;fsub;fstp " +
           Lane("fRest", l) + ";";
  }
  // A read position past the integer range (a phase far outside 0-1, or not a number) has no
  // nearest integer: n - x is then kept within -0.5 to 0.5 (h and half), so the output stays
  // on the line between two table values instead of reaching any size. Within the range the
  // fraction is there already and nothing changes.
  t += "movaps xmm3,fRest;minps xmm3,h;maxps xmm3,half;movaps fRest,xmm3;";
  // Lookup of samples n and n + 1 in the lane's table.
  for (int l = 0; l < 4; ++l) {
    for (const char* which : {"Lower", "Upper"}) {
      t += "mov eax," + Lane((std::string("i") + which).c_str(), l) + ";and eax,2047;shl eax,2;add eax," + table +
           ";add eax," + Lane("waveIndex", l) + ";fld [eax];fstp " + Lane((std::string("f") + which).c_str(), l) + ";";
    }
  }
  // out = L + (L - U) (n - x).
  for (int l = 0; l < 4; ++l)
    t += "fld " + Lane("fLower", l) + ";fld " + Lane("fLower", l) + ";fld " + Lane("fUpper", l) + ";fsub;fld " +
         Lane("fRest", l) + ";fmul;fadd;fstp " + Lane("out0", l) + ";";
  // Phase advance by f / 2, wrapped once.
  t += "movaps xmm0,in0;mulps xmm0,h;addps xmm0,xmm1;movaps xmm1,xmm0;cmpps xmm1,one,5;andps xmm1,one;"
       "subps xmm0,xmm1;movaps var,xmm0;";
  return t;
}

std::string SawNIText() {
  std::string t =
      "float var=0.0;float one=1.0;float waveIndex=0.0;float mult=2048;float half=-0.5;float max=255;"
      "float two=2.0;";
  t += "movaps xmm0,in0;mulps xmm0,two;rcpps xmm0,xmm0;minps xmm0,max;addps xmm0,half;";
  t += X87WaveIndex();
  // Phase first (f relative to the sample rate), then the read at the new phase.
  t += "movaps xmm0,in0;addps xmm0,var;movaps xmm1,xmm0;cmpps xmm1,one,5;andps xmm1,one;subps xmm0,xmm1;"
       "movaps var,xmm0;addps xmm0,in1;mulps xmm0,mult;movaps out0,xmm0;";
  for (int l = 0; l < 4; ++l)
    t += "fld " + Lane("out0", l) + ";fistp " + Lane("out0", l) + ";mov eax," + Lane("out0", l) +
         ";and eax,2047;shl eax,2;add eax,sawtooth;add eax," + Lane("waveIndex", l) + ";fld [eax];fstp " +
         Lane("out0", l) + ";";
  return t;
}

}  // namespace

template <int Id>
class CInstBandLimited : public CInstDynBase2 {
 public:
  CInstBandLimited(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_sync = true;
    if (GetSynth()) {
      if (KindOf() == Kind::Tri) EnsureTriTable();
      else EnsureSawTable();
    }
    BuildText();
    // The text differs between the SSE2 and x87 forms: one shared object per form.
    CompileCodeInto(&Slot(CSynth::s_sse2));
  }
  static constexpr Kind KindOf() {
    return Id == 27 ? Kind::Saw : Id == 157 ? Kind::SawHB : Id == 196 ? Kind::SawDB : Kind::Tri;
  }
  std::string GetTypeName() override {
    switch (KindOf()) {
      case Kind::Saw: return "Sawtooth";
      case Kind::SawHB: return "Sawtooth HB";
      case Kind::SawDB: return "Sawtooth DB";
      default: return "Triangle";
    }
  }
  std::string GetHelpText() override {
    switch (KindOf()) {
      case Kind::Saw:
        return "Generates a bandlimited Sawtooth wave using a 256*2K sample wave table and linear interpolation";
      case Kind::SawHB: return "Same as the Sawtooth but only using harmonics up to half of the available bandwidth";
      case Kind::SawDB:
        return "Same as the Sawtooth but uses harmonics up to double the available bandwidth.\nThis is provided "
               "primarily for learning purposes.";
      default:
        return "Generates a bandlimited Triangle wave using a 256*2K sample wave table and linear interpolation";
    }
  }
  void FreeSharedTables() override {
    for (bool f : {false, true}) {
      delete Slot(f);
      Slot(f) = nullptr;
    }
  }
  void AdoptInputType(int in) override {
    if (in == 2) Init();
  }
  static CCode*& Slot(bool sse2) {
    static CCode* slots[2] = {nullptr, nullptr};
    return slots[sse2 ? 1 : 0];
  }

 private:
  void BuildText() {
    m_codeText.clear();
    m_codeText = OscText(KindOf(), CSynth::s_sse2);
  }
  bool m_sync = false;
};

class CInstPolySawNI : public CInstDynBase2 {
 public:
  CInstPolySawNI(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    if (c) EnsureSawTable();
    m_codeText = SawNIText();
    Recompile();
  }
  std::string GetTypeName() override { return "Sawtooth NI"; }
};

class CInstPolySaw : public CInstBandLimited<27> {
 public:
  using CInstBandLimited::CInstBandLimited;
};
class CInstPolySaw2 : public CInstBandLimited<157> {
 public:
  using CInstBandLimited::CInstBandLimited;
};
class CInstPolySawDB : public CInstBandLimited<196> {
 public:
  using CInstBandLimited::CInstBandLimited;
};
class CInstPolyTri : public CInstBandLimited<165> {
 public:
  using CInstBandLimited::CInstBandLimited;
};


QV_REGISTER_COMPONENT(CInstPolySaw, 27);
QV_REGISTER_COMPONENT(CInstPolySaw2, 157);
QV_REGISTER_COMPONENT(CInstPolySawDB, 196);
QV_REGISTER_COMPONENT(CInstPolyTri, 165);
QV_REGISTER_COMPONENT(CInstPolySawNI, 72);
