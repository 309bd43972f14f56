// Biquads: the section recurrence against a float model (and a double-precision filter), the
// coefficient formulas over the sine table, the clamps, the four-sample update, lanes apart.
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "compiler/wavetables.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

// Builds small stream graphs, runs their generated code one sample at a time and compares the
// output with a scalar model, mostly bit for bit. Model turns cutoff and resonance into
// coefficients, and Section applies them to the signal while keeping the two delayed values.
// Compile has to run before a slot is written or a sample is stepped, because the slots live in
// the data of the output it creates. The reciprocal comes from the approximate SSE instruction,
// since an exact division would break the equality checks.
float Rcp(float f) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(f))); }
int32_t Round(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }

struct Coefs {
  float a0, a1, a2, b1, b2;
};
// Takes the upper bound before the lower one, and keeps operations in an order whose float
// rounding the exact comparisons depend on.
Coefs Model(float f, float q, float vmax, float vmin) {
  const float* sine = WaveTable(1);
  float x = std::fmax(std::fmin(f, vmax), vmin);
  x = _mm_cvtss_f32(_mm_max_ss(_mm_min_ss(_mm_set_ss(f), _mm_set_ss(vmax)), _mm_set_ss(vmin)));
  // A full turn is 65536 entries, so x = 1 is a quarter turn. For x = 0.5 the index is 8192, the
  // sine of 45 degrees.
  const float s = sine[Round(x * 65536.0f * 0.25f) & 65535];
  // The extra 16384 entries turn the sine into a cosine, so K is a tangent, about 1 for x = 0.5.
  // An upper bound below 1 keeps the cosine off zero.
  const float c = Rcp(sine[Round(x * 65536.0f * 0.25f + 16384.0f) & 65535]);
  const float K = s * c, K2 = K * K, R = Rcp(q) * K, T = K2 + 1.0f, N = Rcp(T + R);
  Coefs r;
  r.a0 = K2 * N;
  r.a2 = r.a0;
  r.a1 = r.a0 * 2.0f;
  r.b1 = (K2 + -1.0f) * 2.0f * N;
  r.b2 = (R * -1.0f + T) * N;
  return r;
}

// Direct form II: w is the input less the feedback terms, and the output is summed from w and the
// two older values.
struct Section {
  float d1 = 0, d2 = 0;
  float Step(float x, const Coefs& c) {
    float w = d1 * (c.b1 * -1.0f);
    w = w + d2 * (c.b2 * -1.0f);
    w = w + x;
    float y = w * c.a0;
    y = y + d2 * c.a2;
    y = y + d1 * c.a1;
    // Adding and removing 1e-18 leaves ordinary values alone but rounds tiny ones, such as 1e-30,
    // to zero. It must read d1 before w replaces it.
    float nd2 = (d1 + 1e-18f) + -1e-18f;
    d1 = w;
    d2 = nd2;
    return y;
  }
};

class Biquads : public StreamFixture {
 protected:
  coretest::ValueComp* Value(float v) {
    static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9998, {}, {ConnType::Float}));
    auto* c = new coretest::ValueComp(M(), sym);
    c->f = v;
    module->AddChild(c);
    return c;
  }
  CInst* Constant(float v) {
    CInst* p = Make(19);
    Link(Value(v), 0, p, 0);
    return p;
  }
  // Four floats, one per lane, at the component's output offset. The address belongs to the latest
  // Compile.
  float* Slot(CInst* c, int out = 0) { return reinterpret_cast<float*>(o->m_process->Data() + c->R2L_GetOffset(out)); }
  void SetLanes(CInst* c, float v) {
    for (int l = 0; l < 4; ++l) Slot(c)[l] = v;
  }
  // A failed assertion here ends only this helper, not the calling test.
  void Compile(CInst* comp, int outs) {
    o = MakeOut(outs, ConnType::Poly);
    for (int i = 0; i < outs; ++i) Link(comp, i, o, i);
    o->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(o->m_result.ok);
  }
  void Step(uint32_t counter) { o->m_code.RunSample(o->m_process->Data(), counter); }
  float Out(int i, int lane = 0) {
    float v[4];
    o->Lanes(i, v);
    return v[lane];
  }
  TestOut* o = nullptr;
};

float Signal(int i) { return std::sin(0.05f * float(i)) + 0.3f * std::sin(1.3f * float(i) + 0.2f); }

TEST_F(Biquads, TwoPoleTwoZeroFollowsDirectFormTwo) {
  CInst* f = Make(40);
  CInst* in = Constant(0);
  Link(in, 0, f, 0);
  // The poles have magnitude 0.5, so rounding errors die out and the double-precision filter stays
  // close.
  const Coefs c{0.2f, 0.3f, 0.1f, -0.6f, 0.25f};
  const float cv[5] = {c.a0, c.a1, c.a2, c.b1, c.b2};
  CInst* k[5];
  for (int i = 0; i < 5; ++i) Link(k[i] = Constant(cv[i]), 0, f, i + 1);
  Compile(f, 1);
  Section m;
  double w1 = 0, w2 = 0;
  for (int i = 0; i < 400; ++i) {
    SetLanes(in, Signal(i));
    Step(uint32_t(i));
    const float want = m.Step(Signal(i), c);
    ASSERT_EQ(Out(0), want) << i;
    // Double-precision direct form II.
    const double w = Signal(i) - c.b1 * w1 - c.b2 * w2;
    const double y = c.a0 * w + c.a1 * w1 + c.a2 * w2;
    w2 = w1;
    w1 = w;
    ASSERT_NEAR(Out(0), y, 1e-5) << i;
  }
  // A coefficient change acts on the same sample.
  SetLanes(k[0], 0.0f);
  SetLanes(k[1], 0.0f);
  SetLanes(k[2], 0.0f);
  Step(400);
  EXPECT_EQ(Out(0), 0.0f);
}

TEST_F(Biquads, CoefficientsFollowTheFormulasWithClamps) {
  CInst* c = Make(41);
  CInst* cut = Constant(0.3f);
  CInst* res = Constant(0.7f);
  Link(cut, 0, c, 0);
  Link(res, 0, c, 1);
  Compile(c, 5);
  struct Case {
    float f, q;
  } cases[] = {{0.3f, 0.7f}, {0.05f, 2.0f}, {0.997f, 1.0f}, {1.5f, 1.0f}, {0.01f, 0.5f}, {-1.0f, 0.5f}, {0.5f, 10.0f}};
  // Counters go up by four, so the checks hold even if coefficients are refreshed only on every
  // fourth count.
  uint32_t counter = 0;
  for (const auto& k : cases) {
    SetLanes(cut, k.f);
    SetLanes(res, k.q);
    Step(counter);
    counter += 4;
    const Coefs m = Model(k.f, k.q, 0.997f, 0.01f);
    EXPECT_EQ(Out(0), m.a0) << k.f;
    EXPECT_EQ(Out(1), m.a1) << k.f;
    EXPECT_EQ(Out(2), m.a2) << k.f;
    EXPECT_EQ(Out(3), m.b1) << k.f;
    EXPECT_EQ(Out(4), m.b2) << k.f;
    // Against the exact formulas (the table and the 12-bit reciprocals differ a little).
    const double x = std::fmin(std::fmax(double(k.f), 0.01), 0.997);
    // For f = 0.5 and q = 10, K is 1, R is 0.1 and N is 1 / 2.1, giving a0 near 0.476, b1 near 0
    // and b2 near 0.905.
    const double K = std::tan(M_PI * x / 2), K2 = K * K, R = K / k.q, N = 1 / (K2 + 1 + R);
    const double exact[5] = {K2 * N, 2 * K2 * N, K2 * N, 2 * (K2 - 1) * N, (K2 + 1 - R) * N};
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(Out(i), exact[i], 2e-3 * std::fmax(std::fabs(exact[i]), 1.0)) << k.f << " out " << i;
  }
  // Clamp: above 0.997 and below 0.01 equal the bounds.
  SetLanes(cut, 5.0f);
  Step(counter);
  // Resonance is still 10 from the last case, so the two runs differ only in cutoff.
  const float hi = Out(0);
  SetLanes(cut, 0.997f);
  Step(counter + 4);
  EXPECT_EQ(Out(0), hi);
}

TEST_F(Biquads, LowPassIsTwoSectionsUpdatedEveryFourthSample) {
  CInst* f = Make(47);
  CInst* in = Constant(0);
  CInst* cut = Constant(0.2f);
  CInst* res = Constant(0.9f);
  Link(in, 0, f, 0);
  Link(cut, 0, f, 1);
  Link(res, 0, f, 2);
  Compile(f, 1);
  Coefs c{0, 0, 0, 0, 0};
  Section s1, s2;
  for (int i = 0; i < 300; ++i) {
    if (i == 101) SetLanes(cut, 0.6f);  // acts at counter 104
    if (i % 4 == 0) c = Model(i >= 104 ? 0.6f : 0.2f, 0.9f, 0.99f, 0.005f);
    SetLanes(in, Signal(i));
    Step(uint32_t(i));
    // Both sections share one coefficient set but keep separate state, and the first feeds the
    // second.
    const float want = s2.Step(s1.Step(Signal(i), c), c);
    ASSERT_EQ(Out(0), want) << i;
  }
}

TEST_F(Biquads, LanesAreIndependent) {
  CInst* f = Make(47);
  CInst* in = Constant(0);
  CInst* cut = Constant(0.2f);
  CInst* res = Constant(0.9f);
  Link(in, 0, f, 0);
  Link(cut, 0, f, 1);
  Link(res, 0, f, 2);
  Compile(f, 1);
  const float cuts[4] = {0.05f, 0.2f, 0.5f, 0.9f};
  for (int l = 0; l < 4; ++l) Slot(cut)[l] = cuts[l];
  Section s1[4], s2[4];
  Coefs c[4];
  for (int i = 0; i < 100; ++i) {
    // Each lane gets its own cutoff and a signal shifted by 17 samples, so a value leaking between
    // lanes would show.
    for (int l = 0; l < 4; ++l) Slot(in)[l] = Signal(i + 17 * l);
    Step(uint32_t(i));
    for (int l = 0; l < 4; ++l) {
      if (i % 4 == 0) c[l] = Model(cuts[l], 0.9f, 0.99f, 0.005f);
      ASSERT_EQ(Out(0, l), s2[l].Step(s1[l].Step(Signal(i + 17 * l), c[l]), c[l])) << l << " " << i;
    }
  }
}

TEST_F(Biquads, NamesAndHelp) {
  const std::pair<int, const char*> rows[] = {
      {47, "Biquad Filter"}, {79, "Biquad Filter"}, {41, "Filter Coefficients"}, {40, "Biquad Filter Coeff"}};
  for (auto [id, name] : rows) {
    CInst* c = Make(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetTypeName(), name);
    EXPECT_FALSE(c->GetHelpText().empty());
  }
}

}  // namespace
