// Editor actions at size, N = 1,000 and 10,000 (each through the window's action runner,
// CPU seconds of the process):
//   delete + undo + redo of a chain of N linked modules, all selected;
//   Make Module of one module crossed by N links, + undo;
//   an insert into one of N synchronised copies (the drop and its N-1 replicas), + undo.
// Goal: each within about a second at 10,000 and within about 15 times its figure at 1,000.
// Each figure is the least of three runs.
// Usage: bench_editor_scale [N...] [--only delete|make|insert]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/linkrules.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Cpu(const std::function<void()>& f) {
  const double t0 = CpuSeconds();
  f();
  return CpuSeconds() - t0;
}

struct Level {
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
  Level() {
    root = s.m_pRootModule;
    root->SetZoom(8.0f);
    s.m_pCurrentModule = root;
    w.Modifier().SetSynth(&s);
    w.SetClientSize(800, 600);
  }
  ~Level() { ReleaseUndoStack(&w); }
  // A module with an input border linked to an output border inside.
  CInstCustom* Through(int x, int y) {
    auto* m = new CInstCustom(&s, root, GetModuleSymbol(), x, y);
    root->Contents().AddComponent(m);
    CInst* in = m->CreateChildAtPoint(16, 16, 138, 8.0f);
    CInst* out = m->CreateChildAtPoint(160, 16, 139, 8.0f);
    m->LayoutConnectors();
    CreateLinkBetween(InstRef(in), in->GetInputCount(), InstRef(out), 0, false, -1, -1);
    return m;
  }
  void Link(CInst* a, CInst* b) { CreateLinkBetween(InstRef(a), a->GetInputCount(), InstRef(b), 0, false, -1, -1); }
};

double ChainDeleteUndoRedo(int n) {
  Level l;
  std::vector<CInstCustom*> items;
  for (int i = 0; i < n; ++i) items.push_back(l.Through(4 + (i % 20) * 12, 4 + (i / 20) % 40 * 6));
  for (int i = 0; i + 1 < n; ++i) l.Link(items[size_t(i)], items[size_t(i + 1)]);
  for (CInstCustom* m : items) l.w.Modifier().Selection().push_back(InstRef(m));  // all, as a band selects them
  const size_t selected = l.w.Modifier().Selection().size();
  const double t = Cpu([&] {
    l.w.DoAction(new ActDeleteSelected(&l.w.Modifier()));
    l.w.UndoLast();
    l.w.RedoLast();
  });
  if (selected != size_t(n) || !l.root->Contents().m_children.empty()) std::printf("  (the chain was not deleted)\n");
  return t;
}

double MakeModuleCrossed(int n) {
  Level l;
  CInstCustom* hub = l.Through(200, 4);
  for (int i = 0; i < n; ++i) l.Link(l.Through(4, 4 + (i % 60) * 4), hub);
  l.w.Modifier().Select(InstRef(hub), true);
  return Cpu([&] {
    l.w.DoAction(new ActmakeModule(&l.w.Modifier()));
    l.w.UndoLast();
  });
}

double InsertIntoCopies(int n) {
  Level l;
  std::vector<CInstCustom*> copies;
  for (int i = 0; i < n; ++i) {
    copies.push_back(l.Through(4 + (i % 20) * 12, 4 + (i / 20) % 40 * 6));
    copies.back()->m_syncId = 5;
  }
  for (int i = 0; i + 1 < n; i += 2) l.Link(copies[size_t(i + 1)], copies[size_t(i)]);
  l.s.m_pCurrentModule = copies[0];
  l.w.m_lastPoint[0] = 96;
  l.w.m_lastPoint[1] = 64;
  const double t = Cpu([&] {
    l.w.InsertComponent(139);
    if (LastReplicaCount() != n - 1) std::printf("  (%d replicas)\n", LastReplicaCount());
    l.w.UndoLast();
  });
  l.s.m_pCurrentModule = l.root;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  RunningModeFlags::exported = false;
  std::vector<int> sizes;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--only" && i + 1 < argc) only = argv[++i];
    else sizes.push_back(std::max(1, std::atoi(argv[i])));
  }
  auto want = [&](const char* name) { return only.empty() || only == name; };
  if (sizes.empty()) sizes = {1000, 10000};
  for (int n : sizes) {
    std::printf("N=%d\n", n);
    // The least of three runs, each on a level of its own.
    auto best = [&](double (*run)(int)) {
      double t = run(n);
      for (int k = 0; k < 2; ++k) t = std::min(t, run(n));
      return t;
    };
    if (want("delete")) std::printf("  delete + undo + redo of a chain of N: %.3f s CPU\n", best(ChainDeleteUndoRedo));
    if (want("make")) std::printf("  make module crossed by N links + undo: %.3f s CPU\n", best(MakeModuleCrossed));
    if (want("insert"))
      std::printf("  insert into one of N synchronised copies + undo: %.3f s CPU\n", best(InsertIntoCopies));
    std::fflush(stdout);
  }
  return 0;
}
