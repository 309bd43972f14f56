// The editor's window at size, painted for real (an offscreen window): N captioned modules
// at zoom 3, all selected, one arrow key; N Floats linked in a chain at zoom 2, all selected:
// an arrow key, an insert (F), a band over all and a drag of the selection. Prints the CPU
// seconds of each (the process's, the painter's helper threads included) and the whole
// renders each made.
// Usage: bench_editor_paint [modules] [chain]   (defaults 1000 and 10000)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "catalogue/catalogue.h"
#include "core/inst.h"
#include "core/synth.h"
#include "editor/linkrules.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "platform/draw/path.h"
#include "platform/draw/reference.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"

using namespace qv;

namespace {

double Cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Report(const char* what, int n, CSchematicWnd& w, const std::function<void()>& f) {
  const int renders = w.m_wholeRenders;
  const unsigned long long clips = qv::ShapedClips();
  const double t0 = Cpu();
  f();
  std::printf("%-28s N=%-6d %8.3f s CPU  %d whole renders  %llu shaped clips\n", what, n, Cpu() - t0,
              w.m_wholeRenders - renders, qv::ShapedClips() - clips);
  std::fflush(stdout);
}

// A key and the paint that shows it (keys are drawn at the next paint).
void Key(CSchematicWnd& w, int vk) {
  w.OnKeyDown(vk, 1, 0);
  w.OnKeyUp(vk, 1, 0);
  w.OnPaint(Rect(0, 0, 800, 640));
}

void Drag(CSchematicWnd& w, int x0, int y0, int x1, int y1, int steps) {
  w.OnMouseMove(0, x0, y0);
  w.OnLButtonDown(1, x0, y0);
  for (int i = 1; i <= steps; ++i) w.OnMouseMove(1, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
  w.OnLButtonUp(0, x1, y1);
}

void Modules(int n) {
  CSynth s;
  CInstCustom* root = s.m_pRootModule;
  s.m_pCurrentModule = root;
  root->SetZoom(3.0f);
  root->m_viewX = root->m_viewY = 0;
  for (int i = 0; i < n; ++i) {
    auto* m = new CInstCustom(&s, root, GetModuleSymbol(), 2 + (i % 31) * 8, 4 + (i / 31) * 6 % 240);
    m->SetCaption("Voice " + std::to_string(i));
    root->Contents().AddComponent(m);
  }
  root->LayoutConnectors();
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  w.SetClientSize(800, 640);
  if (!w.Create(nullptr)) return;
  w.SetClientSize(800, 640);
  Report("modules: first paint", n, w, [&] { w.RepaintAll(); });
  Report("modules: band over all", n, w, [&] { Drag(w, 1, 1, 790, 630, 8); });
  std::printf("  selected %zu\n", w.Modifier().Selection().size());
  Report("modules: arrow key", n, w, [&] { Key(w, VK_RIGHT); });
  Report("modules: arrow key", n, w, [&] { Key(w, VK_DOWN); });
  ReleaseUndoStack(&w);
}

void Chain(int n) {
  CSynth s;
  CInstCustom* root = s.m_pRootModule;
  s.m_pCurrentModule = root;
  root->SetZoom(2.0f);
  root->m_viewX = root->m_viewY = 0;
  std::vector<CInst*> items;
  for (int i = 0; i < n; ++i) {
    CInst* c = root->CreateChildAtPoint(float(4 + (i % 100) * 2) * 2, float(6 + (i / 100) * 2 % 240) * 2, 11, 2.0f);
    if (c) items.push_back(c);
  }
  for (size_t i = 0; i + 1 < items.size(); ++i)
    CreateLinkBetween(InstRef(items[i]), items[i]->GetInputCount(), InstRef(items[i + 1]), 0, false, -1, -1);
  root->LayoutConnectors();
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  w.SetClientSize(800, 640);
  if (!w.Create(nullptr)) return;
  w.SetClientSize(800, 640);
  Report("chain: first paint", n, w, [&] { w.RepaintAll(); });
  Report("chain: band over all", n, w, [&] { Drag(w, 1, 1, 790, 630, 8); });
  std::printf("  selected %zu\n", w.Modifier().Selection().size());
  Report("chain: arrow key", n, w, [&] { Key(w, VK_RIGHT); });
  Report("chain: arrow key", n, w, [&] { Key(w, VK_DOWN); });
  // A press on a selected item moves the whole selection.
  float fx = 0, fy = 0;
  InstRef(items[0]).GetConnectorCentre(0, 2.0f, &fx, &fy);
  const PixelRect r = InstRef(items[0]).GetRectAtZoom(2.0f);
  const int px = int(r.x + r.w / 2), py = int(r.y + r.h / 2);
  Report("chain: drag of all", n, w, [&] { Drag(w, px, py, px + 12, py + 8, 6); });
  w.OnMouseMove(0, 600, 600);
  Report("chain: insert (F)", n, w, [&] { Key(w, 'F'); });
  ReleaseUndoStack(&w);
}

}  // namespace

int main(int argc, char** argv) {
  const int modules = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int chain = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10000;
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  RunningModeFlags::exported = false;
  RunningModeFlags::exportedProgram = false;
  qv::ScopedVirtualTimers timers;
  Modules(modules);
  Chain(chain);
  return 0;
}
