// Stream benchmarks (printed, never asserted):
//   poly64: 64 voices (MIDI to Poly -> frequency x velocity -> Poly to Mono -> output), ns
//           per voice-sample of the generated code beside hand-written SSE of the same graph;
//   voice64: 64 voices of a sawtooth -> low-pass biquad -> x ADSR voice through the same road,
//           beside hand-written SSE doing comparable work (table saw, two biquad sections,
//           coefficients every fourth sample, envelope, mask and sum);
//   edit:   one new link in a 300-component mono section, relinked and running.
#include <xmmintrin.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "components/streams/polymono.h"
#include "components/streams/stream_fixture.h"
#include "core/inst_output.h"
#include "core/wavebanks.h"

using namespace streamtest;
using Clock = std::chrono::steady_clock;

namespace {
class Bench : public StreamFixture {
 public:
  void TestBody() override {}
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<CInst*> g_values;

coretest::ValueComp* Val(Bench& f, int type) {
  static CSymbol* syms[64] = {};
  CSymbol*& sym = syms[type];
  if (!sym) sym = coretest::KeepSymbol(coretest::MakeSymbol(9990 - type, {}, {type}));
  auto* c = new coretest::ValueComp(f.M(), sym);
  f.module->AddChild(c);
  g_values.push_back(c);
  return c;
}

// A value feeding a stream input (its bridge writes it into the section's data).
CInst* Constant(Bench& f, float v) {
  auto* val = Val(f, ConnType::Float);
  val->f = v;
  return val;
}

// The voice by hand, four lanes a group: phase accumulator into a 2048-entry saw table with
// linear interpolation, the resonant low-pass as two direct-form-II sections whose
// coefficients are recomputed every fourth sample (sine-table lookups and reciprocals as in
// the generated code), an attack/decay/sustain envelope, the voice mask, the sum.
struct HandVoices {
  static constexpr int kGroups = 16;
  alignas(16) float freq[kGroups][4], phase[kGroups][4] = {}, env[kGroups][4] = {}, stage[kGroups][4] = {};
  alignas(16) float d1[kGroups][4] = {}, d2[kGroups][4] = {}, e1[kGroups][4] = {}, e2[kGroups][4] = {};
  alignas(16) float a0[kGroups][4] = {}, b1[kGroups][4] = {}, b2[kGroups][4] = {}, mask[kGroups][4];
  std::vector<float> saw, sine;
  HandVoices() : saw(2049), sine(65536) {
    for (int i = 0; i <= 2048; ++i) saw[size_t(i)] = 2.0f * float(i % 2048) / 2048.0f - 1.0f;
    for (int i = 0; i < 65536; ++i) sine[size_t(i)] = float(std::sin(2.0 * M_PI * i / 65536.0));
    for (int g = 0; g < kGroups; ++g)
      for (int l = 0; l < 4; ++l) {
        freq[g][l] = float(NoteFrequency(30 + 4 * g + l) / 22050.0);
        uint32_t m = 0xFFFFFFFFu;
        std::memcpy(&mask[g][l], &m, 4);
      }
  }
  static __m128 Lookup(const float* table, __m128 index, int wrap) {
    alignas(16) int32_t k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm_cvtps_epi32(index));
    return _mm_setr_ps(table[k[0] & wrap], table[k[1] & wrap], table[k[2] & wrap], table[k[3] & wrap]);
  }
  float Sample(uint32_t counter, float cutoff, float res) {
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), n2048 = _mm_set1_ps(2048.0f);
    __m128 acc = _mm_setzero_ps();
    for (int g = 0; g < kGroups; ++g) {
      if ((counter & 3) == 0) {
        const __m128 f = _mm_set1_ps(std::min(std::max(cutoff, 0.005f), 0.99f) * 65536.0f * 0.25f);
        const __m128 sn = Lookup(sine.data(), f, 65535);
        const __m128 cs = _mm_rcp_ps(Lookup(sine.data(), _mm_add_ps(f, _mm_set1_ps(16384.0f)), 65535));
        const __m128 k = _mm_mul_ps(sn, cs), k2 = _mm_mul_ps(k, k);
        const __m128 r = _mm_mul_ps(_mm_rcp_ps(_mm_set1_ps(res)), k);
        const __m128 t = _mm_add_ps(k2, one), n = _mm_rcp_ps(_mm_add_ps(t, r));
        _mm_store_ps(a0[g], _mm_mul_ps(k2, n));
        _mm_store_ps(b1[g], _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(k2, one), two), n));
        _mm_store_ps(b2[g], _mm_mul_ps(_mm_sub_ps(t, r), n));
      }
      __m128 ph = _mm_add_ps(_mm_load_ps(phase[g]), _mm_load_ps(freq[g]));
      ph = _mm_sub_ps(ph, _mm_cvtepi32_ps(_mm_cvttps_epi32(ph)));
      _mm_store_ps(phase[g], ph);
      const __m128 pos = _mm_mul_ps(ph, n2048);
      const __m128 lo = _mm_cvtepi32_ps(_mm_cvttps_epi32(pos));
      const __m128 frac = _mm_sub_ps(pos, lo);
      alignas(16) int32_t k[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm_cvttps_epi32(pos));
      const __m128 s0 = _mm_setr_ps(saw[size_t(k[0])], saw[size_t(k[1])], saw[size_t(k[2])], saw[size_t(k[3])]);
      const __m128 s1 =
          _mm_setr_ps(saw[size_t(k[0] + 1)], saw[size_t(k[1] + 1)], saw[size_t(k[2] + 1)], saw[size_t(k[3] + 1)]);
      __m128 x = _mm_add_ps(s0, _mm_mul_ps(frac, _mm_sub_ps(s1, s0)));
      const __m128 A0 = _mm_load_ps(a0[g]), B1 = _mm_load_ps(b1[g]), B2 = _mm_load_ps(b2[g]);
      const __m128 m1 = _mm_set1_ps(-1.0f);
      for (auto [D1, D2] : {std::pair{d1[g], d2[g]}, std::pair{e1[g], e2[g]}}) {
        const __m128 v1 = _mm_load_ps(D1), v2 = _mm_load_ps(D2);
        const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v1, _mm_mul_ps(B1, m1)), _mm_mul_ps(v2, _mm_mul_ps(B2, m1))), x);
        x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w, A0), _mm_mul_ps(v2, A0)), _mm_mul_ps(v1, _mm_mul_ps(A0, two)));
        _mm_store_ps(D2, v1);
        _mm_store_ps(D1, w);
      }
      // Envelope: rise by 1/200 a sample to 1, then fall by 1/6000 to the sustain level 0.5.
      __m128 e = _mm_load_ps(env[g]);
      const __m128 st = _mm_load_ps(stage[g]);
      const __m128 rising = _mm_cmpeq_ps(st, _mm_setzero_ps());
      e = _mm_add_ps(e, _mm_or_ps(_mm_and_ps(rising, _mm_set1_ps(1.0f / 200)),
                                  _mm_andnot_ps(rising, _mm_set1_ps(-1.0f / 6000))));
      const __m128 top = _mm_cmpge_ps(e, one);
      _mm_store_ps(stage[g], _mm_or_ps(st, _mm_and_ps(top, one)));
      e = _mm_max_ps(_mm_min_ps(e, one), _mm_set1_ps(0.5f));
      _mm_store_ps(env[g], e);
      acc = _mm_add_ps(acc, _mm_and_ps(_mm_mul_ps(x, e), _mm_load_ps(mask[g])));
    }
    alignas(16) float l[4];
    _mm_store_ps(l, acc);
    return l[0] + l[1] + l[2] + l[3];
  }
};
}  // namespace

int main() {
  constexpr int kVoices = 64, kFrames = 256, kBlocks = 2000;
  {
    Bench f;
    f.SetUp();
    auto* src = static_cast<CInstMidiToPoly*>(f.Make(13));
    CInst* mul = f.Make(20);
    CInst* ptm = f.Make(8);
    TestOut* out = f.MakeOut(1);
    f.Link(src, 0, mul, 0);
    f.Link(src, 2, mul, 1);
    f.Link(mul, 0, ptm, 0);
    f.Link(ptm, 0, out, 0);
    f.synth->m_pAsioOut = out;
    CSynth::s_driverState.store(2);
    f.synth->RebuildStreams(true);
    for (int v = 0; v < kVoices; ++v) src->L2R_Midi(0, MidiEvent(144, 1, 30 + v, 100), 0);
    std::vector<float> buf(kFrames);
    float* ch[1] = {buf.data()};
    out->ProcessBuffer(ch, 1, kFrames);  // warm up
    auto t0 = Clock::now();
    for (int b = 0; b < kBlocks; ++b) out->ProcessBuffer(ch, 1, kFrames);
    auto t1 = Clock::now();
    double voiceSamples = double(kVoices) * kFrames * kBlocks;
    double generated = Seconds(t0, t1) * 1e9 / voiceSamples;
    float check = buf[0];

    // The same graph by hand: 16 groups of four lanes, frequency x velocity, masked, summed.
    alignas(16) float freq[kVoices], vel[kVoices], mask[kVoices];
    for (int v = 0; v < kVoices; ++v) {
      freq[v] = float(NoteFrequency(30 + v) / 22050.0);
      vel[v] = 100.0f / 127.0f;
      uint32_t m = 0xFFFFFFFFu;
      std::memcpy(&mask[v], &m, 4);
    }
    float sink = 0;
    auto t2 = Clock::now();
    for (int b = 0; b < kBlocks; ++b)
      for (int s = 0; s < kFrames; ++s) {
        __m128 acc = _mm_setzero_ps();
        for (int g = 0; g < kVoices; g += 4) {
          __m128 x = _mm_mul_ps(_mm_load_ps(freq + g), _mm_load_ps(vel + g));
          acc = _mm_add_ps(acc, _mm_and_ps(x, _mm_load_ps(mask + g)));
        }
        alignas(16) float l[4];
        _mm_store_ps(l, acc);
        sink += l[0] + l[1] + l[2] + l[3];
        asm volatile("" : : "r"(&sink) : "memory");
      }
    auto t3 = Clock::now();
    double manual = Seconds(t2, t3) * 1e9 / voiceSamples;
    std::printf("poly64: generated %.3f ns/voice-sample, intrinsics %.3f ns/voice-sample, ratio %.2f (out %g, %g)\n",
                generated, manual, generated / manual, double(check), double(sink / float(kBlocks * kFrames)));
    f.synth->m_pAsioOut = nullptr;
    CSynth::s_driverState.store(0);
    f.TearDown();
  }
  {
    // MIDI to Poly -> Saw -> Biquad (cutoff 0.1, resonance 0.7) -> x ADSR -> Poly to Mono.
    Bench f;
    f.SetUp();
    EnsureSawTable();
    WaitForWaveTables();
    auto* src = static_cast<CInstMidiToPoly*>(f.Make(13));
    CInst* saw = f.Make(27);
    CInst* lp = f.Make(47);
    CInst* env = f.Make(28);
    CInst* mul = f.Make(20);
    CInst* ptm = f.Make(8);
    TestOut* out = f.MakeOut(1);
    f.Link(src, 0, saw, 0);
    f.Link(saw, 0, lp, 0);
    f.Link(Constant(f, 0.1f), 0, lp, 1);
    f.Link(Constant(f, 0.7f), 0, lp, 2);
    const int adsr[4] = {200, 6000, 0, 9000};
    for (int k = 0; k < 4; ++k) {
      auto* v = Val(f, k == 2 ? ConnType::Float : ConnType::Int);
      v->i = adsr[k];
      v->f = 0.5f;
      f.Link(v, 0, env, k);
    }
    f.Link(lp, 0, mul, 0);
    f.Link(env, 0, mul, 1);
    f.Link(mul, 0, ptm, 0);
    f.Link(ptm, 0, out, 0);
    f.synth->m_pAsioOut = out;
    CSynth::s_driverState.store(2);
    f.synth->RebuildStreams(true);
    // The values reach the section's template as a front panel would send them.
    for (CInst* c : g_values) c->Output(0)->Send(c->NewChangeId());
    for (int v = 0; v < kVoices; ++v) src->L2R_Midi(0, MidiEvent(144, 1, 30 + v, 100), 0);
    std::vector<float> buf(kFrames);
    float* ch[1] = {buf.data()};
    out->ProcessBuffer(ch, 1, kFrames);  // warm up
    float peak = 0;
    auto t0 = Clock::now();
    for (int b = 0; b < kBlocks; ++b) {
      out->ProcessBuffer(ch, 1, kFrames);
      for (float v : buf) peak = std::max(peak, std::fabs(v));
    }
    auto t1 = Clock::now();
    const double voiceSamples = double(kVoices) * kFrames * kBlocks;
    const double generated = Seconds(t0, t1) * 1e9 / voiceSamples;
    HandVoices hand;
    float sink = 0;
    auto t2 = Clock::now();
    uint32_t counter = 0;
    for (int b = 0; b < kBlocks; ++b)
      for (int s = 0; s < kFrames; ++s) {
        sink += hand.Sample(counter++, 0.1f, 0.7f);
        asm volatile("" : : "r"(&sink) : "memory");
      }
    auto t3 = Clock::now();
    const double manual = Seconds(t2, t3) * 1e9 / voiceSamples;
    std::printf("voice64 (saw -> biquad -> ADSR): generated %.3f ns/voice-sample, intrinsics %.3f ns/voice-sample, "
                "ratio %.2f (peak %g, %g)\n",
                generated, manual, generated / manual, double(peak), double(sink / float(kBlocks * kFrames)));
    f.synth->m_pAsioOut = nullptr;
    CSynth::s_driverState.store(0);
    f.TearDown();
  }
  {
    Bench f;
    f.SetUp();
    CInst* counter = f.Make(343);
    CInst* prev = counter;
    for (int i = 0; i < 299; ++i) {
      CInst* add = f.Make(15);
      f.Link(prev, 0, add, 0);
      f.Link(counter, 0, add, 1);
      prev = add;
    }
    TestOut* out = f.MakeOut(1);
    f.Link(prev, 0, out, 0);
    f.synth->m_pAsioOut = out;
    CSynth::s_driverState.store(2);
    f.synth->RebuildStreams(true);
    std::vector<float> buf(64);
    float* ch[1] = {buf.data()};
    double worst = 0, total = 0;
    constexpr int kEdits = 20;
    for (int e = 0; e < kEdits; ++e) {
      auto t0 = Clock::now();
      f.Link(counter, 0, out, 0);  // the edit: one more link into the output
      f.synth->RebuildStreams(false);
      out->ProcessBuffer(ch, 1, 1);
      auto t1 = Clock::now();
      double ms = Seconds(t0, t1) * 1e3;
      worst = std::max(worst, ms);
      total += ms;
    }
    std::printf("edit-to-sound (300 components): mean %.3f ms, worst %.3f ms\n", total / kEdits, worst);
    f.synth->m_pAsioOut = nullptr;
    CSynth::s_driverState.store(0);
    f.TearDown();
  }
  return 0;
}
