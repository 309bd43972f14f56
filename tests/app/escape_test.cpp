// Esc in the program: the focused schematic window's key table and the engine get it
// first, then the frame's Esc command runs (quitting only with its option, and never in the
// editing view, where Esc is the editor's).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "app/exedoc.h"
#include "app/exeview.h"
#include "app/mainframe.h"
#include "app/schematicdoc.h"
#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/schematicwnd.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "platform/keyboard.h"
#include "platform/archive.h"
#include "schematic_bytes.h"

namespace {

std::vector<uint8_t> RootWithOneModule() {
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("root");
  auto* m = new CInstCustom(nullptr, root.get(), GetModuleSymbol(), 5, 5);
  root->Contents().AddComponent(m);
  ExportedAppHeader h;
  h.windowWidth = 300;
  h.windowHeight = 200;
  h.appName = "App";
  return SchematicBytes(root.get(), h);
}

// The program's frame and view with the one-module schematic loaded for editing, the module
// selected; the frame's exit counted.
struct LoadedProgram {
  static inline int exits = 0;
  CEXEDoc doc;
  CMainFrame frame;
  std::unique_ptr<CEXEView> view;
  explicit LoadedProgram(int options, bool editorView = false) : frame(300, 200, false, options) {
    exits = 0;
    frame.Create();
    frame.m_pfnExit = []() { ++exits; };
    view = std::make_unique<CEXEView>(&doc, &frame);
    view->Create();
    view->m_keepEdit = true;
    view->m_editorView = editorView;
    view->OnInitialUpdate();
    const std::vector<uint8_t> bytes = RootWithOneModule();
    auto file = std::make_shared<qv::CMemFile>();
    file->Write(bytes.data(), bytes.size());
    AppStartup().packageFile = file;
    view->RunLoadNow();
  }
  // Selects the shown level's first component; false when the load left nothing to select.
  bool SelectFirst() {
    CSchematicWnd& w = view->Schematic();
    CInstCustom* shown = w.Modifier().ShownModule();
    if (view->IsLoading() || !shown || shown->Contents().m_children.empty()) return false;
    w.Modifier().Select(shown->Contents().m_children[0]);
    return w.Modifier().Selection().size() == 1;
  }
};

// Rows: the header's options, the editing view (--edit) on; whether Esc quits.
struct EscCase {
  int options;
  bool editorView;
  bool quits;
};
constexpr EscCase kEscCases[] = {
    {0, false, false}, {int(OPT_ESC_QUITS), false, true}, {int(OPT_ESC_QUITS), true, false}};

TEST(ProgramEscape, SchematicWindowFirstThenTheFrame) {
  for (const EscCase& c : kEscCases) {
    const int options = c.options;
    SCOPED_TRACE(c.editorView ? "editing view" : "run-time view");
    LoadedProgram prog(c.options, c.editorView);
    ASSERT_TRUE(prog.SelectFirst()) << options;
    CMainFrame& frame = prog.frame;
    CSchematicWnd& w = prog.view->Schematic();
    const int& exits = LoadedProgram::exits;
    frame.Wnd()->Show(true);
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->isVisible()) {
        t->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(t, 20000));
      }
    w.Wnd()->Show(true);  // a schematic without panel items is hidden after the load
    w.Wnd()->SetFocus();
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target) << options;
    ASSERT_TRUE(w.Wnd()->HasFocus()) << options;
    qv::ClearKeyStates();
    QTest::keyPress(target, Qt::Key_Escape);
    // The key table cleared the selection and the key went down in the key states; the
    // frame's command ran once (exit only with the option).
    EXPECT_TRUE(w.Modifier().Selection().empty()) << options;
    EXPECT_TRUE(qv::IsKeyDown(0x1B)) << options;
    EXPECT_EQ(exits, c.quits ? 1 : 0) << options;
    QTest::keyRelease(target, Qt::Key_Escape);
    EXPECT_FALSE(qv::IsKeyDown(0x1B));
    EXPECT_EQ(exits, c.quits ? 1 : 0) << options;
    // Another focused window without the wish: the frame's accelerator alone takes Esc.
    qv::Window other(nullptr, frame.Wnd(), qv::Window::kChild | qv::Window::kVisible);
    other.SetFocus();
    if (QWidget* o = QApplication::focusWidget(); o && o != target) {
      QTest::keyClick(o, Qt::Key_Escape);
      EXPECT_EQ(exits, c.quits ? 2 : 0) << options;
    }
    qv::ClearKeyStates();
  }
}

// In full screen the view is a window of its own; Esc still reaches the schematic window and
// then the frame's Esc command, which leaves full screen and quits with the option.
TEST(ProgramEscape, FullScreenToo) {
  for (int options : {0, int(OPT_ESC_QUITS)}) {
    LoadedProgram prog(options);
    ASSERT_TRUE(prog.SelectFirst()) << options;
    CMainFrame& frame = prog.frame;
    CEXEView& view = *prog.view;
    CSchematicWnd& w = view.Schematic();
    const int& exits = LoadedProgram::exits;
    frame.Wnd()->Show(true);
    w.Wnd()->Show(true);
    view.ToggleFullScreen(false);
    ASSERT_TRUE(view.m_bFullScreen);
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->isVisible() && t->windowOpacity() > 0) {
        t->activateWindow();
        (void)QTest::qWaitForWindowActive(t, 20000);  // focus may follow later on a loaded machine
      }
    w.Wnd()->SetFocus();
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target) << options;
    ASSERT_TRUE(w.Wnd()->HasFocus()) << options;
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_TRUE(w.Modifier().Selection().empty()) << options;
    EXPECT_EQ(exits, options ? 1 : 0) << options;
    EXPECT_EQ(bool(view.m_bFullScreen), options == 0) << options;
    if (view.m_bFullScreen) view.ToggleFullScreen(false);
    qv::ClearKeyStates();
  }
}

}  // namespace
