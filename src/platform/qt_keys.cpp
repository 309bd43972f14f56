#include "platform/qt_keys.h"

#include <QApplication>
#include <QWidget>

namespace qv {

QWidget* KeysOwner(QWidget* near) {
  if (QWidget* f = QApplication::focusWidget()) return f;
  if (!near) return nullptr;
  QWidget* f = near->window()->focusWidget();
  return f ? f : near;
}

bool HoldsKeys(const QWidget* w) {
  if (!w || !w->isVisible()) return false;
  if (w->hasFocus() || (w->isWindow() && w->isActiveWindow())) return true;
  // The toolkit may not know that the window has the keys (a window manager that mapped it
  // again gave it the focus unheard): the keys reach the window's focus widget all the same.
  // (Not for a box that is a window of its own: inactive, it lost the keys to another window,
  // and they are not taken back from there.)
  return !w->isWindow() && !QApplication::activeWindow() && w->window()->focusWidget() == w;
}

void GiveKeysBack(QWidget* back, bool activate) {
  if (!back || !back->isVisible()) return;
  if (activate && !back->window()->isActiveWindow()) back->window()->activateWindow();
  back->setFocus(Qt::OtherFocusReason);
}

}  // namespace qv
