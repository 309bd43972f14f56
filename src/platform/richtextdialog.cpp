// Rich-text dialog: a QDialog with a text browser that follows no link and whose document
// loads no resource, and OK / Cancel buttons.
#include "platform/richtextdialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>

#include <atomic>
#include <mutex>

#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace qv {

struct RichTextDialogState {
  std::string title;
  int width = 0, height = 0;
  std::shared_ptr<std::atomic<int>> refused = std::make_shared<std::atomic<int>>(0);

  mutable std::mutex mu;  // guards the fields up to the main-thread ones
  std::string text;
  unsigned textVersion = 0;
  bool shown = false;
  bool closed = false;  // the owner is gone

  // Main thread only.
  QPointer<QDialog> dialog;
  QTextBrowser* browser = nullptr;
  unsigned pageVersion = ~0u;  // version of the text the browser shows
  int modalDepth = 0;
};

namespace {

using StatePtr = std::shared_ptr<RichTextDialogState>;

QString Q(const std::string& s) { return QString::fromStdString(CodePageToUtf8(s)); }

// Answers nothing for every resource the page names (images, style sheets, anything), so
// nothing is read from the network, from files or from data: URLs.
class InertDocument : public QTextDocument {
 public:
  InertDocument(std::shared_ptr<std::atomic<int>> refused, QObject* parent)
      : QTextDocument(parent), m_refused(std::move(refused)) {
    setResourceProvider([](const QUrl&) { return QVariant(); });  // not a process-wide one either
  }

 protected:
  QVariant loadResource(int, const QUrl&) override {
    ++*m_refused;
    return QVariant();
  }

 private:
  std::shared_ptr<std::atomic<int>> m_refused;
};

class InertBrowser : public QTextBrowser {
 public:
  InertBrowser(std::shared_ptr<std::atomic<int>> refused, QWidget* parent)
      : QTextBrowser(parent), m_refused(std::move(refused)) {}
  QVariant loadResource(int, const QUrl&) override {
    ++*m_refused;
    return QVariant();
  }

 private:
  std::shared_ptr<std::atomic<int>> m_refused;
};

bool CanShowWindows() { return !MessageBoxesHeadless() && EnsureApplication() && HasWidgets(); }

void Build(const StatePtr& s) {
  auto* dlg = new QDialog(nullptr);
  dlg->setWindowTitle(Q(s->title));
  auto* browser = new InertBrowser(s->refused, dlg);
  browser->setDocument(new InertDocument(s->refused, browser));
  browser->setOpenLinks(false);
  browser->setOpenExternalLinks(false);
  // In-page anchors ("#name") still scroll; nothing else a link names is opened.
  QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [browser](const QUrl& url) {
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) browser->scrollToAnchor(url.fragment());
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  auto* layout = new QVBoxLayout(dlg);
  layout->addWidget(browser, 1);
  layout->addWidget(buttons);
  dlg->resize(s->width, s->height);
  std::weak_ptr<RichTextDialogState> weak = s;
  QObject::connect(dlg, &QDialog::finished, dlg, [weak](int) {
    if (StatePtr st = weak.lock()) {
      std::lock_guard<std::mutex> l(st->mu);
      st->shown = false;
    }
  });
  s->dialog = dlg;
  s->browser = browser;
  s->pageVersion = ~0u;
}

// Brings the window in line with the state (main thread). force: make the window even when
// it is not to be shown (a modal run).
void Sync(const StatePtr& s, bool force) {
  if (!CanShowWindows()) return;
  std::string text;
  unsigned version;
  bool shown;
  {
    std::lock_guard<std::mutex> l(s->mu);
    if (s->closed) return;
    text = s->text;
    version = s->textVersion;
    shown = s->shown;
  }
  if (!s->dialog) {
    if (!shown && !force) return;
    Build(s);
  }
  if (version != s->pageVersion) {
    s->browser->setHtml(Q(text));
    s->pageVersion = version;
  }
  if (shown && !s->dialog->isVisible()) s->dialog->show();
  else if (!shown && !force && s->dialog->isVisible()) s->dialog->hide();
  s->browser->viewport()->update();
}

void SyncLater(const StatePtr& s) {
  if (MessageBoxesHeadless()) return;
  if (IsMainThread()) Sync(s, false);
  else PostToMainThread([s] { Sync(s, false); });
}

int RunModalHere(const StatePtr& s) {
  if (!CanShowWindows()) return IDOK;
  Sync(s, true);
  if (!s->dialog) return IDOK;  // closed meanwhile
  {
    std::lock_guard<std::mutex> l(s->mu);
    s->shown = true;
  }
  QPointer<QDialog> dlg = s->dialog;
  ++s->modalDepth;
  int r;
  {
    ModalLoopScope modal;
    r = dlg->exec();
  }
  --s->modalDepth;
  return r == QDialog::Accepted ? IDOK : IDCANCEL;
}

void Drop(const StatePtr& s) {
  QPointer<QDialog> dlg = s->dialog;
  s->dialog = nullptr;
  s->browser = nullptr;
  if (!dlg) return;
  if (s->modalDepth > 0) {
    // Gone from inside its own modal run: end the run, delete once it has returned.
    dlg->reject();
    dlg->deleteLater();
  } else {
    delete dlg.data();
  }
}

}  // namespace

RichTextDialog::RichTextDialog(const std::string& title, int width, int height)
    : m_state(std::make_shared<RichTextDialogState>()) {
  m_state->title = title;
  m_state->width = width > 0 ? width : 400;
  m_state->height = height > 0 ? height : 300;
}

RichTextDialog::~RichTextDialog() {
  {
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->closed = true;
  }
  StatePtr s = m_state;
  if (IsMainThread()) Drop(s);
  else if (HasApplication()) PostToMainThread([s] { Drop(s); });
}

void RichTextDialog::SetRichText(const std::string& text) {
  {
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->text = text;
    ++m_state->textVersion;
  }
  SyncLater(m_state);
}

void RichTextDialog::Show(bool show) {
  {
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->shown = show;
  }
  SyncLater(m_state);
}

void RichTextDialog::Repaint() { SyncLater(m_state); }

int RichTextDialog::RunModal() {
  if (MessageBoxesHeadless()) return IDOK;
  if (IsMainThread()) return RunModalHere(m_state);
  // Another thread: the main thread runs the dialog while this one waits for the answer.
  // Without an application nothing would ever run it.
  if (!HasApplication()) return IDOK;
  int r = IDOK;
  StatePtr s = m_state;
  RunOnMainThread([&r, s] { r = RunModalHere(s); });
  return r;
}

std::string RichTextDialog::Text() const {
  std::lock_guard<std::mutex> l(m_state->mu);
  return m_state->text;
}

bool RichTextDialog::IsShown() const {
  std::lock_guard<std::mutex> l(m_state->mu);
  return m_state->shown;
}

int RichTextDialog::RefusedResourceRequests() const { return m_state->refused->load(); }

}  // namespace qv
