/*
 * Shows a frameless tool window with a plain text editor in it, placed over some spot on the
 * screen. Impl holds the text, font, colours and first line, so they can be set before a widget
 * exists. Open makes the widget through Ensure, and Close reads the text and scroll position back
 * before the widget goes. Keys, wheel turns, focus loss and outside presses reach the callbacks
 * through EditorWidget and the application-wide PressFilter. A callback may close the editor from
 * inside an event, so Close cuts the links first and leaves deletion to the event loop.
 */
#include "platform/editml.h"

#include <cctype>
#include <cmath>

#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFont>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QWheelEvent>
#include <QWindow>
#include <QMouseEvent>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/qt_keys.h"
#include "platform/text.h"

namespace qv {

namespace {

QString ToQt(const std::string& text) { return QString::fromStdString(CrLfCodePageToUtf8(text)); }

std::string FromQt(const QString& q) { return Utf8ToCrLfCodePage(q.toStdString()); }

class EditorWidget;

}  // namespace

struct MultiLineEditWindow::Impl {
  Callbacks cb;
  bool tabEnds = true;
  QPointer<QPlainTextEdit> widget;
  // The widget that had the keyboard when the window opened: it has it back when the window
  // closes with the keys.
  QPointer<QWidget> returnTo;
  std::unique_ptr<QObject> pressFilter;
  // Set around setPlainText, whose textChanged signal would otherwise be reported as a change by
  // the user.
  bool settingText = false;
  // Kept while no widget exists.
  std::string text;
  std::string family = "Courier New";
  int pixelHeight = 16;
  int firstLine = 0;
  std::vector<std::vector<MultiLineEditWindow::ColourRun>> colours;
  QPlainTextEdit* Ensure();
  void ApplyColours();
};

namespace {

// The height asked for is the font's cell height (ascent and descent), as the face that the
// window covers draws its lines, not its em size: the open editor shows its lines at the
// face's pitch, one line every `cellHeight` pixels.
QFont CellHeightFont(const std::string& family, int cellHeight) {
  QFont f(QString::fromStdString(CodePageToUtf8(family)));
  f.setStyleHint(QFont::TypeWriter);
  // The cell is measured at a large trial size and scaled to the height wanted: if 256 pixels give
  // a cell of 290, a height of 16 needs 16 * 256 / 290 = 14.1, so 14 pixels.
  const int reference = 256;
  f.setPixelSize(reference);
  const QFontMetricsF fm(f);
  const qreal cell = fm.ascent() + fm.descent();
  const qreal em = cell > 0 ? qreal(std::max(1, cellHeight)) * reference / cell : qreal(cellHeight);
  f.setPixelSize(std::max(1, int(std::floor(em + 0.5))));
  return f;
}

class EditorWidget : public QPlainTextEdit {
 public:
  explicit EditorWidget(MultiLineEditWindow::Impl* owner) : m_owner(owner) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameStyle(QFrame::NoFrame);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
      if (m_owner && !m_owner->settingText && m_owner->cb.changed) m_owner->cb.changed();
    });
    // The first line may be any line down to the last one, though the text then ends above
    // the bottom: the scroll range Qt sets (up to the line that puts the end of the text at
    // the bottom) is widened to the last line before the position is held to it. The bar
    // still shows only when the text does not fit.
    QScrollBar* bar = verticalScrollBar();
    // With 100 lines of which 20 fit, a range of 0 to 80 becomes 0 to 99, so the last line can
    // stand at the top.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int min, int max) {
      if (m_widening) return;
      const int last = std::max(min, blockCount() - 1);
      if (max >= last) return;
      // Decided from Qt's own range, before the widening: five lines that fit give 0 to 0, hence
      // no bar, although the range then becomes 0 to 4.
      setVerticalScrollBarPolicy(max > min ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
      // setRange emits rangeChanged again from within this handler; the flag makes that nested
      // call return at once.
      m_widening = true;
      bar->setRange(min, last);
      m_widening = false;
    });
  }
  MultiLineEditWindow::Impl* m_owner;

 private:
  bool m_widening = false;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (m_owner && m_owner->tabEnds && (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Escape)) {
      e->accept();
      const int key = e->key() == Qt::Key_Tab ? MultiLineEditWindow::kTab : MultiLineEditWindow::kEscape;
      if (m_owner->cb.endKey) m_owner->cb.endKey(key);
      return;
    }
    QPlainTextEdit::keyPressEvent(e);
    // The base class has handled the copy by now. m_owner is tested again because a callback run
    // from the key may have closed the editor.
    if (m_owner && m_owner->cb.copied && e->matches(QKeySequence::Copy)) m_owner->cb.copied();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    QMenu* menu = createStandardContextMenu();
    if (m_owner && m_owner->cb.copied)
      for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String("edit-copy")) {
          MultiLineEditWindow::Impl* owner = m_owner;
          QPointer<EditorWidget> self(this);
          // menu->exec runs an event loop in which the editor may close. Close sets m_owner to
          // null, so the comparison fails and the captured owner is not read.
          connect(a, &QAction::triggered, this, [owner, self] {
            if (self && self->m_owner == owner && owner->cb.copied) owner->cb.copied();
          });
        }
    menu->exec(e->globalPos());
    delete menu;
  }
  bool focusNextPrevChild(bool) override { return false; }  // Tab comes to keyPressEvent
  void focusOutEvent(QFocusEvent* e) override {
    QPlainTextEdit::focusOutEvent(e);
    // The editor's own context menu takes the focus with the pop-up reason, and that must not
    // count as leaving the editor.
    if (m_owner && m_owner->cb.focusLost && e->reason() != Qt::PopupFocusReason) m_owner->cb.focusLost();
  }
  void wheelEvent(QWheelEvent* e) override {
    if (m_owner && m_owner->cb.wheel) {
      e->accept();
      m_owner->cb.wheel(e->angleDelta().y());
      return;
    }
    // Three lines a notch, clamped to the text.
    const int step = e->angleDelta().y() > 0 ? -3 : 3;
    QScrollBar* bar = verticalScrollBar();
    // The bound is the last line, as in the widened range: with 10 lines, 8 + 3 stops at 9.
    bar->setValue(std::max(0, std::min(bar->value() + step, std::max(0, blockCount() - 1))));
    e->accept();
  }
};

// A press anywhere outside the open editor.
class PressFilter : public QObject {
 public:
  // The owner is not tested for null: Close takes the filter off the application, and the window's
  // destructor calls Close before Impl goes.
  explicit PressFilter(MultiLineEditWindow::Impl* owner) : m_owner(owner) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && m_owner->widget && m_owner->widget->isVisible()) {
      auto* me = static_cast<QMouseEvent*>(e);
      const QPoint g = me->globalPosition().toPoint();
      QWidget* w = m_owner->widget;
      if (!QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(g) && m_owner->cb.pressedOutside) {
        // A press in another window of the program (not a pop-up) only ends the edit: it goes
        // no further (the window is told the edit ended by a press, and does not act on it).
        QWidget* top = o->isWidgetType() ? static_cast<QWidget*>(o) : QApplication::widgetAt(g);
        if (top) top = top->window();
        // Worked out before the callback, which may close the editor and clear the widget.
        const bool swallow =
            top && top != w && top->windowType() != Qt::Popup && top->windowType() != Qt::ToolTip;
        m_owner->cb.pressedOutside();
        return swallow;
      }
    }
    return QObject::eventFilter(o, e);
  }

 private:
  MultiLineEditWindow::Impl* m_owner;
};

}  // namespace

QPlainTextEdit* MultiLineEditWindow::Impl::Ensure() {
  if (widget) return widget;
  if (!IsMainThread() || !EnsureApplication() || !HasWidgets()) return nullptr;
  auto* w = new EditorWidget(this);
  widget = w;
  settingText = true;
  w->setPlainText(ToQt(text));
  settingText = false;
  w->setFont(CellHeightFont(family, pixelHeight));
  // The bar holds a value to its range, which depends on the number of lines, so the text has to
  // be in first.
  w->verticalScrollBar()->setValue(firstLine);
  ApplyColours();
  return w;
}

MultiLineEditWindow::MultiLineEditWindow(Callbacks callbacks, bool tabEnds) : m(std::make_unique<Impl>()) {
  m->cb = std::move(callbacks);
  m->tabEnds = tabEnds;
  RegisterNativeControl(this);
}

MultiLineEditWindow::~MultiLineEditWindow() {
  UnregisterNativeControl(this);
  // Takes the filter off the application and clears the widget's m_owner, as both point into the
  // Impl that is about to go.
  Close();
}

void* MultiLineEditWindow::NativeWidget() const { return m->widget ? static_cast<QWidget*>(m->widget.data()) : nullptr; }

bool MultiLineEditWindow::Open(int x, int y, int w, int h) {
  const bool opening = !m->widget || !m->widget->isVisible();
  // Asked before the editor is shown, since showing it takes the keyboard away from the widget to
  // be remembered.
  QWidget* keys = opening ? KeysOwner(QApplication::widgetAt(x + w / 2, y + h / 2)) : nullptr;
  QPlainTextEdit* e = m->Ensure();
  if (!e) return false;
  if (opening && keys != e) m->returnTo = keys;
  e->setGeometry(x, y, std::max(1, w), std::max(1, h));
  if (!m->pressFilter) {
    m->pressFilter = std::make_unique<PressFilter>(m.get());
    qApp->installEventFilter(m->pressFilter.get());
  }
  e->show();
  e->raise();
  e->activateWindow();
  e->setFocus(Qt::OtherFocusReason);
  return true;
}

void MultiLineEditWindow::Close() {
  if (m->pressFilter) {
    if (qApp) qApp->removeEventFilter(m->pressFilter.get());
    // A press outside ends the edit from inside the filter's own eventFilter: the filter goes
    // once that has returned.
    QObject* filter = m->pressFilter.release();
    if (qApp)
      filter->deleteLater();
    else
      delete filter;
  }
  if (!m->widget) return;
  QPlainTextEdit* w = m->widget;
  // Text and position are read while the widget is still there; Text and FirstVisibleLine answer
  // from these copies afterwards.
  m->text = FromQt(w->toPlainText());
  m->firstLine = w->verticalScrollBar()->value();
  // From here the widget's handlers find no owner, so the focus loss caused by hide does not reach
  // focusLost.
  static_cast<EditorWidget*>(w)->m_owner = nullptr;
  m->widget = nullptr;
  // Asked before hide, which takes the keyboard from the widget.
  const bool hadKeys = HoldsKeys(w);
  w->hide();
  if (hadKeys) GiveKeysBack(m->returnTo, true);
  // The window may be closing from one of its own event handlers.
  w->deleteLater();
}

bool MultiLineEditWindow::IsOpen() const { return m->widget && m->widget->isVisible(); }

void MultiLineEditWindow::Move(int x, int y, int w, int h) {
  if (m->widget) m->widget->setGeometry(x, y, std::max(1, w), std::max(1, h));
}

bool MultiLineEditWindow::Geometry(int& x, int& y, int& w, int& h) const {
  if (!IsOpen()) return false;
  const QRect r = m->widget->geometry();
  x = r.x();
  y = r.y();
  w = r.width();
  h = r.height();
  return true;
}

// The formats go onto the block layouts and not into the document, so colouring neither emits
// textChanged nor adds an undo step. Blocks beyond the list get an empty set, which removes
// earlier colours.
void MultiLineEditWindow::Impl::ApplyColours() {
  if (!widget) return;
  QTextDocument* doc = widget->document();
  int line = 0;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++line) {
    QList<QTextLayout::FormatRange> ranges;
    if (line < int(colours.size()))
      for (const ColourRun& r : colours[size_t(line)]) {
        if (r.last < r.first) continue;
        QTextLayout::FormatRange f;
        f.start = r.first;
        // Both ends are included: first 2 and last 5 give start 2 and length 4.
        f.length = r.last - r.first + 1;
        // Red is the lowest byte: 0xFF8000 gives red 0x00, green 0x80 and blue 0xFF.
        f.format.setForeground(QColor(int(r.colorref & 0xFF), int((r.colorref >> 8) & 0xFF),
                                      int((r.colorref >> 16) & 0xFF)));
        ranges.push_back(f);
      }
    if (b.layout()) b.layout()->setFormats(ranges);
  }
  widget->viewport()->update();
}

void MultiLineEditWindow::SetLineColours(const std::vector<std::vector<ColourRun>>& lines) {
  // Kept for the next widget too. The formats belong to the blocks now shown, so after SetText the
  // colours have to be set again.
  m->colours = lines;
  m->ApplyColours();
}

void MultiLineEditWindow::SetText(const std::string& text) {
  m->text = text;
  if (!m->widget) return;
  m->settingText = true;
  m->widget->setPlainText(ToQt(text));
  m->settingText = false;
}

std::string MultiLineEditWindow::Text() const { return m->widget ? FromQt(m->widget->toPlainText()) : m->text; }

void MultiLineEditWindow::SetFont(const std::string& family, int pixelHeight) {
  m->family = family;
  m->pixelHeight = std::max(1, pixelHeight);
  if (!m->widget) return;
  m->widget->setFont(CellHeightFont(family, m->pixelHeight));
}

int MultiLineEditWindow::FontPixelHeight() const { return m->pixelHeight; }
std::string MultiLineEditWindow::FontFamily() const { return m->family; }

int MultiLineEditWindow::FirstVisibleLine() const {
  return m->widget ? m->widget->verticalScrollBar()->value() : m->firstLine;
}

void MultiLineEditWindow::ScrollToLine(int line) {
  // The upper end is left to the bar: with 10 lines, 50 is kept here but the open editor stops at
  // 9.
  m->firstLine = std::max(0, line);
  if (m->widget) m->widget->verticalScrollBar()->setValue(m->firstLine);
}

bool MultiLineEditWindow::HasFocus() const { return m->widget && m->widget->hasFocus(); }

void MultiLineEditWindow::Type(const std::string& text) {
  if (!m->widget) return;
  const QString q = QString::fromStdString(CodePageToUtf8(text));
  for (QChar c : q) {
    // A callback run by the previous key may have closed the editor.
    if (!m->widget) return;
    if (c == '\r') continue;
    // Other characters carry key 0 and just their text; a tab character therefore does not end the
    // edit in keyPressEvent.
    const int key = c == '\n' ? Qt::Key_Return : 0;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, c == '\n' ? QString("\r") : QString(c));
    QCoreApplication::sendEvent(m->widget, &press);
  }
}

void MultiLineEditWindow::PressKey(const std::string& name) {
  if (!m->widget) return;
  int key = 0;
  if (name == "Tab") key = Qt::Key_Tab;
  else if (name == "Escape") key = Qt::Key_Escape;
  else if (name == "Return") key = Qt::Key_Return;
  else if (name == "Up") key = Qt::Key_Up;
  else if (name == "Down") key = Qt::Key_Down;
  else if (name == "Delete") key = Qt::Key_Delete;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  QString text;
  if (name.size() == 6 && name.compare(0, 5, "Ctrl+") == 0 && std::isalpha(static_cast<unsigned char>(name[5]))) {
    const char letter = qv::ToUpperAscii(name[5]);
    // For Ctrl+C the key is Key_A + 2 and the text, set below, is character 3.
    key = Qt::Key_A + (letter - 'A');
    mods = Qt::ControlModifier;
    text = QString(QChar(letter - 'A' + 1));
  }
  if (!key) return;
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(m->widget, &press);
}

void MultiLineEditWindow::WheelTurn(int delta) {
  if (!m->widget) return;
  QWidget* v = m->widget->viewport();
  const QPointF local(v->width() / 2.0, v->height() / 2.0);
  QWheelEvent wheel(local, v->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(v, &wheel);
}

void MultiLineEditWindow::Click(int screenX, int screenY) {
  if (!m->widget) return;
  QPlainTextEdit* w = m->widget;
  const QPointF global(screenX, screenY);
  QMouseEvent press(QEvent::MouseButtonPress, w->mapFromGlobal(global), global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent passes through the application's filters too, so a position outside the editor runs
  // pressedOutside, which may close it; hence the test before the release.
  QCoreApplication::sendEvent(w->viewport(), &press);
  if (!m->widget) return;
  QMouseEvent release(QEvent::MouseButtonRelease, w->mapFromGlobal(global), global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w->viewport(), &release);
}

}  // namespace qv
