// Key events of a real window: what the window's handler receives.
#include <QApplication>
#include <QEnterEvent>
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

// The Qt widget behind a visible top-level window.
QWidget* WidgetOf(const Window& w) {
  for (QWidget* t : QApplication::topLevelWidgets())
    if (t->isVisible() && t->winId() == WId(w.NativeId())) return t;
  return nullptr;
}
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
  QWidget* widget = WidgetOf(w);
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
  ProcessEvents(100);  // a release from the windowing system waits for a press at its time
  const std::vector<std::pair<bool, int>> expected = {{true, 'Q'}, {true, 'Q'}, {true, 'Q'}, {true, 'Q'}, {false, 'Q'}};
  EXPECT_EQ(h.keys, expected);
  EXPECT_FALSE(IsKeyDown('Q'));
}

// X's repeat of a held key where it is not marked as one: a release and a press of the key at
// the same time. Such a pair is one more press; a release and press at different times (the
// key struck again), or a press of another key, leave the release a release.
TEST(WindowKeys, UnmarkedRepeatAtOneTimeIsAPress) {
  ASSERT_TRUE(EnsureApplication());
  struct Recorder : WindowHandler {
    std::vector<std::pair<bool, int>> keys;  // (down, vk)
    void OnKeyDown(int vk, int, unsigned) override { keys.push_back({true, vk}); }
    void OnKeyUp(int vk, int, unsigned) override { keys.push_back({false, vk}); }
  } h;
  Window w(&h, nullptr, Window::kVisible);
  QWidget* widget = WidgetOf(w);
  ASSERT_NE(widget, nullptr);
  // (type, key, scan code, time)
  struct Event {
    QEvent::Type type;
    int key;
    unsigned scan;
    quint64 time;
  };
  const QEvent::Type P = QEvent::KeyPress, R = QEvent::KeyRelease;
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::pair<bool, int>> expected;
  };
  const std::vector<Case> cases = {
      {"repeats at one time",
       {{P, Qt::Key_Z, X(44), 100}, {R, Qt::Key_Z, X(44), 130}, {P, Qt::Key_Z, X(44), 130},
        {R, Qt::Key_Z, X(44), 160}, {P, Qt::Key_Z, X(44), 160}, {R, Qt::Key_Z, X(44), 400}},
       {{true, 'Z'}, {true, 'Z'}, {true, 'Z'}, {false, 'Z'}}},
      {"struck again",
       {{P, Qt::Key_Z, X(44), 100}, {R, Qt::Key_Z, X(44), 130}, {P, Qt::Key_Z, X(44), 131},
        {R, Qt::Key_Z, X(44), 200}},
       {{true, 'Z'}, {false, 'Z'}, {true, 'Z'}, {false, 'Z'}}},
      {"another key at the same time",
       {{P, Qt::Key_Z, X(44), 100}, {R, Qt::Key_Z, X(44), 130}, {P, Qt::Key_X, X(45), 130},
        {R, Qt::Key_X, X(45), 200}},
       {{true, 'Z'}, {false, 'Z'}, {true, 'X'}, {false, 'X'}}},
  };
  for (const Case& c : cases) {
    h.keys.clear();
    ClearKeyStates();
    for (const Event& ev : c.events) {
      QKeyEvent e(ev.type, ev.key, Qt::NoModifier, ev.scan, 0, 0, QString());
      e.setTimestamp(ev.time);
      QApplication::sendEvent(widget, &e);
    }
    EXPECT_TRUE(IsKeyDown(c.events.back().key)) << c.name << ": the last release waits";
    ProcessEvents(100);
    EXPECT_EQ(h.keys, c.expected) << c.name;
    EXPECT_FALSE(IsKeyDown('Z')) << c.name;
    EXPECT_FALSE(IsKeyDown('X')) << c.name;
  }
}

// The pointer coming into the window is a move to the point where it came in (a window left
// under the pointer when another lets the pointer go gets the enter alone).
TEST(WindowMouse, EnterIsAMoveToItsPoint) {
  ASSERT_TRUE(EnsureApplication());
  struct Recorder : WindowHandler {
    std::vector<std::pair<int, int>> moves;
    void OnMouseMove(unsigned, int x, int y) override { moves.push_back({x, y}); }
  } h;
  Window w(&h, nullptr, Window::kVisible);
  QWidget* widget = WidgetOf(w);
  ASSERT_NE(widget, nullptr);
  QEnterEvent e(QPointF(12, 34), widget->mapToGlobal(QPointF(12, 34)), widget->mapToGlobal(QPointF(12, 34)));
  QApplication::sendEvent(widget, &e);
  EXPECT_EQ(h.moves, (std::vector<std::pair<int, int>>{{12, 34}}));
}
