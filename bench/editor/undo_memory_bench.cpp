// 100,000 edit-box changes (ActChangeEdit through the window's action runner) in a running
// schematic of 1,000 links between Floats. Prints, at each tenth, the undo stack's memory
// estimate against its bound, the groups kept and deleted, and the process's resident size:
// the stack stays within its bound however long the program runs.
// Usage: bench_editor_undo_memory [changes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100000;
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  RunningModeFlags::exported = false;
  CSynth s;
  CInstCustom* root = s.m_pRootModule;
  root->SetZoom(8.0f);
  s.m_pCurrentModule = root;
  std::vector<CInst*> floats;
  for (int i = 0; i < 1001; ++i) {
    CInst* c = root->CreateChildAtPoint((i % 25) * 80, (i / 25) * 40, 11, 8.0f);
    if (!c) {
      std::fprintf(stderr, "cannot make a Float\n");
      return 1;
    }
    floats.push_back(c);
  }
  int links = 0;
  for (size_t i = 0; i + 1 < floats.size(); ++i)
    if (CreateLinkBetween(InstRef(floats[i]), floats[i]->GetInputCount(), InstRef(floats[i + 1]), 0, true, -1, -1)) ++links;
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  w.SetEditPermissions(true, true);
  w.SetClientSize(800, 600);
  const UndoStack& st = w.Undo();
  std::printf("%d links; undo stack bound %zu bytes; resident %ld KiB before the edits\n", links, st.MemoryBound(),
              ResidentKiB());
  const auto t0 = std::chrono::steady_clock::now();
  size_t peak = 0;
  for (int i = 1; i <= changes; ++i) {
    CInst* c = floats[size_t(i) % floats.size()];
    w.DoAction(MakeActChangeEdit(&w.Modifier(), InstRef(c), std::to_string(i - 1), std::to_string(i)));
    peak = std::max(peak, st.MemoryUse());
    if (i % (changes / 10) == 0)
      std::printf("%7d changes: stack %9zu bytes in %6d groups (%zu deleted), resident %ld KiB\n", i, st.MemoryUse(),
                  st.UndoGroups(), st.DroppedGroups(), ResidentKiB());
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("peak stack %zu bytes (bound %zu): %s; %.2f us per change\n", peak, st.MemoryBound(),
              peak <= st.MemoryBound() ? "within the bound" : "OVER THE BOUND", ms * 1000 / changes);
  ReleaseUndoStack(&w);
  return peak <= st.MemoryBound() ? 0 : 1;
}
