// The plug-in editor window on Qt and X11: a QDialog whose native X window is the parent of
// the plug-in's own editor window; the snapshot reads the screen contents with XGetImage.
// The dialog is made once and only ever hidden: closing it by its close button or Escape
// would otherwise destroy the native window, and the plug-in's editor with it.
#include "platform/vsteditor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/mainloop.h"

namespace qv {

namespace {

Display* XDisplayOfApp() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}

int LogXError(Display* d, XErrorEvent* e) {
  char text[256] = {};
  XGetErrorText(d, e->error_code, text, sizeof text - 1);
  std::fprintf(stderr, "X error: %s (request %d.%d, resource 0x%lx)\n", text, int(e->request_code),
               int(e->minor_code), static_cast<unsigned long>(e->resourceid));
  return 0;
}

// Hides instead of closing: a close request (the window manager's close button) and Escape
// leave the native window, and the plug-in's editor in it, in place.
class EditorDialog : public QDialog {
 public:
  EditorDialog() : QDialog(nullptr) {}
  void reject() override { hide(); }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    hide();
  }
};

// Asks for a repaint of a window and of all windows inside it (the plug-in's own), as X
// expose events: the owners redraw them the way they do when uncovered.
void ExposeTree(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return;
  if (a.map_state == IsViewable) {
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.display = d;
    e.xexpose.window = w;
    e.xexpose.width = a.width;
    e.xexpose.height = a.height;
    XSendEvent(d, w, False, ExposureMask, &e);
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) ExposeTree(d, children[i]);
  if (children) XFree(children);
}

}  // namespace

void InstallXErrorLogger() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(&LogXError); });
}

struct VstEditorWindow::Impl {
  QDialog* dialog = nullptr;
  Display* display = nullptr;
  int repaints = 0;
};

VstEditorWindow::VstEditorWindow() : m_impl(std::make_unique<Impl>()) {}

VstEditorWindow::~VstEditorWindow() { delete m_impl->dialog; }

bool VstEditorWindow::Create(const char* title) {
  if (m_impl->dialog) return true;
  Display* d = XDisplayOfApp();
  if (!d) return false;
  InstallXErrorLogger();
  auto* dlg = new EditorDialog();
  dlg->setWindowTitle(QString::fromLocal8Bit(title ? title : ""));
  dlg->setAttribute(Qt::WA_NativeWindow);
  dlg->setAttribute(Qt::WA_DontCreateNativeAncestors);
  dlg->setModal(false);
  (void)dlg->winId();
  m_impl->dialog = dlg;
  m_impl->display = d;
  return true;
}

bool VstEditorWindow::Created() const { return m_impl->dialog != nullptr; }

uintptr_t VstEditorWindow::NativeId() const {
  return m_impl->dialog ? static_cast<uintptr_t>(m_impl->dialog->winId()) : 0;
}

void VstEditorWindow::PlaceClient(int w, int h) {
  QDialog* dlg = m_impl->dialog;
  if (!dlg || w <= 0 || h <= 0) return;
  QScreen* s = dlg->screen() ? dlg->screen() : QGuiApplication::primaryScreen();
  const QRect a = s ? s->availableGeometry() : QRect(0, 0, 0, 0);
  // The plug-in draws its editor in the screen's pixels: on a scaled screen the window takes
  // as many of the desktop's units as cover them.
  const qreal ratio = std::max<qreal>(1.0, dlg->devicePixelRatioF());
  if (ratio != 1.0) {
    w = int(std::ceil(w / ratio));
    h = int(std::ceil(h / ratio));
  }
  dlg->resize(w, h);
  dlg->move(a.x() + a.width() / 2 - w / 2, a.y() + a.height() / 2 - h / 2);
}

void VstEditorWindow::SetPluginPaints(bool on) {
  if (!m_impl->dialog) return;
  m_impl->dialog->setAttribute(Qt::WA_OpaquePaintEvent, on);
  m_impl->dialog->setAttribute(Qt::WA_NoSystemBackground, on);
  m_impl->dialog->setUpdatesEnabled(!on);
}

void VstEditorWindow::Show() {
  if (m_impl->dialog) m_impl->dialog->show();
}

void VstEditorWindow::Hide() {
  if (m_impl->dialog) m_impl->dialog->hide();
}

void VstEditorWindow::Repaint() {
  QDialog* dlg = m_impl->dialog;
  if (!dlg || !dlg->isVisible()) return;
  ++m_impl->repaints;
  dlg->repaint();
  ExposeTree(m_impl->display, static_cast<Window>(dlg->winId()));
  XFlush(m_impl->display);
}

int VstEditorWindow::Repaints() const { return m_impl->repaints; }

void FocusWindow(uintptr_t id) {
  QWidget* w = id ? QWidget::find(WId(id)) : nullptr;
  if (!w) return;
  QWidget* top = w->window();
  top->activateWindow();
  w->setFocus(Qt::OtherFocusReason);
  // Qt asks for the focus with the time of the last event it has seen; the X server ignores
  // a request older than its last focus change, so when another client or the window manager
  // moved the keyboard since (into the editor, which then hid: the focus fell to the root),
  // the hand-back would be lost. It is asked once more with the server's own time.
  Display* d = XDisplayOfApp();
  if (!d) return;
  const Window win = static_cast<Window>(top->winId());
  XWindowAttributes a{};
  // Not yet mapped: Qt hands the focus over when the map comes.
  if (!XGetWindowAttributes(d, win, &a) || a.map_state != IsViewable) return;
  XSetInputFocus(d, win, RevertToParent, CurrentTime);
  XFlush(d);
}

bool VstEditorWindow::IsVisible() const { return m_impl->dialog && m_impl->dialog->isVisible(); }

bool VstEditorWindow::Geometry(int* x, int* y, int* w, int* h) const {
  if (!m_impl->dialog) return false;
  const QRect r = m_impl->dialog->frameGeometry();
  *x = r.x();
  *y = r.y();
  *w = r.width();
  *h = r.height();
  return true;
}

bool VstEditorWindow::ClientSize(int* w, int* h) const {
  if (!m_impl->dialog) return false;
  *w = m_impl->dialog->width();
  *h = m_impl->dialog->height();
  return true;
}

bool VstEditorWindow::Grab(std::vector<uint32_t>* argb, int* w, int* h) {
  QDialog* dlg = m_impl->dialog;
  if (!dlg) return false;
  // Let the plug-in's editor paint.
  for (int i = 0; i < 5; ++i) {
    XSync(m_impl->display, False);
    ProcessPaintAndTimerEvents();
  }
  const QRect frame = dlg->frameGeometry();
  *w = frame.width();
  *h = frame.height();
  argb->assign(size_t(*w) * size_t(*h), 0u);
  const int cw = *w - 6, ch = *h - 32;
  if (cw <= 0 || ch <= 0) return true;
  XWindowAttributes attrs{};
  const Window win = static_cast<Window>(dlg->winId());
  if (!XGetWindowAttributes(m_impl->display, win, &attrs) || attrs.map_state != IsViewable) return true;
  // The window's pixels: on a scaled desktop a unit of the picture is its first pixel of the
  // many the screen has for it.
  const double ratio = std::max(1.0, double(dlg->devicePixelRatioF()));
  const int pw = std::min(int(std::ceil(cw * ratio)), attrs.width);
  const int ph = std::min(int(std::ceil(ch * ratio)), attrs.height);
  if (pw <= 0 || ph <= 0) return true;
  XImage* img = XGetImage(m_impl->display, win, 0, 0, unsigned(pw), unsigned(ph), AllPlanes, ZPixmap);
  if (!img) return true;
  for (int y = 0; y < ch; ++y) {
    const int py = int(y * ratio);
    if (py >= ph) break;
    for (int x = 0; x < cw; ++x) {
      const int px = int(x * ratio);
      if (px >= pw) break;
      (*argb)[size_t(y) * size_t(*w) + size_t(x + 3)] = 0xFF000000u | (XGetPixel(img, px, py) & 0xFFFFFFu);
    }
  }
  XDestroyImage(img);
  return true;
}

}  // namespace qv
