/*
 * Puts a frameless Qt line edit on the screen for LineEditBox and turns the events that end typing
 * into calls of m_onEnd. Show builds the widget, its event handlers call End, and End runs the
 * owner's callback while the widget stays open. Destroy cuts the widget's link to the box before
 * hiding it. Texts are converted between code page and Unicode on the way in and out.
 */
#include "platform/lineedit.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include "platform/codepage.h"
#include "platform/mainloop.h"

namespace qv {

namespace {

class QvLineEdit : public QLineEdit {
 public:
  explicit QvLineEdit(LineEditBox* box) : QLineEdit(nullptr), m_box(box) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setFrame(true);
  }
  // A copy of the callback runs: it may destroy the box (and this edit) while it runs.
  void End(LineEditBox::EndReason r) {
    if (!m_box || !m_box->m_onEnd) return;
    std::function<void(LineEditBox::EndReason)> cb = m_box->m_onEnd;
    cb(r);
  }

 protected:
  // Keys are taken here, ahead of keyPressEvent, because QWidget::event would use Tab to move the
  // focus first.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
        // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift; both give kShiftTab.
        End((k->modifiers() & Qt::ShiftModifier) || k->key() == Qt::Key_Backtab ? LineEditBox::kShiftTab
                                                                                 : LineEditBox::kTab);
        return true;
      }
      if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        End(LineEditBox::kEnter);
        return true;
      }
      if (k->key() == Qt::Key_Escape) {
        End(LineEditBox::kEscape);
        return true;
      }
    }
    return QLineEdit::event(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    End(LineEditBox::kFocusLost);
  }

 public:
  LineEditBox* m_box;
};

}  // namespace

struct LineEditBox::Impl {
  // Turns null by itself if Qt deletes the widget first.
  QPointer<QvLineEdit> w;
};

LineEditBox::LineEditBox() : m(new Impl) {}
LineEditBox::~LineEditBox() { Destroy(); }

bool LineEditBox::Show(int x, int y, int width, int height, const std::string& text, const std::string& family) {
  Destroy();
  if (!EnsureApplication() || !HasWidgets()) return false;
  auto* e = new QvLineEdit(this);
  QFont f(QString::fromStdString(family));
  // A height of 20 gives 14-pixel text; 12 or less gives 6, as Qt needs a positive size.
  f.setPixelSize(std::max(6, height - 6));
  e->setFont(f);
  e->setText(QString::fromStdString(CodePageToUtf8(text)));
  e->setGeometry(x, y, std::max(20, width), std::max(10, height));
  e->selectAll();
  e->show();
  e->activateWindow();
  e->setFocus();
  m->w = e;
  return true;
}

void LineEditBox::Destroy() {
  if (!m->w) return;
  QvLineEdit* e = m->w;
  m->w = nullptr;
  e->m_box = nullptr;  // no end notice from the hiding
  e->hide();
  // Deletion waits for the event loop, since this may run inside the widget's own End.
  e->deleteLater();
}

bool LineEditBox::IsShown() const { return m->w != nullptr; }

std::string LineEditBox::Text() const { return m->w ? Utf8ToCodePage(m->w->text().toStdString()) : std::string(); }

void LineEditBox::SetText(const std::string& text) {
  if (m->w) m->w->setText(QString::fromStdString(CodePageToUtf8(text)));
}

void LineEditBox::SendKey(int vk, bool shift) {
  if (!m->w) return;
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
  // Delivered before returning, so the callback may have destroyed the box: touch no member after
  // this.
  QApplication::sendEvent(m->w, &ev);
}

}  // namespace qv
