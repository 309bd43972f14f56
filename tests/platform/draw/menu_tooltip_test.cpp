// Pop-up menus on the screen: the pointer resting on an item shows the item's tool tip.
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>

#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/popupmenu.h"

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

}  // namespace
