// Shift+Ctrl+Alt+T in the schematic window opens the trigger-limit dialog and does not reach
// the engine; T alone does. (No application object: key states come from the recorded keys.)
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/checkdialog.h"
#include "platform/keyboard.h"

namespace {

TEST(TriggerKey, OpensTheDialogInsteadOfReachingTheEngine) {
  InitSymbolLibrary();
  CSynth s;
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  s.m_pCurrentModule = s.m_pRootModule;
  int shown = 0;
  qv::SetCheckDialogHook([&](qv::CheckDialogContent*) {
    ++shown;
    return false;
  });
  for (int vk : {0x10, 0x11, 0x12}) qv::RecordKeyEvent(vk, true);
  w.OnKeyDown('T', 1, 0);
  EXPECT_EQ(shown, 1);
  qv::RecordKeyEvent(0x12, false);
  w.OnKeyDown('T', 1, 0);  // Shift+Ctrl+T: no dialog
  EXPECT_EQ(shown, 1);
  qv::ClearKeyStates();
  qv::SetCheckDialogHook(nullptr);
}

}  // namespace
