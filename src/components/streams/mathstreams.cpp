// Poly sine, cosine and "tangent" (a whole-period cosine) by sine-table lookup; Pitch to Freq
// by a power series; double-precision streams (32 bytes a value, lane k at byte 8k).
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "compiler/code.h"
#include "compiler/var.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

namespace {

// Generates code text for streams that work on four lanes at once. The sine family scales its
// input to a table index in out0, and Lookup's text then replaces each lane's index with the table
// value, using out0 itself as scratch space. Rounding to an integer and masking with 65535 wrap an
// index at either end, so -1 reads entry 65535. Pitch to Freq reads its rate factor from one block
// shared by all its instances, so a new sample rate needs no recompile. The double streams go lane
// by lane through the x87 stack.
std::string Lookup() {
  std::string t;
  for (int l = 0; l < 4; ++l) {
    const std::string e = "out0[" + std::to_string(l) + "]";
    t += "fld " + e + ";fistp " + e + ";mov eax," + e + ";and eax,65535;shl eax,2;add eax,sine;fld [eax];fstp " + e + ";";
  }
  return t;
}

// The factor block (440 / half the rate in four lanes) and the pointer the code reads it
// through, both in the low arena. Kept for the life of the process: running code may read
// them at any time, also after the last Pitch to Freq component is gone.
struct PitchFactor {
  // Has to stay the first member: the block is aligned to 16 bytes for the movaps that loads these
  // four floats.
  float factor[4];
  // The generated code loads it with a 32-bit mov, so its value must fit in 32 bits.
  float* pointer;
};
// Allocated and filled on the first call; a failed allocation leaves null for every later call
// too.
PitchFactor* Factor() {
  static PitchFactor* f = [] {
    auto* raw = static_cast<uint8_t*>(qv::exec::AllocData(sizeof(PitchFactor) + 16));
    if (!raw) return static_cast<PitchFactor*>(nullptr);
    // Rounds up to a multiple of 16, for example 0x1008 to 0x1010; the 16 extra bytes requested
    // cover the shift.
    auto* p = reinterpret_cast<PitchFactor*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
    // Holds the value for a rate of 44100 until a component with a synth sets the real one.
    for (float& v : p->factor) v = 440.0f / 22050.0f;
    p->pointer = p->factor;
    return p;
  }();
  return f;
}

}  // namespace

class CInstDynMathSine : public CInstDynBase2 {
 public:
  // Covers a quarter period: the input is scaled by 65536 * 0.25 = 16384, so 0.5 gives index 8192
  // and about 0.707. The cap at 0.997 stops at index 16335, just short of the peak. The code runs
  // on every fourth sample, and the jump to `end` leaves out0 as it was in between.
  CInstDynMathSine(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText = "float max=0.997;float mult=65536;float four=0.25;mov eax,ecx;and eax,3;cmp eax,0;jnz end;"
                 "movaps xmm0,in0;minps xmm0,max;mulps xmm0,mult;mulps xmm0,four;movaps out0,xmm0;" +
                 Lookup() + "end:";
    Recompile();
  }
  std::string GetTypeName() override { return "Poly Sine"; }
};

class CInstDynMathCosine : public CInstDynBase2 {
 public:
  // The sine's scaling with a quarter period (16384) added: input 0 reads the peak, and 0.5 gives
  // index 24576, about 0.707.
  CInstDynMathCosine(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText = "float max=0.997;float four=0.25;float mult=65536;float add=16384;mov eax,ecx;and eax,3;cmp eax,0;"
                 "jnz end;movaps xmm0,in0;minps xmm0,max;mulps xmm0,mult;mulps xmm0,four;addps xmm0,add;"
                 "movaps out0,xmm0;" +
                 Lookup() + "end:";
    Recompile();
  }
  std::string GetTypeName() override { return "Poly Cosine"; }
};

class CInstDynMathTan : public CInstDynBase2 {
 public:
  // Runs on every sample and has no cap, so an input of 1 spans the whole table and larger ones
  // wrap: 0.25 and 1.25 both end at index 32768, which reads 0.
  CInstDynMathTan(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText = "float mult=65536;float add=16384;movaps xmm0,in0;mulps xmm0,mult;addps xmm0,add;movaps out0,xmm0;" +
                 Lookup();
    Recompile();
  }
  std::string GetTypeName() override { return "Poly Tangent"; }
};

class CInstPitchToFreq : public CInstDynBase2 {
 public:
  // The factor is brought up to date before the text is compiled. The static slot is shared by all
  // instances, which works because the text holds the address of the factor and not its value.
  CInstPitchToFreq(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    if (GetSynth()) {
      GetSynth()->AddSampleRateListener(this);
      OnSampleRateChanged();
    }
    AddToModuleList();
    m_codeText = Text();
    static CCode* slot = nullptr;
    CompileCodeInto(&slot);
  }
  ~CInstPitchToFreq() override {
    if (GetSynth()) GetSynth()->RemoveSampleRateListener(this);
    RemoveFromModuleList();
  }
  std::string GetTypeName() override { return "Pitch to Freq"; }
  std::string GetHelpText() override { return "Converts from pitch to frequency"; }
  // Writes the block that all instances read. At 48000 the factor is 440 / 24000, about 0.01833.
  void OnSampleRateChanged() override {
    PitchFactor* f = Factor();
    if (!f) return;
    const float half = GetSynth() ? GetSynth()->GetSampleRate() / 2.0f : 22050.0f;
    for (float& v : f->factor) v = 440.0f / half;
  }
  void Stop() override {
    if (GetSynth()) GetSynth()->RemoveSampleRateListener(this);
  }
  void Start() override {
    if (!GetSynth()) return;
    GetSynth()->RemoveSampleRateListener(this);  // once in the list, however often started
    GetSynth()->AddSampleRateListener(this);
    OnSampleRateChanged();
  }
  void Detach() override {
    CInstDynBase2::Detach();
    Stop();
    RemoveFromModuleList();
  }
  // Start also refreshes the factor, as the rate may have changed while the component was off the
  // listener list.
  void Reattach() override {
    CInstDynBase2::Reattach();
    Start();
    AddToModuleList();
  }

 private:
  // Computes 2^((pitch - 57) / 12) as e^x with x = (pitch - 57) / 12 * ln 2, summing the series up
  // to x^12 / 12!, then multiplies by the factor and by 0.5. Pitch 69 gives 2 * 0.5 = 1 times the
  // factor, so 440 Hz comes out as a fraction of half the sample rate. The series error grows with
  // the distance from pitch 57.
  static std::string Text() {
    char b[128];
    std::string t = "float twelve=12.0;\r\n";
    auto decl = [&](const char* name, float v) {
      // Ten decimals are kept, so 1/12! appears as 0.0000000021.
      std::snprintf(b, sizeof b, "float %s=%.10f;\r\n", name, double(v));
      t += b;
    };
    decl("over12", 1.0f / 12.0f);
    decl("ln2", 0.69314718f);
    t += "float minus=-57.0;\r\nfloat one=1.0;\r\nfloat over2=0.5;\r\n";
    const char* names[] = {"over6", "over24", "over120", "overf6", "overf7", "overf8", "overf9", "overf10", "overf11",
                           "overf12"};
    // Begins at 2!, so n = 3 gives 1/6 for names[0]; 1/2! is the `over2` declared above, which
    // also does the final halving.
    double fact = 2;
    for (int n = 3; n <= 12; ++n) {
      fact *= n;
      decl(names[n - 3], static_cast<float>(1.0 / fact));
    }
    t += "movaps xmm0,in0;\r\naddps xmm0,minus;\r\nmulps xmm0,over12;\r\nmulps xmm0,ln2;\r\n";
    t += "movaps xmm1,xmm0;\r\nmovaps xmm7,xmm0;\r\naddps xmm7,one;\r\n";
    // The order matters: xmm1 gains one power of x per entry, so the first entry meets x^2 and the
    // last x^12.
    const char* series[] = {"over2", "over6", "over24", "over120", "overf6", "overf7", "overf8", "overf9",
                            "overf10", "overf11", "overf12"};
    for (const char* c : series)
      t += std::string("mulps xmm1,xmm0;\r\nmovaps xmm2,xmm1;\r\nmulps xmm2,") + c + ";\r\naddps xmm7,xmm2;\r\n";
    PitchFactor* f = Factor();
    // The address of the pointer field is put into the text as a 32-bit number, so the block must
    // never move or be freed while code built from it can run.
    std::snprintf(b, sizeof b, "mov eax,%d;\r\n",
                  static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f ? &f->pointer : nullptr))));
    t += b;
    // Two steps: the first load fetches the pointer, the second the four factors it points to.
    t += "mov eax,[eax];\r\nmovaps xmm0,[eax];\r\n";
    t += "mulps xmm7,xmm0;\r\nmulps xmm7,over2;\r\nmovaps out0,xmm7;\r\nend:";
    return t;
  }
};

namespace {
// Emits load, optional second load, operation and store for each lane. Indices count 4-byte units,
// so lane 3 of a double stream is [6], byte 24, and lane 3 of a float stream is [3]. `op` is
// appended as it stands and has to bring its own semicolon.
std::string DoubleText(const char* load0, const char* load1, const char* op, bool inDouble, bool outDouble) {
  std::string t;
  for (int k = 0; k < 4; ++k) {
    const std::string ie = "[" + std::to_string(inDouble ? 2 * k : k) + "];";
    const std::string oe = "[" + std::to_string(outDouble ? 2 * k : k) + "];";
    t += std::string(load0) + " in0" + ie;
    if (load1) t += std::string(load1) + " in1" + ie;
    if (op) t += op;
    t += std::string(outDouble ? "dfstp" : "fstp") + " out0" + oe;
  }
  return t;
}
}  // namespace

// In Mask, bit 0 goes with double inputs and bit 1 with a double output, so it must agree with the
// last two arguments of DoubleText.
#define QV_DOUBLE_CLASS(Class, Mask, Name, Help, Text)                                             \
  class Class : public CInstDynBase2Double {                                                        \
   public:                                                                                          \
    Class(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2Double(c, p, s, x, y, Mask) { \
      m_codeText = Text;                                                                            \
      Recompile();                                                                                  \
    }                                                                                               \
    std::string GetTypeName() override { return Name; }                                           \
    std::string GetHelpText() override { return Help; }                                            \
  };

QV_DOUBLE_CLASS(CInstS2D, 2, "Stream to Double", "Converts a stream to a double precision stream",
                DoubleText("fld", nullptr, nullptr, false, true))
QV_DOUBLE_CLASS(CInstD2S, 1, "Double to Stream", "Converts a double precision stream to a stream",
                DoubleText("dfld", nullptr, nullptr, true, false))
QV_DOUBLE_CLASS(CInstDynDAdd, 3, "Double Stream Add", "Adds two double precisions signals together",
                DoubleText("dfld", "dfld", "fadd;", true, true))
QV_DOUBLE_CLASS(CInstD2I, 3, "Double Round Nearest", "Converts double precision stream values to the nearest integer value",
                DoubleText("dfld", nullptr, "frndint;", true, true))
QV_DOUBLE_CLASS(CInstDynDSub, 3, "Double Stream Subtract", "Subtracts one double precision signal from another",
                DoubleText("dfld", "dfld", "fsub;", true, true))
QV_DOUBLE_CLASS(CInstDynDMult, 3, "Double Stream Multiply", "Multiplies two double precisions signals together",
                DoubleText("dfld", "dfld", "fmul;", true, true))
#undef QV_DOUBLE_CLASS

class CInstDCounter : public CInstDynBase2 {
 public:
  CInstDCounter(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText.clear();
    Recompile();
  }
  std::string GetTypeName() override { return "HPCounter"; }
  std::string GetHelpText() override { return "High Precision Counter"; }
};

QV_REGISTER_COMPONENT(CInstDynMathSine, 42);
QV_REGISTER_COMPONENT(CInstDynMathCosine, 43);
QV_REGISTER_COMPONENT(CInstDynMathTan, 44);
QV_REGISTER_COMPONENT(CInstPitchToFreq, 35);
QV_REGISTER_COMPONENT(CInstS2D, 520);
QV_REGISTER_COMPONENT(CInstD2S, 521);
QV_REGISTER_COMPONENT(CInstDynDAdd, 522);
QV_REGISTER_COMPONENT(CInstD2I, 523);
QV_REGISTER_COMPONENT(CInstDynDSub, 524);
QV_REGISTER_COMPONENT(CInstDynDMult, 525);
QV_REGISTER_COMPONENT(CInstDCounter, 519);
