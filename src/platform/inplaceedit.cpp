/*
 * Runs a one-line text edit, either as a child of a given window or as a small window of its own
 * on the screen. The widget turns keys, focus changes and presses into calls on its owner, which
 * asks OnEnd first; unless that answers true, EndEdit notifies once and DestroyWindow takes the
 * widget away. Owner and widget point at each other, and whichever goes first clears the other's
 * pointer. Qt deletes the widget later, because the ending often starts inside one of its own
 * event handlers.
 */
#include "platform/inplaceedit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>

#include "platform/mainloop.h"
#include "platform/qt_keys.h"
#include "platform/qt_text.h"

namespace qv {

// The owner pointer is null once DestroyWindow has let go of the widget, so each handler tests it
// before calling.
struct InPlaceEdit::Widget : public QLineEdit {
  Widget(InPlaceEdit* o, QWidget* parent) : QLineEdit(parent), owner(o) {
    setFrame(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAutoFillBackground(true);
    QObject::connect(this, &QLineEdit::textChanged, this, [this](const QString&) {
      if (owner) owner->OnTextChanged();
    });
  }
  ~Widget() override {
    if (filtering) qApp->removeEventFilter(this);
    // Reached with an owner only when Qt deletes the widget by itself, for example along with its
    // parent window.
    if (owner) owner->WidgetGone();
  }
  bool event(QEvent* e) override {
    // Tab is caught here because QWidget::event would use it to move the focus before
    // keyPressEvent sees it. Backtab is passed on as Tab with shift set.
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
        if (owner) owner->KeyEnds(Qt::Key_Tab, k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier));
        return true;
      }
    }
    return QLineEdit::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    const int k = e->key();
    if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape) {
      if (owner) owner->KeyEnds(k);
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    if (owner) owner->FocusGained();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    if (owner) owner->FocusLost();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (rect().contains(e->position().toPoint())) {
      QLineEdit::mousePressEvent(e);
      return;
    }
    if (owner) owner->PressAt(false);
  }
  // Accepted without effect, so that the wheel does not go on to the parent.
  void wheelEvent(QWheelEvent* e) override { e->accept(); }
  // While the edit holds the capture, a press anywhere else in the program ends it.
  bool eventFilter(QObject* o, QEvent* e) override {
    // Installed on the application, the filter sees the events of other objects too, among them
    // ones that are not widgets, hence the type test before the cast.
    if (e->type() == QEvent::MouseButtonPress && owner && owner->m_captured && o != this && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      // Only widgets in the edit's own window count. The press is swallowed, so the widget under
      // the pointer does not act on it, even when OnEnd keeps the edit open.
      if (w != this && !isAncestorOf(w) && w->window() == window()) {
        owner->PressAt(false);
        return true;
      }
    }
    return false;
  }
  void StartFilter() {
    if (!filtering) {
      qApp->installEventFilter(this);
      filtering = true;
    }
  }
  InPlaceEdit* owner;
  bool filtering = false;
  // The window the edit belongs to, which has the keyboard back when the edit ends.
  QPointer<QWidget> returnTo;
};

InPlaceEdit::InPlaceEdit() = default;

InPlaceEdit::~InPlaceEdit() { DestroyWindow(); }

void* InPlaceEdit::NativeWidget() const { return static_cast<QWidget*>(m_widget); }

// An edit that already exists is kept as it is and the new position is ignored. An empty rectangle
// still gets a size of 1: left 10 and right 10 give width 1.
bool InPlaceEdit::Create(uintptr_t parent, int left, int top, int right, int bottom, int controlId) {
  if (m_widget) return true;
  QWidget* p = parent ? QWidget::find(WId(parent)) : nullptr;
  if (!p) return false;
  m_widget = new Widget(this, p);
  m_widget->returnTo = p;
  m_controlId = controlId;
  m_notified = false;
  m_captured = false;
  m_widget->setGeometry(left, top, std::max(1, right - left), std::max(1, bottom - top));
  m_face = "Arial";
  m_style = 0;
  // The font is chosen from the widget's height, so the geometry has to be set before it.
  m_widget->setFont(CellFont(m_face, m_widget->height(), 0));
  m_widget->setTextMargins(0, 0, 0, 0);
  QPalette pal = m_widget->palette();
  pal.setColor(QPalette::Base, ColourFromBgr(m_background));
  pal.setColor(QPalette::Window, ColourFromBgr(m_background));
  pal.setColor(QPalette::Text, ColourFromBgr(m_textColour));
  m_widget->setPalette(pal);
  RegisterNativeControl(this);
  m_widget->show();
  return true;
}

// Unlike Create, this replaces an edit that is still open.
bool InPlaceEdit::CreateOnScreen(int x, int y, int width, int height, const std::string& text,
                                 const std::string& fontFamily) {
  DestroyWindow();
  if (!EnsureApplication() || !HasWidgets()) return false;
  // Looked up before the new window covers the spot: the widget under the middle of the area, at x
  // + 30 for a width of 60, leads to the one that gets the keyboard back.
  QWidget* keys = KeysOwner(QApplication::widgetAt(x + width / 2, y + height / 2));
  auto* w = new Widget(this, nullptr);
  w->returnTo = keys;
  w->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  w->setFrame(true);
  w->setContextMenuPolicy(Qt::DefaultContextMenu);
  w->setAutoFillBackground(false);
  QFont f(QString::fromStdString(fontFamily));
  f.setPixelSize(std::max(6, height - 6));
  w->setFont(f);
  m_widget = w;
  m_controlId = 0;
  m_notified = false;
  m_captured = false;
  m_textAtStart = text;
  w->setText(FromCodePage(text));
  w->setGeometry(x, y, std::max(20, width), std::max(10, height));
  w->selectAll();
  w->show();
  w->activateWindow();
  w->setFocus();
  // Showing and focusing can run handlers that end the edit again, so the answer is read from the
  // member and not from w.
  return m_widget != nullptr;
}

void InPlaceEdit::SetEditFont(const std::string& face, int style) {
  m_face = face;
  m_style = style;
  if (m_widget) m_widget->setFont(CellFont(face, m_widget->height(), style));
}

// The colour is kept even without a widget, and Create applies it later.
void InPlaceEdit::SetTextColour(uint32_t bgr) {
  m_textColour = bgr & 0xFFFFFFu;
  if (!m_widget) return;
  QPalette pal = m_widget->palette();
  pal.setColor(QPalette::Text, ColourFromBgr(m_textColour));
  m_widget->setPalette(pal);
}

void InPlaceEdit::SetBackgroundColour(uint32_t bgr) {
  m_background = bgr & 0xFFFFFFu;
  if (!m_widget) return;
  QPalette pal = m_widget->palette();
  pal.setColor(QPalette::Base, ColourFromBgr(m_background));
  pal.setColor(QPalette::Window, ColourFromBgr(m_background));
  m_widget->setPalette(pal);
}

void InPlaceEdit::SetText(const std::string& text) {
  if (!m_widget) return;
  m_widget->setText(FromCodePage(text));
  // Setting the text can run OnTextChanged, which may have ended the edit, hence the second test.
  if (m_widget) m_widget->setCursorPosition(0);
}

std::string InPlaceEdit::GetText() const { return m_widget ? ToCodePage(m_widget->text()) : std::string(); }

void InPlaceEdit::SetFocus() {
  if (!m_widget) return;
  // The text Esc goes back to; FocusGained takes it anew whenever the edit gets the keyboard.
  m_textAtStart = GetText();
  m_captured = true;
  m_widget->StartFilter();
  if (QWidget* top = m_widget->window()) top->activateWindow();
  m_widget->setFocus(Qt::OtherFocusReason);
}

void InPlaceEdit::SelectAll() {
  if (m_widget) m_widget->selectAll();
}

void InPlaceEdit::EndEdit(bool, bool) {
  if (!m_widget) return;
  if (!m_notified) {
    // Set before the call, so that an OnNotify which moves the focus, and so comes back here
    // through FocusLost, does not notify twice.
    m_notified = true;
    OnNotify();
  }
  DestroyWindow();
}

// Both pointers are cut before the widget is hidden: the focus loss that hiding causes then finds
// no owner, and a nested call finds no widget and returns.
void InPlaceEdit::DestroyWindow() {
  Widget* w = m_widget;
  if (!w) return;
  m_widget = nullptr;
  m_captured = false;
  UnregisterNativeControl(this);
  w->owner = nullptr;
  if (w->filtering) {
    qApp->removeEventFilter(w);
    w->filtering = false;
  }
  // An edit that still has the keyboard (ended by Enter, Esc or a press elsewhere) gives it
  // back to the window it belongs to; one whose keyboard went on (the next box of a Tab,
  // another window) leaves it there.
  const bool hadKeys = HoldsKeys(w);
  w->hide();
  if (hadKeys) GiveKeysBack(w->returnTo, w->isWindow());
  w->deleteLater();
}

void InPlaceEdit::WidgetGone() {
  m_widget = nullptr;
  m_captured = false;
  UnregisterNativeControl(this);
}

// Codes other than the three named ones serve as both key and character: 0x41 sends key 0x41 with
// the text "A". The event is handled before sendEvent returns, so the edit may be gone by then.
void InPlaceEdit::SendKey(int vk, bool shift) {
  if (!m_widget) return;
  int key = 0;
  QString t;
  switch (vk) {
    case 0x09: key = Qt::Key_Tab; break;
    case 0x0D: key = Qt::Key_Return; break;
    case 0x1B: key = Qt::Key_Escape; break;
    default:
      key = vk;
      t = QString(QChar(vk));
      break;
  }
  QKeyEvent ev(QEvent::KeyPress, key, shift ? Qt::ShiftModifier : Qt::NoModifier, t);
  QApplication::sendEvent(m_widget, &ev);
}

// Keys other than Tab and Escape count as Enter. When OnEnd answers true, nothing more happens
// here and the edit stays unless OnEnd itself ended it.
void InPlaceEdit::KeyEnds(int key, bool shift) {
  if (!m_widget) return;
  const EndReason r = key == Qt::Key_Tab      ? (shift ? kShiftTab : kTab)
                      : key == Qt::Key_Escape ? kEscape
                                              : kEnter;
  if (OnEnd(r)) return;
  if (key == Qt::Key_Tab) {
    EndEdit(true, false);
  } else if (key == Qt::Key_Escape) {
    // Put back before EndEdit, so that OnNotify already reads the old text.
    SetText(m_textAtStart);
    EndEdit(false, false);
  } else {
    EndEdit(false, false);
  }
}

void InPlaceEdit::FocusGained() {
  m_textAtStart = GetText();
  m_captured = true;
  if (m_widget) m_widget->StartFilter();
}

void InPlaceEdit::FocusLost() {
  // A loss of focus during DestroyWindow does not get past this test, since the pointer is cleared
  // first.
  if (!m_widget || OnEnd(kFocusLost)) return;
  EndEdit(false, false);
}

void InPlaceEdit::PressAt(bool inside) {
  if (inside || !m_widget || OnEnd(kClickOutside)) return;
  EndEdit(false, true);
}

}  // namespace qv
