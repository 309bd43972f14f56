// Poly trigonometric lookups, Pitch to Freq and the double-precision streams.
#include <cmath>
#include <cstring>

#include "compiler/wavetables.h"
#include "stream_fixture.h"
#include "catalogue/catalogue.h"
#include "core/dynbase.h"
#include "platform/draw/draw.h"
#include <memory>

using namespace streamtest;

namespace {

class MathStreams : public StreamFixture {
 protected:
  CInst* Stream(float v = 0) {
    static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9998, {}, {ConnType::Float}));
    auto* c = new coretest::ValueComp(M(), sym);
    c->f = v;
    module->AddChild(c);
    CInst* p = Make(19);
    Link(c, 0, p, 0);
    return p;
  }
  void Compile(CInst* c) {
    o = MakeOut(1, ConnType::Poly);
    Link(c, 0, o, 0);
    o->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(o->m_result.ok);
  }
  float* Slot(CInst* c) { return reinterpret_cast<float*>(o->m_process->Data() + c->R2L_GetOffset(0)); }
  void Set(CInst* c, float v) {
    for (int l = 0; l < 4; ++l) Slot(c)[l] = v;
  }
  float Step(uint32_t counter, int lane = 0) {
    o->m_code.RunSample(o->m_process->Data(), counter);
    float v[4];
    o->Lanes(0, v);
    return v[lane];
  }
  TestOut* o = nullptr;
};

TEST_F(MathStreams, TrigonometricLookups) {
  const float* sine = WaveTable(1);
  struct Case {
    int id;
    float x, want;
  } cases[] = {{42, 0.5f, sine[8192]},  {42, 2.0f, sine[16335]}, {42, -0.5f, sine[65536 - 8192]},
               {43, 0.0f, 1.0f},        {43, 0.5f, sine[24576]}, {44, 0.25f, sine[32768]},
               {44, 0.0f, 1.0f},        {44, 0.125f, sine[24576]}};
  for (const auto& c : cases) {
    CInst* t = Make(c.id);
    CInst* in = Stream();
    Link(in, 0, t, 0);
    Compile(t);
    Set(in, c.x);
    EXPECT_EQ(Step(0, 2), c.want) << c.id << " x=" << c.x;
  }
  // Sine and cosine refresh on one sample in four; the "tangent" on every sample.
  CInst* s = Make(42);
  CInst* in = Stream();
  Link(in, 0, s, 0);
  Compile(s);
  Set(in, 0.5f);
  Step(0);
  Set(in, 0.25f);
  EXPECT_EQ(Step(1), sine[8192]);
  EXPECT_EQ(Step(3), sine[8192]);
  EXPECT_EQ(Step(4), sine[4096]);
}

TEST_F(MathStreams, PitchToFreqFollowsTheRateWithoutRecompiling) {
  CInst* p = Make(35);
  CInst* in = Stream();
  Link(in, 0, p, 0);
  Compile(p);
  synth->SetSampleRate(44100, true);
  Set(in, 69.0f);
  EXPECT_NEAR(Step(0), 440.0 / 22050, 1e-4 * 440.0 / 22050);
  Set(in, 81.0f);
  EXPECT_NEAR(Step(1), 880.0 / 22050, 1e-4 * 880.0 / 22050);
  Set(in, 57.0f);
  EXPECT_NEAR(Step(1), 220.0 / 22050, 1e-4 * 220.0 / 22050);
  synth->SetSampleRate(48000, true);
  Set(in, 69.0f);
  EXPECT_NEAR(Step(2), 440.0 / 24000, 1e-4 * 440.0 / 24000);
  // The factor block stays valid after the last Pitch to Freq is gone (running code reads it).
  synth->SetSampleRate(44100, true);
}

TEST_F(MathStreams, DoublesRoundTripAndArithmetic) {
  // Stream -> S2D -> D2S is the identity.
  CInst* s2d = Make(520);
  CInst* d2s = Make(521);
  CInst* in = Stream();
  Link(in, 0, s2d, 0);
  Link(s2d, 0, d2s, 0);
  Compile(d2s);
  const float vals[4] = {1.5f, -3.25e-7f, 123456.7f, 0.1f};
  for (int l = 0; l < 4; ++l) Slot(in)[l] = vals[l];
  Step(0);
  float out[4];
  o->Lanes(0, out);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(out[l], vals[l]) << l;
  // Round nearest (ties to even) and subtract, on doubles built from float streams.
  struct Case {
    int id;
    float a, b, want;
  } cases[] = {{523, 2.5f, 0, 2.0f},      {523, 3.5f, 0, 4.0f},    {523, -0.5f, 0, -0.0f},
               {524, 1.0f, 0.25f, 0.75f}, {522, 1.0f, 0.25f, 1.25f}, {525, 3.0f, 0.25f, 0.75f}};
  for (const auto& c : cases) {
    CInst* op = Make(c.id);
    CInst* a = Stream();
    CInst* b = Stream();
    CInst* da = Make(520);
    CInst* db = Make(520);
    Link(a, 0, da, 0);
    Link(b, 0, db, 0);
    Link(da, 0, op, 0);
    if (c.id != 523) Link(db, 0, op, 1);
    CInst* back = Make(521);
    Link(op, 0, back, 0);
    Compile(back);
    Set(a, c.a);
    Set(b, c.b);
    Step(0);
    o->Lanes(0, out);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(out[l], c.want) << c.id << " lane " << l;
  }
}

TEST_F(MathStreams, DoubleInputOnAFloatStreamStaysInsideTheBlock) {
  // A float stream straight into a double input: the 32-byte read must stay in the data.
  CInst* d2s = Make(521);
  CInst* in = Stream();
  Link(in, 0, d2s, 0);
  Compile(d2s);
  EXPECT_LE(in->R2L_GetOffset(0) + 32, o->m_result.dataSize);
  Step(0);
}

// Double connectors link as generic streams with the Stream pin's connector symbol; only the
// double sides are drawn with the double shapes (Double to Stream: input double, output plain).
TEST_F(MathStreams, DoubleConnectorsAreGenericStreamsDrawnMarked) {
  auto* d2s = dynamic_cast<CInstDynBase2Double*>(Make(521));
  ASSERT_NE(d2s, nullptr);
  EXPECT_EQ(d2s->DoubleSides(), 1);
  ASSERT_EQ(d2s->GetInputCount(), 1);
  EXPECT_EQ(d2s->Input(0)->GetType(), ConnType::Stream);
  EXPECT_EQ(d2s->Input(0)->GetPin()->GetConnSymbol(), GetInputPinTemplate(ConnType::Stream)->GetConnSymbol());
  EXPECT_EQ(d2s->Output(0)->GetType(), ConnType::Stream);
  const std::pair<int, int> shapes[] = {{ConnType::Stream, ConnType::StreamDouble}, {ConnType::Poly, ConnType::PolyDouble},
                                        {ConnType::Mono, ConnType::MonoDouble}, {ConnType::Mono4, ConnType::Mono4Double},
                                        {ConnType::Float, 0}, {ConnType::PolyInt, 0}};
  for (auto [type, shape] : shapes) EXPECT_EQ(CInstDynBase2Double::DoubleTypeFor(type), shape) << type;

  // The input pin's pixels differ from the ordinary drawing; the output's do not.
  auto picture = [&](bool marked) {
    auto bmp = std::make_unique<qv::Bitmap>(200, 120, qv::PixelFormat32bppARGB);
    qv::Graphics g(bmp.get());
    if (marked)
      d2s->DrawOverlay(&g, 80, 40, 8);
    else
      d2s->CInst::DrawOverlay(&g, 80, 40, 8);
    return bmp;
  };
  auto a = picture(true), b = picture(false);
  auto differs = [&](int x0, int x1) {
    for (int y = 0; y < 120; ++y)
      for (int x = x0; x < x1; ++x) {
        qv::Color ca, cb;
        a->GetPixel(x, y, &ca);
        b->GetPixel(x, y, &cb);
        if (ca.GetValue() != cb.GetValue()) return true;
      }
    return false;
  };
  EXPECT_TRUE(differs(0, 80 + 4));     // the input side (left of the box)
  EXPECT_FALSE(differs(80 + 5 * 8, 200));  // the output side
  // Zoom 0 draws nothing.
  qv::Bitmap none(20, 20, qv::PixelFormat32bppARGB);
  qv::Graphics g0(&none);
  d2s->DrawOverlay(&g0, 0, 0, 0);
}

TEST_F(MathStreams, Names) {
  const std::pair<int, const char*> rows[] = {{42, "Poly Sine"}, {43, "Poly Cosine"}, {44, "Poly Tangent"},
                                              {35, "Pitch to Freq"}, {520, "Stream to Double"}, {521, "Double to Stream"},
                                              {522, "Double Stream Add"}, {523, "Double Round Nearest"},
                                              {524, "Double Stream Subtract"}, {525, "Double Stream Multiply"},
                                              {519, "HPCounter"}};
  for (auto [id, name] : rows) {
    CInst* c = Make(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetTypeName(), name);
  }
}

}  // namespace

#include "components/streams/impulse.h"

namespace {

TEST_F(MathStreams, ImpulseIsOneOnTheFirstSampleAndOneProcessAtATime) {
  CInst* imp = Make(36);
  ASSERT_NE(imp, nullptr);
  Compile(imp);
  EXPECT_EQ(Step(0), 1.0f);
  EXPECT_EQ(Step(1), 0.0f);
  EXPECT_EQ(Step(2), 0.0f);
  auto* i = dynamic_cast<CInstDynImpulse*>(imp);
  ASSERT_NE(i, nullptr);
  imp->L2R_TriggerId(1, 0);
  imp->L2R_TriggerId(2, 0);
  EXPECT_TRUE(i->Active());
  ASSERT_EQ(i->Processes().size(), 1u);
  // The released lane ends at the buffer step; the process goes and the next trigger starts again.
  CSoundProcess* p = i->Processes()[0];
  p->ReleaseVoices(1);
  EXPECT_FALSE(i->Active());
  EXPECT_TRUE(i->Processes().empty());
  imp->L2R_TriggerId(3, 0);
  EXPECT_EQ(i->Processes().size(), 1u);
}

}  // namespace
