// Stream benchmarks (printed, never asserted):
//   poly64: 64 voices (MIDI to Poly -> frequency x velocity -> Poly to Mono -> output), ns
//           per voice-sample of the generated code beside hand-written SSE of the same graph;
//   voice64: 64 held notes of a sawtooth -> low-pass biquad -> x ADSR (automatic) voice at
//           48 kHz for 10 s through the same road, beside a plain scalar C++ rendering of the
//           same per-sample steps; the outputs must agree within 1e-3 relative RMS before the
//           times are printed; also the saw alone and saw -> biquad, per component; beside
//           the peers scsynth and Pd rendering the same voice (voice_peers.py writes their
//           synth definition, score and patch and times them), with the ratio to each;
//   edit:   one new link in a 300-component mono section, relinked and running.
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/lanepass.h"
#include "compiler/wavetables.h"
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

// The voice in plain scalar C++, one voice at a time, following the components' own
// per-sample steps: the band-limited saw (table chosen from the approximate reciprocal of the
// frequency, linear interpolation between the nearest sample and the next), the resonant
// low-pass (coefficients from the sine table on one sample in four, two direct-form-II
// sections) and the automatic ADSR's stage machine. Approximate reciprocals are taken with
// the same instruction the generated code uses, so only rounding of the x87 steps differs.
enum class Chain { Saw, SawBiquad, Voice };

struct VoiceParams {
  float cutoff = 0.1f, resonance = 0.7f;
  int attack = 200, decay = 6000, release = 9000;
  float sustain = 0.5f;
};

inline float Rcp(float x) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x))); }
inline int32_t RoundEven(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }  // ties to even

struct ScalarVoice {
  const float* saw;   // 256 tables of 2048 samples
  const float* sine;  // 65536 samples of one period
  float freq = 0, phase = 0;
  float a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0, d1 = 0, d2 = 0, e1 = 0, e2 = 0;
  float value = 0, stage = 1, attack = 0, decay = 0, sustain = 0, release = 0, relSamples = 0, bcalculated = 0;

  ScalarVoice(const float* sawBank, const float* sineTable, float f, const VoiceParams& p)
      : saw(sawBank), sine(sineTable), freq(f) {
    const int A = std::max(p.attack, 2), D = std::max(p.decay, 2), R = std::max(p.release, 2);
    sustain = p.sustain;
    attack = 1.0f / float(A);
    decay = -(1.0f - p.sustain) / float(D);
    release = -p.sustain / float(R);
    relSamples = -float(R);
  }
  float Saw() {
    const int32_t table = RoundEven(std::min(Rcp(freq), 255.0f) + -0.5f) & 255;
    const float* t = saw + size_t(table) * 2048;
    const float x = phase * 2048.0f;
    const int32_t n = RoundEven(x);
    const float rest = float(n) - x;
    const float lower = t[n & 2047], upper = t[(n + 1) & 2047];
    const float out = float(double(lower) + (double(lower) - double(upper)) * double(rest));
    float ph = freq * 0.5f + phase;
    if (!(ph < 1.0f)) ph -= 1.0f;
    phase = ph;
    return out;
  }
  float Lookup(float i) const { return sine[RoundEven(i) & 65535]; }
  void Coefficients(float cutoff, float q) {
    const float f = std::max(std::min(cutoff, 0.99f), 0.005f) * 65536.0f * 0.25f;
    const float sn = Lookup(f), cs = Rcp(Lookup(f + 16384.0f));
    const float k = sn * cs, k2 = k * k;
    const float r = Rcp(q) * k;
    const float t = k2 + 1.0f, n = Rcp(t + r);
    a0 = a2 = k2 * n;
    a1 = a0 * 2.0f;
    b1 = ((k2 + -1.0f) * 2.0f) * n;
    b2 = (r * -1.0f + t) * n;
  }
  float Section(float x, float& s1, float& s2) const {
    const float w = (s1 * (b1 * -1.0f) + s2 * (b2 * -1.0f)) + x;
    const float y = (w * a0 + s2 * a2) + s1 * a1;
    s2 = (s1 + 1e-18f) + -1e-18f;
    s1 = w;
    return y;
  }
  float Envelope() {
    float v = value, st = stage;
    const bool inA = !(st < 0.5f) && st <= 1.5f;
    if (inA) v += attack;
    const bool inD = !(st < 1.5f) && st <= 2.5f;
    if (inD) v += decay;
    if (inD && v - sustain <= 0.0f) v = sustain;
    if (!(st < 2.5f) && st <= 3.5f) v = sustain;
    const bool pastR = !(st < 3.5f);
    if (pastR) v += release;
    const bool inR = pastR && st <= 4.5f;
    if (inA && !(v < 1.0f)) st += 1.0f;
    if (inD && v <= sustain) st += 1.0f;
    if (inR && v <= 0.0f) st += 1.0f;
    const bool calc = inR && bcalculated <= 0.5f;
    if (calc) release = Rcp(relSamples) * value;
    bcalculated = std::max(calc ? 1.0f : 0.0f, bcalculated);
    stage = st;
    if (!(st <= 4.5f)) v = 0.0f;
    v = std::min(std::max(v, 0.0f), 1.0f);
    value = v;
    return v;
  }
};

// Renders one held note per frequency through `chain` into `out` (summed), `frames` samples
// from sample counter 0.
void RenderScalar(Chain chain, const std::vector<float>& freqs, const VoiceParams& p, int frames, float* out) {
  const float* saw = WaveTable(2);
  const float* sine = WaveTable(1);
  std::fill(out, out + frames, 0.0f);
  for (float f : freqs) {
    ScalarVoice v(saw, sine, f, p);
    for (int s = 0; s < frames; ++s) {
      float x = v.Saw();
      if (chain != Chain::Saw) {
        if ((s & 3) == 0) v.Coefficients(p.cutoff, p.resonance);
        x = v.Section(x, v.d1, v.d2);
        x = v.Section(x, v.e1, v.e2);
      }
      if (chain == Chain::Voice) x *= v.Envelope();
      out[s] += x;
    }
  }
}

double RelativeRms(const std::vector<float>& a, const std::vector<float>& b) {
  double diff = 0, ref = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    diff += d * d;
    ref += double(b[i]) * double(b[i]);
  }
  return ref > 0 ? std::sqrt(diff / ref) : (diff > 0 ? 1.0 : 0.0);
}

const char* ChainName(Chain c) {
  return c == Chain::Saw ? "saw" : c == Chain::SawBiquad ? "saw -> biquad" : "saw -> biquad -> x ADSR";
}

struct GeneratedRun {
  double ns = 0;
  std::vector<float> out;
  std::vector<float> freqs;  // the voices' frequency inputs as the generated code sees them
};

// MIDI to Poly -> chain -> Poly to Mono -> output, 64 held notes at 48 kHz, rendered block by
// block through the output's buffer road; times the whole render.
GeneratedRun RenderGenerated(Chain chain, const VoiceParams& p, int voices, int blockFrames, int blocks) {
  GeneratedRun r;
  Bench f;
  f.SetUp();
  g_values.clear();
  f.synth->SetSampleRate(48000, true);
  EnsureSawTable();
  WaitForWaveTables();
  auto* src = static_cast<CInstMidiToPoly*>(f.Make(13));
  CInst* saw = f.Make(27);
  CInst* last = saw;
  f.Link(src, 0, saw, 0);
  if (chain != Chain::Saw) {
    CInst* lp = f.Make(47);
    f.Link(saw, 0, lp, 0);
    f.Link(Constant(f, p.cutoff), 0, lp, 1);
    f.Link(Constant(f, p.resonance), 0, lp, 2);
    last = lp;
  }
  if (chain == Chain::Voice) {
    CInst* env = f.Make(217);
    CInst* mul = f.Make(20);
    const int adsr[4] = {p.attack, p.decay, 0, p.release};
    for (int k = 0; k < 4; ++k) {
      auto* v = Val(f, k == 2 ? ConnType::Float : ConnType::Int);
      v->i = adsr[k];
      v->f = p.sustain;
      f.Link(v, 0, env, k);
    }
    f.Link(last, 0, mul, 0);
    f.Link(env, 0, mul, 1);
    last = mul;
  }
  CInst* ptm = f.Make(8);
  TestOut* out = f.MakeOut(1);
  f.Link(last, 0, ptm, 0);
  f.Link(ptm, 0, out, 0);
  f.synth->m_pAsioOut = out;
  CSynth::s_driverState.store(2);
  f.synth->RebuildStreams(true);
  // The values reach the section's template as a front panel would send them.
  for (CInst* c : g_values) c->Output(0)->Send(c->NewChangeId());
  for (int v = 0; v < voices; ++v) {
    src->L2R_Midi(0, MidiEvent(144, 1, 30 + v, 100), 0);
    r.freqs.push_back(float(NoteFrequency(30 + v) / (f.synth->GetSampleRate() / 2.0)));
  }
  r.out.assign(size_t(blockFrames) * size_t(blocks), 0.0f);
  auto t0 = Clock::now();
  for (int b = 0; b < blocks; ++b) {
    float* ch[1] = {r.out.data() + size_t(b) * size_t(blockFrames)};
    out->ProcessBuffer(ch, 1, blockFrames);
  }
  auto t1 = Clock::now();
  r.ns = Seconds(t0, t1) * 1e9 / (double(voices) * blockFrames * blocks);
  f.synth->m_pAsioOut = nullptr;
  CSynth::s_driverState.store(0);
  f.TearDown();
  g_values.clear();
  return r;
}

// The peers' figures for the same voice, from voice_peers.py (one line per peer: "peer NAME
// NS", "peer NAME missing" or "peer NAME failed ..."); the peers inherit the bench's core.
struct PeerFigure {
  std::string name, status;
  double ns = 0;
};

std::vector<PeerFigure> VoicePeers() {
  std::vector<PeerFigure> peers;
  FILE* p = popen("/usr/bin/python3 " QV_VOICE_PEERS " 2>&1", "r");
  if (!p) return peers;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char name[64], rest[400];
    if (std::sscanf(line, "peer %63s %399[^\n]", name, rest) != 2) continue;
    PeerFigure f{name, rest};
    char* end = nullptr;
    f.ns = std::strtod(rest, &end);
    if (end == rest) f.ns = 0;
    peers.push_back(f);
  }
  pclose(p);
  return peers;
}

void PrintPeers(double generated) {
  constexpr double kGoal = 3.0;
  double best = 0;
  std::string bestName;
  for (const PeerFigure& f : VoicePeers()) {
    if (f.ns > 0) {
      std::printf("voice64 peer %s: %.3f ns/voice-sample, generated/%s ratio %.2f\n", f.name.c_str(), f.ns,
                  f.name.c_str(), generated / f.ns);
      if (best == 0 || f.ns < best) best = f.ns, bestName = f.name;
    } else {
      std::printf("voice64 peer %s: %s (bench/setup_peers.sh installs the peers)\n", f.name.c_str(),
                  f.status.c_str());
    }
  }
  if (best > 0)
    std::printf("voice64 goal (<= %.1f ns and below the best peer, %s %.3f): generated %.3f ns, %s\n", kGoal,
                bestName.c_str(), best, generated, generated <= kGoal && generated < best ? "met" : "not met");
  else
    std::printf("voice64 goal (<= %.1f ns and below the best peer): no peer measured\n", kGoal);
}

// The voice benchmark: generated code against the scalar voice for the whole chain and, per
// component, the saw alone and the saw with the filter. Times count only when the outputs agree.
void VoiceBench() {
  constexpr int kVoices = 64, kRate = 48000, kSeconds = 10, kBlock = 256;
  constexpr int kFramesTotal = kRate * kSeconds, kBlocks = kFramesTotal / kBlock;
  constexpr double kTolerance = 1e-3;
  const VoiceParams params;
  const double voiceSamples = double(kVoices) * kFramesTotal;
  for (Chain chain : {Chain::Voice, Chain::Saw, Chain::SawBiquad}) {
    GeneratedRun gen = RenderGenerated(chain, params, kVoices, kBlock, kBlocks);
    std::vector<float> ref(gen.out.size());
    RenderScalar(chain, gen.freqs, params, int(ref.size()), ref.data());  // warm and check
    const double rms = RelativeRms(gen.out, ref);
    double level = 0;
    for (float v : ref) level += double(v) * double(v);
    level = std::sqrt(level / double(ref.size()));
    if (!(level > 0)) {
      std::printf("voice64 [%s]: the scalar voice is silent: no times\n", ChainName(chain));
      continue;
    }
    if (!(rms <= kTolerance)) {
      std::printf("voice64 [%s]: outputs DISAGREE (relative RMS %.3g > %.0e): no times\n", ChainName(chain), rms,
                  kTolerance);
      continue;
    }
    auto t0 = Clock::now();
    RenderScalar(chain, gen.freqs, params, int(ref.size()), ref.data());
    auto t1 = Clock::now();
    const double scalar = Seconds(t0, t1) * 1e9 / voiceSamples;
    std::printf("voice64 [%s], 64 voices, 48 kHz, 10 s: generated %.3f ns/voice-sample, scalar C++ %.3f "
                "ns/voice-sample, ratio %.2f (output RMS %.3g, relative RMS difference %.2g)\n",
                ChainName(chain), gen.ns, scalar, gen.ns / scalar, level, rms);
    if (chain == Chain::Voice) {
      // The same render with the routine as assembled (no lane pass): it must be bit-identical.
      lanepass::SetEnabled(false);
      GeneratedRun given = RenderGenerated(chain, params, kVoices, kBlock, kBlocks);
      lanepass::SetEnabled(true);
      const bool same = given.out.size() == gen.out.size() &&
                        std::memcmp(given.out.data(), gen.out.data(), gen.out.size() * sizeof(float)) == 0;
      std::printf("voice64 [%s] as assembled (x87 runs kept): %.3f ns/voice-sample, ratio %.2f, output %s\n",
                  ChainName(chain), given.ns, gen.ns / given.ns, same ? "bit-identical" : "DIFFERS");
      PrintPeers(gen.ns);
    }
  }
}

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
  VoiceBench();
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
