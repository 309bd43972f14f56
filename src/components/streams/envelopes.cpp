// Linear ADSR envelopes and Envelope Control: one stage machine per voice lane, written as SSE
// text. The sound process drives the `stage` variable of every registered envelope (1 at voice
// start, 4 at note release, the fast-release mask when the voice must stop); the envelope
// tells it that a voice is over by letting its stage pass 4.5.
#include <algorithm>
#include <string>

#include "compiler/code.h"
#include "compiler/var.h"
#include "components/streams/soundprocess.h"
#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

namespace {

// Builds the SSE text of the envelopes, has it compiled and ties each lane's variables to the
// sound process. A constructor fills m_codeText and compiles it, and R2L_InitData lists the code's
// own variables in the section record. For the automatic kinds, InitLaneHook then turns the inputs
// into slopes and hands the addresses of `stage` and `fastRelease` to a release list. C++ and
// generated code share these variables by name in the process's data block, so a name changed in
// the text must also change in the LaneOf and WriteLane calls, where an unknown name is silently
// passed over.
bool IsInName(const std::string& n) { return n.size() >= 2 && n.compare(0, 2, "in") == 0; }

enum class Env { Auto, Auto4, Manual };

// The stage machine takes no branches: each cmpps leaves an all-ones or all-zero mask per lane,
// and andps and andnps select with it. Stages 1 to 5 are attack, decay, sustain, release and
// finished, with the limits halfway between them. The masks inA, inD and inR come from the stage
// loaded in step 1, so steps 2 to 6 move a lane up by at most one stage; they must survive in
// xmm5, xmm6 and xmm7 until step 6 has used them.
std::string AdsrText(Env kind) {
  const bool manual = kind == Env::Manual;
  std::string t =
      "float attack=0.0005;float decay=-0.0005;float sustain=0.5;float release=-0.0001;float relSamples=-500;"
      "float value=0.0;float valueOff=0.0;";
  // Stage 5 lies past stageFree, so a manual lane rests at 0 until its gate rises, while an
  // automatic lane begins in attack.
  t += manual ? "float stage=5.0;" : "float stage=1.0;";
  t += "float stageAttack=0.5;float stageDecay=1.5;float stageSustain=2.5;float stageRelease=3.5;"
       "float stageFree=4.5;float one=1.0;float zero=0.0;float half=0.5;float bcalculated=0.0;";
  // Added once per run while the stage is 3.5 or more: a full level of 1 reaches 0 in 100 runs at
  // -0.01 and in 1000 at -0.001.
  t += manual ? "float fastReleaseAmt=-0.001;" : "float fastReleaseAmt=-0.01;";
  t += "float fastRelease=0.0;";
  if (manual) {
    // `gate`, `trig` and `bfirstTrig` hold masks, so in5 and in6 must be all ones or all zero per
    // lane. The maxps lifts the stage to 4 on a falling gate but leaves a finished lane at 5. A
    // restart sets only the stage, so the attack climbs from the present level instead of jumping
    // to 0.
    t += "float gate=0.0;float trig=0.0;float atRelease=4.0;float bfirstTrig=0.0;";
    // Gate and Trig: g = Gate and not fast release; a falling gate releases, a rising gate (or
    // a Trig edge while the gate was on and the stage below 4) restarts the attack.
    t += "movaps xmm1,in5;movaps xmm2,fastRelease;andnps xmm2,xmm1;movaps xmm0,gate;"
         "movaps xmm3,xmm2;andnps xmm3,xmm0;movaps xmm4,xmm0;andnps xmm4,xmm2;"
         "movaps xmm7,xmm3;andps xmm7,atRelease;maxps xmm7,stage;"
         "movaps xmm6,in6;movaps xmm5,trig;movaps trig,xmm6;andnps xmm5,xmm6;movaps xmm6,xmm5;"
         "movaps xmm5,xmm7;cmpps xmm5,atRelease,1;andps xmm6,xmm5;andps xmm6,xmm0;orps xmm6,xmm4;"
         "movaps xmm5,one;andps xmm5,xmm6;andnps xmm6,xmm7;orps xmm6,xmm5;movaps stage,xmm6;"
         "movaps xmm5,bfirstTrig;orps xmm5,xmm4;movaps bfirstTrig,xmm5;movaps gate,xmm2;";
  }
  t += "movaps xmm0,value;";
  // Runs only when the sample counter in ecx is a multiple of 4. `value` has to be in xmm0 before
  // the jump, because the code at `end` writes xmm0 to out0; the skipped samples thus repeat the
  // last level.
  if (kind == Env::Auto4) t += "mov eax,ecx;and eax,3;cmp eax,0;jnz end;";
  // 1. The stage at the start of the sample.
  t += "movaps xmm1,stage;movaps out1,xmm1;";
  // 2. Attack (inA kept in xmm5).
  t += "movaps xmm2,xmm1;movaps xmm3,xmm1;cmpps xmm2,stageAttack,5;cmpps xmm3,stageDecay,2;andps xmm3,xmm2;"
       "movaps xmm5,xmm3;movaps xmm4,attack;andps xmm4,xmm5;addps xmm0,xmm4;";
  // 3. Decay (inD kept in xmm6), held at the sustain level.
  t += "movaps xmm2,xmm1;movaps xmm3,xmm1;cmpps xmm2,stageDecay,5;cmpps xmm3,stageSustain,2;andps xmm3,xmm2;"
       "movaps xmm6,xmm3;movaps xmm4,decay;andps xmm4,xmm6;addps xmm0,xmm4;"
       "movaps xmm2,xmm0;subps xmm2,sustain;cmpps xmm2,zero,2;andps xmm2,xmm6;"
       "movaps xmm3,xmm2;andnps xmm3,xmm0;movaps xmm4,sustain;andps xmm4,xmm2;orps xmm3,xmm4;movaps xmm0,xmm3;";
  // 4. Sustain.
  t += "movaps xmm2,xmm1;movaps xmm3,xmm1;cmpps xmm2,stageSustain,5;cmpps xmm3,stageRelease,2;andps xmm3,xmm2;"
       "movaps xmm4,xmm3;andnps xmm4,xmm0;movaps xmm2,sustain;andps xmm2,xmm3;orps xmm4,xmm2;movaps xmm0,xmm4;";
  // 5. Release (inR kept in xmm7).
  t += "movaps xmm2,xmm1;cmpps xmm2,stageRelease,5;andps xmm2,release;addps xmm0,xmm2;"
       "movaps xmm7,xmm1;cmpps xmm7,stageRelease,5;movaps xmm3,xmm1;cmpps xmm3,stageFree,2;andps xmm7,xmm3;";
  // 6. Stage steps.
  t += "movaps xmm2,xmm0;cmpps xmm2,one,5;andps xmm2,xmm5;andps xmm2,one;addps xmm1,xmm2;"
       "movaps xmm2,xmm0;cmpps xmm2,sustain,2;andps xmm2,xmm6;andps xmm2,one;addps xmm1,xmm2;"
       "movaps xmm2,xmm0;cmpps xmm2,zero,2;andps xmm2,xmm7;andps xmm2,one;addps xmm1,xmm2;movaps stage,xmm1;";
  // 7. Release slope from the level the release began at; fast release overrides it.
  t += "movaps xmm2,bcalculated;cmpps xmm2,half,2;andps xmm2,xmm7;"
       "movaps xmm4,value;movaps xmm5,relSamples;rcpps xmm5,xmm5;mulps xmm5,xmm4;andps xmm5,xmm2;"
       "movaps xmm4,release;movaps xmm3,xmm2;andnps xmm3,xmm4;orps xmm3,xmm5;"
       "movaps xmm4,one;andps xmm4,xmm2;maxps xmm4,bcalculated;movaps bcalculated,xmm4;"
       "movaps xmm2,fastRelease;movaps xmm4,fastReleaseAmt;andps xmm4,xmm2;andnps xmm2,xmm3;orps xmm2,xmm4;"
       "movaps release,xmm2;";
  // 8. Finished lanes are 0; the value is held to 0-1.
  t += "movaps xmm2,xmm1;cmpps xmm2,stageFree,2;andps xmm0,xmm2;maxps xmm0,zero;minps xmm0,one;";
  // `bfirstTrig` is zero until the first rising gate and all ones from then on, so a lane that was
  // never gated gives 0.
  if (manual) t += "movaps xmm1,bfirstTrig;andps xmm0,xmm1;";
  // Must stay after step 7, which reads `value` as the level of the previous run. With 0.8 there
  // and relSamples at -500, the release slope becomes about -0.0016 (rcpps is approximate).
  // `bcalculated` then turns 1 and keeps the slope from being worked out again as the level falls.
  t += "movaps value,xmm0;";
  // 9.
  t += "end:movaps out0,xmm0;";
  return t;
}

}  // namespace

// Envelope parts shared by the ADSRs and Envelope Control: registration with the section
// record and with the sound process's release lists.
class CInstEnvelopeCommon : public CInstPolyADSRBase {
 public:
  using CInstPolyADSRBase::CInstPolyADSRBase;
  // Writes 0 into the lane's `bcalculated`.
  void ResetLane(CSoundProcess* p, int lane) override { WriteLane(p, "bcalculated", lane, 0.0f); }

  // Inputs get their data first. If RegisterEnvelope returns false, no variables are added. The
  // record receives plain pointers to variables that m_pCode owns, so they are valid only as long
  // as that code is.
  void R2L_InitData(int passId, void* record, int out) override {
    for (int i : PassOnInputs())
      if (CInstInput* in = Input(i)) in->InitData(passId, record);
    auto* rec = static_cast<VoiceInitRecord*>(record);
    if (!rec || !rec->RegisterEnvelope(this) || !m_pCode) return;
    for (auto& v : m_pCode->Vars()) {
      // The test looks at the prefix alone: a variable of the code's own whose name began with
      // "in" would be left out of the record too.
      if (IsInName(v->GetName())) continue;
      if (v->GetKind() == kVarDouble) rec->doubleVars.push_back(v.get());
      else rec->floatVars.push_back(v.get());
    }
  }
  // The arguments arrive as machine words; `process` carries a CSoundProcess pointer.
  void EnvelopeHookB(QvWord ctx, QvWord process, QvWord lane) override {
    RegisterLane(static_cast<int>(ctx), reinterpret_cast<CSoundProcess*>(process), static_cast<int>(lane));
  }

 protected:
  // Indices of the inputs that R2L_InitData passes the record on to.
  virtual std::vector<int> PassOnInputs() const { return {}; }
  // Index of the input whose boolean picks the release list in RegisterLane.
  virtual int HoldInput() const { return 4; }
  virtual bool WaitForKey() const { return true; }

  // Finds one lane's float inside a four-lane variable: with the variable at byte 64, lane 2 is at
  // byte 72. Null comes back for a lane outside 0 to 3, an unknown name, a negative address, or a
  // variable whose 16 bytes don't fit in the block.
  float* LaneOf(CSoundProcess* p, const char* name, int lane) {
    if (!p || !p->Data() || !m_pCode || lane < 0 || lane > 3) return nullptr;
    CVar* v = m_pCode->FindVar(name);
    if (!v || v->GetAddress() < 0 || v->GetAddress() + 16 > p->DataSize()) return nullptr;
    return reinterpret_cast<float*>(p->Data() + v->GetAddress()) + lane;
  }
  void WriteLane(CSoundProcess* p, const char* name, int lane, float value) {
    if (float* f = LaneOf(p, name, lane)) *f = value;
  }
  // A missing hold input counts as false. Without a `stage` variable nothing is registered,
  // whereas a missing `fastRelease` is handed on as null.
  void RegisterLane(int changeId, CSoundProcess* p, int lane) {
    CInstInput* holdIn = Input(HoldInput());
    const bool hold = holdIn ? holdIn->GetBoolean(NewChangeId()) : false;
    float* stage = LaneOf(p, "stage", lane);
    if (!stage) return;
    float* fast = LaneOf(p, "fastRelease", lane);
    if (hold) p->AddReleaseAddress(stage, lane, false, WaitForKey(), fast);
    else p->AddReleaseAddressAlt(stage, lane, false, WaitForKey(), fast);
    (void)changeId;
  }
};

// One class serves the three ADSRs. Because it is a template, each Id gets its own static slot in
// Slot().
template <int Id>
class CInstAdsr : public CInstEnvelopeCommon {
 public:
  // An id other than 217 and 28 gives the manual kind, so changing a template argument below can
  // silently change the behaviour.
  static constexpr Env KindOf() { return Id == 217 ? Env::Auto : Id == 28 ? Env::Auto4 : Env::Manual; }
  CInstAdsr(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstEnvelopeCommon(c, p, s, x, y) {
    m_codeText = AdsrText(KindOf());
    if (KindOf() == Env::Manual) Recompile();
    else CompileCodeInto(&Slot());
  }
  // Returned by reference, so that the constructor can pass its address and FreeSharedTables can
  // clear it.
  static CCode*& Slot() {
    static CCode* slot = nullptr;
    return slot;
  }
  std::string GetTypeName() override {
    return KindOf() == Env::Auto ? "ADSR (automatic)" : KindOf() == Env::Auto4 ? "ADSR4 (automatic)" : "ADSR (manual)";
  }
  std::string GetHelpText() override {
    switch (KindOf()) {
      case Env::Auto:
        return "Attack, Decay, Sustain and Release. The classic envelope generator using linear segments.\nThis "
               "version is triggered automatically by the software when new notes play";
      case Env::Auto4:
        return "Attack, Decay, Sustain and Release. The classic envelope generator using linear segments\nThis "
               "component is the same as the ADSR (manual) but it runs only on every 4th sample. Use this if you "
               "need efficiency over sample precisce accuracy ";
      default:
        return "Attack, Decay, Sustain and Release. The classic envelope generator using linear segments.\nThis "
               "version uses a Gate so you can manually control when the ADSR is active and a Trigger input to "
               "determine when to re-attack";
    }
  }
  void FreeSharedTables() override {
    if (KindOf() != Env::Auto4) return;
    delete Slot();
    // Cleared so that a second call deletes null, which does nothing, and no pointer to the freed
    // code stays behind.
    Slot() = nullptr;
  }
  // Slopes are written before the lane goes on a release list. A manual lane skips both here,
  // since Gate and Trig move its stage.
  void InitLaneHook(int passId, CSoundProcess* p, int lane, QvWord) override {
    if (KindOf() == Env::Manual) return;
    WriteParameters(p, lane);
    RegisterLane(passId, p, lane);
  }
  // Rewrites the levels and slopes but not `stage` or `value`, so a sounding lane carries on from
  // where it is.
  void EnvelopeHookA(QvWord, QvWord process, QvWord lane) override {
    WriteParameters(reinterpret_cast<CSoundProcess*>(process), static_cast<int>(lane));
  }

 protected:
  // Gate and Trig are read by the running code as streams; A, D, S and R are pulled as plain
  // values in WriteParameters.
  std::vector<int> PassOnInputs() const override {
    if (KindOf() == Env::Manual) return {5, 6};
    return {};
  }

 private:
  // Inputs 0, 1 and 3 are times in samples and input 2 is the sustain level; a missing input
  // counts as 0.
  void WriteParameters(CSoundProcess* p, int lane) {
    if (!p) return;
    const int id = NewChangeId();
    auto pullF = [&](int i) { return Input(i) ? Input(i)->GetFloat(id) : 0.0f; };
    auto pullI = [&](int i) { return Input(i) ? Input(i)->GetInt(id) : 0; };
    const float S = pullF(2);
    int A = pullI(0), D = pullI(1), R = pullI(3);
    if (Input(4)) (void)Input(4)->GetBoolean(id);
    // The floor rules out division by zero and negative times. With 5, the ADSR4's R / 4 is still
    // 1, so the text never takes the reciprocal of 0.
    const int least = KindOf() == Env::Auto ? 2 : 5;
    A = std::max(A, least);
    D = std::max(D, least);
    R = std::max(R, least);
    // ADSR4 takes one step per four samples, so its step is four times as large: A = 1000 gives
    // 0.004 a run, and 250 runs again last 1000 samples.
    const float k = KindOf() == Env::Auto4 ? 4.0f : 1.0f;
    WriteLane(p, "sustain", lane, S);
    WriteLane(p, "attack", lane, k / float(A));
    // Falls from 1 to S in D samples: S = 0.6 and D = 1000 give -0.0004 a sample.
    WriteLane(p, "decay", lane, -k * (1.0f - S) / float(D));
    const float relLevel = KindOf() == Env::Auto ? S : std::max(S, 0.0f);
    // A starting slope that assumes release from the sustain level; step 7 of the text replaces it
    // in the first release run.
    WriteLane(p, "release", lane, -k * relLevel / float(R));
    // Counted in runs, and negative so that level times reciprocal falls: R = 1000 gives -250 for
    // ADSR4.
    WriteLane(p, "relSamples", lane, KindOf() == Env::Auto4 ? -float(R / 4) : -float(R));
  }
};

class CInstPolyADSRsr : public CInstAdsr<217> {
 public:
  using CInstAdsr::CInstAdsr;
};
class CInstPolyADSR2 : public CInstAdsr<28> {
 public:
  using CInstAdsr::CInstAdsr;
};
class CInstPolyADSR2Trig : public CInstAdsr<461> {
 public:
  using CInstAdsr::CInstAdsr;
};

// Envelope Control: outputs the stage; End moves it to 5; the lane may be freed while the note
// is still held.
class CInstPolyADSRsrStage : public CInstEnvelopeCommon {
 public:
  // Traced: stage 1 is output once and 2 is added, so the next sample shows 3, and a release shows
  // 4. in0 must be a mask, as it selects the difference 5 - stage; once the stage is 5 that
  // difference is 0 and it stays there.
  CInstPolyADSRsrStage(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstEnvelopeCommon(c, p, s, x, y) {
    m_codeText =
        "float stage=1.0;float stageOn=0.5;float stageExecute=2.5;float stageRelease=3.5;float stageFree=4.5;"
        "float one=1.0;float two=2.0;float five=5.0;float fastRelease=0.0;movaps xmm1,fastRelease;"
        "movaps out1,xmm1;movaps xmm1,stage;movaps out0,xmm1;movaps xmm2,xmm1;movaps xmm3,xmm1;"
        "cmpps xmm2,stageOn,5;cmpps xmm3,stageExecute,2;andps xmm3,xmm2;andps xmm3,two;addps xmm1,xmm3;"
        "movaps xmm2,five;movaps xmm3,xmm1;subps xmm2,xmm3;movaps xmm4,in0;andps xmm4,xmm2;addps xmm1,xmm4;"
        "movaps stage,xmm1;";
    static CCode* slot = nullptr;
    CompileCodeInto(&slot);
  }
  std::string GetTypeName() override { return "Envelope Control"; }
  std::string GetHelpText() override {
    return "An envelope triggered automatically by the software when new notes play\nUse this component to create "
           "your own custom envelopes";
  }
  // This text has no `bcalculated`, so there is nothing to reset.
  void ResetLane(CSoundProcess*, int) override {}
  void InitLaneHook(int passId, CSoundProcess* p, int lane, QvWord) override { RegisterLane(passId, p, lane); }

 protected:
  std::vector<int> PassOnInputs() const override { return {0}; }
  int HoldInput() const override { return 1; }
  bool WaitForKey() const override { return false; }
};

QV_REGISTER_COMPONENT(CInstPolyADSRsr, 217);
QV_REGISTER_COMPONENT(CInstPolyADSR2, 28);
QV_REGISTER_COMPONENT(CInstPolyADSR2Trig, 461);
QV_REGISTER_COMPONENT(CInstPolyADSRsrStage, 481);
