/*
 * Moves plain text between code-page strings and Qt's clipboard, with each call fetching the
 * clipboard anew through one guarded helper.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/codepage.h"
#include "platform/mainloop.h"

namespace qv {
namespace {
// Null off the main thread, without an application, or when the application is not a GUI one, as
// QClipboard needs a QGuiApplication. Callers turn null into false or an empty string.
QClipboard* Board() {
  if (!IsMainThread() || !EnsureApplication()) return nullptr;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  return QGuiApplication::clipboard();
}
}  // namespace

bool SetClipboardText(const std::string& text) {
  QClipboard* c = Board();
  if (!c) return false;
  c->setText(QString::fromStdString(CodePageToUtf8(text)));
  return true;
}

std::string GetClipboardText() {
  QClipboard* c = Board();
  if (!c) return {};
  return Utf8ToCodePage(c->text().toStdString());
}

bool ClipboardHasText() {
  QClipboard* c = Board();
  if (!c) return false;
  const QMimeData* m = c->mimeData();
  return m && m->hasText();
}

}  // namespace qv
