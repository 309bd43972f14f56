// Times one edit's build at two code-size limits side by side, in the same run: an ASIO Out
// fed by a chain of stream components (a Mono Counter through Multiply components, a few KB of
// code like the demo's routines), its section built again as an edit builds it, at the
// settings' 500,000 bytes and at 16 MB. The aim: the build at 16 MB within a small factor of
// the build at 500 KB (the limit bounds what a build may write; the cost follows the code).
// Prints the median of many builds per limit, blocks of builds at each limit interleaved.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "audio/audioout.h"
#include "catalogue/catalogue.h"
#include "compiler/comp.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

namespace {

CInst* Add(CSynth& e, int type, int n) {
  CInstCustom* root = e.m_pRootModule;
  CInst* c = root->CreateChildByType(&e, root, type, 10 + 3 * (n % 40), 10 + 3 * (n / 40));
  if (c) root->Contents().AddComponent(c);
  return c;
}

double Median(std::vector<double> t) {
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

void Case(int components) {
  CSynth e;
  auto* out = dynamic_cast<CInstAsioOut*>(Add(e, 160, 0));
  {
    qv::CMemFile f;
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << 12.0f << 8.0f << int32_t(-1) << int32_t(2);
    auto bytes = f.bytes();
    qv::CMemFile g(bytes.data(), bytes.size());
    qv::CArchive in(&g, qv::CArchive::load);
    out->LoadProperties(in, 115);
  }
  CInst* counter = Add(e, 343, 1);
  CInst* last = counter;
  for (int i = 1; i < components; ++i) {
    CInst* m = Add(e, 20, i + 1);  // Multiply
    e.m_pRootModule->AddLink(last, m, 0, 0);
    e.m_pRootModule->AddLink(counter, m, 0, 1);
    last = m;
  }
  for (int k = 0; k < 2; ++k) e.m_pRootModule->AddLink(last, out, 0, k);
  const int32_t limits[2] = {500000, 16 << 20};
  std::vector<double> times[2];
  int32_t codeBytes = 0;
  // Blocks of builds at each limit in turn (a limit is set once and many edits follow); the
  // first build of a block sets up the buffers for its limit and is not counted.
  for (int block = 0; block < 8; ++block)
    for (int l = 0; l < 2; ++l) {
      SetMaxCodeSize(limits[l]);
      for (int i = 0; i < 11; ++i) {
        const auto a = std::chrono::steady_clock::now();
        out->CompileSection(++e.m_changeId);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
        if (i > 0) times[l].push_back(ms);
        codeBytes = out->Section().CodeSize() + out->Section().InitSize();
      }
    }
  const double small = Median(times[0]), large = Median(times[1]);
  std::printf("%4d components (%6d bytes of code, %s): %8.3f ms at 500 KB, %8.3f ms at 16 MB, ratio %.2f\n",
              components, codeBytes, out->Section().HasCode() ? "built" : "NOT BUILT", small, large, large / small);
}

}  // namespace

int main() {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  for (int components : {10, 100, 1000}) Case(components);
  return 0;
}
