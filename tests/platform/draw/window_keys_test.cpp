// Key events of a real window: what the window's handler receives.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/window.h"

using namespace qv;

namespace {
// X11 key codes are evdev codes + 8.
constexpr unsigned X(unsigned evdev) { return evdev + 8; }
}  // namespace

// A held key, as the windowing system repeats it (release and press pairs marked as
// auto-repeat), reaches the window's handler as presses without releases in between; the
// real release ends it.
TEST(WindowKeys, HeldKeyRepeatsWithoutReleases) {
  ASSERT_TRUE(EnsureApplication());
  struct Recorder : WindowHandler {
    std::vector<std::pair<bool, int>> keys;  // (down, vk)
    void OnKeyDown(int vk, int, unsigned) override { keys.push_back({true, vk}); }
    void OnKeyUp(int vk, int, unsigned) override { keys.push_back({false, vk}); }
  } h;
  Window w(&h, nullptr, Window::kVisible);
  QWidget* widget = nullptr;
  for (QWidget* t : QApplication::topLevelWidgets())
    if (t->isVisible() && t->winId() == WId(w.NativeId())) widget = t;
  ASSERT_NE(widget, nullptr);
  ClearKeyStates();
  auto send = [&](QEvent::Type type, bool repeat) {
    QKeyEvent e(type, Qt::Key_Q, Qt::NoModifier, X(16), 0, 0, "q", repeat);
    QApplication::sendEvent(widget, &e);
  };
  send(QEvent::KeyPress, false);
  for (int i = 0; i < 3; ++i) {
    send(QEvent::KeyRelease, true);
    send(QEvent::KeyPress, true);
    EXPECT_TRUE(IsKeyDown('Q')) << "repeat " << i;
  }
  send(QEvent::KeyRelease, false);
  const std::vector<std::pair<bool, int>> expected = {{true, 'Q'}, {true, 'Q'}, {true, 'Q'}, {true, 'Q'}, {false, 'Q'}};
  EXPECT_EQ(h.keys, expected);
  EXPECT_FALSE(IsKeyDown('Q'));
}
