/*
 * Wraps one top-level Qt widget and its pointer grab. SetCapture takes the grab and Impl::Release
 * gives it back, whether called by ReleaseCapture, the destructor or the event filter that watches
 * for lost focus, deactivation, hiding and closing. When the constructor cannot make a widget it
 * leaves the pointer null, and the methods that need one test for that.
 */
#include "platform/hostwindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QWidget>

#include "platform/mainloop.h"

namespace qv {

namespace {

// Releases the grab whenever the window stops being the place the user works in.
class GrabGuard : public QObject {
 public:
  explicit GrabGuard(HostWindow::Impl* owner) : m_owner(owner) {}
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  HostWindow::Impl* m_owner;
};

}  // namespace

struct HostWindow::Impl {
  std::unique_ptr<QWidget> widget;
  std::unique_ptr<GrabGuard> guard;
  bool captured = false;
  void Release() {
    // Another widget may have taken the grab since, so it is given back only while this one holds
    // it; the flag is cleared either way.
    if (captured && widget && QWidget::mouseGrabber() == widget.get()) widget->releaseMouse();
    captured = false;
  }
};

namespace {
bool GrabGuard::eventFilter(QObject* o, QEvent* e) {
  switch (e->type()) {
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
    case QEvent::Close:
      m_owner->Release();
      break;
    default:
      break;
  }
  // The base filter answers false, so the window still gets the event.
  return QObject::eventFilter(o, e);
}
}  // namespace

HostWindow::HostWindow(int width, int height, const std::string& title) : m(std::make_unique<Impl>()) {
  if (!IsMainThread() || !EnsureApplication() || !HasWidgets()) return;
  m->widget = std::make_unique<QWidget>();
  m->widget->setWindowTitle(QString::fromStdString(title));
  m->widget->resize(width > 0 ? width : 1, height > 0 ? height : 1);
  m->guard = std::make_unique<GrabGuard>(m.get());
  m->widget->installEventFilter(m->guard.get());
  m->widget->show();
  QCoreApplication::processEvents();
}

HostWindow::~HostWindow() {
  m->Release();
  // Impl's members go after this body, the guard before the widget; with the filter removed,
  // events of the dying widget no longer reach the guard.
  if (m->widget) m->widget->removeEventFilter(m->guard.get());
}

bool HostWindow::IsReal() const { return m->widget != nullptr; }
bool HostWindow::IsVisible() const { return !m->widget || m->widget->isVisible(); }

void HostWindow::ClientToScreen(int& x, int& y) const {
  if (!m->widget) return;
  const QPoint p = m->widget->mapToGlobal(QPoint(x, y));
  x = p.x();
  y = p.y();
}

void HostWindow::SetCapture() {
  if (!m->widget) return;
  // Platforms without a pointer (offscreen) have nothing to grab.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
    // Only the flag is kept here; Release then finds no grab of this widget and just clears it.
    m->captured = true;
    return;
  }
  m->widget->grabMouse();
  m->captured = true;
}

void HostWindow::ReleaseCapture() { m->Release(); }
bool HostWindow::HasCapture() const { return m->captured; }
uintptr_t HostWindow::Id() const { return m->widget ? uintptr_t(m->widget->winId()) : 0; }

void HostWindow::ProcessEvents() {
  if (IsMainThread() && HasApplication()) QCoreApplication::processEvents();
}

}  // namespace qv
