// Times the VST host's own work per 256-frame buffer around LSP comp-delay-stereo (two
// channels): the component's per-buffer processing (MIDI hand-over, the process call, the
// ring reset) less the same plug-in's process call made directly. Aim: under 5 us. Prints
// the medians of many buffers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "catalogue/catalogue.h"
#include "components/plugins/vsthost.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/msgbox.h"

namespace {

constexpr int kFrames = 256;
const char* kPlugin = "lsp-plugins/comp-delay-stereo.so";

struct Null : IVstPluginOwner {
  void SendPluginMidi(int, int, int, int) override {}
  void OnUpdateDisplay() override {}
};

template <class F>
double Median(F&& run, int buffers = 5000) {
  std::vector<double> t;
  t.reserve(size_t(buffers));
  for (int i = 0; i < 300; ++i) run();
  for (int i = 0; i < buffers; ++i) {
    auto a = std::chrono::steady_clock::now();
    run();
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  qv::GetAppSettings().pluginsFolder = "/usr/lib/vst";
  GetEngineSettings().internalMode = true;

  // Direct: the plug-in's own time.
  Null owner;
  CVSTPlugin direct(&owner);
  std::string path;
  ResolvePluginPath("/usr/lib/vst", kPlugin, &path);
  if (direct.Load(path) != 0) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    return 1;
  }
  std::vector<float> a(kFrames, 0.25f), b(kFrames, -0.25f), c(kFrames), d(kFrames);
  float* ins[] = {a.data(), b.data()};
  float* outs[] = {c.data(), d.data()};
  const double plugin = Median([&] { direct.Process(ins, outs, kFrames); });

  // Through the component, as the engine's buffer callback runs it.
  CSynth e;
  CInstCustom* root = e.m_pRootModule;
  auto* host = static_cast<CInstVst2*>(root->CreateChildByType(&e, root, 140, 10, 10));
  if (!host || !host->LoadPlugin(kPlugin)) {
    std::fprintf(stderr, "the component did not load %s\n", kPlugin);
    return 1;
  }
  root->Contents().AddComponent(host);
  const double hooked = Median([&] { e.RunBufferHooks(kFrames); });
  std::printf("comp-delay-stereo, %d frames: plug-in %.3f us, through the host %.3f us, host overhead %.3f us "
              "(aim < 5 us)\n",
              kFrames, plugin, hooked, hooked - plugin);
  return 0;
}
