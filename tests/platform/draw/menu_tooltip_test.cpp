// Pop-up menus on the screen: the pointer resting on an item shows the item's tool tip, in our
// own pop-up menu and in a window's context menu (sub-menus too).
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/popupmenu.h"
#include "platform/window.h"

namespace {

// The menu on the screen: a tool-tip event over an item shows that item's tool tip (its text
// from the code page); over an item without one, none. Escape then closes the menu.
TEST(PopupMenu, RestingOnAnItemShowsItsToolTip) {
  ASSERT_TRUE(qv::EnsureApplication());
  qv::SetMessageBoxesHeadless(false);
  qv::Menu menu;
  menu.AppendItem(2, "Plain");
  menu.AppendItem(1, "Float");
  menu.Items().back().toolTip = "Stores a floating point number";
  menu.AppendItem(3, "Caf\xE9");
  menu.Items().back().toolTip = "Serves caf\xE9 & more";
  struct Seen {
    std::string text;
    bool visible = false;
  } seen[3];
  bool done = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done) return;
    QWidget* level = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == QStringLiteral("qv-menu")) level = w;
    if (!level) return;
    done = true;
    const int row = qv::MenuItemHeight();
    for (int i = 0; i < 3; ++i) {
      const QPoint at(20, 2 + row * i + row / 2);
      QHelpEvent e(QEvent::ToolTip, at, level->mapToGlobal(at));
      QApplication::sendEvent(level, &e);
      seen[i].visible = QToolTip::isVisible();
      seen[i].text = QToolTip::text().toStdString();
    }
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(level, &esc);
  });
  poll.start(20);
  EXPECT_EQ(qv::ShowPopupMenu(0, menu, 100, 100), 0);
  poll.stop();
  qv::SetMessageBoxesHeadless(true);
  ASSERT_TRUE(done);
  EXPECT_FALSE(seen[0].visible && !seen[0].text.empty()) << seen[0].text;
  EXPECT_TRUE(seen[1].visible);
  EXPECT_EQ(seen[1].text, "Stores a floating point number");
  EXPECT_TRUE(seen[2].visible);
  EXPECT_EQ(seen[2].text, "Serves caf\xC3\xA9 & more");
}

// A window's context menu (the schematic's right-click catalogue): each item with a tip shows it
// (the menu shows its items' tips); an item without one has none.
TEST(PopupMenu, AWindowsContextMenuShowsItsItemsToolTips) {
  ASSERT_TRUE(qv::EnsureApplication());
  qv::WindowHandler h;
  qv::Window w(&h, nullptr, qv::Window::kVisible);
  auto family = std::make_shared<qv::Menu>();
  family->AppendItem(11, "Float");
  family->Items().back().toolTip = "Stores a floating point number";
  family->AppendItem(12, "Plain");
  qv::Menu menu;
  menu.AppendPopup("Element", family);
  struct Seen {
    bool tipsVisible = false;
    std::vector<std::pair<std::string, std::string>> items;  // text, tip
  } seen;
  bool done = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* top = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (done || !top) return;
    done = true;
    for (QAction* a : top->actions())
      if (QMenu* sub = a->menu()) {
        seen.tipsVisible = sub->toolTipsVisible();
        for (QAction* b : sub->actions()) seen.items.push_back({b->text().toStdString(), b->toolTip().toStdString()});
      }
    top->close();
  });
  poll.start(20);
  EXPECT_EQ(w.TrackPopupMenu(menu, 10, 10), 0);
  poll.stop();
  ASSERT_TRUE(done);
  EXPECT_TRUE(seen.tipsVisible);
  ASSERT_EQ(seen.items.size(), 2u);
  EXPECT_EQ(seen.items[0].second, "Stores a floating point number");
  // Qt answers an action's text for a tip never set.
  EXPECT_EQ(seen.items[1].second, seen.items[1].first);
}

}  // namespace
