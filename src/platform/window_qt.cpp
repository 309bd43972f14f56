// Qt adapter of platform/window.h.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <optional>

#include "platform/qt_keys.h"
#include "platform/qt_text.h"
#include "platform/draw/qt_bridge.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/window.h"

namespace qv {

namespace {


unsigned FlagsOf(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
  unsigned f = 0;
  if (b & Qt::LeftButton) f |= MK_LBUTTON;
  if (b & Qt::RightButton) f |= MK_RBUTTON;
  if (b & Qt::MiddleButton) f |= MK_MBUTTON;
  if (m & Qt::ShiftModifier) f |= MK_SHIFT;
  if (m & Qt::ControlModifier) f |= MK_CONTROL;
  return f;
}

Qt::CursorShape ShapeOf(int id) {
  switch (id) {
    case kCursorWait: return Qt::WaitCursor;
    case kCursorCross: return Qt::CrossCursor;
    case kCursorSizeAll: return Qt::SizeAllCursor;
    case kCursorSizeNWSE: return Qt::SizeFDiagCursor;
    case kCursorHand: return Qt::PointingHandCursor;
    case kCursorOwn104: return Qt::PointingHandCursor;
    case kCursorOwn169: return Qt::IBeamCursor;
    // The schematic editor's cursors.
    case 142: return Qt::SizeHorCursor;     // a panel area's side handle
    case 143: return Qt::SizeVerCursor;     // a panel area's top or bottom handle
    case 155: return Qt::ClosedHandCursor;  // panning
    case 156: return Qt::OpenHandCursor;    // ready to pan
    case 157: return Qt::SizeAllCursor;     // over a component, button down
    case 158: return Qt::PointingHandCursor;  // over a component, button up
    case 160: return Qt::CrossCursor;       // a bend point or a panel item's move area
    case 163: return Qt::UpArrowCursor;     // a connector, no target yet
    case 164: return Qt::DragLinkCursor;    // a connector or a link target
    case 165: return Qt::ForbiddenCursor;   // a refused link target
    case 167: return Qt::DragMoveCursor;    // moving outside the client area
    case 171: return Qt::SizeAllCursor;     // moving panel items or a bend point
    case 172: return Qt::PointingHandCursor;  // a hovered link
    case 173: return Qt::PointingHandCursor;  // the panel editor's toggle
    case 174: return Qt::SplitHCursor;      // straightening a link
    case 175: return Qt::WhatsThisCursor;   // a module's properties box
    default: return Qt::ArrowCursor;
  }
}

Window* g_focus = nullptr;
// The keys (by native scan code) whose press the windows delivered and whose release not yet.
bool g_heldScan[256] = {};
std::function<void(Window*, int)> g_eventWatch;

}  // namespace

class QvWidget : public QWidget {
 public:
  QvWidget(Window* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    UseDetectableAutoRepeat();
  }
  WindowHandler* handler = nullptr;
  WindowBuffer buffer;
  bool painting = false;
  QMenuBar* bar = nullptr;  // a top-level window's menu bar, kept as wide as the window
  // The widget that had the keyboard when a menu of the bar opened: it has it back as soon as
  // the bar's menus have closed, whatever was chosen (the bar keeps none of it).
  QPointer<QWidget> keysBeforeMenu;
  bool leaveTracking = false;
  bool capture = false;
  bool updatePending = false;  // a repaint asked for and not painted yet

 protected:
  void paintEvent(QPaintEvent* e) override {
    const QRect r = e->rect();
    updatePending = false;
    FollowScreenScale();
    if (buffer.Width() != width() || buffer.Height() != height()) buffer.Resize(width(), height());
    painting = true;  // drawing into the buffer now needs no further repaint request
    if (handler) handler->OnPaint(Rect(r.x(), r.y(), r.width(), r.height()));
    painting = false;
    QPainter p(this);
    // The buffer's pixels are copied as they stand, each once (a translucent one comes out as
    // over black); what the buffer does not cover is black.
    const QRect covered = r.intersected(QRect(0, 0, buffer.Width(), buffer.Height()));
    if (covered != r)
      for (const QRect& rest : QRegion(r).subtracted(QRegion(covered))) p.fillRect(rest, Qt::black);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    PaintBuffer(p, buffer, covered);
  }
  void resizeEvent(QResizeEvent*) override {
    if (bar) bar->setGeometry(0, 0, width(), bar->sizeHint().height());
    buffer.SetPixelRatio(devicePixelRatioF());
    buffer.Resize(width(), height());
    if (handler) handler->OnSize(width(), height());
  }
  void showEvent(QShowEvent*) override { FollowScreenScale(); }
  // The buffer's pixels match the screen's: on a screen of another scale the buffer is made
  // anew at its pixel ratio, and the handler hears of it as a new size (its own pictures
  // follow, Window::PixelRatio), then the whole window paints.
  void FollowScreenScale() {
    if (!buffer.SetPixelRatio(devicePixelRatioF())) return;
    if (handler) handler->OnSize(width(), height());
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (!handler) return;
    const int x = int(e->position().x()), y = int(e->position().y());
    const unsigned f = FlagsOf(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton) handler->OnLButtonDown(f, x, y);
    else if (e->button() == Qt::RightButton) handler->OnRButtonDown(f, x, y);
    else if (e->button() == Qt::MiddleButton) handler->OnMButtonDown(f, x, y);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (!handler) return;
    const int x = int(e->position().x()), y = int(e->position().y());
    const unsigned f = FlagsOf(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton) handler->OnLButtonDblClk(f, x, y);
    else if (e->button() == Qt::RightButton) handler->OnRButtonDblClk(f, x, y);
    else if (e->button() == Qt::MiddleButton) handler->OnMButtonDown(f, x, y);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!handler) return;
    const int x = int(e->position().x()), y = int(e->position().y());
    const unsigned f = FlagsOf(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton) handler->OnLButtonUp(f, x, y);
    else if (e->button() == Qt::RightButton) handler->OnRButtonUp(f, x, y);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!handler) return;
    handler->OnMouseMove(FlagsOf(e->buttons(), e->modifiers()), int(e->position().x()), int(e->position().y()));
  }
  void wheelEvent(QWheelEvent* e) override {
    if (!handler) return;
    const QPoint g = e->globalPosition().toPoint();
    handler->OnMouseWheel(FlagsOf(e->buttons(), e->modifiers()), e->angleDelta().y(), g.x(), g.y());
  }
  // The pointer coming in is a move to where it came in: after another window lets the
  // pointer go, the window under it may get the enter and no motion at all.
  void enterEvent(QEnterEvent* e) override {
    if (!handler) return;
    handler->OnMouseMove(FlagsOf(QGuiApplication::mouseButtons(), QGuiApplication::keyboardModifiers()),
                         int(e->position().x()), int(e->position().y()));
  }
  void leaveEvent(QEvent*) override {
    if (leaveTracking && handler) {
      leaveTracking = false;
      handler->OnMouseLeave();
    }
  }
  void keyPressEvent(QKeyEvent* e) override { Key(e, true); }
  void keyReleaseEvent(QKeyEvent* e) override { Key(e, false); }
  void focusInEvent(QFocusEvent*) override {
    g_focus = m_owner;
    // The window's menu bar gives the keyboard back here after its menus (opened with Alt too).
    if (auto* top = dynamic_cast<QvWidget*>(window()); top && top != this && top->bar) top->keysBeforeMenu = this;
    if (handler) handler->OnSetFocus();
  }
  void focusOutEvent(QFocusEvent*) override {
    FlushHeldRelease();
    if (g_focus == m_owner) g_focus = nullptr;
    ClearKeyStates();
    for (bool& held : g_heldScan) held = false;
    if (handler) handler->OnKillFocus();
  }
  void closeEvent(QCloseEvent* e) override {
    if (handler && !handler->OnClose()) e->ignore();
    else e->accept();
  }
  bool focusNextPrevChild(bool) override { return false; }  // Tab reaches the handler

 private:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ShortcutOverride && handler) {
      // A key the window takes before the accelerators is delivered as a key press.
      auto* k = static_cast<QKeyEvent*>(e);
      const int vk = VirtualKeyFromQt(k->key(), unsigned(k->modifiers()), k->nativeScanCode());
      if (vk && handler->TakesKeyBeforeAccelerators(vk)) {
        e->accept();
        return true;
      }
    }
    if (!g_eventWatch || e->type() != QEvent::Paint) return QWidget::event(e);
    // The paint-check mode's watch hears of each paint once it is done.
    QPointer<QvWidget> self(this);
    const bool handled = QWidget::event(e);
    if (g_eventWatch && self) g_eventWatch(m_owner, kWatchPaint);
    return handled;
  }
  void Key(QKeyEvent* e, bool press) {
    // A held key repeats its presses without releases in between: the windowing system's
    // auto-repeat releases are dropped (else a held note key would strike its note again).
    if (!press && e->isAutoRepeat()) return;
    // X repeats a held key as a release and a press of that key at one time, which Qt does
    // not always mark as a repeat: a release from the windowing system (it has a scan code;
    // made-up events have none) waits for the events queued with it, and a press of its key
    // at its time makes the pair one repeated press.
    if (m_held) {
      const HeldRelease r = *m_held;
      if (press && r.key == e->key() && r.scan == e->nativeScanCode() && r.time == e->timestamp()) {
        m_held.reset();
        Deliver(e->key(), e->modifiers(), e->nativeScanCode(), true, true, e->count());
        return;
      }
      FlushHeldRelease();
    }
    if (!press && e->nativeScanCode() != 0) {
      m_held = HeldRelease{e->key(), e->modifiers(), e->nativeScanCode(), e->timestamp(), e->count()};
      const unsigned generation = ++m_heldGeneration;
      QTimer::singleShot(kReleaseWaitMs, this, [this, generation] {
        if (generation == m_heldGeneration) FlushHeldRelease();
      });
      return;
    }
    Deliver(e->key(), e->modifiers(), e->nativeScanCode(), press, e->isAutoRepeat(), e->count());
  }
  // The held release, if any, goes to the handler now.
  void FlushHeldRelease() {
    if (!m_held) return;
    const HeldRelease r = *m_held;
    m_held.reset();
    Deliver(r.key, r.modifiers, r.scan, false, false, r.count);
  }
  void Deliver(int key, Qt::KeyboardModifiers modifiers, quint32 scan, bool press, bool repeat, int count) {
    // With detectable auto-repeat a held key's repeats are presses alone, which Qt does not
    // mark: a press of a key that is down is its repeat.
    if (scan > 0 && scan < 256) {
      if (press) repeat = repeat || g_heldScan[scan];
      g_heldScan[scan] = press;
    }
    KeyMessage k = KeyMessageFromQt(key, unsigned(modifiers), scan, press, repeat, count);
    if (!k.vk) return;
    RecordKeyEvent(k.vk, press);
    if (!handler) return;
    if (!press) {
      handler->OnKeyUp(k.vk, int(k.repeat), KeyFlagsWord(k.flags));
      return;
    }
    // A letter's Ctrl or Shift is the one it was typed with (the modifier keys themselves
    // keep asking the desktop).
    const bool modifierKey = k.vk == VK_SHIFT || k.vk == VK_CONTROL || k.vk == VK_MENU;
    if (!modifierKey) SetKeyMessageModifiers(int(modifiers));
    handler->OnKeyDown(k.vk, int(k.repeat), KeyFlagsWord(k.flags));
    if (!modifierKey) SetKeyMessageModifiers(-1);
    if (handler && handler->TakesKeyBeforeAccelerators(k.vk)) RunHolderAccelerator(k.vk, modifiers);
  }
  struct HeldRelease {
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scan;
    quint64 time;
    int count;
  };
  // Long enough for the press X queues with a repeat's release, short for a note's end.
  static constexpr int kReleaseWaitMs = 10;
  std::optional<HeldRelease> m_held;
  unsigned m_heldGeneration = 0;
  // The accelerator for the key of the nearest window that holds this one, if any.
  void RunHolderAccelerator(int vk, Qt::KeyboardModifiers qm);
  Window* m_owner;
};

struct Window::Impl {
  QPointer<QvWidget> w;
  struct Accelerator {
    int vk;
    unsigned modifiers;
    int command;
  };
  std::vector<Accelerator> accelerators;
  // A child made a top-level window keeps its former parent as its owner (accelerators).
  QPointer<QvWidget> owner;
  std::shared_ptr<Menu> menuBar;
  QMenuBar* qbar = nullptr;
  int alpha = 255;
  int cursor = kCursorArrow;
  unsigned style = 0;
};

void QvWidget::RunHolderAccelerator(int vk, Qt::KeyboardModifiers qm) {
  unsigned mods = 0;
  if (qm & Qt::ShiftModifier) mods |= MK_SHIFT;
  if (qm & Qt::ControlModifier) mods |= MK_CONTROL;
  if (qm & Qt::AltModifier) mods |= 0x20;
  for (QWidget* cur = this; cur;) {
    QWidget* next = cur->parentWidget();
    if (!next) {  // a top-level window goes on to its owner
      auto* top = dynamic_cast<QvWidget*>(cur);
      next = top && top->m_owner ? top->m_owner->impl()->owner.data() : nullptr;
    }
    cur = next;
    auto* holder = dynamic_cast<QvWidget*>(cur);
    if (!holder || !holder->m_owner) continue;
    for (const Window::Impl::Accelerator& a : holder->m_owner->impl()->accelerators) {
      if (a.vk != vk || a.modifiers != mods) continue;
      if (holder->handler) holder->handler->OnCommand(a.command);
      return;
    }
  }
}

namespace {

// A menu of the bar of `w` opens: the widget with the keyboard is remembered. Not the bar,
// which has it while the bar is worked with keys, nor the window itself, which a click on its
// bar gives the keyboard (the bar takes no focus, the window takes clicks' focus); the last of
// its child windows to have it is remembered then (focusInEvent).
void RememberKeysBeforeMenu(QvWidget* w) {
  QWidget* f = KeysOwner(w);
  if (f && f != w->bar && f != w && !qobject_cast<QMenu*>(f) && f->window() == w->window()) w->keysBeforeMenu = f;
}

// A menu of the bar of `w` closed: once the events of its closing (and the command chosen)
// have run, the keyboard goes back to the remembered widget when no other menu of the bar
// opened meanwhile and nothing else took it (left with the bar, the window itself or no
// widget, the keys would reach no handler until a click).
void GiveKeysBackAfterMenu(QvWidget* w) {
  QTimer::singleShot(0, w, [w]() {
    if (QApplication::activePopupWidget()) return;
    QWidget* f = QApplication::focusWidget();
    if (f && f != w->bar && f != w) return;
    QWidget* back = w->keysBeforeMenu;
    if (!back || back == w) return;
    GiveKeysBack(back, true);
  });
}

void FillQMenu(QMenu* q, Menu& m, WindowHandler* h, QWidget* owner) {
  q->clear();
  for (Menu::Item& it : m.Items()) {
    if (it.separator) {
      q->addSeparator();
    } else if (it.sub) {
      QMenu* sub = q->addMenu(FromCodePage(it.text));
      std::shared_ptr<Menu> sm = it.sub;
      QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, sm, h, owner]() {
        if (h) h->OnUpdateMenu(*sm);
        FillQMenu(sub, *sm, h, owner);
      });
      FillQMenu(sub, *sm, h, owner);
    } else {
      QAction* a = q->addAction(FromCodePage(it.text));
      a->setData(it.id);
      a->setCheckable((it.flags & Menu::kChecked) != 0);
      a->setChecked((it.flags & Menu::kChecked) != 0);
      a->setEnabled((it.flags & Menu::kDisabled) == 0);
      if (!it.toolTip.empty()) {
        // The item's tip shows while the pointer rests on it.
        a->setToolTip(FromCodePage(it.toolTip));
        q->setToolTipsVisible(true);
      }
    }
  }
}

}  // namespace

void Menu::AppendItem(int id, const std::string& text, unsigned flags) {
  Item i;
  i.id = id;
  i.text = text;
  i.flags = flags;
  m_items.push_back(i);
}
void Menu::AppendSeparator() {
  Item i;
  i.separator = true;
  m_items.push_back(i);
}
void Menu::AppendPopup(const std::string& text, std::shared_ptr<Menu> sub) {
  Item i;
  i.text = text;
  i.sub = std::move(sub);
  m_items.push_back(i);
}
bool Menu::DeleteItemAt(size_t position) {
  if (position >= m_items.size()) return false;
  m_items.erase(m_items.begin() + long(position));
  return true;
}
bool Menu::DeleteItemById(int id) {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (!m_items[i].sub && !m_items[i].separator && m_items[i].id == id) return DeleteItemAt(i);
  return false;
}
Menu::Item* Menu::FindItem(int id) {
  for (Item& i : m_items) {
    if (i.sub) {
      if (Item* f = i.sub->FindItem(id)) return f;
    } else if (!i.separator && i.id == id) {
      return &i;
    }
  }
  return nullptr;
}
const Menu::Item* Menu::FindItem(int id) const { return const_cast<Menu*>(this)->FindItem(id); }
void Menu::CheckItem(int id, bool checked) {
  if (Item* i = FindItem(id)) i->flags = checked ? (i->flags | kChecked) : (i->flags & ~unsigned(kChecked));
}
void Menu::EnableItem(int id, bool enabled) {
  if (Item* i = FindItem(id)) i->flags = enabled ? (i->flags & ~unsigned(kDisabled)) : (i->flags | kDisabled);
}
bool Menu::IsChecked(int id) const {
  const Item* i = FindItem(id);
  return i && (i->flags & kChecked);
}
bool Menu::IsEnabled(int id) const {
  const Item* i = FindItem(id);
  return i && !(i->flags & kDisabled);
}
std::shared_ptr<Menu> Menu::SubMenu(size_t position) const {
  return position < m_items.size() ? m_items[position].sub : nullptr;
}

Window::Window(WindowHandler* handler, Window* parent, unsigned style, const std::string& title)
    : m_impl(new Impl), m_parent(parent) {
  EnsureApplication();
  QWidget* pw = parent && (style & kChild) ? parent->m_impl->w.data() : nullptr;
  m_impl->w = new QvWidget(this, pw);
  m_impl->w->handler = handler;
  m_impl->style = style;
  QPointer<QvWidget> qw(m_impl->w);
  m_impl->w->buffer.SetRepaintHandler([qw](const Rect& r) {
    if (qw && !qw->painting) {
      qw->updatePending = true;
      qw->update(QRect(r.X, r.Y, r.Width, r.Height));
    }
  });
  if (!(style & kChild)) {
    Qt::WindowFlags f = Qt::Window;
    if (style & kFrameless) f = Qt::Window | Qt::FramelessWindowHint;
    else {
      f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (style & kMinimiseBox) f |= Qt::WindowMinimizeButtonHint;
    }
    if (style & kTopmost) f |= Qt::WindowStaysOnTopHint;
    if (style & kTip) {
      // A window of the same visual as the one below it is taken by some captures (xwd of
      // the root) as part of that window: they show black where the tip is. The toolkit's
      // own tips are tool-tip windows with an alpha channel; so is this one.
      f = Qt::ToolTip | Qt::FramelessWindowHint;
      m_impl->w->setAttribute(Qt::WA_TranslucentBackground);
    }
    if (style & kNoActivate) {
      f |= Qt::WindowDoesNotAcceptFocus;
      m_impl->w->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    m_impl->w->setWindowFlags(f);
    m_impl->w->setWindowTitle(FromCodePage(title));
  }
  if (style & kVisible) m_impl->w->show();
}

Window::~Window() {
  if (g_focus == this) g_focus = nullptr;
  if (m_impl->w) {
    m_impl->w->handler = nullptr;
    QvWidget* w = m_impl->w.data();
    // Children of this window that other objects still own are taken out first.
    for (QObject* o : w->children())
      if (auto* c = qobject_cast<QWidget*>(o)) {
        if (dynamic_cast<QvWidget*>(c)) c->setParent(nullptr);
      }
    delete w;
  }
}

void Window::SetHandler(WindowHandler* h) {
  if (m_impl->w) m_impl->w->handler = h;
}

void Window::Move(int x, int y, int width, int height) {
  QWidget* w = m_impl->w;
  if (!w) return;
  if (w->isWindow()) {
    int dy = m_impl->qbar && m_impl->qbar->isVisible() ? m_impl->qbar->sizeHint().height() : 0;
    w->setGeometry(x, y, std::max(0, width), std::max(0, height) + dy);
  } else {
    // Below the parent's menu bar, when it has one.
    if (m_parent && m_parent->m_impl->qbar && !m_parent->m_impl->qbar->isHidden())
      y += m_parent->m_impl->qbar->sizeHint().height();
    w->setGeometry(x, y, std::max(0, width), std::max(0, height));
  }
}

void Window::SetClientSize(int width, int height) {
  QWidget* w = m_impl->w;
  if (!w) return;
  const int dy = m_impl->qbar && !m_impl->qbar->isHidden() ? m_impl->qbar->sizeHint().height() : 0;
  if (w->isWindow() && (m_impl->style & kNoResize)) w->setFixedSize(std::max(0, width), std::max(0, height) + dy);
  else w->resize(std::max(0, width), std::max(0, height) + dy);
}

void Window::ClientSize(int* width, int* height) const {
  QWidget* w = m_impl->w;
  int dy = m_impl->qbar && !m_impl->qbar->isHidden() ? m_impl->qbar->height() : 0;
  if (width) *width = w ? w->width() : 0;
  if (height) *height = w ? std::max(0, w->height() - dy) : 0;
}

void Window::Position(int* x, int* y) const {
  QWidget* w = m_impl->w;
  if (x) *x = w ? w->x() : 0;
  if (y) *y = w ? w->y() : 0;
}

void Window::FrameExtra(int* dx, int* dy) const {
  QWidget* w = m_impl->w;
  int ex = 0, ey = 0;
  if (w && w->isWindow()) {
    const QRect f = w->frameGeometry(), g = w->geometry();
    ex = f.width() - g.width();
    ey = f.height() - g.height();
    if (m_impl->qbar && !m_impl->qbar->isHidden()) ey += m_impl->qbar->sizeHint().height();
  }
  if (dx) *dx = ex;
  if (dy) *dy = ey;
}

void Window::Show(bool show) {
  if (m_impl->w) m_impl->w->setVisible(show);
}

bool Window::IsVisible() const { return m_impl->w && m_impl->w->isVisible(); }

unsigned Window::GetStyle() const { return m_impl->style; }

void Window::SetParent(Window* parent, unsigned style) {
  QWidget* w = m_impl->w;
  if (!w) return;
  QvWidget* former = m_parent ? m_parent->m_impl->w.data() : nullptr;
  m_parent = parent;
  m_impl->style = style;
  const bool vis = (style & kVisible) != 0;
  if (parent && (style & kChild)) {
    m_impl->owner = nullptr;
    w->setParent(parent->m_impl->w, Qt::Widget);
  } else {
    if (former) m_impl->owner = former;
    w->setParent(nullptr, (style & kFrameless) ? (Qt::Window | Qt::FramelessWindowHint) : Qt::Window);
  }
  w->setVisible(vis);
}

void Window::SetTitle(const std::string& title) {
  if (m_impl->w) m_impl->w->setWindowTitle(FromCodePage(title));
}

bool Window::SetIcon(const std::string& imagePath) {
  if (!m_impl->w) return false;
  const QPixmap pm(QString::fromStdString(imagePath));
  if (pm.isNull()) return false;
  m_impl->w->setWindowIcon(QIcon(pm));
  return true;
}

std::string Window::Title() const {
  return m_impl->w ? ToCodePage(m_impl->w->windowTitle()) : std::string();
}

void Window::SetStyleFlag(unsigned flag, bool on) {
  QWidget* w = m_impl->w;
  m_impl->style = on ? (m_impl->style | flag) : (m_impl->style & ~flag);
  if (!w || !w->isWindow()) return;
  if (flag == kNoResize && !on) {
    w->setMinimumSize(0, 0);  // the fixed size a size of the window set is lifted
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (flag == kMinimiseBox && w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint) != on) {
    // A shown window keeps its native window and only tells the window manager: a new flag
    // set through the widget would hide and show it again, and a window manager mapping it
    // anew gives it the focus without the toolkit hearing of it (the keys would then reach
    // the frame, not the view that had them, and its loss of the focus would go unheard).
    Qt::WindowFlags f = w->windowFlags();
    f.setFlag(Qt::WindowMinimizeButtonHint, on);
    if (QWindow* native = w->windowHandle(); native && w->isVisible()) {
      w->overrideWindowFlags(f);
      native->setFlags(f);
    } else {
      w->setWindowFlags(f);
    }
  }
}

void Window::SetAlpha(int alpha) {
  m_impl->alpha = std::clamp(alpha, 0, 255);
  if (m_impl->w && m_impl->w->isWindow()) m_impl->w->setWindowOpacity(m_impl->alpha / 255.0);
}

int Window::Alpha() const { return m_impl->alpha; }

void Window::SetMenuBar(std::shared_ptr<Menu> menu) {
  m_impl->menuBar = std::move(menu);
  RedrawMenuBar();
}

std::shared_ptr<Menu> Window::MenuBar() const { return m_impl->menuBar; }

void Window::RedrawMenuBar() {
  QvWidget* w = m_impl->w;
  if (!w) return;
  if (!m_impl->menuBar) {
    if (m_impl->qbar) {
      m_impl->qbar->hide();
      delete m_impl->qbar;
      m_impl->qbar = nullptr;
      w->bar = nullptr;
    }
    return;
  }
  if (!m_impl->qbar) {
    m_impl->qbar = new QMenuBar(w);
    m_impl->qbar->setNativeMenuBar(false);
    w->bar = m_impl->qbar;
    QObject::connect(m_impl->qbar, &QMenuBar::triggered, w, [w](QAction* a) {
      if (w->handler && a->data().isValid()) w->handler->OnCommand(a->data().toInt());
    });
  }
  QMenuBar* bar = m_impl->qbar;
  if (QApplication::activePopupWidget()) {
    // A menu is open (perhaps one of this bar's): nothing is taken down under it; the bar is
    // built again once it has closed (the timer goes with the window).
    QTimer::singleShot(100, w, [this]() { RedrawMenuBar(); });
    return;
  }
  bar->clear();
  WindowHandler* h = w->handler;
  for (Menu::Item& it : m_impl->menuBar->Items()) {
    if (it.sub) {
      QMenu* q = bar->addMenu(FromCodePage(it.text));
      std::shared_ptr<Menu> sm = it.sub;
      QObject::connect(q, &QMenu::aboutToShow, q, [q, sm, w]() {
        RememberKeysBeforeMenu(w);
        if (w->handler) w->handler->OnUpdateMenu(*sm);
        FillQMenu(q, *sm, w->handler, w);
      });
      QObject::connect(q, &QMenu::aboutToHide, w, [w]() { GiveKeysBackAfterMenu(w); });
      FillQMenu(q, *sm, h, w);
    } else if (!it.separator) {
      QAction* a = bar->addAction(FromCodePage(it.text));
      a->setData(it.id);
    }
  }
  bar->adjustSize();
  bar->setGeometry(0, 0, w->width(), bar->sizeHint().height());
  bar->show();
}

int Window::TrackPopupMenu(Menu& menu, int x, int y) {
  QvWidget* w = m_impl->w;
  if (!w) return 0;
  if (w->handler) w->handler->OnUpdateMenu(menu);
  QMenu q;
  FillQMenu(&q, menu, w->handler, w);
  QAction* a = q.exec(w->mapToGlobal(QPoint(x, y)));
  return a && a->data().isValid() ? a->data().toInt() : 0;
}

void Window::AddAccelerator(int vk, unsigned modifiers, int command) {
  QvWidget* w = m_impl->w;
  if (!w) return;
  int key = 0;
  if (vk >= 'A' && vk <= 'Z') key = Qt::Key_A + (vk - 'A');
  else if (vk >= '0' && vk <= '9') key = Qt::Key_0 + (vk - '0');
  else if (vk == 27) key = Qt::Key_Escape;
  else if (vk == 8) key = Qt::Key_Backspace;
  else if (vk == 45) key = Qt::Key_Insert;
  else if (vk == 46) key = Qt::Key_Delete;
  else if (vk >= 112 && vk <= 123) key = Qt::Key_F1 + (vk - 112);
  if (!key) return;
  m_impl->accelerators.push_back({vk, modifiers & (MK_SHIFT | MK_CONTROL | 0x20), command});
  int mods = 0;
  if (modifiers & MK_SHIFT) mods |= Qt::ShiftModifier;
  if (modifiers & MK_CONTROL) mods |= Qt::ControlModifier;
  if (modifiers & 0x20) mods |= Qt::AltModifier;
  auto* s = new QShortcut(QKeySequence(key | mods), w);
  s->setContext(Qt::WindowShortcut);
  QObject::connect(s, &QShortcut::activated, w, [w, command]() {
    if (w->handler) w->handler->OnCommand(command);
  });
}

WindowBuffer& Window::Buffer() { return m_impl->w->buffer; }

double Window::PixelRatio() const { return m_impl->w ? m_impl->w->devicePixelRatioF() : 1.0; }

void Window::Invalidate() {
  if (!m_impl->w) return;
  m_impl->w->updatePending = true;
  m_impl->w->update();
}

void Window::InvalidateRect(const Rect& r) {
  if (!m_impl->w) return;
  m_impl->w->updatePending = true;
  m_impl->w->update(QRect(r.X, r.Y, r.Width, r.Height));
}

bool Window::PaintPending() const { return m_impl->w && m_impl->w->updatePending && m_impl->w->isVisible(); }

namespace {
// Input reaching any widget of the program (a window's own, an edit box over it, a menu),
// each event once however far it propagates.
class InputWatch : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    const QEvent::Type type = e->type();
    const bool action = type == QEvent::KeyRelease || type == QEvent::MouseButtonRelease || type == QEvent::Wheel;
    const bool other = type == QEvent::KeyPress || type == QEvent::MouseButtonPress ||
                       type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
    if (!g_eventWatch || !o->isWidgetType() || !(action || other)) return false;
    const auto* in = static_cast<QInputEvent*>(e);
    int which = 0;
    if (type == QEvent::KeyRelease || type == QEvent::KeyPress) which = static_cast<QKeyEvent*>(e)->key();
    else if (type != QEvent::Wheel) which = int(static_cast<QMouseEvent*>(e)->button());
    if (e == m_last && type == m_lastType && in->timestamp() == m_lastTime && which == m_lastWhich) return false;
    m_last = e;
    m_lastType = type;
    m_lastTime = in->timestamp();
    m_lastWhich = which;
    // After the event has been handled.
    QTimer::singleShot(0, qApp, [action] {
      if (g_eventWatch) g_eventWatch(nullptr, action ? kWatchAction : kWatchOther);
    });
    return false;
  }

 private:
  const QEvent* m_last = nullptr;
  QEvent::Type m_lastType = QEvent::None;
  quint64 m_lastTime = 0;
  int m_lastWhich = 0;
};
InputWatch* g_inputWatch = nullptr;
}  // namespace

void SetEventWatch(std::function<void(Window*, int)> watch) {
  g_eventWatch = std::move(watch);
  if (g_eventWatch && !g_inputWatch && qApp) {
    g_inputWatch = new InputWatch;
    qApp->installEventFilter(g_inputWatch);
  } else if (!g_eventWatch && g_inputWatch) {
    qApp->removeEventFilter(g_inputWatch);
    delete g_inputWatch;
    g_inputWatch = nullptr;
  }
}

void Window::UpdateNow() {
  if (m_impl->w) m_impl->w->repaint();
}

namespace {
// The window that holds the mouse, if any: one at a time, as a newer capture takes it.
QPointer<QvWidget> g_captureHolder;

void DropCapture(QvWidget* w) {
  if (!w || !w->capture) return;
  w->capture = false;
  w->releaseMouse();
  if (g_captureHolder == w) g_captureHolder = nullptr;
  if (w->handler) w->handler->OnCaptureChanged();
}
}  // namespace

void Window::SetCapture() {
  QvWidget* w = m_impl->w;
  if (!w || w->capture) return;
  if (g_captureHolder && g_captureHolder != w) DropCapture(g_captureHolder);
  w->capture = true;
  g_captureHolder = w;
  SetModalStartHook(&CancelMouseCapture);
  if (w->isVisible()) w->grabMouse();
}

void Window::ReleaseCapture() { DropCapture(m_impl->w); }

void CancelMouseCapture() {
  if (g_captureHolder) DropCapture(g_captureHolder);
}

bool Window::HasCapture() const { return m_impl->w && m_impl->w->capture; }

void Window::SetFocus() {
  if (!m_impl->w) return;
  m_impl->w->setFocus(Qt::OtherFocusReason);
  if (m_impl->w->isVisible() && !m_impl->w->isActiveWindow()) m_impl->w->activateWindow();
}

bool Window::HasFocus() const { return m_impl->w && m_impl->w->hasFocus(); }

void Window::SetCursor(int cursorId) {
  if (!m_impl->w || m_impl->cursor == cursorId) return;
  m_impl->cursor = cursorId;
  m_impl->w->setCursor(QCursor(ShapeOf(cursorId)));
}

void Window::TrackMouseLeave() {
  if (m_impl->w) m_impl->w->leaveTracking = true;
}

void Window::ClientToScreen(int* x, int* y) const {
  if (!m_impl->w) return;
  const QPoint p = m_impl->w->mapToGlobal(QPoint(*x, *y));
  *x = p.x();
  *y = p.y();
}

void Window::ScreenToClient(int* x, int* y) const {
  if (!m_impl->w) return;
  const QPoint p = m_impl->w->mapFromGlobal(QPoint(*x, *y));
  *x = p.x();
  *y = p.y();
}

uint64_t Window::NativeId() const {
  if (!m_impl->w) return 0;
  return uint64_t(m_impl->w->winId());
}

void Window::RequestClose() {
  if (m_impl->w) m_impl->w->close();
}

Window* FocusWindow() { return g_focus; }

void PrimaryScreenRect(Rect* r) {
  EnsureApplication();
  QScreen* s = QGuiApplication::primaryScreen();
  const QRect g = s ? s->geometry() : QRect(0, 0, 1024, 768);
  *r = Rect(g.x(), g.y(), g.width(), g.height());
}

void PrimaryScreenWorkArea(Rect* r) {
  EnsureApplication();
  QScreen* s = QGuiApplication::primaryScreen();
  const QRect g = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
  *r = Rect(g.x(), g.y(), g.width(), g.height());
}

bool SecondScreenWorkArea(Rect* r) {
  EnsureApplication();
  QScreen* primary = QGuiApplication::primaryScreen();
  for (QScreen* s : QGuiApplication::screens()) {
    if (s == primary) continue;
    const QRect g = s->availableGeometry();
    *r = Rect(g.x(), g.y(), g.width(), g.height());
    return true;
  }
  return false;
}

unsigned CurrentKeyFlags() {
  if (!HasWidgets()) return 0;
  return FlagsOf(QGuiApplication::mouseButtons(), QGuiApplication::queryKeyboardModifiers()) |
         ((QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) ? 0x20u : 0u);
}

// BeginWaitCursor and EndWaitCursor live in cursor.cpp, beside the hidden pointer they share
// the override cursor with.

}  // namespace qv
