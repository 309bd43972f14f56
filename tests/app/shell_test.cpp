// The program's shell: command line, caption, zoom sizes, the load with its faults mended,
// the progress bar, and the schematic window's routing of the mouse to front panels.
#include <QCursor>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cmath>

#include "app/exeapp.h"
#include "app/exedoc.h"
#include "app/exeview.h"
#include "app/mainframe.h"
#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/schematicwnd.h"
#include "modules/container.h"
#include "modules/editorview.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"
#include "schematic_bytes.h"

namespace {

std::vector<std::string> Args(std::initializer_list<const char*> a) { return {a.begin(), a.end()}; }

TEST(ShellCommandLine, FlagsValuesAndFiles) {
  struct Row {
    std::vector<std::string> args;
    std::map<std::string, std::string> flags;
    std::vector<std::string> plain;
  } rows[] = {
      {Args({"/nologo"}), {{"nologo", "TRUE"}}, {}},
      // Only a switch the program knows is one: another parameter names a file, and "--"
      // ends the switches (a file "-song.tqz", a file at the root "/demo.zte").
      {Args({"/x", "5"}), {}, {"/x", "5"}},
      {Args({"/demo.zte"}), {}, {"/demo.zte"}},
      {Args({"-song.tqz"}), {}, {"-song.tqz"}},
      {Args({"/nologo", "--", "-song.tqz"}), {{"nologo", "TRUE"}}, {"-song.tqz"}},
      {Args({"--", "--edit", "--"}), {}, {"--edit", "--"}},
      {Args({"--report", "f.zte"}), {{"report", "TRUE"}}, {"f.zte"}},
      {Args({"/nologo", "a.zte", "--edit"}), {{"nologo", "TRUE"}, {"edit", "TRUE"}}, {"a.zte"}},
      {Args({"plain"}), {}, {"plain"}},
      {Args({"/a/b.zte"}), {}, {"/a/b.zte"}},
      {Args({"--edit", "f.zte"}), {{"edit", "TRUE"}}, {"f.zte"}},
      {Args({"--edit", "--run-mode", "f.zte"}), {{"edit", "TRUE"}, {"run-mode", "TRUE"}}, {"f.zte"}},
      {Args({"-NOLOGO", "/"}), {{"NOLOGO", "TRUE"}}, {"/"}},
  };
  for (const Row& r : rows) {
    std::vector<char*> argv{const_cast<char*>("quorvane")};
    for (const auto& s : r.args) argv.push_back(const_cast<char*>(s.c_str()));
    CCommandLineInfoEx c;
    c.Parse(int(argv.size()), argv.data());
    EXPECT_EQ(c.m_flags, r.flags) << r.args[0];
    EXPECT_EQ(c.m_plain, r.plain) << r.args[0];
  }
  CCommandLineInfoEx c;
  c.ParseParam("/NOLOGO", true, true);
  EXPECT_FALSE(c.HasFlag("nologo"));  // case-sensitive
}

TEST(ShellCaption, NameBeforeFirstDot) {
  EXPECT_EQ(CaptionFromPath("/a/b/synth.v2.zte"), "synth");
  EXPECT_EQ(CaptionFromPath("C:\\x\\prog.exe"), "prog");
  EXPECT_EQ(CaptionFromPath("/a/b/nodot"), "nodot");
  EXPECT_EQ(CaptionFromPath(""), "Application");
}

TEST(ShellFrame, ZoomLevelsAndWindowSize) {
  const float f[] = {0, 1.0f, 0.75f, 0.5f, 0.25f, 1.25f, 1.5f, 2.0f};
  for (int l = 1; l <= 7; ++l) EXPECT_EQ(ZoomFactorOfLevel(l), f[l]);
  EXPECT_EQ(ZoomFactorOfLevel(9), 1.0f);
  EXPECT_EQ(ZoomLevelOfCommand(ID_ZOOM_200), 7);
  CMainFrame frame(300, 200, false, 0);
  int w = 0, h = 0;
  frame.ComputeWindowSize(2.0f, &w, &h);
  EXPECT_EQ(w, 600 + 4 * SystemMetric(5) + 2 * SystemMetric(7));
  EXPECT_EQ(h, 400 + 2 * SystemMetric(6) + SystemMetric(8) + SystemMetric(15) + SystemMetric(58));
  auto menu = MakeContextMenu();
  ASSERT_EQ(menu->Items().size(), 2u);
  EXPECT_EQ(menu->Items()[0].text, "Full");
  EXPECT_EQ(menu->Items()[1].text, "Std");
  EXPECT_TRUE(menu->SubMenu(0)->FindItem(ID_EXIT_VIEW));
  EXPECT_TRUE(menu->SubMenu(1)->FindItem(ID_APP_EXIT));
}

std::vector<uint8_t> Stream(int steps, bool withChild) {
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("root");
  if (withChild) {
    auto* m = new CInstCustom(nullptr, root.get(), GetModuleSymbol(), 5, 5);
    root->Contents().AddComponent(m);
  }
  ExportedAppHeader h;
  h.windowWidth = 300;
  h.windowHeight = 200;
  h.loadStepCount = steps;
  h.appName = "App";
  return SchematicBytes(root.get(), h);
}

TEST(ShellLoad, RootInsideTheTopModuleAndFlagsRestored) {
  CEXEDoc doc;
  Load(doc, Stream(3, true));
  CSynth* s = doc.Synth();
  ASSERT_TRUE(doc.m_pRootModule);
  EXPECT_EQ(s->m_pRootModule->Contents().m_children.size(), 1u);
  EXPECT_EQ(doc.m_pRootModule->GetParent(), s->m_pRootModule);
  EXPECT_EQ(doc.m_loadStepCount, 3);
  EXPECT_EQ(s->m_loading, 0);
  EXPECT_EQ(s->m_redrawSuspendCount.load(), 0);
  EXPECT_TRUE(doc.HasNoFrontPanel());
  // No device component is available here: every device popup goes, "Zoom" stays.
  auto bar = MakeMainMenu();
  doc.BuildAudioMenu(bar.get());
  doc.BuildMidiOutMenu(bar.get());
  doc.BuildMidiInMenu(bar.get());
  ASSERT_EQ(bar->Items().size(), 1u);
  EXPECT_EQ(bar->Items()[0].text, "Zoom");
}

TEST(ShellLoad, TruncatedStreamLeavesNothingHalfBuilt) {
  std::vector<uint8_t> b = Stream(3, true);
  for (size_t cut : {size_t(20), b.size() / 2, b.size() - 3}) {
    CEXEDoc doc;
    std::vector<uint8_t> part(b.begin(), b.begin() + long(cut));
    EXPECT_ANY_THROW(Load(doc, part)) << cut;
    CSynth* s = doc.Synth();
    EXPECT_EQ(doc.m_pRootModule, nullptr);
    EXPECT_TRUE(s->m_pRootModule->Contents().m_children.empty());
    EXPECT_EQ(s->m_loading, 0);
    EXPECT_EQ(s->m_redrawSuspendCount.load(), 0);
    EXPECT_EQ(s->m_collecting, 0);
  }
}

TEST(ShellView, ProgressBarDrawnAtMostHundredTimes) {
  for (int steps : {0, 7, 1000}) {
    CEXEDoc doc;
    CMainFrame frame(300, 200, false, 0);
    frame.Create();
    CEXEView view(&doc, &frame);
    view.Create();
    doc.m_loadStepCount = steps;
    for (int i = 0; i < steps + 10; ++i) view.StepLoadProgress();
    EXPECT_EQ(view.m_barDraws, std::min(steps, 100)) << steps;
  }
}

TEST(ShellView, EscapeQuitsOnlyWithItsOption) {
  for (int options : {0, int(OPT_ESC_QUITS)}) {
    static int exits;
    exits = 0;
    CEXEDoc doc;
    CMainFrame frame(300, 200, false, options);
    frame.Create();
    frame.m_pfnExit = []() { ++exits; };
    CEXEView view(&doc, &frame);
    view.Create();
    view.OnCommand(ID_ESCAPE);
    EXPECT_EQ(exits, options ? 1 : 0);
  }
}

// A module whose panel covers its whole symbol and records the messages it gets.
class ProbeModule : public CInstCustom {
 public:
  ProbeModule(CSynth* s, CInstCustom* parent, int x, int y) : CInstCustom(s, parent, GetModuleSymbol(), x, y) {}
  void OnPanelEvent(CMouseMsg* m) override {
    kinds.push_back(m->m_kind);
    points.emplace_back(m->m_x, m->m_y);
    m->SetHandled();
  }
  bool PanelHitTest(float, float) override { return true; }
  std::vector<int> kinds;
  std::vector<std::pair<float, float>> points;
};

struct RoutingFixture : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    RunningModeFlags::exported = true;
    RunningModeFlags::exportedProgram = true;
    top = synth.m_pRootModule;
    a = new ProbeModule(&synth, top, 2, 2);
    b = new ProbeModule(&synth, top, 20, 2);
    top->Contents().AddComponent(a);
    top->Contents().AddComponent(b);
    top->SetZoom(8.0f);
    wnd.Modifier().SetSynth(&synth);
    wnd.SetClientSize(400, 200);
    wnd.m_ownerRButtonDown = [this](unsigned, int x, int y) { forwarded.emplace_back(x, y); };
  }
  CSynth synth;
  CInstCustom* top = nullptr;
  ProbeModule *a = nullptr, *b = nullptr;
  CSchematicWnd wnd;
  std::vector<std::pair<int, int>> forwarded;
  // A point inside a module's symbol (window pixels at zoom 8, no offset).
  static int X(ProbeModule* m) { return m->GetGridX() * 8 + 4; }
  static int Y(ProbeModule* m) { return m->GetGridY() * 8 + 4; }
};

TEST_F(RoutingFixture, PressMovesAndReleaseGoToThePressedPanel) {
  wnd.OnLButtonDown(qv::MK_LBUTTON, X(a), Y(a));
  wnd.OnMouseMove(qv::MK_LBUTTON, X(a) + 3, Y(a));
  wnd.OnMouseMove(qv::MK_LBUTTON, X(b), Y(b));
  wnd.OnMouseMove(qv::MK_LBUTTON, X(b), Y(b));  // the same point again: nothing
  wnd.OnLButtonUp(0, X(b), Y(b));
  EXPECT_EQ(a->kinds, (std::vector<int>{0, 4, 4, 2, 1}));
  EXPECT_TRUE(b->kinds.empty()) << b->kinds.size();
  EXPECT_FLOAT_EQ(a->points[0].first, float(X(a)) / 8);
}

TEST_F(RoutingFixture, DoubleClickOrder) {
  // The system's order: press, release, double-click, release.
  wnd.OnLButtonDown(qv::MK_LBUTTON, X(a), Y(a));
  wnd.OnLButtonUp(0, X(a), Y(a));
  wnd.OnLButtonDblClk(qv::MK_LBUTTON, X(a), Y(a));
  wnd.OnLButtonUp(0, X(a), Y(a));
  EXPECT_EQ(a->kinds, (std::vector<int>{0, 2, 1, 0, 7, 2, 1}));
}

TEST_F(RoutingFixture, FocusLossDuringAPressSendsTheCapturedReleaseOnly) {
  wnd.OnLButtonDown(qv::MK_LBUTTON, X(a), Y(a));
  a->kinds.clear();
  wnd.OnKillFocus();
  EXPECT_EQ(a->kinds, (std::vector<int>{2}));
  wnd.OnLButtonUp(0, X(a), Y(a));  // after the loss the release is a plain one
  EXPECT_EQ(a->kinds, (std::vector<int>{2, 1}));
}

TEST_F(RoutingFixture, RightPressOutsidePanelsGoesToTheOwner) {
  wnd.OnRButtonDown(qv::MK_RBUTTON, 300, 150);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0], std::make_pair(300, 150));
  wnd.OnRButtonDown(qv::MK_RBUTTON, X(a), Y(a));
  EXPECT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(a->kinds, (std::vector<int>{5}));
  wnd.OnRButtonUp(0, X(a), Y(a));
  EXPECT_EQ(a->kinds, (std::vector<int>{5, 6}));
}

// In the editing view a right press on a component opens the editor's menu and nothing more;
// on an empty spot of the level the editor's level menu opens first, and when it is left
// without a choice the owner's run-time menu follows.
TEST_F(RoutingFixture, OnePressOpensOneMenu) {
  SetEditorView(true);
  CInst* box = top->CreateChildByType(&synth, top, 11, 30, 2);
  ASSERT_TRUE(box);
  top->Contents().AddComponent(box);
  int menus = 0;
  wnd.m_trackMenu = [&](qv::Menu&, int, int) { return ++menus, 0; };
  wnd.OnRButtonDown(qv::MK_RBUTTON, 30 * 8 + 4, 2 * 8 + 4);
  wnd.OnRButtonUp(0, 30 * 8 + 4, 2 * 8 + 4);
  EXPECT_EQ(menus, 1);
  EXPECT_TRUE(forwarded.empty()) << forwarded.size();
  wnd.OnRButtonDown(qv::MK_RBUTTON, 300, 150);
  wnd.OnRButtonUp(0, 300, 150);
  EXPECT_EQ(menus, 2);
  EXPECT_EQ(forwarded.size(), 1u);
  SetEditorView(false);
}

TEST_F(RoutingFixture, HoverMovesAndBlackOutsidePanels) {
  wnd.OnMouseMove(0, X(a), Y(a));
  wnd.OnMouseMove(0, 300, 150);
  EXPECT_EQ(a->kinds, (std::vector<int>{3, 3}));  // the last one tells it the pointer left
  qv::Bitmap bmp(400, 200, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&bmp);
    wnd.Render(&g, nullptr);
  }
  qv::Color c;
  bmp.GetPixel(390, 190, &c);
  EXPECT_EQ(c.GetValue(), 0xFF000000u);
}

}  // namespace

#include "app/splash.h"
#include "platform/mainloop.h"

namespace {

TEST(ShellSplash, ClosesAtTheFirstTickOnceTheMainWindowExistsAndNologoSuppressesIt) {
  EXPECT_EQ(StartSplash(true, [] { return true; }), nullptr);
  qv::ScopedVirtualTimers timers;
  bool mainWindow = false;
  auto s = StartSplash(false, [&] { return mainWindow; });
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->IsOpen());
  timers->Advance(100);
  qv::RunPostedCalls();
  EXPECT_TRUE(s->IsOpen());  // no main window yet: polls every 100 ms
  mainWindow = true;
  timers->Advance(100);
  qv::RunPostedCalls();
  EXPECT_FALSE(s->IsOpen());
  EXPECT_EQ(s->m_ticks, 2);
  CSplashWnd bad;
  EXPECT_FALSE(bad.Create(12345, 100, 0, ""));  // no such picture: no window
  EXPECT_FALSE(bad.IsOpen());
}

}  // namespace

#include "app/startup.h"

namespace {

TEST(ShellExit, ExitWhileTheLoadPumpsIsDeferredUntilItReturns) {
  std::vector<uint8_t> bytes = Stream(3, true);
  CEXEApp app;
  app.m_doc.reset(new CEXEDoc);
  app.m_frame.reset(new CMainFrame(300, 200, false, 0));
  app.m_frame->Create();
  app.m_frame->m_pfnExit = []() { TheApp()->RequestExit(); };
  app.m_view.reset(new CEXEView(app.m_doc.get(), app.m_frame.get()));
  app.m_view->Create();
  app.m_view->OnInitialUpdate();
  bool deferredSeenAfterLoad = false, docAliveDuringLoad = false;
  app.m_view->m_afterLoad = [&]() { deferredSeenAfterLoad = app.m_exitDeferred; };
  auto file = std::make_shared<qv::CMemFile>();
  file->Write(bytes.data(), bytes.size());
  AppStartup().packageFile = file;
  // The close arrives while the load pumps events (its progress steps).
  qv::PostToMainThread([&]() {
    app.m_frame->OnClose();
    docAliveDuringLoad = app.m_doc != nullptr && app.m_view->InLoad();
  });
  app.m_view->RunLoadNow();
  EXPECT_TRUE(docAliveDuringLoad);
  EXPECT_TRUE(deferredSeenAfterLoad);
  EXPECT_TRUE(app.m_doc->m_pRootModule);
  EXPECT_FALSE(app.m_view->InLoad());
  app.ExitInstance();
}

}  // namespace

namespace {

TEST(ShellView, FullScreenAndBackAndNotices) {
  CEXEDoc doc;
  CMainFrame frame(300, 200, false, 0);
  frame.Create();
  CEXEView view(&doc, &frame);
  view.Create();
  view.OnNotify(5);  // toggle full screen
  EXPECT_EQ(view.m_bFullScreen, 1);
  EXPECT_EQ(frame.m_bFullScreen, 1);
  EXPECT_EQ(frame.Wnd()->Alpha(), 0);
  EXPECT_EQ(view.Wnd()->Parent(), nullptr);  // a top-level window of its own
  view.OnNotify(13);  // fit to screen, only in full screen
  EXPECT_EQ(frame.m_bFitScreen, 1);
  view.OnCommand(ID_FULL_SCREEN);
  EXPECT_EQ(view.m_bFullScreen, 0);
  EXPECT_EQ(frame.m_bFullScreen, 0);
  EXPECT_EQ(frame.m_bFitScreen, 0);  // leaving full screen turns fit off
  EXPECT_EQ(frame.Wnd()->Alpha(), 255);
  EXPECT_EQ(view.Wnd()->Parent(), frame.Wnd());
  view.OnNotify(13);  // outside full screen: nothing
  EXPECT_EQ(frame.m_bFitScreen, 0);
  view.OnNotify(12);
  EXPECT_EQ(frame.m_zoomLevel, 7);
  view.OnNotify(14);  // unlisted: nothing
  EXPECT_EQ(frame.m_zoomLevel, 7);
  view.OnNotify(6);
  EXPECT_EQ(frame.m_zoomLevel, 4);
}

// A zoom step sizes the view (and the schematic window in it) for the new level, whatever
// the level before it.
TEST(ShellView, ZoomSizesTheViewForTheNewLevel) {
  CEXEDoc doc;
  CMainFrame frame(288, 200, false, 0);
  frame.Create();
  CEXEView view(&doc, &frame);
  view.Create();
  struct Step {
    int level, w, h;
  } steps[] = {{1, 288, 200}, {7, 576, 400}, {3, 144, 100}, {7, 576, 400}, {4, 72, 50}};
  for (const Step& st : steps) {
    frame.ZoomCommand(st.level);
    int w = 0, h = 0;
    view.Wnd()->ClientSize(&w, &h);
    EXPECT_EQ(w, st.w) << "level " << st.level;
    EXPECT_EQ(h, st.h) << "level " << st.level;
  }
}

}  // namespace

namespace {

// What components tell the window's owner (Exe Zoom, Full Screen, Exe Quit) goes through
// the engine's view, the schematic window, to the program's view.
TEST(ShellView, ComponentNoticesReachTheViewThroughTheEngine) {
  CEXEDoc doc;
  CMainFrame frame(300, 200, false, 0);
  frame.Create();
  CEXEView view(&doc, &frame);
  view.Create();
  view.OnInitialUpdate();
  CSynth* s = doc.Synth();
  ASSERT_NE(s->m_pView, nullptr);
  s->m_pView->NotifyOwner(8);
  EXPECT_EQ(frame.m_zoomLevel, 2);
  s->m_pView->NotifyOwner(5);
  EXPECT_EQ(view.m_bFullScreen, 1);
  s->m_pView->NotifyOwner(5);
  EXPECT_EQ(view.m_bFullScreen, 0);
  s->m_pView = nullptr;
}

TEST(ShellView, TheEditorViewLeavesRunModeWhileTheViewLives) {
  std::vector<uint8_t> bytes = Stream(0, true);
  for (bool editorView : {false, true}) {
    {
      CEXEDoc doc;
      CMainFrame frame(300, 200, false, 0);
      frame.Create();
      CEXEView view(&doc, &frame);
      view.Create();
      view.m_keepEdit = true;
      view.m_editorView = editorView;
      view.OnInitialUpdate();
      auto file = std::make_shared<qv::CMemFile>();
      file->Write(bytes.data(), bytes.size());
      AppStartup().packageFile = file;
      view.RunLoadNow();
      EXPECT_EQ(view.Schematic().Modifier().IsRunMode(), !editorView);
      EXPECT_EQ(IsEditorView(), editorView);
      EXPECT_TRUE(view.Schematic().CanEdit());
    }
    EXPECT_FALSE(IsEditorView());
  }
}

TEST(ShellView, EditingPermissionsClearedAfterTheLoadUnlessKept) {
  std::vector<uint8_t> bytes = Stream(0, true);
  for (bool keep : {false, true}) {
    CEXEDoc doc;
    CMainFrame frame(300, 200, false, 0);
    frame.Create();
    CEXEView view(&doc, &frame);
    view.Create();
    view.m_keepEdit = keep;
    view.OnInitialUpdate();
    auto file = std::make_shared<qv::CMemFile>();
    file->Write(bytes.data(), bytes.size());
    AppStartup().packageFile = file;
    view.RunLoadNow();
    EXPECT_FALSE(view.IsLoading());
    EXPECT_EQ(view.Schematic().CanEdit(), keep);
    EXPECT_EQ(view.Schematic().CanEditPanel(), keep);
    EXPECT_EQ(doc.Synth()->m_pView, &view.Schematic());
    EXPECT_FALSE(AppStartup().packageFile);  // the load took and closed the package stream
  }
}

}  // namespace

namespace {

// The wait cursor shows over the program while its schematic loads (seen by a task that runs
// while the load pumps its progress steps) and is gone afterwards, also after a load that fails.
TEST(ShellLoad, WaitCursorDuringTheLoadOnly) {
  qv::SetMessageBoxesHeadless(true);  // the failed load's box
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    std::vector<uint8_t> bytes = Stream(3, true);
    if (damaged) bytes.resize(bytes.size() - 3);
    CEXEDoc doc;
    CMainFrame frame(300, 200, false, 0);
    frame.Create();
    CEXEView view(&doc, &frame);
    view.Create();
    view.OnInitialUpdate();
    auto file = std::make_shared<qv::CMemFile>();
    file->Write(bytes.data(), bytes.size());
    AppStartup().packageFile = file;
    int during = -1;
    if (!damaged)
      qv::PostToMainThread([&]() {
        const QCursor* c = QGuiApplication::overrideCursor();
        during = c ? int(c->shape()) : -2;
      });
    view.RunLoadNow();
    if (!damaged) { EXPECT_EQ(during, int(Qt::WaitCursor)); }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(doc.m_loadError.empty(), !damaged);
  }
}

}  // namespace
