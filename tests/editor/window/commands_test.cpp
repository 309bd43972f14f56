// Context menus and their commands, edit notifications, the name editor's end, dialog
// values and panel order: each edit one undoable action, taken back exactly.
#include "editwnd_fixture.h"

#include "core/editnotify.h"
#include "editor/actions_extra.h"
#include "editor/exporthooks.h"
#include "modules/propbinding.h"

namespace {

using Commands = EditWindow;
using namespace qv;

struct Shown {
  int sub = -1;
  std::vector<std::string> texts;
  std::map<int, bool> enabled;
};

// Records the menu that opens and answers the item with the given text (0: none).
void Answer(CSchematicWnd& w, Shown* shown, std::string choose, int sub = -1) {
  w.m_trackMenu = [shown, choose, sub](Menu& m, int, int) {
    shown->sub = sub;
    int id = 0;
    for (const auto& it : m.Items()) {
      if (it.separator) continue;
      shown->texts.push_back(it.text);
      shown->enabled[it.id] = m.IsEnabled(it.id);
      if (it.text == choose) id = it.id;
    }
    return id;
  };
}

TEST_F(Commands, LinkMenuBendPointsAndDelete) {
  CInst* a = Add(11, 2, 2);
  CInst* b = Add(11, 30, 20);
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), a->GetInputCount(), InstRef(b), 0, false));
  CLink* l = b->Input(0)->GetLink(0);
  w.m_hoveredLink = l;
  w.m_hoverLink = true;
  // No bend point near the pointer: only "add" is enabled.
  Shown s1;
  Answer(w, &s1, "Add Bend Point");
  w.OnMouseMove(0, 20 * 8 + 3, 10 * 8 - 2);
  w.OnRButtonDown(0, 20 * 8 + 3, 10 * 8 - 2);
  EXPECT_TRUE(w.m_menuShown);
  EXPECT_TRUE(s1.enabled[32846]);
  EXPECT_FALSE(s1.enabled[32844]);
  EXPECT_FALSE(s1.enabled[32845]);
  ASSERT_TRUE(l->GetBendPoints());
  ASSERT_EQ(l->GetBendPoints()->GetCount(), 1);
  EXPECT_EQ(l->GetBendPoints()->GetX(0), 20);  // snapped to the nearest square
  EXPECT_EQ(l->GetBendPoints()->GetY(0), 10);
  EXPECT_EQ(UndoClasses().back(), "ActChangeLinkPoints");
  // Elsewhere on the link (the pointer's hover finds it, two squares or more from the bend
  // point): add enabled, and remove-all since it has a point now.
  int ex = -1, ey = -1;
  for (int x = 18 * 8; x > 8 * 8 && ex < 0; --x)
    for (int y = 0; y < 20 * 8 && ex < 0; ++y) {
      CLink* hit = nullptr;
      if (w.HitLink(x, y, &hit) && hit == l) {
        ex = x;
        ey = y;
      }
    }
  ASSERT_GE(ex, 0);
  Shown s2;
  Answer(w, &s2, "");
  w.OnMouseMove(0, ex, ey);
  EXPECT_TRUE(w.m_hoverLink);
  w.OnRButtonDown(0, ex, ey);
  EXPECT_TRUE(s2.enabled[32846]);
  EXPECT_FALSE(s2.enabled[32844]);
  EXPECT_TRUE(s2.enabled[32845]);
  // On the point: delete it.
  Shown s3;
  Answer(w, &s3, "Delete Bend Point");
  w.m_hoverLink = true;
  w.OnMouseMove(0, 20 * 8 + 2, 10 * 8 + 1);
  w.OnRButtonDown(0, 20 * 8 + 2, 10 * 8 + 1);
  EXPECT_TRUE(s3.enabled[32844]);
  EXPECT_EQ(l->GetBendPoints(), nullptr);  // no bend left: no list either
  w.UndoLast();
  ASSERT_TRUE(l->GetBendPoints());
  EXPECT_EQ(l->GetBendPoints()->GetCount(), 1);
  w.StraightenLink();
  EXPECT_EQ(l->GetBendPoints(), nullptr);
  const int groups = w.Undo().UndoGroups();
  w.StraightenLink();  // nothing to straighten: nothing recorded
  EXPECT_EQ(w.Undo().UndoGroups(), groups);
  w.m_hoveredLink = l;
  w.OnCommand(32843);
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 0);
  EXPECT_EQ(UndoClasses().back(), "ActDeleteLink");
  w.UndoLast();
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
}

TEST_F(Commands, EditorMenusOfItems) {
  CInst* a = Add(11, 2, 2);
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 30, 30);
  root->Contents().AddComponent(m);
  const PixelRect ra = InstRef(a).GetRectAtZoom(8), rm = InstRef(m).GetRectAtZoom(8);
  int ax = int(ra.x + ra.w / 2), ay = int(ra.y + 2), mx = int(rm.x + 3), my = int(rm.y + 3);
  ASSERT_EQ(w.Modifier().HitTestComponent(ax, ay, false).Get(), a);
  Shown one, mod, many, level;
  Answer(w, &one, "");
  w.OnRButtonDown(0, ax, ay);
  EXPECT_EQ(one.texts, (std::vector<std::string>{"Delete", "Make Module"}));
  ASSERT_EQ(w.Modifier().Selection().size(), 1u);
  Answer(w, &mod, "");
  w.OnRButtonDown(0, mx, my);
  EXPECT_EQ(mod.texts, (std::vector<std::string>{"Delete", "Make Module", "Move Into Module"}));
  Answer(w, &many, "Delete");
  w.OnRButtonDown(MK_SHIFT, ax, ay);  // Shift adds a to the selection
  EXPECT_EQ(many.texts, (std::vector<std::string>{"Delete", "Make Module"}));
  EXPECT_TRUE(root->Contents().m_children.empty());
  EXPECT_EQ(UndoClasses().back(), "ActDeleteSelected");
  // Empty space without a link: the level menu, the catalogue's families.
  w.m_hoverLink = false;
  Answer(w, &level, "");
  w.OnRButtonDown(0, 700, 500);
  EXPECT_FALSE(level.texts.empty());
  EXPECT_TRUE(std::is_sorted(level.texts.begin(), level.texts.end()));
}

CEditChangeNotify Notice(CInst* c, const std::string& before, const std::string& after, uint32_t id = 100) {
  CEditChangeNotify n;
  n.id = id;
  n.component = c;
  n.oldText = before;
  n.newText = after;
  return n;
}

TEST_F(Commands, EditNotificationsRecordAndMoveOn) {
  CInst* e1 = Add(406, 2, 2);
  CInst* e2 = Add(406, 12, 2);
  CInst* e3 = Add(406, 22, 2);
  ASSERT_TRUE(dynamic_cast<CInstEditBase*>(e1));
  CEditChangeNotify same = Notice(e1, "1", "1");
  EXPECT_TRUE(w.OnNotify(100, &same));
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  CEditChangeNotify tab = Notice(e1, "0", "1");
  tab.nextEdit = 1;
  EXPECT_TRUE(w.OnNotify(100, &tab));
  EXPECT_EQ(UndoClasses(), std::vector<std::string>{"ActChangeEdit"});
  ASSERT_EQ(w.Modifier().Selection().size(), 1u);
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), e2);
  CEditChangeNotify last = Notice(e3, "0", "0");
  last.nextEdit = 1;
  w.OnNotify(100, &last);
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), e1);  // after the last comes the first
  w.Modifier().SelectPreviousEdit(e1);  // Shift: the previous one, before the first comes the last
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), e3);
  w.Modifier().SelectPreviousEdit(e3);
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), e2);
  // Ended by a press: the press is replayed where the pointer is (it selects what it hits).
  w.Modifier().ClearSelection();
  const PixelRect r = InstRef(e1).GetRectAtZoom(8);
  w.m_lastPoint[0] = int(r.x + r.w - 2);
  w.m_lastPoint[1] = int(r.y + 1);
  CEditChangeNotify press = Notice(e2, "0", "0");
  press.replayPress = 1;
  w.OnNotify(100, &press);
  EXPECT_FALSE(w.m_leftDown);
  // Code and text editors: recorded, a press ending the edit is not replayed.
  CEditChangeNotify code = Notice(e3, "a", "b", 101);
  code.replayPress = 1;
  const auto sel = w.Modifier().Selection();
  w.Modifier().ClearSelection();
  EXPECT_TRUE(w.OnNotify(101, &code));
  EXPECT_EQ(UndoClasses().back(), "ActChangeCode");
  EXPECT_TRUE(w.Modifier().Selection().empty());
  EXPECT_FALSE(w.m_swallowNextPress);
  EXPECT_FALSE(w.m_leftDown);
  EXPECT_TRUE(w.OnNotify(999, nullptr));
  EXPECT_FALSE(w.OnNotify(55, &code));
  (void)sel;
}

TEST_F(Commands, NameEditEndsAndTabsRoundTheLevel) {
  CInst* a = Add(11, 2, 2);
  CInst* b = Add(11, 20, 2);
  std::vector<CInst*> opened;
  w.m_openNameEditor = [&](const qv::Rect&, const std::string&) { opened.push_back(w.m_labelTarget.Get()); };
  w.m_labelTarget = InstRef(b);
  w.OnNameEditEnd("second", true, false);
  EXPECT_EQ(b->GetCaption(), "second");
  EXPECT_EQ(UndoClasses(), std::vector<std::string>{"ActRenameComponent"});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], a);  // after the last comes the first
  w.OnNameEditEnd(a->GetCaption(), false, false);  // unchanged: nothing recorded
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  EXPECT_TRUE(w.m_labelTarget.IsEmpty());
  w.UndoLast();
  EXPECT_NE(b->GetCaption(), "second");
}

TEST_F(Commands, DialogValuesAreUndoable) {
  CInst* e = Add(406, 2, 2);
  EXPECT_TRUE(w.SetColourFromDialog(e, 0x112233, 0x445566));
  ASSERT_EQ(UndoClasses().back(), "ActColourDialog");
  auto* a = static_cast<ActColourDialog*>(w.Undo().UndoList().back());
  EXPECT_EQ(a->oldValue, 0x112233u);
  EXPECT_EQ(a->newValue, 0x445566u);
  EXPECT_TRUE(w.SetTextFromFileDialog(e, "a.txt", "b.txt"));
  EXPECT_EQ(UndoClasses().back(), "ActFileDialog");
  EXPECT_EQ(w.Undo().UndoGroups(), 2);
}

TEST_F(Commands, EmptySpaceGoesUpByRightPressOrDoubleClick) {
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 10, 10);
  root->Contents().AddComponent(m);
  m->SetZoom(8);
  Shown level;
  Answer(w, &level, "");
  s.m_pCurrentModule = m;
  w.OnRButtonDown(0, 700, 500);  // setting off: the level menu
  EXPECT_EQ(s.m_pCurrentModule, m);
  EXPECT_FALSE(level.texts.empty());
  GetAppSettings().rightClickOutOfModule = true;
  w.OnRButtonDown(0, 700, 500);
  EXPECT_EQ(s.m_pCurrentModule, root);
  ASSERT_EQ(w.Modifier().Selection().size(), 1u);
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), m);  // the module left is selected
  ReloadAppSettings();
  s.m_pCurrentModule = m;
  w.OnLButtonDblClk(0, 700, 500);
  EXPECT_EQ(s.m_pCurrentModule, root);
}

// Window point at the middle of an item's rectangle (offset 0).
void Middle(CInst* c, int* x, int* y) {
  const PixelRect r = InstRef(c).GetRectAtZoom(8.0f);
  *x = int(r.x + r.w / 2);
  *y = int(r.y + r.h / 2);
}

TEST_F(Commands, DoubleClickOffThePanelEntersTheSelectedModule) {
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 10, 10);
  root->Contents().AddComponent(m);
  m->SetZoom(8);
  CInst* f = Add(11, 30, 30);
  int mx = 0, my = 0, fx = 0, fy = 0;
  Middle(m, &mx, &my);
  Middle(f, &fx, &fy);
  struct Case {
    const char* what;
    CInst* item;
    int x, y;
    bool selected;
    unsigned flags;
    bool locked;
    bool enters;
  } cases[] = {
      {"selected module", m, mx, my, true, 0, false, true},
      {"unselected module", m, mx, my, false, 0, false, false},
      {"Ctrl: properties, not entered", m, mx, my, true, MK_CONTROL, false, false},
      {"locked level", m, mx, my, true, 0, true, false},
      {"not a module", f, fx, fy, true, 0, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    s.m_pCurrentModule = root;
    w.Modifier().ClearSelection();
    if (k.selected) w.Modifier().Select(k.item);
    if (k.locked) root->m_flags |= kModuleLocked;
    w.OnLButtonDblClk(k.flags, k.x, k.y);
    root->m_flags &= ~kModuleLocked;
    EXPECT_EQ(s.m_pCurrentModule == m, k.enters);
  }
}

TEST_F(Commands, RightDoubleClickOnNothingGoesUpOrSwitchesTheWhiteBackground) {
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 10, 10);
  root->Contents().AddComponent(m);
  m->SetZoom(8);
  s.m_pCurrentModule = m;
  w.OnRButtonDblClk(0, 700, 500);
  EXPECT_EQ(s.m_pCurrentModule, root);
  struct Case {
    unsigned flags;
    int x, y;
    bool locked;
    bool switches;
  } cases[] = {
      {MK_SHIFT, 1, 1, false, true},   // Shift in the two top-left pixels
      {MK_SHIFT, 5, 1, false, false},  // outside them
      {0, 1, 1, false, false},         // no Shift
      {MK_SHIFT, 1, 1, true, false},   // a locked level
  };
  for (const Case& k : cases) {
    const bool before = w.m_whiteBackground;
    if (k.locked) root->m_flags |= kModuleLocked;
    w.OnRButtonDblClk(k.flags, k.x, k.y);
    root->m_flags &= ~kModuleLocked;
    EXPECT_EQ(w.m_whiteBackground != before, k.switches) << k.flags << " " << k.x << " " << k.locked;
  }
}

TEST_F(Commands, MiddleButtonResetsTheViewOutsideExportedModes) {
  for (bool exported : {false, true}) {
    root->SetZoom(12.0f);
    root->m_viewX = root->m_viewY = 40;
    RunningModeFlags::exported = exported;
    w.OnMButtonDown(0, 100, 100);
    RunningModeFlags::exported = false;
    float ox = 0, oy = 0;
    w.Modifier().GetViewOffset(&ox, &oy);
    EXPECT_EQ(w.Modifier().GetZoom(), exported ? 12.0f : GetAppSettings().defaultZoom) << exported;
    EXPECT_EQ(ox, exported ? 40.0f : 0.0f) << exported;
  }
}

TEST_F(Commands, RightPressOnANameLabelSelectsNothing) {
  CInst* a = Add(11, 10, 10);
  a->SetCaption("level");
  const PixelRect cap = InstRef(a).GetCaptionRect(8.0f);
  ASSERT_GT(cap.w, 0);
  Shown menu;
  Answer(w, &menu, "");
  w.OnRButtonDown(0, int(cap.x + cap.w / 2), int(cap.y + cap.h / 2));
  EXPECT_TRUE(w.Modifier().Selection().empty());
  EXPECT_FALSE(menu.texts.empty());  // the menu opens all the same
  const PixelRect r = InstRef(a).GetRectAtZoom(8.0f);
  // On the body, off its panel and off the name tag (which covers its top strip).
  const int x = int(r.x + r.w / 2), y = int(r.y + r.h - 2);
  w.OnRButtonDown(0, x, y);
  ASSERT_EQ(w.Modifier().Selection().size(), 1u);
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), a);
}

TEST_F(Commands, LinkOverAnUnselectedItemIsPressedLikeOnEmptySpace) {
  CInst* a = Add(11, 2, 10);
  CInst* c = Add(11, 40, 10);
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), a->GetInputCount(), InstRef(c), 0, false));
  CLink* l = c->Input(0)->GetLink(0);
  int ax = 0, ay = 0;
  Centre(a, a->GetInputCount(), &ax, &ay);
  CInst* b = Add(11, 20, ay / 8 - 1);  // an item under the link's middle
  const PixelRect r = InstRef(b).GetRectAtZoom(8.0f);
  int px = -1, py = -1;
  for (int x = int(r.x) + 1; x < int(r.x + r.w) - 1 && px < 0; ++x)
    for (int y = int(r.y) + 1; y < int(r.y + r.h) - 1 && px < 0; ++y) {
      CLink* hit = nullptr;
      if (w.HitLink(x, y, &hit) && hit == l && InstRef(b).ConnectorAt(x, y, 8.0f) < 0 &&
          w.Modifier().HitTestComponent(x, y, false).Get() == b) {
        px = x;
        py = y;
      }
    }
  ASSERT_GE(px, 0) << "no point of the link over the item";
  // Selected, the item takes the press (a move); unselected, Ctrl deletes the link.
  w.Modifier().Select(b);
  w.OnLButtonDown(MK_CONTROL, px, py);
  w.OnLButtonUp(MK_CONTROL, px, py);
  EXPECT_EQ(c->Input(0)->GetLinkCount(), 1);
  w.Modifier().ClearSelection();
  w.OnLButtonDown(MK_CONTROL, px, py);
  w.OnLButtonUp(MK_CONTROL, px, py);
  EXPECT_EQ(c->Input(0)->GetLinkCount(), 0);
  EXPECT_EQ(UndoClasses().back(), "ActDeleteLink");
}

CInstCustom* g_exported[2] = {nullptr, nullptr};

TEST_F(Commands, ExportButtonsHandTheSelectedModuleToTheExporters) {
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 10, 10);
  root->Contents().AddComponent(m);
  GetAppSettings().exeFolder.clear();
  GetAppSettings().pluginsFolder.clear();
  EditorExportHooks saved = GetEditorExportHooks();
  GetEditorExportHooks().exportProgram = [](CInstCustom* c) { return (g_exported[0] = c) != nullptr; };
  GetEditorExportHooks().exportPlugin = [](CInstCustom* c) { return (g_exported[1] = c) != nullptr; };
  w.Modifier().Select(m);
  EXPECT_TRUE(w.RunActionButtonCode(14));  // "Create Standalone"
  EXPECT_TRUE(w.RunActionButtonCode(9));   // "Create VST"
  GetEditorExportHooks() = saved;
  ReloadAppSettings();
  EXPECT_EQ(g_exported[0], m);
  EXPECT_EQ(g_exported[1], m);
  EXPECT_EQ(w.Undo().UndoGroups(), 0);  // exports record nothing
}

TEST_F(Commands, ActionButtonsNeedAnEditableLevel) {
  CInst* a = Add(11, 2, 2);
  CInst* b = Add(11, 20, 2);
  w.Modifier().Select(a);
  w.Modifier().Select(b);
  root->m_flags |= kModuleLocked;
  EXPECT_FALSE(w.RunActionButtonCode(3));
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  root->m_flags &= ~kModuleLocked;
  EXPECT_TRUE(w.RunActionButtonCode(3));  // Make Module
  EXPECT_EQ(UndoClasses(), std::vector<std::string>{"ActmakeModule"});
  EXPECT_FALSE(w.RunActionButtonCode(-1));
  w.m_hoveredButton = 6;
  EXPECT_TRUE(w.RunActionButtonCode(6));
  EXPECT_EQ(w.m_hoveredButton, 6);  // stays highlighted
  EXPECT_TRUE(w.RunActionButtonCode(0));
  EXPECT_EQ(w.m_hoveredButton, -1);
}

// The level menu (right press on empty space): the catalogue's families, each with its types;
// a type chosen is made at the press point under the insertion rules, one undoable action,
// as a letter key makes it. What the rules refuse in the shown module is offered greyed.
TEST_F(Commands, LevelMenuInsertsFromTheCatalogueAtThePress) {
  struct Pick {
    std::string family, text;
    int type;
  } picks[] = {{"Element", "Float", 11}, {"Element", "Module", 1}, {"Element", "In", 138}};
  // Finds a family's item; records whether it is enabled; answers it.
  auto track = [this](const Pick& p, bool* found, bool* enabled) {
    w.m_trackMenu = [p, found, enabled](Menu& m, int, int) {
      *found = *enabled = false;
      for (const auto& fam : m.Items()) {
        if (!fam.sub || fam.text != p.family) continue;
        for (const auto& it : fam.sub->Items())
          if (it.text == p.text && it.id == CSchematicWnd::kInsertCommand + p.type) {
            *found = true;
            *enabled = m.IsEnabled(it.id);
          }
      }
      return *found ? CSchematicWnd::kInsertCommand + p.type : 0;
    };
  };
  w.m_hoverLink = false;
  int x = 40;
  for (const Pick& p : picks) {
    bool found = false, enabled = false;
    track(p, &found, &enabled);
    const size_t before = root->Contents().m_children.size(), actions = w.Undo().UndoList().size();
    w.OnRButtonDown(0, x, 48);
    EXPECT_TRUE(found) << p.text;
    // A module input is refused at the root: greyed, nothing made.
    const bool allowed = p.type != 138;
    EXPECT_EQ(enabled, allowed) << p.text;
    ASSERT_EQ(root->Contents().m_children.size(), before + (allowed ? 1 : 0)) << p.text;
    EXPECT_EQ(w.Undo().UndoList().size(), actions + (allowed ? 1 : 0)) << p.text;
    if (allowed) {
      CInst* c = root->Contents().m_children.back();
      EXPECT_EQ(c->GetTypeId(), p.type);
      InstRef r(c);
      EXPECT_EQ(w.Modifier().Selection().size(), 1u);
      EXPECT_EQ(UndoClasses().back(), "ActDropItems");
      // Made at the press point (the item's placement point at grid x / 8, 6).
      EXPECT_EQ(c, w.Modifier().HitTestComponent(x + 4, 52, false).Get()) << p.text;
    }
    x += 200;
  }
  // Inside a module a module input may be made; each insertion is taken back by one undo.
  CInstCustom* m = static_cast<CInstCustom*>(root->Contents().m_children.back());
  ASSERT_TRUE(m->IsModule());
  s.m_pCurrentModule = m;
  m->SetZoom(8);
  m->m_viewX = m->m_viewY = 0;
  bool found = false, enabled = false;
  track(picks[2], &found, &enabled);
  w.OnRButtonDown(0, 100, 100);
  EXPECT_TRUE(found && enabled);
  ASSERT_EQ(m->Contents().m_children.size(), 1u);
  EXPECT_EQ(m->Contents().m_children[0]->GetTypeId(), 138);
  w.UndoLast();
  EXPECT_TRUE(m->Contents().m_children.empty());
  s.m_pCurrentModule = root;
  w.UndoLast();
  w.UndoLast();
  EXPECT_TRUE(root->Contents().m_children.empty());
}

// Each entry of the level menu carries its type's help text as its tool tip: the text that the
// component made by choosing it shows below its name in the schematic's tip.
TEST_F(Commands, LevelMenuEntriesCarryTheirTypesHelpText) {
  const int keyDown = CSchematicWnd::kInsertCommand + 210;
  std::map<int, std::string> tips;
  w.m_trackMenu = [&tips, keyDown](Menu& m, int, int) {
    for (const auto& fam : m.Items())
      if (fam.sub)
        for (const auto& it : fam.sub->Items())
          if (!it.separator) tips[it.id] = it.toolTip;
    return keyDown;
  };
  w.m_hoverLink = false;
  const size_t before = root->Contents().m_children.size();
  w.OnRButtonDown(0, 40, 48);
  ASSERT_EQ(tips.count(keyDown), 1u);
  EXPECT_EQ(tips[keyDown], "Handles key down events");
  ASSERT_EQ(root->Contents().m_children.size(), before + 1);
  CInst* made = root->Contents().m_children.back();
  ASSERT_EQ(made->GetTypeId(), 210);
  const std::string info = w.Modifier().GetItemInfoText(InstRef(made));
  EXPECT_EQ(info.substr(info.find('\n') + 1), tips[keyDown]) << info;
  // Most types have one; an entry's tip is its own type's, not a neighbour's.
  size_t with = 0;
  for (const auto& [id, tip] : tips) with += tip.empty() ? 0 : 1;
  EXPECT_GT(with, tips.size() / 2) << with << " of " << tips.size();
  EXPECT_NE(tips[CSchematicWnd::kInsertCommand + 211], tips[keyDown]);
}

}  // namespace
