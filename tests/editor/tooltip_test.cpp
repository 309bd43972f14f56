// The window tip on a virtual clock: the wait, the display time, quick mode after three
// tips and its reset, the hide on a press, placement at the screen's right edge, lines and
// their weights, and no tip in an exported program.
#include <gtest/gtest.h>

#include "editor/tooltip.h"
#include "modules/editorview.h"
#include "platform/draw/draw.h"
#include "platform/mainloop.h"
#include "platform/runmode.h"

namespace {

struct TipFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(qv::EnsureApplication());
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    prev = qv::SetTimerService(&clock);
    owner.reset(new qv::Window(&handler, nullptr, qv::Window::kFrameless));
    owner->Move(0, 0, 400, 300);
    tip.SetOwner(owner.get());
    tip.Tip().m_cursorPos = [this](int* x, int* y) {
      int cx = cursor[0], cy = cursor[1];
      owner->ClientToScreen(&cx, &cy);
      *x = cx;
      *y = cy;
      return true;
    };
    tip.Tip().m_ownerUnderCursor = [](int, int) { return true; };
  }
  void TearDown() override {
    tip.Destroy();
    qv::SetTimerService(prev);
  }
  // Moves the mouse onto the hot rectangle and waits.
  void RestFor(unsigned ms) {
    tip.Relay(CZTToolTipCtrl::kMouseMove);
    clock.Advance(ms);
  }
  qv::VirtualTimerService clock;
  qv::TimerService* prev = nullptr;
  qv::WindowHandler handler;
  std::unique_ptr<qv::Window> owner;
  WindowTip tip;
  int cursor[2] = {20, 20};
};

TEST_F(TipFixture, WaitShowHideAndQuickMode) {
  tip.Show("Knob", qv::Rect(10, 10, 50, 50));
  RestFor(999);
  EXPECT_FALSE(tip.Tip().IsShowing());
  clock.Advance(1);
  EXPECT_TRUE(tip.Tip().IsShowing());
  clock.Advance(3000);  // display time over: hidden, hot rectangle emptied
  EXPECT_FALSE(tip.Tip().IsShowing());
  EXPECT_EQ(tip.Tip().m_hot.Width, 0);
  // Two more tips, then the fourth opens after 100 ms.
  for (int i = 0; i < 2; ++i) {
    tip.Show("Knob", qv::Rect(10, 10, 50, 50));
    RestFor(1000);
    ASSERT_TRUE(tip.Tip().IsShowing());
    tip.Relay(CZTToolTipCtrl::kLButtonDown);  // a press hides it
    EXPECT_FALSE(tip.Tip().IsShowing());
  }
  EXPECT_TRUE(tip.Tip().m_quick);
  tip.Show("Knob", qv::Rect(10, 10, 50, 50));
  RestFor(100);
  EXPECT_TRUE(tip.Tip().IsShowing());
  tip.Relay(CZTToolTipCtrl::kRButtonDown);
  // A pause longer than the initial delay + 1000 ms restores the normal wait.
  clock.Advance(2001);
  EXPECT_FALSE(tip.Tip().m_quick);
  tip.Show("Knob", qv::Rect(10, 10, 50, 50));
  RestFor(100);
  EXPECT_FALSE(tip.Tip().IsShowing());
  // Moving the mouse while shown hides the tip.
  clock.Advance(900);
  ASSERT_TRUE(tip.Tip().IsShowing());
  cursor[0] += 3;
  tip.Relay(CZTToolTipCtrl::kMouseMove);
  EXPECT_FALSE(tip.Tip().IsShowing());
}

TEST_F(TipFixture, PlacementAtTheRightEdgeAndLines) {
  const qv::Rect area = GetWindowMonitorRect(owner.get());
  int ox = 0, oy = 0;
  owner->ClientToScreen(&ox, &oy);
  cursor[0] = area.X + area.Width - 3 - ox;
  cursor[1] = 40;
  tip.Show("A rather long first line\nsecond", qv::Rect(-100000, 0, 200000, 300));
  RestFor(1000);
  ASSERT_TRUE(tip.Tip().IsShowing());
  const qv::Rect placed = tip.Tip().m_placed;
  EXPECT_EQ(placed.X + placed.Width, area.X + area.Width);
  EXPECT_EQ(placed.Y, 40 + oy + 24);
  // The popup stays above other windows and shows without taking the activation.
  ASSERT_TRUE(tip.Tip().PopupWindow());
  const unsigned style = tip.Tip().PopupWindow()->GetStyle();
  EXPECT_TRUE(style & qv::Window::kTopmost);
  EXPECT_TRUE(style & qv::Window::kNoActivate);
  EXPECT_TRUE(tip.Tip().PopupWindow()->IsVisible());
  ASSERT_EQ(tip.Tip().m_lines.size(), 2u);
  // The first of several lines is measured bold: wider than the same text alone.
  CZTToolTipCtrl& t = tip.Tip();
  t.m_text = "Same text\nx";
  t.SplitText();
  const int boldWidth = t.MeasureTip().Width;
  t.m_text = "Same text";
  t.SplitText();
  EXPECT_GT(boldWidth, t.MeasureTip().Width);
  t.m_text = "a\n\nb";
  t.SplitText();
  EXPECT_EQ(t.m_lines, (std::vector<std::string>{"a", "", "b"}));
  t.m_text = "";
  t.SplitText();
  EXPECT_TRUE(t.m_lines.empty());
  // Painting: the pale yellow ground inside the dark frame.
  t.m_text = "Tip";
  t.SplitText();
  qv::Bitmap bmp(60, 24, qv::PixelFormat32bppPARGB);
  qv::Graphics g(&bmp);
  t.Paint(&g, 60, 24);
  qv::Color c;
  bmp.GetPixel(55, 20, &c);
  EXPECT_EQ(c.GetAlpha(), 0xF0);
}

TEST(TipExported, NeverShown) {
  RunningModeFlags::exportedProgram = true;
  EXPECT_FALSE(CZTToolTipCtrl::ClassRegistered());
  qv::WindowHandler h;
  ASSERT_TRUE(qv::EnsureApplication());
  qv::Window owner(&h, nullptr, qv::Window::kFrameless);
  CZTToolTipCtrl t;
  EXPECT_FALSE(t.Create(&owner));
  EXPECT_FALSE(t.HasWindow());
  RunningModeFlags::exportedProgram = false;
}

// The program started for editing shows the editor's view, tips included.
TEST(TipExported, ShownInTheProgramsEditorView) {
  RunningModeFlags::exportedProgram = true;
  SetEditorView(true);
  EXPECT_TRUE(CZTToolTipCtrl::ClassRegistered());
  qv::WindowHandler h;
  ASSERT_TRUE(qv::EnsureApplication());
  qv::Window owner(&h, nullptr, qv::Window::kFrameless);
  CZTToolTipCtrl t;
  EXPECT_TRUE(t.Create(&owner));
  EXPECT_TRUE(t.HasWindow());
  t.Destroy();
  SetEditorView(false);
  RunningModeFlags::exportedProgram = false;
}

}  // namespace
