// The caption editor: Enter renames once (the focus loss of the closing box adds nothing),
// Esc renames nothing, Tab goes on to the next component; the rename is one undoable action.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/labeledit.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "platform/inplaceedit.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

struct LabelEdits : ::testing::Test {
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    ASSERT_TRUE(qv::EnsureApplication());
    w.Modifier().SetSynth(&s);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    root->SetZoom(8.0f);
    for (int i = 0; i < 2; ++i) {
      auto* m = new CInstCustom(&s, root, GetModuleSymbol(), 4 + 10 * i, 4);
      root->Contents().AddComponent(m);
      m->SetCaption(i ? "B" : "A");
      mods.push_back(m);
    }
  }
  void TearDown() override {
    qv::ProcessEvents(0);
    ReleaseUndoStack(&w);
  }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
  std::vector<CInstCustom*> mods;
};

TEST_F(LabelEdits, EnterRenamesOnceEscapeNothing) {
  ASSERT_TRUE(w.BeginLabelEdit(InstRef(mods[0])));
  ASSERT_TRUE(w.LabelEdit().IsOpen());
  EXPECT_EQ(w.LabelEdit().GetWindowText(), "A");
  w.LabelEdit().SetWindowText("Alpha");
  w.LabelEdit().Box()->SendKey(0x0D);
  w.LabelEdit().OnFocusLost();  // the focus loss that the closing causes
  EXPECT_EQ(mods[0]->GetCaption(), "Alpha");
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  EXPECT_FALSE(w.LabelEdit().IsOpen());
  EXPECT_TRUE(w.m_labelTarget.IsEmpty());
  // Esc puts the starting text back: no action.
  ASSERT_TRUE(w.BeginLabelEdit(InstRef(mods[0])));
  w.LabelEdit().SetWindowText("Other");
  w.LabelEdit().Box()->SendKey(0x1B);
  EXPECT_EQ(mods[0]->GetCaption(), "Alpha");
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  w.UndoLast();
  EXPECT_EQ(mods[0]->GetCaption(), "A");
}

TEST_F(LabelEdits, TabGoesOnToTheNextComponent) {
  ASSERT_TRUE(w.BeginLabelEdit(InstRef(mods[0])));
  w.LabelEdit().SetWindowText("First");
  w.LabelEdit().Box()->SendKey(0x09);
  EXPECT_EQ(mods[0]->GetCaption(), "First");
  EXPECT_EQ(w.m_labelTarget.Get(), mods[1]);
  ASSERT_TRUE(w.LabelEdit().IsOpen());
  EXPECT_EQ(w.LabelEdit().GetWindowText(), "B");
  w.LabelEdit().OnClickOutside();  // unchanged text: no action
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
}

}  // namespace
