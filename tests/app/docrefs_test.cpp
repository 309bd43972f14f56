// The document's references to components follow the editor: a MIDI In deleted in the
// editing view leaves the "MIDI In" menu and the document, an undo brings both back, and once
// the undo history has dropped the deleted component no menu command reaches it.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/exedoc.h"
#include "app/exeview.h"
#include "app/mainframe.h"
#include "app/startup.h"
#include "core/factory.h"
#include "core/optionselector.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "schematic_bytes.h"

namespace {

// Where the audio family's MIDI In is not linked into this test, a stand-in of the part that
// matters here: option 0, "PC Keyboard", makes it the engine's keyboard target, as the real one.
struct StandInMidiIn : CInstOptionSelector {
  StandInMidiIn(CSynth* e, CInstCustom* parent, CSymbol* symbol, int x, int y)
      : CInstOptionSelector(e, parent, symbol, x, y) {
    m_options = {"PC Keyboard"};
  }
  ~StandInMidiIn() override { Let(); }
  int Select(int n, int flag) override {
    if (n == 0 && GetSynth()) GetSynth()->SetKeyboardMidiTarget(this);
    return CInstOptionSelector::Select(n, flag);
  }
  void Deselect(int n) override {
    if (n == 0) Let();
    CInstOptionSelector::Deselect(n);
  }
  void Detach() override {
    Let();
    CInstOptionSelector::Detach();
  }
  void Let() {
    if (GetSynth() && GetSynth()->m_keyboardMidiTarget == this) GetSynth()->SetKeyboardMidiTarget(nullptr);
  }
};

std::vector<uint8_t> RootWithMidiIn() {
  if (!IsTypeRegistered(144)) static const ComponentRegistrar reg("StandInMidiIn", {144}, &ConstructComponent<StandInMidiIn>);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInst* midi = root->CreateChildByType(nullptr, root.get(), 144, 4, 4);
  if (midi) root->Contents().AddComponent(midi);
  ExportedAppHeader h;
  h.windowWidth = 300;
  h.windowHeight = 200;
  return SchematicBytes(root.get(), h);
}

bool BarHas(CMainFrame& frame, const std::string& text) {
  auto bar = frame.Wnd()->MenuBar();
  if (!bar) return false;
  for (const auto& it : bar->Items())
    if (it.text == text) return true;
  return false;
}

TEST(DocumentReferences, DeletedMidiInLeavesTheMenuAndUndoBringsItBack) {
  std::vector<uint8_t> bytes = RootWithMidiIn();
  CEXEDoc doc;
  CMainFrame frame(300, 200, false, 0);
  frame.Create();
  CEXEView view(&doc, &frame);
  view.Create();
  view.m_keepEdit = true;
  view.m_editorView = true;
  view.OnInitialUpdate();
  auto file = std::make_shared<qv::CMemFile>();
  file->Write(bytes.data(), bytes.size());
  AppStartup().packageFile = file;
  view.RunLoadNow();
  CSynth* s = doc.Synth();
  CInstOptionSelector* midi = doc.m_pMidiIn;
  ASSERT_TRUE(midi) << "the root's MIDI In is the menu's";
  ASSERT_TRUE(BarHas(frame, "MIDI &In"));
  CSchematicWnd& w = view.Schematic();

  // Deleted in the editor: the document lets it go and the menu leaves the bar.
  w.Modifier().ClearSelection();
  w.Modifier().Select(midi);
  w.DeleteSelected();
  EXPECT_EQ(doc.m_pMidiIn, nullptr);
  qv::ProcessEvents(0);
  EXPECT_FALSE(BarHas(frame, "MIDI &In"));
  // A stale "PC Keyboard" command reaches nothing: no keyboard target, the letter keys stay
  // the editor's.
  frame.OnCommand(33200);
  frame.OnCommand(33200);
  frame.OnCommand(33200);
  EXPECT_EQ(s->m_keyboardMidiTarget, nullptr);
  EXPECT_FALSE(w.Modifier().HasMidiInSelect());

  // Undo: the same component is back in the document and in the bar.
  ASSERT_TRUE(w.UndoEdit());
  EXPECT_EQ(doc.m_pMidiIn, midi);
  qv::ProcessEvents(0);
  EXPECT_TRUE(BarHas(frame, "MIDI &In"));

  // Deleted again, then the history's bound drops the deletion (and the component with it):
  // the menu's commands and updates act on nothing.
  w.Modifier().ClearSelection();
  w.Modifier().Select(midi);
  w.DeleteSelected();
  w.Undo().SetMemoryBound(1);
  w.Modifier().ClearSelection();
  ASSERT_TRUE(w.InsertComponent(11));  // a Float: the newest group, which alone stays
  EXPECT_GE(w.Undo().DroppedGroups(), 1u);
  EXPECT_EQ(doc.m_pMidiIn, nullptr);
  bool checked = true, enabled = false;
  for (int id = 33200; id < 33203; ++id) {
    frame.OnCommand(id);
    doc.OnCmdMsg(id, true, &checked, &enabled);
  }
  EXPECT_EQ(s->m_keyboardMidiTarget, nullptr);
  qv::ProcessEvents(0);
  EXPECT_FALSE(BarHas(frame, "MIDI &In"));
}

// The document's root follows the editor too: taken out at the top level it is no longer the
// document's (the snapshot and the zoom do not touch it), and an undo gives it back. The
// window refuses edits above the root (below); here the document's own following is checked on
// an engine edited without that refusal, with a module M made beside the root first: the root
// is found again by its identity, never taken to be M.
TEST(DocumentReferences, RootTakenOutAndPutBack) {
  std::vector<uint8_t> bytes = RootWithMidiIn();
  CEXEDoc doc;
  CMainFrame frame(300, 200, false, 0);
  frame.Create();
  CEXEView view(&doc, &frame);
  view.Create();
  view.m_keepEdit = true;
  view.m_editorView = true;
  view.OnInitialUpdate();
  auto file = std::make_shared<qv::CMemFile>();
  file->Write(bytes.data(), bytes.size());
  AppStartup().packageFile = file;
  view.RunLoadNow();
  CInstCustom* root = doc.m_pRootModule;
  ASSERT_TRUE(root);
  CSchematicWnd& w = view.Schematic();
  ASSERT_TRUE(w.GoUpLevel());
  SetLevelRefusalHook(nullptr);
  w.Modifier().ClearSelection();
  ASSERT_TRUE(w.InsertComponentAt(1, 400, 400));  // M, a module beside the root
  w.Modifier().ClearSelection();
  w.Modifier().Select(root);
  w.DeleteSelected();
  EXPECT_EQ(doc.m_pRootModule, nullptr);
  EXPECT_EQ(doc.m_pMidiIn, nullptr);
  doc.ApplyZoom(1.0f);
  EXPECT_TRUE(doc.HasNoFrontPanel());
  ASSERT_TRUE(w.UndoEdit());
  EXPECT_EQ(doc.m_pRootModule, root);
  EXPECT_TRUE(doc.m_pMidiIn);
}

// In the window, the level above the file's root takes no edit: an insert, a deletion of the
// root and a paste there are refused with a box, nothing is made, recorded or put on the undo
// stack, and the root stays the document's; inside the root the same edits run.
TEST(DocumentReferences, EditsAboveTheRootAreRefused) {
  std::vector<uint8_t> bytes = RootWithMidiIn();
  CEXEDoc doc;
  CMainFrame frame(300, 200, false, 0);
  frame.Create();
  CEXEView view(&doc, &frame);
  view.Create();
  view.m_keepEdit = true;
  view.m_editorView = true;
  view.OnInitialUpdate();
  auto file = std::make_shared<qv::CMemFile>();
  file->Write(bytes.data(), bytes.size());
  AppStartup().packageFile = file;
  view.RunLoadNow();
  CInstCustom* root = doc.m_pRootModule;
  ASSERT_TRUE(root);
  CInstCustom* top = doc.Synth()->m_pRootModule;
  CSchematicWnd& w = view.Schematic();
  ASSERT_TRUE(w.GoUpLevel());
  ASSERT_EQ(w.Modifier().GetCurrentModule().AsModule(), top);
  const size_t atTop = top->Contents().m_children.size();
  struct Case {
    const char* name;
    std::function<void()> edit;
  };
  const Case cases[] = {
      {"insert", [&] { EXPECT_FALSE(w.InsertComponentAt(11, 400, 400)); }},
      {"module", [&] { EXPECT_FALSE(w.InsertComponentAt(1, 400, 480)); }},
      {"delete the root",
       [&] {
         w.Modifier().ClearSelection();
         w.Modifier().Select(root);
         w.DeleteSelected();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::ClearRecordedMessageBoxes();
    w.Modifier().ClearSelection();
    c.edit();
    EXPECT_EQ(top->Contents().m_children.size(), atTop);
    EXPECT_EQ(doc.m_pRootModule, root);
    EXPECT_EQ(w.Undo().UndoGroups(), 0);
    EXPECT_FALSE(LastActionRefusal().empty());
    std::vector<qv::RecordedMessageBox> boxes = qv::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("file's root"), std::string::npos) << boxes[0].text;
  }
  // Inside the root an insert runs.
  qv::ClearRecordedMessageBoxes();
  w.Modifier().ClearSelection();
  w.Modifier().Select(root);
  w.Modifier().EnterItem(InstRef(root));
  ASSERT_EQ(w.Modifier().GetCurrentModule().AsModule(), root);
  const size_t inRoot = root->Contents().m_children.size();
  EXPECT_TRUE(w.InsertComponentAt(11, 400, 400));
  EXPECT_EQ(root->Contents().m_children.size(), inRoot + 1);
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  // A value typed into a component inside the root while the view shows the level above (a
  // panel's edit box in the run-time view) is the root's own edit: it runs, without a box.
  CInst* made = root->Contents().m_children.back();
  ASSERT_TRUE(w.GoUpLevel());
  ASSERT_EQ(w.Modifier().GetCurrentModule().AsModule(), top);
  w.DoAction(MakeActChangeEdit(&w.Modifier(), InstRef(made), "0", "2.5"));
  EXPECT_TRUE(LastActionRefusal().empty()) << LastActionRefusal();
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  EXPECT_EQ(w.Undo().UndoGroups(), 2);
}

// The menu bar built again while a menu is open is not taken down under it: the new bar
// shows once the menu has closed.
TEST(DocumentReferences, MenuBarRebuiltOnlyOnceNoMenuIsOpen) {
  CMainFrame frame(300, 200, false, 0);
  frame.Create();
  frame.Wnd()->Show(true);
  QMenuBar* qbar = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (!qbar) qbar = top->findChild<QMenuBar*>();
  ASSERT_TRUE(qbar);
  auto titles = [qbar]() {
    std::vector<std::string> v;
    for (QAction* a : qbar->actions()) v.push_back(a->text().toStdString());
    return v;
  };
  const auto before = titles();
  QMenu open;
  open.addAction("item");
  open.popup(QPoint(10, 10));
  qv::ProcessEvents(50);
  ASSERT_TRUE(QApplication::activePopupWidget());
  auto bar = MakeMainMenu();
  bar->DeleteItemAt(0);  // no "MIDI In"
  frame.Wnd()->SetMenuBar(bar);
  qv::ProcessEvents(300);
  EXPECT_EQ(titles(), before);
  open.close();
  for (int i = 0; i < 50 && titles() == before; ++i) qv::ProcessEvents(20);
  EXPECT_EQ(titles().size(), before.size() - 1);
}

}  // namespace
