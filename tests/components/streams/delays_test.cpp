// Delay by One Sample, Delay, Stream Delay and Glide on a built section.
#include <algorithm>
#include <cstring>

#include "stream_fixture.h"

using namespace streamtest;

namespace {

// Runs delay and glide components inside a compiled section, feeding them by writing straight into
// the input stream's slot before each sample. Compile creates the output that Slot and Step work
// on, so it comes first, and a second Compile redirects both helpers to the new output. The delays
// are checked against shifted ramps and the glide against a scalar model stepped with the same
// counter.
class Delays : public StreamFixture {
 protected:
  CInst* Stream() {
    CInst* p = Make(19);
    Link(Val(ConnType::Float), 0, p, 0);
    return p;
  }
  void Compile(CInst* c, int type = ConnType::Poly) {
    o = MakeOut(1, type);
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

TEST_F(Delays, OneSampleDelayAlsoInAFeedbackLoop) {
  CInst* d = Make(30);
  CInst* in = Stream();
  Link(in, 0, d, 0);
  Compile(d);
  for (int i = 0; i < 5; ++i) {
    Set(in, float(i + 1));
    // Inputs 1 to 5 must come out as 0 to 4, read here from the last lane.
    EXPECT_EQ(Step(uint32_t(i), 3), float(i)) << i;
  }
  // y = x + y delayed: 1, 2, 3, ...
  CInst* d2 = Make(30);
  CInst* add = Make(15);
  CInst* x = Stream();
  Link(x, 0, add, 0);
  Link(d2, 0, add, 1);
  // This link closes the loop, which can be evaluated only because the delay hands out its stored
  // value before taking the new sum.
  Link(add, 0, d2, 0);
  Compile(add);
  Set(x, 1.0f);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Step(uint32_t(i)), float(i + 1)) << i;
}

TEST_F(Delays, DelayShiftsLaneZeroByItsLength) {
  struct Case {
    // Lengths are held between 1 and 262143, so 0 and -5 act as 1, and 262144 acts as 262143.
    int ns, length;
  } cases[] = {{1000, 1000}, {0, 1}, {-5, 1}, {300000, 262143}, {262144, 262143}, {3, 3}};
  for (const auto& c : cases) {
    CInst* d = Make(77);
    CInst* in = Stream();
    auto* ns = Val(ConnType::Int);
    ns->i = c.ns;
    Link(in, 0, d, 0);
    Link(ns, 0, d, 1);
    d->L2R_TriggerId(synth->m_changeId += 3, 1);
    EXPECT_EQ(static_cast<CInstDynBase2*>(d)->Code() != nullptr, true);
    Compile(d, ConnType::Mono);
    // Short lines run for three lengths plus ten samples, 3010 for a length of 1000, so they wrap
    // around. The longest stops ten samples after its first output to limit the work.
    const int n = c.length + 10 + (c.length < 5000 ? 2 * c.length : 0);
    for (int i = 0; i < n; ++i) {
      Set(in, float(i + 1));
      // With length 3, samples 0 to 2 give 0 and sample 3 gives 1. The ramp stays far below 2^24,
      // so its floats are exact.
      const float want = i >= c.length ? float(i + 1 - c.length) : 0.0f;
      ASSERT_EQ(Step(uint32_t(i)), want) << c.ns << " sample " << i;
    }
    // A length change clears the line and restarts it.
    ns->i = 2;
    d->L2R_TriggerId(synth->m_changeId += 3, 1);
    Set(in, 7.0f);
    EXPECT_EQ(Step(0), 0.0f);
    EXPECT_EQ(Step(1), 0.0f);
    EXPECT_EQ(Step(2), 7.0f);
  }
}

TEST_F(Delays, StreamDelayPassesThrough) {
  CInst* d = Make(369);
  CInst* in = Stream();
  Link(in, 0, d, 0);
  Compile(d);
  Set(in, 3.5f);
  EXPECT_EQ(Step(0), 3.5f);
  Set(in, -1.0f);
  EXPECT_EQ(Step(1), -1.0f);
}

// The glide's steps, one lane.
struct GlideModel {
  float cnt = 0, prevIn = 0, step = 0, y = 0;
  float Step(uint32_t counter, float x, float L) {
    if (counter % 128 == 0) {
      // On the first update cnt is 0, so there is no reset, and the output jumps to the input
      // instead of gliding.
      const bool reset = x != prevIn && cnt > 0;
      float c = cnt - 128.0f;
      // Algebraically this leaves c = L, and the order of operations sets the rounding. With cnt =
      // 1 and L = 512 it is -127 + 639 = 512.
      if (reset) c = c + ((L + 128.0f) - cnt);
      cnt = std::max(c, 1.0f);
      // A 512-sample glide sees cnt at 512, 384, 256 and 128, then 1, where the step becomes 0 and
      // y snaps to x.
      step = cnt > 1.0f ? (x - y) / cnt : 0.0f;
      if (step == 0.0f) y = x;
      prevIn = x;
    }
    y = y + step;
    return y;
  }
};

TEST_F(Delays, GlideFollowsItsSteps) {
  CInst* g = Make(533);
  CInst* x = Stream();
  CInst* len = Stream();
  Link(x, 0, g, 0);
  Link(len, 0, g, 1);
  Compile(g);
  Set(len, 512.0f);
  GlideModel m;
  const float targets[] = {0.25f, 1.0f, -0.5f, -0.5f, 2.0f, 0.0f};
  uint32_t counter = 0;
  for (int k = 0; k < 6; ++k) {
    Set(x, targets[k]);
    if (k == 4) Set(len, 300.0f);  // remainder 44: overshoots in the last block, then snaps
    // The uneven run lengths move target changes to different places within the 128-sample block.
    // The change at 700 acts at 704.
    for (int i = 0; i < 700 + 37 * k; ++i, ++counter) {
      const float want = m.Step(counter, targets[k], k >= 4 ? 300.0f : 512.0f);
      ASSERT_EQ(Step(counter), want) << k << " sample " << counter;
    }
  }
  // The first update jumps to the input; a 512-sample glide lands on its target.
  GlideModel n;
  EXPECT_EQ(n.Step(0, 0.5f, 512), 0.5f);
}

TEST_F(Delays, NamesAndHelp) {
  const std::pair<int, const char*> rows[] = {
      {30, "Delay by One Sample"}, {77, "Delay"}, {369, "Stream Delay"}, {533, "Glide"}};
  for (auto [id, name] : rows) {
    CInst* c = Make(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetTypeName(), name);
    EXPECT_FALSE(c->GetHelpText().empty());
  }
}

}  // namespace
