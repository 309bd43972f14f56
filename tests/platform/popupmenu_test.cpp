// Pop-up menus kept on the screen: a menu or sub-menu that would run past an edge of the
// screen area opens the other way or is pushed back inside.
#include <gtest/gtest.h>

#include "platform/popupmenu.h"

namespace {

TEST(PopupMenu, KeptOnTheScreen) {
  struct Case {
    int x, y, w, h, leftX;
    bool sub;
    int wantX, wantY;
  } cases[] = {
      {100, 100, 80, 120, 100, false, 100, 100},  // fits: where asked
      {780, 100, 80, 120, 780, false, 700, 100},  // past the right edge: leftwards from the point
      {100, 550, 80, 120, 100, false, 100, 430},  // past the bottom: upwards from the point
      {790, 590, 80, 120, 790, false, 710, 470},  // the corner: both
      {30, 100, 80, 120, 30, false, 30, 100},
      {100, 50, 80, 700, 100, false, 100, 0},     // taller than the screen: from its top
      {20, 100, 900, 50, 20, false, 0, 100},      // wider than the screen: from its left
      {10, 50, 80, 100, 10, false, 10, 50},       // a screen starting at (0, 0), inside
      // Sub-menus: beside their header when it fits, else left of the parent level; the
      // bottom on the screen's bottom, not above the point.
      {700, 200, 120, 100, 600, true, 480, 200},
      {700, 550, 90, 100, 600, true, 700, 500},
      {780, 100, 120, 100, 50, true, 680, 100},  // no room on the left either: pushed inside
  };
  for (const Case& c : cases) {
    int x = c.x, y = c.y;
    qv::KeepMenuOnScreen(&x, &y, c.w, c.h, c.leftX, c.sub, 0, 0, 800, 600);
    EXPECT_EQ(x, c.wantX) << c.x << "," << c.y;
    EXPECT_EQ(y, c.wantY) << c.x << "," << c.y;
  }
  // A screen area that does not start at the origin (a second screen, a top panel).
  int x = 2000, y = 10;
  qv::KeepMenuOnScreen(&x, &y, 100, 100, 2000, false, 1024, 30, 1024, 768);
  EXPECT_EQ(x, 1900);
  EXPECT_EQ(y, 30);
}

}  // namespace
