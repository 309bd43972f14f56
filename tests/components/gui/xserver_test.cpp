// On an X server of its own (Xvfb): the pointer jumps back to the press point after a drag
// that hid it, and the host window's pointer grab is gone once it loses the focus, so that
// another X client can grab the pointer. Skipped when Xvfb, xdotool or python3-xlib is
// missing.

#include <chrono>
#include <cstdio>
#include <string>

#include "components/gui/mouse.h"
#include "gui_fixture.h"
#include "xvfb_fixture.h"
#include "modules/guiobject.h"
#include "platform/cursor.h"
#include "platform/hostwindow.h"
#include "platform/mainloop.h"

using namespace guitest;

namespace {

using xtest::Shell;

std::string StartXvfb() { return xtest::StartXvfb("640x480x24"); }

// The pointer position xdotool reports, or (-1, -1).
std::pair<int, int> PointerAt() {
  int x = -1, y = -1;
  std::sscanf(Shell("xdotool getmouselocation").c_str(), "x:%d y:%d", &x, &y);
  return {x, y};
}

// A second X client's pointer grab: 0 when it got the pointer.
int OtherClientGrab() {
  const std::string out = Shell(
      "/usr/bin/python3 -c \"from Xlib import display, X; d = display.Display(); r = d.screen().root; "
      "s = r.grab_pointer(True, X.ButtonPressMask, X.GrabModeAsync, X.GrabModeAsync, 0, 0, X.CurrentTime); "
      "d.ungrab_pointer(X.CurrentTime); d.sync(); print(s)\" 2>/dev/null");
  return out.empty() ? -1 : std::atoi(out.c_str());
}

// The engine's view on a real host window.
class HostView : public IEngineView {
 public:
  explicit HostView(qv::HostWindow& w) : m_w(w) {}
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int, int, int, int) override {}
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  void CaptureMouse() override { m_w.SetCapture(); }
  void ReleaseCapture() override { m_w.ReleaseCapture(); }
  bool ClientToScreen(int& x, int& y) override {
    m_w.ClientToScreen(x, y);
    return true;
  }
  qv::HostWindow& m_w;
};

class XServer : public GuiTest {
 protected:
  void SetUp() override {
    // One server per process: the application stays connected to the first one.
    static const std::string server = StartXvfb();
    display = server;
    if (display.empty() || Shell("command -v xdotool").empty() ||
        Shell("/usr/bin/python3 -c 'import Xlib; print(1)' 2>/dev/null").empty())
      GTEST_SKIP() << "Xvfb, xdotool or python3-xlib missing";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    ASSERT_TRUE(qv::EnsureApplication());
    GuiTest::SetUp();
  }
  std::string display;
};

}  // namespace

TEST_F(XServer, HiddenDragPutsThePointerBackAtThePress) {
  qv::HostWindow window(200, 150, "drag");
  for (int i = 0; i < 20; ++i) qv::HostWindow::ProcessEvents();
  HostView view(window);
  engine.m_pView = &view;
  auto* acu = static_cast<CInstMouseDragAcu*>(Make(110));
  Source* src = MakeSource({ConnType::Float, ConnType::Float, ConnType::Float, ConnType::Float, ConnType::Int});
  src->m_floats = {0, 100, 1, 0, 0};
  src->m_ints[4] = 1;  // hide and hold
  for (int i = 0; i < 5; ++i) Link(src, i, acu, i + 1);
  ASSERT_TRUE(qv::SetCursorPos(300, 300));
  const int before = qv::CursorDisplayCount();
  CMouseMsg press(CMouseMsg::LeftDown, 5, 4, 8);  // pixel (40, 32) of the window
  press.m_panelX = 5;
  press.m_panelY = 4;
  acu->L2R_Mouse(acu->NewChangeId(), &press, 0);
  EXPECT_EQ(qv::CursorDisplayCount(), before - 1);
  int px = 40, py = 32;
  window.ClientToScreen(px, py);
  EXPECT_EQ(acu->m_pressX, px);
  EXPECT_EQ(acu->m_pressY, py);
  qv::SetCursorPos(10, 10);  // the user moves away while dragging
  CMouseMsg up(CMouseMsg::LeftUpCaptured, 9, 4, 8);
  acu->L2R_Mouse(acu->NewChangeId(), &up, 0);
  qv::HostWindow::ProcessEvents();
  EXPECT_EQ(qv::CursorDisplayCount(), before);
  EXPECT_EQ(PointerAt(), std::make_pair(px, py));
  engine.m_pView = nullptr;
}

TEST_F(XServer, GrabEndsWhenTheWindowLosesTheFocusOrCloses) {
  auto window = std::make_unique<qv::HostWindow>(200, 150, "grab");
  for (int i = 0; i < 20; ++i) qv::HostWindow::ProcessEvents();
  Shell("xdotool search --name '^grab$' windowfocus --sync 2>/dev/null");
  for (int i = 0; i < 10; ++i) qv::HostWindow::ProcessEvents();
  window->SetCapture();
  for (int i = 0; i < 5; ++i) qv::HostWindow::ProcessEvents();
  EXPECT_NE(OtherClientGrab(), 0);  // held by the host window
  {
    // Another window takes the focus.
    qv::HostWindow other(100, 100, "other");
    for (int i = 0; i < 20; ++i) qv::HostWindow::ProcessEvents();
    Shell("xdotool search --name '^other$' windowactivate --sync 2>/dev/null; xdotool search --name '^other$' "
        "windowfocus --sync 2>/dev/null");
    for (int i = 0; i < 20; ++i) qv::HostWindow::ProcessEvents();
    if (window->HasCapture()) window.reset();  // no window manager to move the focus: closing ends it too
    for (int i = 0; i < 5; ++i) qv::HostWindow::ProcessEvents();
    EXPECT_EQ(OtherClientGrab(), 0);
  }
}
