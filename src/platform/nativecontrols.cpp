/*
 * Keeps a list of the open native controls and feeds them synthetic Qt mouse and key events.
 * Controls enter and leave the list through the register calls, and each lookup asks a control
 * afresh for its widget, so a closed one is passed over. Pointer input picks its target by
 * capture, then by position; key input goes to the control with the focus. The list has no lock
 * and widgets belong to the main thread, so calls belong there.
 */
#include "platform/nativecontrols.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>

#include "platform/codepage.h"
#include "platform/keyboard.h"

namespace qv {

namespace {

std::vector<NativeControl*>& Registry() {
  static std::vector<NativeControl*> r;
  return r;
}

QWidget* WidgetOf(const NativeControl* c) { return c ? static_cast<QWidget*>(c->NativeWidget()) : nullptr; }

QWidget* WindowById(uintptr_t id) { return id ? QWidget::find(WId(id)) : nullptr; }

// 0 stands for a key without a mapping, which KeyIntoFocusedNative refuses.
int QtKeyOf(int vk) {
  switch (vk) {
    case VK_RETURN: return Qt::Key_Return;
    case VK_TAB: return Qt::Key_Tab;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_UP: return Qt::Key_Up;
    case VK_DOWN: return Qt::Key_Down;
    case VK_LEFT: return Qt::Key_Left;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_BACK: return Qt::Key_Backspace;
    case VK_HOME: return Qt::Key_Home;
    case VK_END: return Qt::Key_End;
    default: return 0;
  }
}

NativeControl* FocusedControl() {
  for (NativeControl* c : Registry())
    if (NativeControlHasFocus(c)) return c;
  return nullptr;
}

}  // namespace

// Null and repeated registrations are ignored; the list's order also decides which of two
// overlapping controls gets a pointer event.
void RegisterNativeControl(NativeControl* control) {
  auto& r = Registry();
  if (control && std::find(r.begin(), r.end(), control) == r.end()) r.push_back(control);
}

void UnregisterNativeControl(NativeControl* control) {
  auto& r = Registry();
  r.erase(std::remove(r.begin(), r.end(), control), r.end());
}

std::vector<NativeControl*> OpenNativeControls() {
  std::vector<NativeControl*> out;
  for (NativeControl* c : Registry())
    if (WidgetOf(c)) out.push_back(c);
  return out;
}

bool NativeControlRect(const NativeControl* control, uintptr_t relativeTo, int& l, int& t, int& r, int& b) {
  QWidget* w = WidgetOf(control);
  QWidget* base = WindowById(relativeTo);
  if (!w || !base) return false;
  // Going through global coordinates works even when neither window is the other's parent. With
  // origins at global (130, 90) and (100, 50), l is 30 and t is 40; a width of 80 puts r at 110,
  // one past the last pixel.
  const QPoint tl = base->mapFromGlobal(w->mapToGlobal(QPoint(0, 0)));
  l = tl.x();
  t = tl.y();
  r = l + w->width();
  b = t + w->height();
  return true;
}

bool NativeControlHasFocus(const NativeControl* control) {
  QWidget* w = WidgetOf(control);
  return w && (w->hasFocus() || QApplication::focusWidget() == w);
}

bool DeliverNativePointer(uintptr_t window, int kind, int x, int y, bool buttonHeld) {
  QWidget* base = WindowById(window);
  if (!base) return false;
  const QPoint global = base->mapToGlobal(QPoint(x, y));
  NativeControl* target = nullptr;
  // Capture is looked for first, so a drag that leaves the control still reaches it.
  for (NativeControl* c : Registry())
    if (WidgetOf(c) && c->HoldsCapture()) target = c;
  if (!target) {
    // There is no break: where controls overlap, the one registered last wins.
    for (NativeControl* c : Registry()) {
      QWidget* w = WidgetOf(c);
      if (w && w->isVisible() && w->rect().contains(w->mapFromGlobal(global))) target = c;
    }
  }
  QWidget* w = WidgetOf(target);
  if (!w) return false;
  const QPointF local = w->mapFromGlobal(QPointF(global));
  QEvent::Type type = kind == kPointerDown ? QEvent::MouseButtonPress
                      : kind == kPointerUp ? QEvent::MouseButtonRelease
                                           : QEvent::MouseMove;
  const Qt::MouseButton button = kind == kPointerMove ? Qt::NoButton : Qt::LeftButton;
  // Qt wants the buttons down after the event, so a release reports none; buttonHeld counts only
  // for moves.
  const Qt::MouseButtons held = (kind == kPointerDown || (kind == kPointerMove && buttonHeld)) ? Qt::LeftButton
                                                                                                 : Qt::NoButton;
  QMouseEvent ev(type, local, QPointF(global), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &ev);
  return true;
}

bool TypeIntoFocusedNative(const std::string& text) {
  NativeControl* c = FocusedControl();
  QWidget* w = WidgetOf(c);
  if (!w) return false;
  for (char ch : text) {
    // A key may end the edit and close the window.
    if (std::find(Registry().begin(), Registry().end(), c) == Registry().end()) break;
    // Fetched again for each character, as the previous one may have closed the widget.
    w = WidgetOf(c);
    if (!w) break;
    const QString s = QString::fromStdString(CodePageToUtf8(std::string(1, ch)));
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s);
    QApplication::sendEvent(w, &press);
    // The list is searched by pointer value before c is used, since the press may have destroyed
    // the control.
    if (std::find(Registry().begin(), Registry().end(), c) == Registry().end() || !WidgetOf(c)) break;
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, s);
    QApplication::sendEvent(w, &release);
  }
  return true;
}

bool KeyIntoFocusedNative(int vk) {
  NativeControl* c = FocusedControl();
  QWidget* w = WidgetOf(c);
  const int key = QtKeyOf(vk);
  if (!w || !key) return false;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  auto& r = Registry();
  // Return or Escape may close the control during the press; the release is then dropped.
  if (std::find(r.begin(), r.end(), c) != r.end() && WidgetOf(c)) {
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(WidgetOf(c), &release);
  }
  return true;
}

}  // namespace qv
