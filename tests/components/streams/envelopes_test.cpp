// ADSR envelopes and Envelope Control on four lanes: value and stage against a float model of
// the stage machine, the parameter clamps, release lists of the sound process.
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "compiler/code.h"
#include "compiler/var.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

// Drives the envelope components through their stages by writing stage, gate and release masks
// directly into the compiled section's memory. The automatic types are compared bit for bit with a
// float model of the stage machine, while the manual one and Envelope Control are checked against
// fixed values. Each test calls Build, then Compile, and only then looks up variables, since their
// addresses are relative to the data of the new output. The last part ties the end of a release to
// the freeing of a lane in the sound process.
struct Params {
  int a, d;
  float s;
  int r;
  bool hold;
};

float Rcp(float f) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(f))); }

// The automatic ADSR's stage machine, one lane, every sample (or every 4th for ADSR4).
struct Model {
  float attack, decay, sustain, release, relSamples;
  // Stages are floats: 1 attack, 2 decay, 3 sustain, 4 release and 5 ended. They are tested in
  // bands of half a unit either side.
  float value = 0, stage = 1, bcalc = 0;
  bool fast = false;
  float fastAmt = -0.01f;
  // The four flag models id 28, which updates every fourth sample, so its rates are four times
  // larger and its shortest time is 5 instead of 2.
  Model(const Params& p, bool four) {
    const int least = four ? 5 : 2;
    const int A = std::max(p.a, least), D = std::max(p.d, least), R = std::max(p.r, least);
    const float k = four ? 4.0f : 1.0f;
    sustain = p.s;
    attack = k / float(A);
    // A sustain above 1 makes this rate positive. With s = 1.7 the first decay step is still below
    // sustain, so the value snaps to 1.7, the stage advances and the final clamp gives 1.
    decay = -k * (1.0f - p.s) / float(D);
    release = -k * (four ? std::max(p.s, 0.0f) : p.s) / float(R);
    // The integer division drops the remainder: R = 13 gives -3 updates.
    relSamples = four ? -float(R / 4) : -float(R);
  }
  // Answers value, stage outputs.
  std::pair<float, float> Step() {
    float v = value;
    const float s = stage;
    // The bands are taken from the stage on entry, so a stage reached in this step starts acting
    // in the next one.
    const bool inA = s >= 0.5f && s <= 1.5f, inD = s >= 1.5f && s <= 2.5f, inS = s >= 2.5f && s <= 3.5f;
    if (inA) v += attack;
    if (inD) {
      v += decay;
      if (v - sustain <= 0) v = sustain;
    }
    if (inS) v = sustain;
    if (s >= 3.5f) v += release;
    const bool inR = s >= 3.5f && s <= 4.5f;
    float s2 = s;
    if (v >= 1.0f && inA) s2 += 1.0f;
    if (v <= sustain && inD) s2 += 1.0f;
    if (v <= 0.0f && inR) s2 += 1.0f;
    stage = s2;
    // Runs once, on the first release step, and takes the level from before that step. The new
    // rate acts from the next step, while this one has already used the rate based on sustain.
    // With sustain 0.5, R = 30 and a release from 0.8, the first step is -0.5 / 30 and later ones
    // about -0.8 / 30.
    if (inR && bcalc <= 0.5f) {
      release = Rcp(relSamples) * value;
      bcalc = 1.0f;
    }
    // Comes after the one-time calculation so that the fast rate wins over it, again from the next
    // step.
    if (fast) release = fastAmt;
    // Once the stage passes release the value is forced to zero, because the release rate above is
    // still added in stage 5.
    if (!(s2 <= 4.5f)) v = 0;
    v = std::min(std::max(v, 0.0f), 1.0f);
    value = v;
    // Pairs the new value with the stage held on entry, as the components do.
    return {v, s};
  }
};

class Envelopes : public StreamFixture {
 protected:
  // env -> out (value and stage); parameters through value components.
  CInst* Build(int typeId, const Params& p) {
    env = Make(typeId);
    EXPECT_NE(env, nullptr);
    // Id 481 has no time or level parameters: its input 0 is the end stream and its input 1 is
    // hold.
    if (typeId != 481) {
      auto* a = Val(ConnType::Int);
      a->i = p.a;
      auto* d = Val(ConnType::Int);
      d->i = p.d;
      auto* s = Val(ConnType::Float);
      s->f = p.s;
      auto* r = Val(ConnType::Int);
      r->i = p.r;
      Link(a, 0, env, 0);
      Link(d, 0, env, 1);
      Link(s, 0, env, 2);
      Link(r, 0, env, 3);
    }
    auto* h = Val(ConnType::Boolean);
    h->b = p.hold;
    Link(h, 0, env, typeId == 481 ? 1 : 4);
    return env;
  }
  void Compile() {
    out = MakeOut(2, ConnType::Poly);
    Link(env, 0, out, 0);
    Link(env, 1, out, 1);
    out->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(out->m_result.ok);
  }
  // Finds a variable of the component's generated code and returns its four lanes in the current
  // output's data.
  float* Var(const char* name) {
    CVar* v = static_cast<CInstDynBase2*>(env)->Code()->FindVar(name);
    EXPECT_NE(v, nullptr) << name;
    return reinterpret_cast<float*>(out->m_process->Data() + v->GetAddress());
  }
  void SetAll(const char* name, float v) {
    for (int l = 0; l < 4; ++l) Var(name)[l] = v;
  }
  // Pass false for lanesAgree once a test has changed a single lane, or the comparison between
  // lanes fails.
  std::pair<float, float> Run(uint32_t counter, bool lanesAgree = true) {
    out->m_code.RunSample(out->m_process->Data(), counter);
    float v[4], s[4];
    out->Lanes(0, v);
    out->Lanes(1, s);
    for (int l = 1; l < 4 && lanesAgree; ++l) EXPECT_EQ(v[l], v[0]);
    return {v[0], s[0]};
  }
  CInst* env = nullptr;
  TestOut* out = nullptr;
};

TEST_F(Envelopes, AutomaticFollowsTheStageMachine) {
  struct Case {
    int id;
    Params p;
    int releaseAt;
    int fastAt;
  } cases[] = {
      {217, {3, 4, 0.6f, 7, true}, 20, -1},  {217, {2, 5, 1.0f, 3, true}, 9, -1},
      {217, {0, 0, 0.0f, 0, true}, 6, -1},   {217, {10, 20, 0.5f, 30, true}, 18, -1},  // release during decay
      {217, {5, 5, 0.7f, 400, true}, 12, 14}, {28, {7, 9, 0.4f, 13, true}, 41, -1},
      {28, {5, 5, 0.5f, 5, true}, 32, -1},   {217, {4, 4, 1.7f, 6, true}, 15, -1},
  };
  for (const auto& c : cases) {
    Build(c.id, c.p);
    Compile();
    Model m(c.p, c.id == 28);
    for (int i = 0; i < 120; ++i) {
      if (i == c.releaseAt) {
        SetAll("stage", 4.0f);
        m.stage = 4.0f;
      }
      if (i == c.fastAt) {
        // The flag is a bit mask, so all bits are set rather than storing 1.0.
        for (int l = 0; l < 4; ++l) reinterpret_cast<uint32_t*>(Var("fastRelease"))[l] = 0xFFFFFFFFu;
        m.fast = true;
      }
      const auto got = Run(uint32_t(i));
      // Between updates the output must hold its last value, so the model is not stepped.
      if (c.id == 28 && i % 4 != 0) {
        EXPECT_EQ(got.first, m.value) << "held between updates, sample " << i;
        continue;
      }
      const auto want = m.Step();
      ASSERT_EQ(got.first, want.first) << c.id << " A=" << c.p.a << " sample " << i;
      ASSERT_EQ(got.second, want.second) << c.id << " A=" << c.p.a << " sample " << i;
    }
    // The case with R = 400 gets here in time only through the fast release: 0.7 at 0.01 per
    // sample takes about 70 samples from sample 14.
    EXPECT_EQ(Var("stage")[0], 5.0f) << c.id << " A=" << c.p.a;
  }
}

TEST_F(Envelopes, AttackOfTwoSamples) {
  Build(217, {2, 10, 0.5f, 10, true});
  Compile();
  auto a = Run(0), b = Run(1), c = Run(2);
  EXPECT_EQ(a.first, 0.5f);
  EXPECT_EQ(b.first, 1.0f);
  // The second sample already reaches 1.0 but still reports stage 1, and stage 2 appears one
  // sample later.
  EXPECT_EQ(a.second, 1.0f);
  EXPECT_EQ(b.second, 1.0f);
  EXPECT_EQ(c.second, 2.0f);
  // ADSR4 with R = 5: relSamples -1.
  Build(28, {5, 5, 0.5f, 5, true});
  Compile();
  EXPECT_EQ(Var("relSamples")[2], -1.0f);
  EXPECT_EQ(Var("attack")[3], 0.8f);
}

TEST_F(Envelopes, ManualFollowsItsGate) {
  Build(461, {2, 2, 0.5f, 5, true});
  CInst* gate = Make(19);  // Float to Poly as the gate stream
  auto* gv = Val(ConnType::Float);
  Link(gv, 0, gate, 0);
  Link(gate, 0, env, 5);
  Compile();
  // The gate is read as a mask, so its float slot is written as whole words.
  uint32_t* g = reinterpret_cast<uint32_t*>(out->m_process->Data() + gate->R2L_GetOffset(0));
  auto setGate = [&](bool on) {
    for (int l = 0; l < 4; ++l) g[l] = on ? 0xFFFFFFFFu : 0;
  };
  // Whatever the sound process writes into the stage, no output before a rising gate.
  setGate(false);
  SetAll("stage", 1.0f);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Run(uint32_t(i)).first, 0.0f);
  // Rising gate: attack from the current level (parameters written by the attack hook).
  for (int l = 0; l < 4; ++l) env->EnvelopeHookA(0, reinterpret_cast<QvWord>(out->m_process), l);
  // Starting from an ended stage at level zero makes the attack values predictable: steps of 1 / 5
  // give 0.2, then 0.4.
  SetAll("stage", 5.0f);
  SetAll("value", 0.0f);
  setGate(true);
  EXPECT_EQ(Run(10).first, 0.2f);  // A = 2 clamps to 5
  EXPECT_EQ(Run(11).first, 0.4f);
  // Fast release closes the gate: release at once, -0.001 per sample from the next sample.
  for (int l = 0; l < 4; ++l) reinterpret_cast<uint32_t*>(Var("fastRelease"))[l] = 0xFFFFFFFFu;
  const float v0 = Run(12).first;
  EXPECT_EQ(Var("stage")[0], 4.0f);
  const float v1 = Run(13).first;
  EXPECT_FLOAT_EQ(Run(14).first, v1 - 0.001f);
  // Only a drop is required between these two samples; the exact step is checked from v1 onward.
  EXPECT_LT(v1, v0);
}

TEST_F(Envelopes, EnvelopeControlStagesAndEnd) {
  Build(481, {0, 0, 0, 0, true});
  auto* endV = Val(ConnType::Float);
  CInst* end = Make(19);
  Link(endV, 0, end, 0);
  Link(end, 0, env, 0);
  Compile();
  // Stage 1 -> 3 after one sample, stays 3 without release; End moves it to 5.
  EXPECT_EQ(Run(0).first, 1.0f);
  EXPECT_EQ(Run(1).first, 3.0f);
  EXPECT_EQ(Run(2).first, 3.0f);
  uint32_t* e = reinterpret_cast<uint32_t*>(out->m_process->Data() + end->R2L_GetOffset(0));
  for (int l = 0; l < 4; ++l) e[l] = 0xFFFFFFFFu;
  // The output still shows the stage from before the end signal, while the stored stage has
  // already moved to 5.
  EXPECT_EQ(Run(3).first, 3.0f);
  EXPECT_EQ(Var("stage")[0], 5.0f);
}

TEST_F(Envelopes, HeldLaneIsFreedWhenItsReleaseEnds) {
  Build(217, {2, 2, 0.5f, 6, true});
  Compile();
  CSoundProcess* p = out->m_process;
  // Marks all lanes as busy and held, so that lane 0 can be let go alone further down.
  for (int l = 0; l < 4; ++l) {
    p->m_free[l] = 0;
    p->m_held[l] = 1;
  }
  ASSERT_FALSE(p->m_listA[0].empty());  // registered with Hold
  // Two samples of attack and two of decay fit well within these ten, so every lane is in sustain
  // afterwards.
  for (int i = 0; i < 10; ++i) Run(uint32_t(i));
  Var("stage")[0] = 4.0f;
  p->m_held[0] = 0;
  int freedAt = -1;
  for (int i = 10; i < 40 && freedAt < 0; ++i) {
    Run(uint32_t(i), false);
    // Read before ReleaseVoices, so the lane must become free in the same pass in which its stage
    // passes 4.5, and not earlier.
    const bool over = Var("stage")[0] > 4.5f;
    p->ReleaseVoices(1);
    if (p->m_free[0]) freedAt = i;
    EXPECT_EQ(p->m_free[0] != 0, over) << i;
  }
  EXPECT_GT(freedAt, 10);
  EXPECT_FALSE(p->m_free[1]);
}

TEST_F(Envelopes, NamesAndHelp) {
  const std::pair<int, const char*> rows[] = {
      {217, "ADSR (automatic)"}, {28, "ADSR4 (automatic)"}, {461, "ADSR (manual)"}, {481, "Envelope Control"}};
  for (auto [id, name] : rows) {
    CInst* c = Make(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetTypeName(), name);
    EXPECT_FALSE(c->GetHelpText().empty());
  }
  // The help text of id 28 ends in a space, and trimming it fails this check.
  EXPECT_EQ(Make(28)->GetHelpText().back(), ' ');
}

}  // namespace
