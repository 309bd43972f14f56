// A module of 10,000 components (each with one input and one output, linked in chains of
// ten) with a synchronised copy; 1,000 of them selected, linked inside and out. Prints the
// median times of a move plus its undo (goal: under 50 ms), of a delete plus its undo, and
// of making a module of 100 plus its undo, each through the window's action runner.
// Usage: bench_editor_edit [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  RunningModeFlags::exported = false;
  CSynth s;
  CInstCustom* root = s.m_pRootModule;
  auto* level = new CInstCustom(&s, root, GetModuleSymbol(), 2, 2);
  root->Contents().AddComponent(level);
  std::vector<CInstCustom*> items;
  for (int i = 0; i < 10000; ++i) {
    auto* m = new CInstCustom(&s, level, GetModuleSymbol(), 4 + (i % 10) * 20, 4 + (i / 10) % 200);
    level->Contents().AddComponent(m);
    m->CreateChildAtPoint(16, 16, 138, 8.0f);
    m->CreateChildAtPoint(160, 16, 139, 8.0f);
    m->LayoutConnectors();
    items.push_back(m);
  }
  for (int i = 0; i + 1 < 10000; ++i)
    if (i % 10 != 9) CreateLinkBetween(InstRef(items[size_t(i)]), 1, InstRef(items[size_t(i + 1)]), 0, false, -1, -1);
  level->LayoutConnectors();
  CInst* copy = level->Duplicate(root);
  if (!copy || !copy->IsModule()) {
    std::fprintf(stderr, "the copy failed\n");
    return 1;
  }
  level->m_syncId = static_cast<CInstCustom*>(copy)->m_syncId = 3;
  s.m_pCurrentModule = level;

  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  w.SetClientSize(800, 600);
  auto select = [&](size_t from, size_t n) {
    w.Modifier().ClearSelection();
    for (size_t i = from; i < from + n; ++i) w.Modifier().Select(InstRef(items[i]), true);
  };
  std::vector<double> move, del, make;
  for (int r = 0; r < rounds; ++r) {
    select(5, 1000);  // chains cut at both ends: linked inside and out
    move.push_back(Ms([&] {
      w.DoAction(new ActOffsetSelected(&w.Modifier(), 8, 0));
      w.UndoLast();
    }));
    select(5, 1000);
    del.push_back(Ms([&] {
      w.DoAction(new ActDeleteSelected(&w.Modifier()));
      w.UndoLast();
    }));
    select(5, 100);
    make.push_back(Ms([&] {
      w.DoAction(new ActmakeModule(&w.Modifier()));
      w.UndoLast();
    }));
  }
  std::printf("move 1000 + undo (with one copy): %.2f ms (goal under 50 ms)\n", Median(move));
  std::printf("delete 1000 + undo: %.2f ms\n", Median(del));
  std::printf("make module of 100 + undo: %.2f ms\n", Median(make));
  ReleaseUndoStack(&w);
  return 0;
}
