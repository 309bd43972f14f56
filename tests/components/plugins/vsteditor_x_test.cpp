// The VST Plugin's editor window on a private X server (Xvfb) with Debian's 3BandEQ and the
// test-built plug-in: a close request and Escape only hide the window (the same native window,
// the plug-in's own window still inside), a show hands the keyboard to the schematic view,
// a detach hides the editor and stops idle and a reattach shows it again, and the plug-in's
// display-update requests repaint the shown editor (at once on the GUI thread, at the next
// idle tick from another thread).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

#include "../gui/xvfb_fixture.h"
#include "../streams/stream_fixture.h"
#include "testhome.h"
#include "components/plugins/vsthost.h"
#include "core/synth.h"
#include "platform/appsettings.h"
#include "platform/hostwindow.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/vsteditor.h"

namespace {

using streamtest::StreamFixture;
using xtest::Shell;

class WindowView : public IEngineView {
 public:
  explicit WindowView(qv::HostWindow& w) : m_w(w) {}
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int, int, int, int) override {}
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  uintptr_t ChildWindowParent() override { return m_w.Id(); }

 private:
  qv::HostWindow& m_w;
};

class VstEditorOnX : public StreamFixture {
 protected:
  void SetUp() override {
    static const std::string server = xtest::StartXvfb("1024x768x24");
    if (server.empty() || Shell("command -v xdotool").empty()) GTEST_SKIP() << "Xvfb or xdotool missing";
    setenv("DISPLAY", server.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    ASSERT_TRUE(qv::EnsureApplication());
    StreamFixture::SetUp();
    UseTestHome();
    qv::GetAppSettings().pluginsFolder = "/usr/lib/vst";
    GetEngineSettings().internalMode = true;
    qv::SetMessageBoxesHeadless(true);
    window = std::make_unique<qv::HostWindow>(300, 200, "schematic");
    view = std::make_unique<WindowView>(*window);
    synth->m_pView = view.get();
    Pump();
  }
  void TearDown() override {
    if (synth) synth->m_pView = nullptr;
    GetEngineSettings().internalMode = false;
    StreamFixture::TearDown();
    view.reset();
    window.reset();
    Pump();
  }
  static void Pump(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
      qv::ProcessEvents(20);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  CInstVst2* Host(const std::string& name) {
    auto* c = static_cast<CInstVst2*>(Make(140));
    EXPECT_TRUE(c->LoadPlugin(name)) << name;
    return c;
  }
  // The X window holding the keyboard focus, its top-level ancestor (xdotool's view).
  static std::string Focus() {
    std::string s = Shell("xdotool getwindowfocus -f 2>/dev/null");
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  // Waits up to 30 s (a busy machine's X server and window manager take their time).
  bool FocusBecomes(const std::string& id) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      Pump(1);
      if (Focus() == id) return true;
    }
    return false;
  }
  static bool HiddenSoon(qv::VstEditorWindow* ed) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ed->IsVisible() && std::chrono::steady_clock::now() < end) Pump(1);
    return !ed->IsVisible();
  }
  static std::string Children(uintptr_t id) {
    return Shell("/usr/bin/python3 -c \"from Xlib import display; d = display.Display(); "
                 "print([c.id for c in d.create_resource_object('window', " +
                 std::to_string(id) + ").query_tree().children])\" 2>/dev/null");
  }

  std::unique_ptr<qv::HostWindow> window;
  std::unique_ptr<WindowView> view;
};

TEST_F(VstEditorOnX, CloseAndEscapeOnlyHideAndAShowHandsTheKeyboardBack) {
  CInstVst2* v = Host("3BandEQ-vst.so");
  qv::VstEditorWindow* ed = v->EditorWindow();
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(v->EditorOpen());
  Pump();
  const uintptr_t id = ed->NativeId();
  const std::string inside = Children(id);
  ASSERT_NE(inside.find_first_of("0123456789"), std::string::npos) << "the plug-in's window is inside: " << inside;
  const std::string schematic = std::to_string(window->Id());
  EXPECT_TRUE(FocusBecomes(schematic)) << "after the show the focus is in " << Focus();

  // A close request (what a window manager's close button sends), then Escape with the
  // keyboard in the editor: each hides the window; the next show shows the same one, with
  // the plug-in's window still inside, and the keyboard goes back to the schematic.
  for (const std::string way : {"close", "Escape"}) {
    Shell("xdotool windowfocus --sync " + std::to_string(id) + " 2>/dev/null");
    ASSERT_TRUE(FocusBecomes(std::to_string(id))) << way;
    if (way == "close")
      Shell("/usr/bin/python3 -c \"from Xlib import display, X, protocol; d = display.Display(); "
            "w = d.create_resource_object('window', " + std::to_string(id) + "); "
            "w.send_event(protocol.event.ClientMessage(window=w, client_type=d.intern_atom('WM_PROTOCOLS'), "
            "data=(32, [d.intern_atom('WM_DELETE_WINDOW'), X.CurrentTime, 0, 0, 0])), event_mask=0); d.flush()\"");
    else  // the pointer away from the plug-in's window, which would take the key
      Shell("xdotool mousemove 0 0 sleep 0.2 key Escape");
    EXPECT_TRUE(HiddenSoon(ed)) << way;
    v->ShowEditor();
    Pump();
    EXPECT_EQ(v->EditorWindow(), ed) << way;
    EXPECT_EQ(ed->NativeId(), id) << way;
    EXPECT_TRUE(ed->IsVisible()) << way;
    EXPECT_EQ(Children(id), inside) << way;
    EXPECT_TRUE(FocusBecomes(schematic)) << way << ": after the show the focus is in " << Focus();
  }
}

TEST_F(VstEditorOnX, DetachHidesTheEditorAndStopsIdleReattachBringsThemBack) {
  CInstVst2* v = Host("3BandEQ-vst.so");
  qv::VstEditorWindow* ed = v->EditorWindow();
  ASSERT_NE(ed, nullptr);
  Pump();
  ASSERT_TRUE(ed->IsVisible());
  EXPECT_TRUE(v->IdleRunning());
  v->Detach();
  Pump();
  EXPECT_FALSE(ed->IsVisible());
  EXPECT_FALSE(v->IdleRunning());
  v->Reattach();
  Pump();
  EXPECT_TRUE(ed->IsVisible());
  EXPECT_TRUE(v->IdleRunning());
  // Hidden when detached: it stays hidden on reattach.
  v->HideEditor();
  v->Detach();
  v->Reattach();
  Pump();
  EXPECT_FALSE(ed->IsVisible());
}

TEST_F(VstEditorOnX, DisplayUpdatesRepaintTheShownEditor) {
  const std::string lib = std::string(QV_TESTVST_DIR) + "/Bass.Pro.so";
  qv::GetAppSettings().pluginsFolder = QV_TESTVST_DIR;
  CInstVst2* v = Host("Bass.Pro.so");
  qv::VstEditorWindow* ed = v->EditorWindow();
  ASSERT_NE(ed, nullptr);
  Pump();
  ASSERT_TRUE(ed->IsVisible());
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto ask = reinterpret_cast<void (*)(int)>(dlsym(h, "TestVstAsk"));
  ASSERT_NE(ask, nullptr);
  ask(4);  // each process call asks for a display update
  // On the GUI thread: repainted at once.
  int before = ed->Repaints();
  synth->RunBufferHooks(64);
  EXPECT_EQ(v->DisplayUpdates(), 1);
  EXPECT_EQ(ed->Repaints(), before + 1);
  // From the audio thread: at the next idle tick.
  before = ed->Repaints();
  std::thread([this] { synth->RunBufferHooks(64); }).join();
  EXPECT_EQ(v->DisplayUpdates(), 2);
  EXPECT_EQ(ed->Repaints(), before);
  v->PluginEditorIdle();
  EXPECT_EQ(ed->Repaints(), before + 1);
  v->PluginEditorIdle();
  EXPECT_EQ(ed->Repaints(), before + 1);
  // Hidden: nothing to repaint.
  v->HideEditor();
  synth->RunBufferHooks(64);
  EXPECT_EQ(ed->Repaints(), before + 1);
  ask(0);
  dlclose(h);
}

}  // namespace
