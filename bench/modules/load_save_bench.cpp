// Times loading and saving a schematic of 10,000 components (nested modules, borders and
// links) carried in a package appended to a program file. Prints median figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "app/selfextractor.h"
#include "catalogue/catalogue.h"
#include "core/link.h"
#include "modules/instcustom.h"
#include "modules/package.h"
#include "platform/msgbox.h"

namespace {

// Builds a tree of 10,000 components, then seven times saves it into a package behind a dummy
// program file and loads it back, timing the two halves separately. The recursive count here
// leaves out the module it is given and serves as the check: a loaded tree whose count differs
// from the built one ends the run with exit code 1. A last untimed save gives the plain size to
// set beside the container's.
int CountComponents(CInstCustom* m) {
  int n = 0;
  for (CInst* c : m->Contents().m_children) {
    ++n;
    if (c->IsModule()) n += CountComponents(static_cast<CInstCustom*>(c));
  }
  return n;
}

// Makes exactly target components, not counting the root. A full group is 49 (one module, 24
// inputs, 24 outputs), so 10,000 takes 204 full groups, 9,996 components, and a last one of a
// module, a linked pair and a lone input.
std::unique_ptr<CInstCustom> BuildTree(int target) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("bench");
  int made = 0;
  // Groups of one module holding 24 inputs and 24 outputs linked pairwise, and nested
  // modules two levels deep.
  for (int g = 0; made < target; ++g) {
    CInstCustom* parent = root.get();
    // Every fourth group goes under the root and the next three go inside it: groups 1 to 3 land
    // in group 0, and group 4 starts afresh. Only the root's children are looked at, so nesting
    // stops at two levels.
    if (g % 4 != 0 && !root->Contents().m_children.empty()) {
      CInst* last = root->Contents().m_children.back();
      if (last->IsModule()) parent = static_cast<CInstCustom*>(last);
    }
    auto* m = static_cast<CInstCustom*>(parent->CreateChildByType(nullptr, parent, 1, g % 200, g % 150));
    m->SetCaption("group " + std::to_string(g));
    parent->Contents().AddComponent(m);
    ++made;
    std::vector<CInst*> ins, outs;
    for (int i = 0; i < 24 && made < target; ++i) {
      CInst* in = m->CreateChildByType(nullptr, m, 3, 1, 2 * i);
      m->Contents().AddComponent(in);
      ins.push_back(in);
      ++made;
      // The target can be reached between an input and its output; stopping here keeps the total
      // exact and leaves that input unlinked.
      if (made >= target) break;
      CInst* out = m->CreateChildByType(nullptr, m, 5, 20, 2 * i);
      m->Contents().AddComponent(out);
      outs.push_back(out);
      ++made;
      if (CLink* l = m->AddLink(in, out, 0, 0)) l->EnsureBendPoints()->Append(uint8_t(10), uint8_t(2 * i));
    }
    m->LayoutConnectors();
  }
  return root;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's run order alone. With seven runs it picks the
// fourth smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  auto root = BuildTree(10000);
  std::printf("components: %d\n", CountComponents(root.get()));
  // /dev/shm is held in memory on Linux, which keeps disk speed out of the figures; /tmp is the
  // fallback when it cannot be written.
  const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  const std::string stub = dir + "/qv_bench_stub", program = dir + "/qv_bench_program";
  {
    std::FILE* f = std::fopen(stub.c_str(), "wb");
    // One MiB of filler plays the program to which the package is appended.
    std::vector<char> junk(1 << 20, 0x5A);
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  ExportedAppHeader h;
  h.appName = "bench";
  std::vector<double> save, load;
  size_t bytes = 0, plainBytes = 0;
  for (int run = 0; run < 7; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    auto mem = std::make_shared<qv::CMemFile>();
    SaveSchematicStream(*mem, nullptr, root.get(), h, true);
    CSelfExtractor x;
    x.AddEntry(mem, "mod.zte");
    if (x.Build(stub, program) != kPackageDone) return 1;
    // Ends the save and starts the load, so the save figure covers both serialising and writing
    // the package.
    auto t1 = std::chrono::steady_clock::now();
    bytes = size_t(mem->GetLength());
    PayloadReader r;
    MemFileList files = r.ReadEntries(program);
    if (files.empty()) return 1;
    SchematicDocument doc = LoadSchematicStream(*files.front(), nullptr);
    auto t2 = std::chrono::steady_clock::now();
    // Counted after t2, so the check stays out of the load time, as does freeing doc at the end of
    // the round.
    if (CountComponents(doc.ownedRoot.get()) != CountComponents(root.get())) return 1;
    save.push_back(Ms(t1 - t0));
    load.push_back(Ms(t2 - t1));
  }
  {
    qv::CMemFile plain;
    // Differs from the timed saves only in the last argument.
    SaveSchematicStream(plain, nullptr, root.get(), h, false);
    plainBytes = size_t(plain.GetLength());
  }
  std::printf("archive: %zu bytes plain, %zu bytes in the container\n", plainBytes, bytes);
  std::printf("save to package (container + package writer): median %.1f ms\n", Median(save));
  std::printf("load from package (reader + container + tree): median %.1f ms\n", Median(load));
  std::remove(stub.c_str());
  std::remove(program.c_str());
  return 0;
}
