// A schematic window on an engine outside run mode, editing allowed, zoom 8, an 800 x 600
// client, virtual timers and clean key states: the editor's own roads.
#pragma once
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/runmode.h"

// Wires a schematic window to its own engine and reports recorded edits by action class name, in
// undo list order. SetUp must run before the helpers, which place items on root and read window
// positions.
inline std::vector<std::string> UndoClassesOf(CSchematicWnd& w) {
  std::vector<std::string> v;
  for (ModifierAction* a : w.Undo().UndoList()) v.push_back(a->ClassName());
  return v;
}

struct EditWindow : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    qv::ClearKeyStates();
    w.Modifier().SetSynth(&s);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    root->SetZoom(8.0f);
    root->m_viewX = root->m_viewY = 0;
    w.SetClientSize(800, 600);
  }
  void TearDown() override {
    // Undo actions can own items taken out of the level, so release them while window and engine
    // still exist.
    ReleaseUndoStack(&w);
    qv::ClearKeyStates();
  }
  // Places the item without an undo entry; grid square 20 becomes pixel 160 at zoom 8.
  CInst* Add(int type, int gx, int gy, CInstCustom* in = nullptr) {
    CInstCustom* m = in ? in : root;
    CInst* c = m->CreateChildAtPoint(gx * 8, gy * 8, type, 8.0f);
    m->LayoutConnectors();
    return c;
  }
  // Window point of connector n's centre (inputs first).
  void Centre(CInst* c, int n, int* x, int* y) {
    float fx = 0, fy = 0;
    InstRef(c).GetConnectorCentre(n, w.Modifier().GetZoom(), &fx, &fy);
    // A centre at 165 with the view scrolled to 40 lands at window pixel 125.
    float ox = 0, oy = 0;
    w.Modifier().GetViewOffset(&ox, &oy);
    *x = int(fx - ox);
    *y = int(fy - oy);
  }
  std::vector<std::string> UndoClasses() { return UndoClassesOf(w); }
  // Destruction runs in reverse order: window first, then engine, with the timers outliving both.
  qv::ScopedVirtualTimers timers;
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
};
