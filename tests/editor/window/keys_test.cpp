// The window's key table: letters insert, zoom keys, nudges that scroll, Delete, Esc, Home,
// bookmarks, levels, and which keys reach the engine (a locked level: every key, no edit).
#include "editwnd_fixture.h"

#include "core/keyevents.h"
#include "platform/msgbox.h"

namespace {

using Keys = EditWindow;
using namespace qv;

void Press(CSchematicWnd& w, int vk, std::initializer_list<int> held = {}) {
  for (int k : held) RecordKeyEvent(k, true);
  w.OnKeyDown(vk, 1, 0);
  w.OnKeyUp(vk, 1, 0);
  for (int k : held) RecordKeyEvent(k, false);
}

CInst* Newest(CInstCustom* m) { return m->Contents().m_children.empty() ? nullptr : m->Contents().m_children.back(); }

TEST_F(Keys, LettersInsertTheirTypesAtTheMouse) {
  struct Case {
    int vk;
    int16_t type;
  } cases[] = {{'M', 1}, {'F', 11}, {'D', 29}, {'S', 88}, {'Z', 17}, {'B', 406}, {'T', 401}, {'R', 402}};
  w.m_lastPoint[0] = 200;
  w.m_lastPoint[1] = 160;
  for (const Case& k : cases) {
    const size_t n = root->Contents().m_children.size();
    w.Modifier().ClearSelection();
    Press(w, k.vk);
    ASSERT_EQ(root->Contents().m_children.size(), n + 1) << char(k.vk);
    CInst* c = Newest(root);
    EXPECT_EQ(InstRef(c).GetTypeId(), k.type) << char(k.vk);
    EXPECT_EQ(c->GetGridX(), 25) << char(k.vk);  // 200 / 8
    ASSERT_EQ(w.Modifier().Selection().size(), 1u);
    EXPECT_EQ(w.Modifier().Selection()[0].Get(), c);
    EXPECT_EQ(std::string(w.Undo().UndoList().back()->ClassName()), "ActDropItems");
    EXPECT_EQ(static_cast<ActDropItems*>(w.Undo().UndoList().back())->x, 0);
    w.UndoLast();  // taken out again
    EXPECT_EQ(root->Contents().m_children.size(), n);
    w.RedoLast();
    EXPECT_EQ(root->Contents().m_children.size(), n + 1);
  }
  // Module borders, panels and properties are not allowed at the top: nothing happens.
  for (int vk : {'I', 'O', 'G', 'P'}) {
    const size_t n = root->Contents().m_children.size();
    Press(w, vk);
    EXPECT_EQ(root->Contents().m_children.size(), n) << char(vk);
  }
  // Letters without a table entry insert nothing.
  const size_t n = root->Contents().m_children.size();
  for (int vk : {'E', 'H', 'J', 'K', 'L', 'N', 'Q', 'U', 'V', 'W', 'Y', 'X'}) Press(w, vk);
  EXPECT_EQ(root->Contents().m_children.size(), n);
}

TEST_F(Keys, BelowTheOneSelectedItem) {
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 10, 10);
  root->Contents().AddComponent(m);
  const PixelRect r = InstRef(m).GetRectAtZoom(8);
  w.Modifier().Select(m);
  Press(w, 'M');
  CInst* made = Newest(root);
  ASSERT_NE(made, m);
  const PixelRect q = InstRef(made).GetRectAtZoom(8);
  EXPECT_EQ(made->GetGridX() * 8, int(r.x + 16)) << "two squares right of its left edge";
  EXPECT_EQ(made->GetGridY() * 8, int(r.y + r.h + 8)) << "one square below";
  (void)q;
  // Inside a module: "In" and a wireless input go straight below, anything else one square in.
  s.m_pCurrentModule = m;
  m->SetZoom(8);
  CInst* f = Add(11, 6, 6, m);
  const PixelRect fr = InstRef(f).GetRectAtZoom(8);
  for (auto [vk, dx] : {std::pair{'I', 0}, {'R', 0}, {'F', 8}}) {
    w.Modifier().ClearSelection();
    w.Modifier().Select(f);
    Press(w, vk);
    CInst* c = Newest(m);
    ASSERT_NE(c, f) << char(vk);
    EXPECT_EQ(c->GetGridX() * 8, int(fr.x + float(dx))) << char(vk);
    w.UndoLast();
  }
}

TEST_F(Keys, ZoomKeysStepByOneAndStopAtOne) {
  root->SetZoom(1);
  Press(w, VK_OEM_PLUS);
  EXPECT_EQ(w.Modifier().GetZoom(), 2.0f);
  Press(w, VK_OEM_MINUS);
  Press(w, VK_OEM_MINUS);
  EXPECT_EQ(w.Modifier().GetZoom(), 1.0f);
  // Below the default zoom in force the view keeps its origin; from the default zoom on it
  // zooms about the window's centre.
  CoreAppSettings& st = CoreSettings();
  const float savedDefault = st.defaultZoom;
  st.defaultZoom = 8;
  root->SetZoom(4);
  root->m_viewX = root->m_viewY = 40;
  Press(w, VK_OEM_PLUS);
  EXPECT_EQ(w.Modifier().GetZoom(), 5.0f);
  EXPECT_EQ(root->m_viewX, 40.0f);
  EXPECT_EQ(root->m_viewY, 40.0f);
  root->SetZoom(8);
  root->m_viewY = 44;
  Press(w, VK_OEM_PLUS);  // the centre (400 + 40, 300 + 44) at zoom 8 stays in the middle at 9
  EXPECT_EQ(w.Modifier().GetZoom(), 9.0f);
  EXPECT_EQ(root->m_viewX, 440.0f / 8 * 9 - 400);
  EXPECT_EQ(root->m_viewY, 344.0f / 8 * 9 - 300);
  st.defaultZoom = savedDefault;
  root->m_viewX = 40;
  root->SetZoom(5);
  Press(w, VK_HOME);
  EXPECT_EQ(w.Modifier().GetZoom(), CoreSettings().defaultZoom);
  EXPECT_EQ(root->m_viewX, 0.0f);
}

TEST_F(Keys, ArrowsNudgeScrollAndStopAtTheEdges) {
  CInst* a = Add(11, 20, 20);
  // Nothing selected: the arrow stays with the window and the engine never sees it.
  Press(w, VK_RIGHT);
  EXPECT_EQ(s.m_keyState[VK_RIGHT], 0);
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  w.Modifier().Select(a);
  Press(w, VK_RIGHT);
  EXPECT_EQ(a->GetGridX(), 21);
  EXPECT_EQ(UndoClassesOf(w), std::vector<std::string>{"ActOffsetSelected"});
  // The selection sticks out on the left of the window: whatever the arrow, the view scrolls
  // 1.5 squares (12 pixels at zoom 8) to the left.
  root->m_viewX = 20 * 8 + 4;
  Press(w, VK_DOWN);
  EXPECT_EQ(root->m_viewX, 20 * 8 + 4 - 12);
  EXPECT_EQ(a->GetGridY(), 21);
  root->m_viewX = 5;  // never below 0
  const PixelRect r = InstRef(a).GetRectAtZoom(8);
  a->MoveBy(-int(r.x / 8), 0, 8);  // flush with the left edge
  root->m_viewX = 4;
  Press(w, VK_UP);
  EXPECT_EQ(root->m_viewX, 0.0f);
  // A step past the level's edge at 0 moves nothing along that axis.
  const int x = a->GetGridX(), y = a->GetGridY();
  Press(w, VK_LEFT);
  EXPECT_EQ(a->GetGridX(), x);
  EXPECT_EQ(a->GetGridY(), y);
}

// The nudge measures the selected items with the links between them: a link to an item
// outside the selection neither scrolls the view nor blocks the step at the level's edge.
TEST_F(Keys, NudgeLeavesLinksToOtherItemsOut) {
  // A Float whose right edge stands 4 squares inside the window (800 pixels, 100 squares).
  CInst* f = Add(11, 60, 20);
  const PixelRect fr = InstRef(f).GetRectAtZoom(1.0f);
  f->MoveBy(96 - int(fr.x + fr.w), 0, 8);
  const int fx = f->GetGridX();
  CInst* far = Add(29, 150, 20);
  ASSERT_TRUE(InstRef(f).CreateLink(f->GetInputCount(), InstRef(far), 0, true));
  w.Modifier().Select(f);
  Press(w, VK_RIGHT);
  EXPECT_EQ(f->GetGridX(), fx + 1);
  EXPECT_EQ(root->m_viewX, 0.0f);
  // An Int flush with the level's right edge feeds a Float: the Float still steps right.
  CInst* edge = Add(29, 200, 60);
  const PixelRect r = InstRef(edge).GetRectAtZoom(1.0f);
  edge->MoveBy(255 - int(r.x + r.w), 0, 8);
  CInst* g = Add(11, 230, 40);
  ASSERT_TRUE(InstRef(edge).CreateLink(edge->GetInputCount(), InstRef(g), 0, true));
  w.Modifier().ClearSelection();
  w.Modifier().Select(g);
  root->m_viewX = 230 * 8 - 400;
  Press(w, VK_RIGHT);
  EXPECT_EQ(g->GetGridX(), 231);
  EXPECT_EQ(root->m_viewX, 230 * 8 - 400);
}

TEST_F(Keys, DeleteEscHomeAndEngineKeys) {
  CInst* a = Add(11, 20, 20);
  w.Modifier().Select(a);
  Press(w, VK_ESCAPE);
  EXPECT_TRUE(w.Modifier().Selection().empty());
  w.Modifier().Select(a);
  Press(w, VK_DELETE);
  EXPECT_TRUE(root->Contents().m_children.empty());
  EXPECT_EQ(UndoClassesOf(w), std::vector<std::string>{"ActDeleteSelected"});
  w.UndoLast();
  EXPECT_EQ(root->Contents().m_children.size(), 1u);
  // Every key reaches the engine after the table.
  w.OnKeyDown('Q', 1, 0);
  EXPECT_EQ(s.m_keyState['Q'], 1);
  w.OnKeyUp('Q', 1, 0);
}

TEST_F(Keys, TriggerLimitDialogKeepsTheTFromTheEngine) {
  int opened = 0;
  w.m_triggerLimitDialog = [&](CSynth* e) {
    EXPECT_EQ(e, &s);
    ++opened;
  };
  const size_t n = root->Contents().m_children.size();
  RecordKeyEvent(VK_SHIFT, true);
  RecordKeyEvent(VK_CONTROL, true);
  RecordKeyEvent(VK_MENU, true);
  w.OnKeyDown('T', 1, 0);
  ClearKeyStates();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(s.m_keyState['T'], 0);
  EXPECT_EQ(root->Contents().m_children.size(), n);
  w.OnKeyDown('T', 1, 0);  // a plain T: a wireless output, and the engine sees it
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(s.m_keyState['T'], 1);
  EXPECT_EQ(root->Contents().m_children.size(), n + 1);
}

// On a locked level the key table does not run: Shift+Ctrl+Alt+T opens no dialog and the T
// reaches the engine.
TEST_F(Keys, TriggerLimitKeyBelongsToTheEditableLevel) {
  int opened = 0;
  w.m_triggerLimitDialog = [&](CSynth*) { ++opened; };
  root->m_flags |= kModuleLocked;
  ASSERT_FALSE(w.CanEdit());
  for (int k : {VK_SHIFT, VK_CONTROL, VK_MENU}) RecordKeyEvent(k, true);
  w.OnKeyDown('T', 1, 0);
  ClearKeyStates();
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(s.m_keyState['T'], 1);
  w.OnKeyUp('T', 1, 0);
  root->m_flags &= ~kModuleLocked;
}

// Ctrl+Z takes the last edit back, Ctrl+Y and Ctrl+Shift+Z do it again; a letter with Ctrl
// held inserts nothing; with nothing to take back or redo the keys change nothing.
TEST_F(Keys, CtrlZAndCtrlYUndoAndRedoLettersWithCtrlInsertNothing) {
  w.m_lastPoint[0] = 200;
  w.m_lastPoint[1] = 160;
  for (int vk : {'M', 'F', 'D', 'S', 'T', 'B', 'R', 'A', 'C'}) Press(w, vk, {VK_CONTROL});
  EXPECT_TRUE(root->Contents().m_children.empty());
  Press(w, 'Z', {VK_CONTROL});
  Press(w, 'Y', {VK_CONTROL});
  EXPECT_TRUE(root->Contents().m_children.empty());
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  Press(w, 'F');
  ASSERT_EQ(root->Contents().m_children.size(), 1u);
  CInst* f = Newest(root);
  Press(w, VK_RIGHT);
  const int x = f->GetGridX();
  Press(w, 'Z', {VK_CONTROL});
  EXPECT_EQ(f->GetGridX(), x - 1);
  EXPECT_EQ(s.m_keyState['Z'], 0) << "the engine never sees Ctrl+Z";
  Press(w, 'Z', {VK_CONTROL});
  EXPECT_TRUE(root->Contents().m_children.empty());
  Press(w, 'Y', {VK_CONTROL});
  ASSERT_EQ(root->Contents().m_children.size(), 1u);
  EXPECT_EQ(f->GetGridX(), x - 1);
  Press(w, 'Z', {VK_CONTROL, VK_SHIFT});
  EXPECT_EQ(f->GetGridX(), x);
  EXPECT_EQ(w.Undo().UndoGroups(), 2);
  EXPECT_EQ(w.Undo().RedoGroups(), 0);
  // A locked level takes nothing back.
  root->m_flags |= kModuleLocked;
  Press(w, 'Z', {VK_CONTROL});
  EXPECT_EQ(f->GetGridX(), x);
  root->m_flags &= ~kModuleLocked;
}

TEST_F(Keys, LockedLevelOrMidiKeyboardEditsNothing) {
  auto* keyDown = dynamic_cast<CInstKeyEvent*>(Add(210, 2, 2));  // Key Down
  ASSERT_TRUE(keyDown);
  s.AddKeyDownInst(keyDown);
  root->m_flags |= kModuleLocked;
  ASSERT_FALSE(w.CanEdit());
  CInst* a = Add(11, 20, 20);
  w.Modifier().Select(a);
  for (int vk : std::vector<int>{'F', 'M', VK_DELETE, VK_RIGHT, VK_OEM_PLUS}) {
    w.OnKeyDown(vk, 1, 0);
    EXPECT_EQ(keyDown->m_key, vk) << vk;  // Key Down gets every key
    EXPECT_EQ(s.m_keyState[vk], 1) << vk;
    w.OnKeyUp(vk, 1, 0);
  }
  EXPECT_EQ(root->Contents().m_children.size(), 2u);
  EXPECT_EQ(a->GetGridX(), 20);
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  root->m_flags &= ~kModuleLocked;
  // A MIDI In Select registered: letters play notes and insert nothing.
  s.SetKeyboardMidiTarget(a);
  w.OnKeyDown('F', 1, 0);
  EXPECT_EQ(s.m_keyState['F'], 1);
  EXPECT_EQ(root->Contents().m_children.size(), 2u);
  s.SetKeyboardMidiTarget(nullptr);
}

TEST_F(Keys, CtrlShowsTheNameLabelUnderTheMouse) {
  // The label hover follows Ctrl at the mouse position without a move; an unnamed item's
  // label counts only while Ctrl is held.
  int row = 10;
  for (const char* name : {"osc", ""}) {
    SCOPED_TRACE(name);
    CInst* a = Add(11, 10, row);
    row += 20;
    a->SetCaption("osc");
    const PixelRect cap = InstRef(a).GetCaptionRect(8.0f);
    a->SetCaption(name);
    ASSERT_GT(cap.w, 0);
    w.m_lastPoint[0] = int(cap.x + cap.w / 2);
    w.m_lastPoint[1] = int(cap.y + cap.h / 2);
    w.m_labelHover = false;
    RecordKeyEvent(VK_CONTROL, true);
    w.OnKeyDown(VK_CONTROL, 1, 0);
    EXPECT_TRUE(w.m_labelHover);
    EXPECT_EQ(w.m_hoverItem.Get(), a);
    RecordKeyEvent(VK_CONTROL, false);
    w.OnKeyUp(VK_CONTROL, 1, 0);
  }
}

TEST_F(Keys, LevelsAndBookmarks) {
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 10, 10);
  root->Contents().AddComponent(m);
  // Page Up at the top does nothing visible.
  Press(w, VK_PRIOR);
  EXPECT_EQ(s.m_pCurrentModule, root);
  RecordKeyEvent(VK_SHIFT, true);
  w.OnKeyDown(VK_F1, 1, 0);  // the top level stored under F1
  RecordKeyEvent(VK_SHIFT, false);
  w.Modifier().Select(m);
  Press(w, VK_NEXT);  // into the one selected module
  EXPECT_EQ(s.m_pCurrentModule, m);
  Press(w, VK_F1);  // back to the stored level
  EXPECT_EQ(s.m_pCurrentModule, root);
  Press(w, VK_F1);  // the same key again: back where the recall came from
  EXPECT_EQ(s.m_pCurrentModule, m);
  Press(w, VK_PRIOR);  // up, the module left is selected
  EXPECT_EQ(s.m_pCurrentModule, root);
  ASSERT_EQ(w.Modifier().Selection().size(), 1u);
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), m);
  // A bookmark on a module an edit took out (and freed) does nothing and is dropped.
  w.m_lastPoint[0] = 400;
  w.m_lastPoint[1] = 300;
  w.Modifier().ClearSelection();
  Press(w, 'M');
  CInstCustom* made = static_cast<CInstCustom*>(Newest(root));
  w.Modifier().ClearSelection();
  w.Modifier().Select(made);
  Press(w, VK_NEXT);
  ASSERT_EQ(s.m_pCurrentModule, made);
  RecordKeyEvent(VK_SHIFT, true);
  w.OnKeyDown((VK_F1 + 1), 1, 0);
  RecordKeyEvent(VK_SHIFT, false);
  Press(w, VK_PRIOR);
  w.UndoLast();  // the insertion taken back: the action owns the module
  w.Modifier().ClearSelection();
  w.Modifier().Select(m);
  Press(w, VK_RIGHT);  // a new edit deletes the taken-back insertion with its module
  Press(w, (VK_F1 + 1));
  EXPECT_EQ(s.m_pCurrentModule, root);
}

// Page Up shows the module that was left whole in the window (with its name and buttons),
// wherever the parent's view was: scrolled the least that brings it in, or to its top left
// corner. A view that shows it already stays.
TEST_F(Keys, PageUpShowsTheModuleLeftWholeInTheWindow) {
  struct Case {
    int gx, gy;          // the module's grid place in its parent
    float viewX, viewY;  // the parent's view before
    bool stays;
  } cases[] = {
      {10, 10, 60, 70, false},     // above and left of the view (half off at the top left)
      {10, 10, 0, 0, true},        // in view: nothing moves
      {150, 120, 0, 0, false},     // below and right of the window
      {60, 40, 2000, 2000, false}, // the view far past it
  };
  for (const Case& c : cases) {
    CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), c.gx, c.gy);
    root->Contents().AddComponent(m);
    root->m_viewX = c.viewX;
    root->m_viewY = c.viewY;
    w.Modifier().ClearSelection();
    w.Modifier().Select(m);
    Press(w, VK_NEXT);
    ASSERT_EQ(s.m_pCurrentModule, m);
    Press(w, VK_PRIOR);
    ASSERT_EQ(s.m_pCurrentModule, root);
    ASSERT_EQ(w.Modifier().Selection().size(), 1u);
    const qv::RectF b = w.Modifier().GetSelectionBounds(false);
    float ox = 0, oy = 0;
    w.Modifier().GetViewOffset(&ox, &oy);
    EXPECT_GE(b.X - ox, 0) << c.gx << "," << c.gy;
    EXPECT_GE(b.Y - oy, 0) << c.gx << "," << c.gy;
    EXPECT_LE(b.X + b.Width - ox, 800) << c.gx << "," << c.gy;
    EXPECT_LE(b.Y + b.Height - oy, 600) << c.gx << "," << c.gy;
    if (c.stays) EXPECT_TRUE(ox == c.viewX && oy == c.viewY) << ox << "," << oy;
    w.Modifier().ClearSelection();
  }
}

TEST_F(Keys, ClearAllSyncAsksFirst) {
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 10, 10);
  root->Contents().AddComponent(m);
  m->m_syncId = 5;
  SetMessageBoxesHeadless(true);
  ClearRecordedMessageBoxes();
  QueueMessageBoxAnswer(IDNO);
  Press(w, 'S', {VK_SHIFT, VK_CONTROL});
  EXPECT_EQ(m->m_syncId, 5);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(RecordedMessageBoxes()[0].text, "Clear all module synchronisation?");
  QueueMessageBoxAnswer(IDYES);
  Press(w, 'S', {VK_SHIFT, VK_CONTROL});
  EXPECT_LE(m->m_syncId, 0);
  EXPECT_EQ(root->Contents().m_children.size(), 1u);  // no String inserted
}

}  // namespace
