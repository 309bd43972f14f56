#include "platform/draw/customdialog.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/draw/qt_bridge.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace qv {

namespace {

std::function<void(CustomDialog*)>& ShownHook() {
  static std::function<void(CustomDialog*)> hook;
  return hook;
}

class DialogWindow : public QDialog {
 public:
  explicit DialogWindow(CustomDialogClient* client) : m_client(client) {
    setWindowTitle("Custom Dialog");
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  // The client's painting into an image of the client size, at a number of pixels a unit
  // (the screen's scale for the window).
  std::unique_ptr<Bitmap> Render(qreal pixelRatio = 1.0) {
    const int w = std::max(width(), 1), h = std::max(height(), 1);
    auto bmp = std::make_unique<Bitmap>(w, h, PixelFormat32bppARGB, REAL(pixelRatio));
    {
      Graphics g(bmp.get());
      g.Clear(Color(0xFFF0F0F0u));
      g.SetSmoothingMode(SmoothingModeHighQuality);
      g.SetTextRenderingHint(TextRenderingHintAntiAlias);
      if (m_client) m_client->PaintDialog(g, w, h);
    }
    return bmp;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    std::unique_ptr<Bitmap> bmp = Render(devicePixelRatioF());
    QPainter p(this);
    p.drawImage(0, 0, QImageOf(*bmp));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && m_client) m_client->DialogMouse(0, Px(e), Py(e));
    QDialog::mousePressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && m_client) m_client->DialogMouse(1, Px(e), Py(e));
    QDialog::mouseReleaseEvent(e);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (m_client) {
      bool hand = m_client->DialogMouse(3, Px(e), Py(e));
      if (hand) setCursor(Qt::PointingHandCursor);
      else unsetCursor();
    }
    QDialog::mouseMoveEvent(e);
  }

 private:
  static int Px(QMouseEvent* e) { return static_cast<int>(e->position().x()); }
  static int Py(QMouseEvent* e) { return static_cast<int>(e->position().y()); }
  CustomDialogClient* m_client;
};

}  // namespace

struct CustomDialog::Impl {
  CustomDialogClient* client = nullptr;
  DialogWindow* window = nullptr;
  bool buttonDown = false;
};

CustomDialog::CustomDialog(CustomDialogClient* client) : m(std::make_shared<Impl>()) { m->client = client; }

CustomDialog::~CustomDialog() {
  m->client = nullptr;  // a modal loop still running calls no client back
  delete m->window;
  m->window = nullptr;
}

void CustomDialog::SetShownHook(std::function<void(CustomDialog*)> hook) { ShownHook() = std::move(hook); }

bool CustomDialog::RunModal(int width, int height) {
  // Headless (no display, the offscreen platform, QV_HEADLESS or forced) nobody could see or
  // close the window and the trigger that opened it would never return: the dialog counts as
  // shown and closed at once, as the message boxes and file and colour choosers answer there.
  // A shown hook (tests that drive the open dialog) still gets the window.
  if (MessageBoxesHeadless() && !ShownHook()) return false;
  if (!EnsureApplication() || !HasWidgets() || m->window) return false;
  m->window = new DialogWindow(m->client);
  if (width > 0 && height > 0) m->window->resize(width, height);
  else m->window->resize(320, 240);
  if (ShownHook()) {
    QTimer::singleShot(0, m->window, [this] {
      if (ShownHook()) ShownHook()(this);
    });
  }
  if (m->client) m->client->DialogWindowChanged(uintptr_t(m->window->winId()));
  // The dialog may be destroyed from a handler inside its loop: what follows uses only the
  // state kept here.
  std::shared_ptr<Impl> keep = m;
  {
    ModalLoopScope modal;
    keep->window->exec();
  }
  if (keep->client) keep->client->DialogWindowChanged(0);
  delete keep->window;
  keep->window = nullptr;
  return true;
}

void CustomDialog::Invalidate() {
  if (m->window) m->window->update();
}

void CustomDialog::Close() {
  if (m->window) m->window->reject();
}

bool CustomDialog::IsOpen() const { return m->window != nullptr; }

uintptr_t CustomDialog::NativeId() const { return m->window ? uintptr_t(m->window->winId()) : 0; }

bool CustomDialog::MapToScreen(int& x, int& y) const {
  if (!m->window) return false;
  const QPoint p = m->window->mapToGlobal(QPoint(x, y));
  x = p.x();
  y = p.y();
  return true;
}

void CustomDialog::SendMouse(int kind, int px, int py) {
  if (!m->window) return;
  QPointF local(px, py);
  QPointF global = m->window->mapToGlobal(local);
  QEvent::Type type = kind == 0 ? QEvent::MouseButtonPress : kind == 1 ? QEvent::MouseButtonRelease : QEvent::MouseMove;
  Qt::MouseButton button = kind == 3 ? Qt::NoButton : Qt::LeftButton;
  if (kind == 0) m->buttonDown = true;
  Qt::MouseButtons buttons = (kind == 0 || (kind == 3 && m->buttonDown)) ? Qt::LeftButton : Qt::NoButton;
  if (kind == 1) m->buttonDown = false;
  QMouseEvent ev(type, local, global, button, buttons, Qt::NoModifier);
  QApplication::sendEvent(m->window, &ev);
}

unsigned CustomDialog::PixelAfterPaint(int x, int y) {
  if (!m->window) return 0;
  std::unique_ptr<Bitmap> bmp = m->window->Render();
  Color c;
  if (bmp->GetPixel(x, y, &c) != Ok) return 0;
  return c.GetValue();
}

}  // namespace qv
