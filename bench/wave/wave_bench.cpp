// Wave benchmarks (printed, never asserted):
//   decode:    a 60 s 24-bit stereo WAV's samples to floats, MB/s of file data (goal 200);
//   wavetable: Wave Table's build at N = 2048 (1024 waves), ms (goal under 150);
//   read64:    64 voices of Wave Read 451 over a stereo mem, ns per voice-sample of the
//              generated code (16 sections of four lanes), beside a scalar C++ loop of the
//              same limit-then-round-to-nearest reads.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "components/streams/stream_fixture.h"
#include "components/wave/streams/wavetables.h"
#include "components/wave/wavecodec.h"
#include "core/membuffer.h"
#include "platform/exec/exec.h"

using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The empty TestBody makes the fixture a concrete class, so Read64 can create it on the stack
// without a test runner. SetUp and TearDown must then be called by hand, SetUp before the module
// or synth is used.
class Bench : public streamtest::StreamFixture {
 public:
  void TestBody() override {}
};

// A mem source and an index source for the reader sections.
class Source : public CInst {
 public:
  Source(CInstCustom* p, CSymbol* s) : CInst(nullptr, p, s, 0, 0) {}
  MemBuffer* R2L_GetMem(int, int) override { return mem; }
  // Borrowed: it points at a MemBuffer on Read64's stack, and every reader section shares it.
  MemBuffer* mem = nullptr;
};
class Lanes : public CInstDynBase2 {
 public:
  Lanes(CSynth* e, CInstCustom* p, CSymbol* s) : CInstDynBase2(e, p, s, 0, 0) { Recompile(); }
};

void Decode() {
  const size_t frames = 44100 * 60, bytes = frames * 2 * 3;
  std::vector<uint8_t> raw(bytes);
  // Takes bits 24 to 31 of the product, a repeatable spread of byte values: i = 1 gives 158, i = 2
  // gives 60.
  for (size_t i = 0; i < bytes; ++i) raw[i] = uint8_t(i * 2654435761u >> 24);
  std::vector<float> out(frames * 2);
  // The fastest run counts, so one slowed by other load on the machine does not spoil the figure.
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    wavecodec::Decode(raw.data(), frames * 2, 24, wavecodec::kTagPcm, out.data());
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  std::printf("decode: 60 s 24-bit stereo, %.1f MB in %.2f ms: %.0f MB/s (goal 200)\n", bytes / 1e6, best * 1e3,
              bytes / 1e6 / best);
}

void WaveTable() {
  std::vector<float> saw(2048);
  // A rising ramp from -1 at i = 0 through 0 at i = 1024 to just under 1 at i = 2047.
  for (size_t i = 0; i < saw.size(); ++i) saw[i] = float(i) / 1024.0f - 1.0f;
  double best = 1e9;
  int n = 0;
  for (int rep = 0; rep < 3; ++rep) {
    auto t0 = Clock::now();
    std::vector<float> t = wavetables::BuildTable(saw.data(), saw.size(), false, &n);
    // The clock is read while t is still alive, so freeing the table is not timed.
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  std::printf("wavetable: N = %d (%d waves) in %.1f ms (goal under 150)\n", n, n / 2, best * 1e3);
}

void Read64() {
  Bench f;
  f.SetUp();
  const int frames = 4096, samples = 48000;
  float* data = static_cast<float*>(qv::exec::AllocData(size_t(frames) * 8 + 16));
  // Left and right alternate: frame i lies at data[2 * i] and data[2 * i + 1], 8 bytes a frame.
  for (int i = 0; i < frames * 2; ++i) data[i] = std::sin(float(i) * 0.01f);
  MemBuffer mem(data, frames * 8, 2);
  CSymbol* memSym = coretest::KeepSymbol(coretest::MakeSymbol(9940, {}, {ConnType::Mem}));
  CSymbol* polySym = coretest::KeepSymbol(coretest::MakeSymbol(9941, {}, {ConnType::Poly}));
  auto* src = new Source(f.M(), memSym);
  src->mem = &mem;
  f.module->AddChild(src);
  std::vector<streamtest::TestOut*> outs;
  std::vector<float*> indexSlots;
  for (int s = 0; s < 16; ++s) {
    CInst* r = f.Make(451);
    auto* idx = new Lanes(f.synth.get(), f.M(), polySym);
    f.module->AddChild(idx);
    f.Link(src, 0, r, 0);
    f.Link(idx, 0, r, 1);
    r->L2R_TriggerId(f.synth->m_changeId += 3, 0);
    streamtest::TestOut* o = f.MakeOut(2);
    f.Link(r, 0, o, 0);
    f.Link(r, 1, o, 1);
    o->CompileSection(f.synth->m_changeId += 10);
    outs.push_back(o);
    // The index slot lies inside the section's own process data, so its address is taken after
    // CompileSection and holds only while that buffer stays in place.
    indexSlots.push_back(reinterpret_cast<float*>(o->m_process->Data() + idx->R2L_GetOffset(0)));
  }
  double sum = 0;
  auto t0 = Clock::now();
  for (int k = 0; k < samples; ++k) {
    for (int s = 0; s < 16; ++s) {
      float* lanes = indexSlots[size_t(s)];
      // s * 4 + l is the voice number 0 to 63, which gives the scalar loop the same indexes. The
      // remainder runs to 4195, and 4195 * 0.999 is about 4190.8, past the last frame 4095, so the
      // upper limit is exercised too. The factor makes most indexes fractional, so rounding
      // matters.
      for (int l = 0; l < 4; ++l) lanes[l] = float((k * 3 + s * 4 + l) % (frames + 100)) * 0.999f;
      outs[size_t(s)]->m_code.RunSample(outs[size_t(s)]->m_process->Data(), uint32_t(k));
    }
    float v[4];
    outs[0]->Lanes(0, v);
    sum += v[0];
  }
  const double code = Seconds(t0, Clock::now());
  // The same reads in scalar C++: limit to 0..last, round to nearest (ties to even), copy.
  std::vector<float> left(64), right(64);
  double sum2 = 0;
  auto t1 = Clock::now();
  for (int k = 0; k < samples; ++k) {
    for (int voice = 0; voice < 64; ++voice) {
      const float index = float((k * 3 + voice) % (frames + 100)) * 0.999f;
      // An index of 4190.8 becomes 4095 and reads data[8190] and data[8191]; without the limit it
      // would read past the buffer.
      const float limited = std::max(std::min(index, float(frames - 1)), 0.0f);
      const long i = std::lrintf(limited);
      left[size_t(voice)] = data[2 * i];
      right[size_t(voice)] = data[2 * i + 1];
    }
    sum2 += left[0] + right[0];
  }
  const double scalar = Seconds(t1, Clock::now());
  std::printf("read64: 64 voices of Wave Read (stereo): %.2f ns per voice-sample; scalar C++ %.2f (checks %g %g)\n",
              code * 1e9 / (64.0 * samples), scalar * 1e9 / (64.0 * samples), sum, sum2);
  // The module's Source still points at mem, whose samples are in data, so the fixture goes first
  // and the block is freed last.
  f.TearDown();
  qv::exec::FreeData(data);
}

}  // namespace

int main() {
  Decode();
  WaveTable();
  Read64();
  return 0;
}
