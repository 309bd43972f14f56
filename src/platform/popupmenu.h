// Pop-up menus with nested sub-menus, check marks and explicit column breaks (an item
// flagged Menu::kColumnBreak starts a new column of its level). With a display the menu is
// our own pop-up window: columns side by side, sub-menus opening beside their header,
// arrow keys, Return and Escape. Headless (as the message boxes) each menu is recorded and
// answered from a queue of prepared answers, none (cancel) when the queue is empty.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/window.h"

namespace qv {

// The column of each item of one menu level.
std::vector<int> MenuColumns(const Menu& menu);
// The height of a menu item and of the screen, in pixels.
int MenuItemHeight();
int ScreenHeight();
// A menu of w x h pixels asked at (x, y) is kept on the screen area (sx, sy, sw, sh): one that
// would run past the right edge opens leftwards from `leftX` (the point itself for a menu, the
// left edge of its header for a sub-menu), past the bottom upwards from the point (a
// sub-menu: its bottom on the screen's), and it never starts above or left of the area.
void KeepMenuOnScreen(int* x, int* y, int w, int h, int leftX, bool subMenu, int sx, int sy, int sw, int sh);

// Shows the menu at a screen point, owned by the platform window `owner` (0: none), and
// waits; answers the chosen command id, 0 for none.
int ShowPopupMenu(uintptr_t owner, const Menu& menu, int screenX, int screenY);

// The commands of a menu (items with an id, sub-menus depth first), in order.
std::vector<int> MenuCommands(const Menu& menu);

// Headless answers, taken in order: the n-th command of the menu shown (0-based), or -1
// for none.
void QueueMenuAnswer(int n);
void ClearMenuAnswers();
struct RecordedMenu {
  Menu menu;
  int chosen = 0;  // command id answered, 0 for none
};
std::vector<RecordedMenu> RecordedMenus();
void ClearRecordedMenus();

}  // namespace qv
