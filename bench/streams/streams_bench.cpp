// Stream benchmarks (printed, never asserted):
//   poly64: 64 voices (MIDI to Poly -> frequency x velocity -> Poly to Mono -> output), ns
//           per voice-sample of the generated code beside hand-written SSE of the same graph;
//   edit:   one new link in a 300-component mono section, relinked and running.
#include <xmmintrin.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "components/streams/polymono.h"
#include "components/streams/stream_fixture.h"
#include "core/wavebanks.h"

using namespace streamtest;
using Clock = std::chrono::steady_clock;

namespace {
class Bench : public StreamFixture {
 public:
  void TestBody() override {}
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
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
