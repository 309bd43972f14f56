// Dezipper (534): the length in samples from milliseconds and the sample rate, written into
// the inner Int box; the inner Glide carries the stream through the de-zipper's connectors.
#include <cmath>
#include <cstring>

#include "components/streams/stream_fixture.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"

using namespace streamtest;

namespace {

class Dezip : public StreamFixture {
 protected:
  coretest::ValueComp* Val(int type, int id) {
    auto* c = new coretest::ValueComp(M(), coretest::KeepSymbol(coretest::MakeSymbol(id, {}, {type})));
    module->AddChild(c);
    return c;
  }
  // The inner module's Int box.
  CInstEditBase* Box(CInst* d) {
    CInstCustom* inner = nullptr;
    // The inner module is the Glide's parent.
    CInstInput* in = d->Input(0);
    if (in && in->GetOwner() == d) {
      // A pseudo input: its real owner is the Glide.
      CInst* glide = in->m_pOwner;
      inner = glide ? glide->GetParent() : nullptr;
    }
    return inner ? dynamic_cast<CInstEditBase*>(inner->FindChildByType(29)) : nullptr;
  }
};

TEST_F(Dezip, LengthFromMillisecondsAndRate) {
  CInst* d = Make(534);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetTypeName(), "Dezipper");
  CInstEditBase* box = Box(d);
  ASSERT_NE(box, nullptr);
  // No "Dur": 40 ms; at 44100 Hz 1764 samples, down to a multiple of 128.
  EXPECT_EQ(box->m_text, "1664");
  EXPECT_EQ(box->R2L_GetInt(synth->m_changeId += 3, 0), 1664);
  coretest::ValueComp* dur = Val(ConnType::Float, 9910);
  Link(dur, 0, d, 1);
  struct Case {
    float ms;
    int rate;
    const char* want;
  } cases[] = {{0.0f, 44100, "1664"}, {2.0f, 44100, "0"}, {100.0f, 44100, "4352"}, {40.0f, 48000, "1920"},
               {10.0f, 96000, "896"}};
  for (const Case& c : cases) {
    dur->f = c.ms;
    synth->SetSampleRate(c.rate, false);  // listeners recompute
    d->L2R_TriggerId(synth->m_changeId += 3, 1);
    EXPECT_EQ(box->m_text, c.want) << c.ms << " " << c.rate;
  }
  // Durations past what an int of samples holds glide the longest an int counts (no wrap to
  // nothing); NaN takes the default; the most negative ones stop at the int's end.
  const Case huge[] = {{2e8f, 8000, "1600000000"},
                       {3e8f, 8000, "2147483520"},
                       {2147483647.0f, 8000, "2147483520"},
                       {1e30f, 8000, "2147483520"},
                       {INFINITY, 8000, "2147483520"},
                       {NAN, 8000, "256"},
                       {-1.0f, 8000, "0"},
                       {-2147483648.0f, 8000, "-2147483648"},
                       {-INFINITY, 8000, "-2147483648"}};
  for (const Case& c : huge) {
    dur->f = c.ms;
    synth->SetSampleRate(c.rate, false);
    d->L2R_TriggerId(synth->m_changeId += 3, 1);
    EXPECT_EQ(box->m_text, c.want) << c.ms << " " << c.rate;
  }
  // A change of the rate alone recomputes.
  dur->f = 40.0f;
  synth->SetSampleRate(44100, false);
  EXPECT_EQ(box->m_text, "1664");
}

TEST_F(Dezip, TheInnerGlideCarriesTheStream) {
  CInst* d = Make(534);
  CInst* src = Make(19);
  Link(Val(ConnType::Float, 9911), 0, src, 0);
  Link(src, 0, d, 0);
  TestOut* out = MakeOut(1, ConnType::Poly);
  Link(d, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  auto* x = reinterpret_cast<float*>(out->m_process->Data() + src->R2L_GetOffset(0));
  auto set = [&](float v) {
    for (int l = 0; l < 4; ++l) x[l] = v;
  };
  auto step = [&]() {
    out->ProcessBuffer(nullptr, 0, 1);
    float v[4];
    out->Lanes(0, v);
    return v[0];
  };
  set(0.0f);
  for (int i = 0; i < 128; ++i) step();
  set(1.0f);
  // 1664 samples (13 blocks of 128) from 0 to 1, linearly, then it stays.
  float y = 0;
  for (int i = 0; i < 1664; ++i) {
    y = step();
    if (i == 831) { EXPECT_NEAR(y, 0.5f, 1e-3f); }
  }
  EXPECT_NEAR(y, 1.0f, 1e-4f);
  for (int i = 0; i < 300; ++i) y = step();
  EXPECT_NEAR(y, 1.0f, 1e-4f);
  EXPECT_EQ(d->Output(0)->GetOwner(), d);
}

}  // namespace

namespace {

TEST_F(Dezip, TheBuiltInModuleFormDoesTheSame) {
  CInst* d = Make(535);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetTypeName(), "De-zipper");
  ASSERT_EQ(d->GetInputCount(), 2);
  ASSERT_EQ(d->GetOutputCount(), 1);
  auto* m = dynamic_cast<CInstCustom*>(d);
  ASSERT_NE(m, nullptr);
  auto* box = dynamic_cast<CInstEditBase*>(m->FindChildByType(29));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->m_text, "1664");
  coretest::ValueComp* dur = Val(ConnType::Float, 9912);
  dur->f = 100.0f;
  Link(dur, 0, d, 1);
  d->L2R_TriggerId(synth->m_changeId += 3, 1);
  EXPECT_EQ(box->m_text, "4352");
  synth->SetSampleRate(48000, false);
  EXPECT_EQ(box->m_text, "4736");
  synth->SetSampleRate(44100, false);
  // The stream passes through the inner Glide.
  dur->f = 0.0f;
  d->L2R_TriggerId(synth->m_changeId += 3, 1);
  CInst* src = Make(19);
  Link(Val(ConnType::Float, 9913), 0, src, 0);
  Link(src, 0, d, 0);
  TestOut* out = MakeOut(1, ConnType::Poly);
  Link(d, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  auto* x = reinterpret_cast<float*>(out->m_process->Data() + src->R2L_GetOffset(0));
  for (int l = 0; l < 4; ++l) x[l] = 0.0f;
  float v[4];
  for (int i = 0; i < 128; ++i) out->ProcessBuffer(nullptr, 0, 1);
  for (int l = 0; l < 4; ++l) x[l] = 1.0f;
  for (int i = 0; i < 1664 + 128; ++i) out->ProcessBuffer(nullptr, 0, 1);
  out->Lanes(0, v);
  EXPECT_NEAR(v[0], 1.0f, 1e-4f);
  out->ProcessBuffer(nullptr, 0, 1);
}

}  // namespace
