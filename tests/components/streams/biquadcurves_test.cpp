// Biquad response curves against the complex response of the section.
#include <cmath>
#include <complex>
#include <vector>

#include "core/inst_input.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

class Curves : public StreamFixture {
 protected:
  CInst* Build(int id, const float co[6], float start, float end, int n, float sr, bool logA, bool logF) {
    CInst* c = Make(id);
    for (int i = 0; i < 6; ++i) {
      auto* v = Val(ConnType::Float);
      v->f = co[i];
      Link(v, 0, c, i);
    }
    const float fs[3] = {start, end, 0};
    for (int i = 0; i < 2; ++i) {
      auto* v = Val(ConnType::Float);
      v->f = fs[i];
      Link(v, 0, c, 6 + i);
    }
    auto* nv = Val(ConnType::Int);
    nv->i = n;
    Link(nv, 0, c, 8);
    m_n = nv;
    auto* s = Val(ConnType::Float);
    s->f = sr;
    Link(s, 0, c, 9);
    int next = 10;
    if (id == 356) {
      auto* a = Val(ConnType::Boolean);
      a->b = logA;
      Link(a, 0, c, next++);
    }
    auto* f = Val(ConnType::Boolean);
    f->b = logF;
    Link(f, 0, c, next);
    return c;
  }
  coretest::ValueComp* m_n = nullptr;  // the point count of the last curve built
};

TEST_F(Curves, MagnitudeAndPhaseFollowTheSectionResponse) {
  const float co[6] = {0.2f, 0.4f, 0.2f, 1.0f, -0.5f, 0.25f};
  CInst* mag = Build(356, co, 100, 20000, 50, 44100, false, false);
  CInst* db = Build(356, co, 100, 20000, 50, 44100, true, true);
  CInst* ph = Build(357, co, 100, 20000, 50, 44100, false, false);
  CFloatArray* m = mag->R2L_GetFloatArray(5, 0);
  CFloatArray* d = db->R2L_GetFloatArray(5, 0);
  CFloatArray* p = ph->R2L_GetFloatArray(5, 0);
  ASSERT_EQ(m->size(), 50u);
  ASSERT_EQ(d->size(), 50u);
  ASSERT_EQ(p->size(), 50u);
  const double ls = float(std::log10(100.0)), le = float(std::log10(20000.0));
  for (int i = 0; i < 50; ++i) {
    auto H = [&](double f) {
      const std::complex<double> z = std::exp(std::complex<double>(0, -f * 2 * M_PI / 44100));
      return (double(co[0]) + double(co[1]) * z + double(co[2]) * z * z) /
             (double(co[3]) + double(co[4]) * z + double(co[5]) * z * z);
    };
    const double f = 100 + i * (19900.0 / 50);
    EXPECT_NEAR((*m)[size_t(i)], std::norm(H(f)), 1e-5 * std::max(1.0, std::norm(H(f)))) << i;
    const double fl = std::pow(10.0, i * (le - ls) / 50 + ls);
    EXPECT_NEAR((*d)[size_t(i)], 10 * std::log10(std::norm(H(fl))), 1e-4) << i;
    // The phase: atan2 with the real part first, as the formulas give it.
    const double w = f * 2 * M_PI / 44100;
    const double a0 = co[0], a1 = co[1], a2 = co[2], b0 = co[3], b1 = co[4], b2 = co[5];
    const double D = (b0 * b0 + b1 * b1 + b2 * b2) + 2 * (b0 * b1 + b1 * b2) * std::cos(w) + 2 * b0 * b2 * std::cos(2 * w);
    const std::complex<double> num = a0 + a1 * std::exp(std::complex<double>(0, -w)) + a2 * std::exp(std::complex<double>(0, -2 * w));
    const std::complex<double> den = b0 + b1 * std::exp(std::complex<double>(0, -w)) + b2 * std::exp(std::complex<double>(0, -2 * w));
    const std::complex<double> q = num * std::conj(den) / D;
    EXPECT_NEAR((*p)[size_t(i)], std::atan2(q.real(), -q.imag()), 1e-5) << i;  // S is Im of the e^(+jw) form
  }
}

TEST_F(Curves, EdgeCases) {
  const float co[6] = {1, 0, 0, 1, 0, 0};
  EXPECT_TRUE(Build(356, co, 100, 1000, 0, 44100, false, false)->R2L_GetFloatArray(3, 0)->empty());
  EXPECT_TRUE(Build(357, co, 100, 1000, -4, 44100, false, false)->R2L_GetFloatArray(3, 0)->empty());
  const float zeroB[6] = {1, 0, 0, 0, 0, 0};
  auto* c = Build(356, zeroB, 100, 1000, 4, 44100, false, false)->R2L_GetFloatArray(3, 0);
  ASSERT_EQ(c->size(), 4u);
  EXPECT_FALSE(std::isfinite((*c)[0]));
  auto* l = Build(356, co, 0, 1000, 4, 44100, false, true)->R2L_GetFloatArray(3, 0);
  ASSERT_EQ(l->size(), 4u);
  // A trigger with an id already seen does nothing.
  CInst* m = Build(356, co, 100, 1000, 4, 44100, false, false);
  m->L2R_TriggerId(77, 0);
  m->L2R_TriggerId(77, 0);
  EXPECT_EQ(m->R2L_GetFloatArray(77, 0)->size(), 4u);
  EXPECT_EQ(m->GetTypeName(), "Biquad Frequency Response");
}

// A point count past the value arrays' cap (2^24) gives the cap's points: the largest Int
// fills 2^24 points, not 2^31 - 1 (minutes with the engine locked, then no memory), and the
// component answers the next count as before.
TEST_F(Curves, PointCountsAreCappedAsValueArraysAre) {
  const float co[6] = {0.2f, 0.4f, 0.2f, 1.0f, -0.5f, 0.25f};
  const struct {
    int n;
    size_t want;
  } cases[] = {{INT32_MAX, size_t(1) << 24}, {INT32_MIN, 0}, {3, 3}};
  for (int id : {356, 357}) {
    CInst* c = Build(id, co, 100, 20000, 1, 44100, false, true);
    for (const auto& k : cases) {
      m_n->i = k.n;
      c->L2R_TriggerId(synth->m_changeId += 3, 8);
      CFloatArray* a = c->R2L_GetFloatArray(synth->m_changeId, 0);
      ASSERT_EQ(a->size(), k.want) << id << " " << k.n;
      if (!a->empty()) EXPECT_TRUE(std::isfinite(a->back())) << id << " " << k.n;
    }
  }
}

// A new link into either curve does not trigger it: the stored curve stays until a trigger
// or a pull in a multi-send asks for it.
TEST_F(Curves, ANewLinkDoesNotRecomputeTheCurve) {
  for (int id : {356, 357}) {
    CInst* c = Make(id);
    const float v[8] = {0.2f, 0.4f, 0.2f, 1.0f, -0.5f, 0.25f, 100, 20000};
    for (int i = 0; i < 8; ++i) {
      auto* f = Val(ConnType::Float);
      f->f = v[i];
      Link(f, 0, c, i);
    }
    auto* sr = Val(ConnType::Float);
    sr->f = 44100;
    Link(sr, 0, c, 9);
    EXPECT_EQ(c->R2L_GetFloatArray(5, 0)->size(), 0u) << id;  // no point count yet
    auto* n = Val(ConnType::Int);
    n->i = 7;
    ASSERT_NE(Link(n, 0, c, 8), nullptr);
    c->Input(8)->ReLink();  // what a module does after a new link: no trigger, the curve stays
    EXPECT_EQ(c->R2L_GetFloatArray(5, 0)->size(), 0u) << id;
    c->L2R_TriggerId(synth->m_changeId += 1000, 8);
    EXPECT_EQ(c->R2L_GetFloatArray(5, 0)->size(), 7u) << id;
  }
}

}  // namespace
