#include "platform/cursor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "platform/mainloop.h"
#include "platform/window.h"

namespace qv {
namespace {

int g_displayCount = 0;
int g_waitDepth = 0;

// The one entry this file keeps on Qt's override-cursor stack: the blank cursor while the
// display counter is below 0 (whatever the wait cursor does), else the wait cursor while a
// long step runs, else none. The hidden pointer and the wait cursor share that single entry,
// so ending a wait never takes away a hide made during it, nor the other way round.
enum class Override { None, Blank, Wait };
Override g_installed = Override::None;

bool HaveGuiApp() {
  return IsMainThread() && HasApplication() && qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

void ApplyOverride() {
  if (!HaveGuiApp()) return;
  const Override want = g_displayCount < 0 ? Override::Blank : g_waitDepth > 0 ? Override::Wait : Override::None;
  if (want == g_installed) return;
  const QCursor shape(want == Override::Blank ? Qt::BlankCursor : Qt::WaitCursor);
  if (g_installed == Override::None)
    QGuiApplication::setOverrideCursor(shape);
  else if (want == Override::None)
    QGuiApplication::restoreOverrideCursor();
  else
    QGuiApplication::changeOverrideCursor(shape);
  g_installed = want;
}

}  // namespace

int ShowCursor(bool show) {
  g_displayCount += show ? 1 : -1;
  ApplyOverride();
  return g_displayCount;
}

void BeginWaitCursor() {
  ++g_waitDepth;
  ApplyOverride();
}

void EndWaitCursor() {
  if (g_waitDepth > 0) --g_waitDepth;
  ApplyOverride();
}

int CursorDisplayCount() { return g_displayCount; }

bool GetCursorPos(int& x, int& y) {
  if (!HaveGuiApp() || !QGuiApplication::primaryScreen()) return false;
  const QPoint p = QCursor::pos();
  x = p.x();
  y = p.y();
  return true;
}

bool SetCursorPos(int x, int y) {
  if (!HaveGuiApp() || !QGuiApplication::primaryScreen()) return false;
  if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
      QGuiApplication::platformName() == QLatin1String("minimal"))
    return false;
  QCursor::setPos(x, y);
  const QPoint p = QCursor::pos();
  return p.x() == x && p.y() == y;
}

void GetPrimaryScreenSize(int& width, int& height) {
  width = 1024;
  height = 768;
  if (!HaveGuiApp()) return;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    width = s->geometry().width();
    height = s->geometry().height();
  }
}

ScreenRect GetMonitorRect(int x, int y) {
  ScreenRect r{0, 0, 1024, 768};
  if (!HaveGuiApp()) return r;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return r;
  const QRect pg = primary->geometry();
  r = {pg.left(), pg.top(), pg.left() + pg.width(), pg.top() + pg.height()};
  const auto screens = QGuiApplication::screens();
  if (screens.size() <= 1 || pg.contains(x, y)) return r;
  for (QScreen* s : screens) {
    if (s == primary) continue;
    const QRect wa = s->availableGeometry();
    ScreenRect o{wa.left(), wa.top(), wa.left() + wa.width(), wa.top() + wa.height()};
    int dx = 0, dy = 0;
    if (x < pg.left()) dx = -pg.width();
    else if (x >= pg.left() + pg.width()) dx = pg.width();
    else if (y < pg.top()) dy = -pg.height();
    else dy = pg.height();
    // The work area, placed beside the primary screen on the window's side.
    if (dx) {
      o.left = pg.left() + dx;
      o.right = o.left + wa.width();
    } else {
      o.top = pg.top() + dy;
      o.bottom = o.top + wa.height();
    }
    return o;
  }
  return r;
}

}  // namespace qv
