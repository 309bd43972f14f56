/*
 * Runs a plain text editor as a child of a view's widget, hidden until Show is called. Create
 * makes it once the parent is found; without it the other methods do nothing or give an empty
 * text. The widget and its MultiLineEdit hold plain pointers to each other, and whichever goes
 * first clears the other's pointer, through Destroy or WidgetGone.
 */
#include "platform/editmlwnd.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QWidget>

#include "platform/codepage.h"
#include "platform/qt_keys.h"

namespace qv {

namespace {
QString FromCp(const std::string& s) { return QString::fromStdString(CrLfCodePageToUtf8(s)); }
std::string ToCp(const QString& s) { return Utf8ToCrLfCodePage(s.toStdString()); }
}  // namespace

struct MultiLineEdit::Widget : public QPlainTextEdit {
  Widget(MultiLineEdit* o, QWidget* parent) : QPlainTextEdit(parent), owner(o) {
    setFrameStyle(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QObject::connect(this, &QPlainTextEdit::textChanged, this, [this]() {
      if (owner && !owner->m_setting) owner->OnTextChanged();
    });
  }
  ~Widget() override {
    // The parent may delete its children first; this keeps m_widget from dangling. After Destroy
    // the owner is null and the call is skipped.
    if (owner) owner->WidgetGone();
  }
  MultiLineEdit* owner;
};

MultiLineEdit::MultiLineEdit() = default;

MultiLineEdit::~MultiLineEdit() { Destroy(); }

void* MultiLineEdit::NativeWidget() const { return static_cast<QWidget*>(m_widget); }

bool MultiLineEdit::Create(uintptr_t parent, int) {
  // A second call keeps the existing widget and its parent, whatever `parent` says.
  if (m_widget) return true;
  QWidget* p = parent ? QWidget::find(WId(parent)) : nullptr;
  if (!p) return false;
  m_widget = new Widget(this, p);
  m_widget->hide();
  RegisterNativeControl(this);
  return true;
}

void MultiLineEdit::Destroy() {
  Widget* w = m_widget;
  if (!w) return;
  m_widget = nullptr;
  UnregisterNativeControl(this);
  // Cleared because the widget is deleted later, when this object may already be gone.
  w->owner = nullptr;
  // A window closed with the keyboard gives it back to the view it stands in.
  const bool hadKeys = HoldsKeys(w);
  w->hide();
  if (hadKeys) GiveKeysBack(w->parentWidget(), false);
  w->deleteLater();
}

void MultiLineEdit::WidgetGone() {
  m_widget = nullptr;
  UnregisterNativeControl(this);
}

void MultiLineEdit::Move(int x, int y, int width, int height) {
  if (m_widget) m_widget->setGeometry(x, y, std::max(1, width), std::max(1, height));
}

void MultiLineEdit::MoveBy(int dx, int dy) {
  if (m_widget) m_widget->move(m_widget->x() + dx, m_widget->y() + dy);
}

void MultiLineEdit::Show() {
  if (m_widget) m_widget->show();
}

void MultiLineEdit::SetFocus() {
  if (!m_widget) return;
  if (QWidget* top = m_widget->window()) top->activateWindow();
  m_widget->setFocus(Qt::OtherFocusReason);
}

void MultiLineEdit::SetText(const std::string& text) {
  if (!m_widget) return;
  // setPlainText emits textChanged within the call, and the flag keeps that from OnTextChanged.
  m_setting = true;
  m_widget->setPlainText(FromCp(text));
  m_setting = false;
}

std::string MultiLineEdit::GetText() const { return m_widget ? ToCp(m_widget->toPlainText()) : std::string(); }

}  // namespace qv
