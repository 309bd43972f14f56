// Times the audio outputs per 256-frame device buffer: ASIO Out with an empty section and
// with a section of 100 stream components, into 2 and 31 channels (aim: under 10 us for the
// output's own part), and Direct Sound Out's service pass with the 16-bit conversion (aim:
// under 5 us), and the engine lock as the audio callback takes it beside the plain lock. Prints
// the median of many buffers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "audio/audioout.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

namespace {

constexpr int kFrames = 256;

CInst* Add(CSynth& e, int type, int n) {
  CInstCustom* root = e.m_pRootModule;
  CInst* c = root->CreateChildByType(&e, root, type, 10 + 3 * (n % 40), 10 + 3 * (n / 40));
  if (c) root->Contents().AddComponent(c);
  return c;
}

// Per-buffer times in microseconds, median.
template <class F>
double Median(F&& run, int buffers = 3000) {
  std::vector<double> t;
  t.reserve(size_t(buffers));
  for (int i = 0; i < 200; ++i) run();
  for (int i = 0; i < buffers; ++i) {
    auto a = std::chrono::steady_clock::now();
    run();
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

void AsioCase(int channels, int components) {
  CSynth e;
  auto* out = dynamic_cast<CInstAsioOut*>(Add(e, 160, 0));
  {
    qv::CMemFile f;
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << 12.0f << 8.0f << int32_t(-1) << int32_t(channels);
    auto bytes = f.bytes();
    qv::CMemFile g(bytes.data(), bytes.size());
    qv::CArchive in(&g, qv::CArchive::load);
    out->LoadProperties(in, 115);
  }
  CInst* last = nullptr;
  if (components > 0) {
    CInst* counter = Add(e, 343, 1);
    last = counter;
    for (int i = 1; i < components; ++i) {
      CInst* m = Add(e, 20, i + 1);  // Multiply
      e.m_pRootModule->AddLink(last, m, 0, 0);
      e.m_pRootModule->AddLink(counter, m, 0, 1);
      last = m;
    }
    for (int k = 0; k < channels; ++k) e.m_pRootModule->AddLink(last, out, 0, k);
  }
  out->CompileSection(e.m_changeId);
  std::vector<std::vector<float>> bufs{size_t(channels), std::vector<float>(size_t(kFrames))};
  std::vector<float*> ptrs;
  for (auto& b : bufs) ptrs.push_back(b.data());
  double us = Median([&] { out->ProcessBuffer(ptrs.data(), channels, kFrames); });
  std::printf("ASIO Out, %3d components, %2d channels: %8.2f us per %d-frame buffer (%s)\n", components, channels, us,
              kFrames, out->Section().HasCode() ? "built" : "NOT BUILT");
}

void DirectSoundCase() {
  CSynth e;
  auto* out = dynamic_cast<CInstDirectSoundOut*>(Add(e, 169, 0));
  CInst* counter = Add(e, 343, 1);
  e.m_pRootModule->AddLink(counter, out, 0, 0);
  e.m_pRootModule->AddLink(counter, out, 0, 1);
  out->CompileSection(e.m_changeId);
  std::vector<int16_t> pcm(2 * kFrames);
  double us = Median([&] { out->ProcessBuffer16(pcm.data(), int(pcm.size())); });
  std::printf("Direct Sound Out service pass with conversion: %8.2f us per %d-frame buffer\n", us, kFrames);
}

// The engine lock as the audio callback takes it (given up while a stream build holds it)
// beside the plain lock, once per buffer, uncontended.
void EngineLockCase() {
  double plain = Median([] {
    LockEngine();
    UnlockEngine();
  }, 20000);
  double audio = Median([] {
    if (LockEngineForBuffer()) UnlockEngine();
  }, 20000);
  std::printf("Engine lock per buffer: %8.3f us as the audio callback takes it, %8.3f us plain\n", audio, plain);
}

}  // namespace

int main() {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  for (int channels : {2, 31})
    for (int components : {0, 100}) AsioCase(channels, components);
  DirectSoundCase();
  EngineLockCase();
  return 0;
}
