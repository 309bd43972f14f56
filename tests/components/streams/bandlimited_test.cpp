// The band-limited wave-table oscillators against a float model of their steps over the
// engine's banks, in both the SSE2 and the x87 forms (which must agree bit for bit).
#include <xmmintrin.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "compiler/wavetables.h"
#include "core/wavebanks.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

coretest::ValueComp* Value(StreamFixture& f, float v) {
  static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9998, {}, {ConnType::Float}));
  auto* c = new coretest::ValueComp(f.M(), sym);
  c->f = v;
  f.module->AddChild(c);
  return c;
}

CInst* Constant(StreamFixture& f, float v) {
  CInst* p = f.Make(19);
  f.Link(Value(f, v), 0, p, 0);
  return p;
}

float Rcp(float f) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(f))); }
float MinMax(float r) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(r), _mm_set_ss(255.0f))); }
int32_t Round(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }

// The Part's steps, one lane.
std::vector<float> Model(int id, float f, float p, int samples) {
  const float* bank = WaveTable(id == 165 ? 3 : 2);
  std::vector<float> r;
  float var = 0;
  for (int i = 0; i < samples; ++i) {
    float rr = id == 157 ? Rcp(f * 2.0f) : Rcp(f);
    if (id == 196) rr *= 2.0f;
    if (id == 72) rr = Rcp(f * 2.0f);
    rr = MinMax(rr) + -0.5f;
    const int32_t k = Round(rr) & 255;
    if (id == 72) {
      float ph = var + f;
      if (ph >= 1.0f) ph -= 1.0f;
      var = ph;
      const int32_t n = Round((ph + p) * 2048.0f);
      r.push_back(bank[size_t(k) * 2048 + size_t(n & 2047)]);
      continue;
    }
    const float x = (var + p) * 2048.0f;
    const int32_t n = Round(x);
    const float rest = static_cast<float>(static_cast<long double>(n) - x);
    const float L = bank[size_t(k) * 2048 + size_t(n & 2047)];
    const float U = bank[size_t(k) * 2048 + size_t((n + 1) & 2047)];
    const long double out = static_cast<long double>(L) + (static_cast<long double>(L) - U) * rest;
    r.push_back(static_cast<float>(out));
    float ph = f * 0.5f + var;
    if (ph >= 1.0f) ph -= 1.0f;
    var = ph;
  }
  return r;
}

class BandLimited : public StreamFixture {
 protected:
  static void SetUpTestSuite() {
    SetWaveTableCacheAllowed(false);
    EnsureSawTable();
    EnsureTriTable();
    WaitForWaveTables();
  }
  void TearDown() override {
    CSynth::s_sse2 = m_savedSse2;
    StreamFixture::TearDown();
  }
  std::vector<float> Run(int typeId, float f, float p, int samples, bool sse2) {
    CSynth::s_sse2 = sse2;
    CInst* osc = Make(typeId);
    EXPECT_NE(osc, nullptr) << typeId;
    Link(Constant(*this, f), 0, osc, 0);
    Link(Constant(*this, p), 0, osc, 1);
    TestOut* out = MakeOut(1, ConnType::Poly);
    Link(osc, 0, out, 0);
    out->CompileSection(synth->m_changeId += 10);
    EXPECT_TRUE(out->m_result.ok) << typeId;
    std::vector<float> r;
    for (int i = 0; i < samples; ++i) {
      out->m_code.RunSample(out->m_process->Data(), static_cast<uint32_t>(i));
      float lanes[4];
      out->Lanes(0, lanes);
      for (int l = 1; l < 4; ++l) EXPECT_EQ(lanes[l], lanes[0]) << "lanes agree";
      r.push_back(lanes[0]);
    }
    return r;
  }
  bool m_savedSse2 = CSynth::s_sse2;
};

TEST_F(BandLimited, OutputFollowsTheModelInBothForms) {
  struct Case {
    int id;
    float f, p;
  } cases[] = {{27, 2 * 440.0f / 48000, 0}, {27, 0.0313f, 0.1f}, {157, 0.0213f, 0}, {196, 0.0117f, 0.3f},
               {165, 2 * 261.6f / 44100, 0}, {165, 0.1234f, 0.5f}, {72, 0.0071f, 0},   {72, 0.0517f, 0.2f},
               {27, 0.0f, 0.25f},           {27, 1.0f, 0.0f},      {27, 3.7f, 0.0f}, {27, -0.3f, 0.0f}};
  for (const auto& c : cases) {
    const auto expect = Model(c.id, c.f, c.p, 300);
    const auto sse = Run(c.id, c.f, c.p, 300, true);
    const auto x87 = Run(c.id, c.f, c.p, 300, false);
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(sse[size_t(i)], expect[size_t(i)]) << c.id << " f=" << c.f << " sample " << i;
      if (c.id != 72) { ASSERT_EQ(x87[size_t(i)], sse[size_t(i)]) << c.id << " f=" << c.f << " sample " << i; }
    }
  }
}

TEST_F(BandLimited, EdgeCases) {
  const float* saw = WaveTable(2);
  // f = 0: r = min(inf, 255) - 0.5 = 254.5 rounds to the even table 254; the phase stands; phase 0.25 reads index 512.
  for (float v : Run(27, 0.0f, 0.25f, 4, true)) EXPECT_EQ(v, saw[254 * 2048 + 512]);
  // f = 1: the silent table 0.
  for (float v : Run(27, 1.0f, 0.0f, 8, true)) EXPECT_EQ(v, 0.0f);
  // Halfway between samples 0 and 1 (x = 0.5) rounds to 0: L + (U - L) * 0.5 on the line 0..1;
  // at x = 1.5 it rounds to 2 and reads on the line through 2 and 3.
  const auto half = Run(27, 0.0f, 1.5f / 2048, 1, true);
  const float L = saw[254 * 2048 + 2], U = saw[254 * 2048 + 3];
  EXPECT_EQ(half[0], static_cast<float>(static_cast<long double>(L) + (static_cast<long double>(L) - U) * 0.5L));
  // Saw: a 440 Hz tone at 48 kHz has the period of 48000 / 440 samples (zero crossings upward).
  const auto s = Run(27, 2 * 440.0f / 48000, 0, 48000, true);
  int ups = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) ++ups;
  EXPECT_NEAR(ups, 440, 1);
}

// A phase far outside 0-1 (past the integer range of the read position) or not a number keeps
// the output between table values, in both forms; Sawtooth NI reads table values only.
TEST_F(BandLimited, PhaseOutsideTheIntegerRangeKeepsTheOutputInRange) {
  for (int id : {27, 157, 196, 165, 72}) {
    for (float p : {1e10f, -1e10f, 2e6f, std::nanf("")}) {
      for (bool sse2 : {true, false}) {
        for (float v : Run(id, 0.0213f, p, 16, sse2)) {
          ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << id << " p=" << p << " sse2=" << sse2 << " " << v;
        }
      }
    }
  }
}

TEST_F(BandLimited, SyncRestartsOnTheRisingEdge) {
  CSynth::s_sse2 = true;
  CInst* osc = Make(27);
  Link(Constant(*this, 0.25f), 0, osc, 0);
  CInst* sync = Constant(*this, 0.0f);
  Link(sync, 0, osc, 2);
  TestOut* out = MakeOut(1, ConnType::Poly);
  Link(osc, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  uint8_t* block = out->m_process->Data();
  const int syncOffset = sync->R2L_GetOffset(0);
  auto step = [&](bool high) {
    const uint32_t m = high ? 0xFFFFFFFFu : 0;
    for (int l = 0; l < 4; ++l) std::memcpy(block + syncOffset + 4 * l, &m, 4);
    out->m_code.RunSample(block, 0);
    float lanes[4];
    out->Lanes(0, lanes);
    return lanes[0];
  };
  const float first = step(false);
  const float second = step(false);
  step(false);
  EXPECT_EQ(step(true), first);  // restarted at phase 0 in the same sample
  EXPECT_EQ(step(true), second);  // held true: no second restart
}

// Largest component away from the harmonics of f0, in dB relative to the largest bin
// (Hann window, radix-2 transform).
double WorstNonHarmonicDb(const std::vector<float>& x, double f0, double rate) {
  const size_t n = 16384;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = double(x[i + 1000]) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / n));
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> u = 1;
      for (size_t k = 0; k < len / 2; ++k, u *= w) {
        const auto t = a[i + k + len / 2] * u;
        a[i + k + len / 2] = a[i + k] - t;
        a[i + k] += t;
      }
    }
  }
  double peak = 0, worst = 0;
  const double bin = rate / double(n);
  for (size_t k = 1; k < n / 2; ++k) {
    const double m = std::abs(a[k]);
    peak = std::max(peak, m);
    const double f = double(k) * bin;
    const double h = std::round(f / f0) * f0;
    if (std::fabs(f - h) > 6 * bin) worst = std::max(worst, m);
  }
  return 20 * std::log10(worst / peak);
}

TEST_F(BandLimited, SawAt440HzHasNoAliasingAboveMinus60DbAndSawDbHas) {
  const float f = 2 * 440.0f / 48000;
  EXPECT_LT(WorstNonHarmonicDb(Run(27, f, 0, 18000, true), 440, 48000), -60.0);
  EXPECT_GT(WorstNonHarmonicDb(Run(196, f, 0, 18000, true), 440, 48000), -60.0);
}

TEST_F(BandLimited, NamesAndHelp) {
  struct Row {
    int id;
    const char* name;
    bool help;
  } rows[] = {{27, "Sawtooth", true}, {157, "Sawtooth HB", true}, {196, "Sawtooth DB", true},
              {165, "Triangle", true}, {72, "Sawtooth NI", false}};
  for (const auto& r : rows) {
    CInst* c = Make(r.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetTypeName(), r.name);
    EXPECT_EQ(!c->GetHelpText().empty(), r.help);
  }
}

}  // namespace
