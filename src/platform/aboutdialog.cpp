// Qt adapter of the About dialog.
#include "platform/aboutdialog.h"

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <mutex>

#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace qv {

namespace {

// Guards g_probe, which is only touched while this is held.
std::mutex g_probeMutex;
std::function<int(const AboutDialogContents&)> g_probe;

// Q and S are the border between the program's code page strings and Qt's Unicode; text entering
// or leaving a widget passes through them.
QString Q(const std::string& s) { return QString::fromStdString(CodePageToUtf8(s)); }
std::string S(const QString& s) { return Utf8ToCodePage(s.toStdString()); }

// Dialog units of a font: horizontal units are a quarter of the average character width,
// vertical units an eighth of the character height.
struct DialogUnits {
  // Adding 0.5 before the cast rounds positive sizes to the nearest pixel, except that the sum is
  // cut, not rounded again: with x = 6, X(7) is 10.5 + 0.5 = 11.
  double x, y;
  int X(int u) const { return int(u * x / 4.0 + 0.5); }
  int Y(int u) const { return int(u * y / 8.0 + 0.5); }
};

// The average width is taken over the 52 upper and lower case letters. The fallbacks of 6 and 13
// keep the dialog from collapsing to zero size when the font reports no metrics.
DialogUnits UnitsOf(const QFont& f) {
  const QFontMetrics m(f);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  double avg = double(m.horizontalAdvance(letters)) / 52.0;
  if (avg <= 0) avg = 6.0;
  int h = m.height();
  if (h <= 0) h = 13;
  return {avg, double(h)};
}

}  // namespace

void SetAboutDialogProbe(std::function<int(const AboutDialogContents&)> probe) {
  std::lock_guard<std::mutex> l(g_probeMutex);
  g_probe = std::move(probe);
}

int RunAboutDialog(const std::string& caption, const std::string& text) {
  std::function<int(const AboutDialogContents&)> probe;
  {
    // The probe is copied under the lock and called after its release, so a probe may call
    // SetAboutDialogProbe without deadlocking.
    std::lock_guard<std::mutex> l(g_probeMutex);
    probe = g_probe;
  }
  // These conditions hold even with a probe installed, because the widgets below are really built.
  // The thread test comes first, so EnsureApplication is not reached from another thread.
  if (!IsMainThread() || !EnsureApplication() || !HasWidgets()) return IDOK;
  if (!probe && (MessageBoxesHeadless() || IsHeadlessDisplay())) return IDOK;

  QDialog d;
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  d.setFont(font);
  d.setWindowTitle(Q(caption));
  // The font must be set before this line, as every size and position below is scaled from its
  // metrics.
  const DialogUnits du = UnitsOf(d.font());
  d.setFixedSize(du.X(204), du.Y(114));

  // The dialog is the parent of both controls and deletes them when it goes out of scope.
  auto* edit = new QPlainTextEdit(&d);
  edit->setObjectName(QStringLiteral("1002"));
  edit->setReadOnly(true);
  edit->setFrameShape(QFrame::StyledPanel);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setPlainText(Q(text));  // plain text: markup in the text shows as it stands
  edit->setGeometry(du.X(7), du.Y(7), du.X(188), du.Y(82));

  auto* close = new QPushButton(QStringLiteral("Close"), &d);
  close->setObjectName(QStringLiteral("1"));
  close->setDefault(true);
  close->setGeometry(du.X(147), du.Y(91), du.X(50), du.Y(16));
  QObject::connect(close, &QPushButton::clicked, &d, &QDialog::accept);

  // The contents are read back from the widgets, not copied from the arguments, so the probe sees
  // what Qt actually holds.
  if (probe) {
    AboutDialogContents c;
    c.caption = S(d.windowTitle());
    c.text = S(edit->toPlainText());
    c.readOnly = edit->isReadOnly();
    c.lines = edit->document()->blockCount();
    c.verticalScrollBar = edit->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    c.bordered = edit->frameShape() != QFrame::NoFrame;
    c.buttonText = S(close->text());
    c.width = d.width();
    c.height = d.height();
    c.editX = edit->x(), c.editY = edit->y(), c.editW = edit->width(), c.editH = edit->height();
    c.buttonX = close->x(), c.buttonY = close->y(), c.buttonW = close->width(), c.buttonH = close->height();
    return probe(c);
  }
  ModalLoopScope modal;
  d.exec();
  return IDOK;  // Close, Esc and the window's close box all end it
}

}  // namespace qv
