// Message boxes: a real QMessageBox on the main thread, marshalled there from other threads;
// a recording sink when headless.
#include "platform/msgbox.h"
#include "platform/ownedmsgbox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/codepage.h"
#include "platform/locks.h"
#include "platform/mainloop.h"

namespace qv {
namespace {

// -1: follow the environment; 0 / 1: forced.
std::atomic<int> g_forced{-1};

struct PostedBox {
  std::string text, caption;
  unsigned flags;
};

// Never destroyed: other threads record and post boxes while the process exits.
struct BoxState {
  std::mutex mu;  // the recorded boxes and the prepared answers
  std::vector<RecordedMessageBox> boxes;
  std::deque<int> answers;  // prepared headless answers
  std::mutex postMu;
  std::deque<PostedBox> posted;
};
BoxState& Boxes() {
  static BoxState* s = new BoxState;
  return *s;
}

// Result ids of the buttons of each button set, in button order.
struct ButtonSet {
  int count;
  int ids[3];
  int escape;  // answer to Esc / closing the box; 0 when the set has no way out
};
const ButtonSet kSets[] = {
    {1, {IDOK}, IDOK},
    {2, {IDOK, IDCANCEL}, IDCANCEL},
    {3, {IDABORT, IDRETRY, IDIGNORE}, 0},
    {3, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
    {2, {IDYES, IDNO}, 0},
    {2, {IDRETRY, IDCANCEL}, IDCANCEL},
};

const ButtonSet& SetOf(unsigned flags) {
  unsigned set = flags & 0xF;
  return kSets[set < 6 ? set : 0];
}

int DefaultResult(unsigned flags) {
  const ButtonSet& s = SetOf(flags);
  int def = int((flags >> 8) & 0xF);
  if (def >= s.count) def = 0;  // a default beyond the set falls back to the first button
  return s.ids[def];
}

bool EnvHeadless() {
  const char* h = std::getenv("QV_HEADLESS");
  if (h && *h && std::strcmp(h, "0") != 0) return true;
  return IsHeadlessDisplay();
}

int Record(const std::string& text, const std::string& caption, unsigned flags) {
  int r = DefaultResult(flags);
  bool main = IsMainThread();
  BoxState& st = Boxes();
  std::lock_guard<std::mutex> l(st.mu);
  if (!st.answers.empty()) {
    const int a = st.answers.front();
    st.answers.pop_front();
    const ButtonSet& set = SetOf(flags);
    for (int i = 0; i < set.count; ++i)
      if (set.ids[i] == a) r = a;  // an answer the box does not offer keeps the default
  }
  st.boxes.push_back({text, caption, flags, r, main});
  // The log is read as UTF-8; the texts are code-page bytes.
  std::fprintf(stderr, "[%s] %s\n", CodePageToUtf8(caption).c_str(), CodePageToUtf8(text).c_str());
  std::fflush(stderr);
  return r;
}

QString Q(const std::string& s) { return QString::fromStdString(CodePageToUtf8(s)); }

QMessageBox::StandardButton QtButton(int id) {
  switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

// Shows a real box; main thread, application present.
int Show(const std::string& text, const std::string& caption, unsigned flags, uintptr_t owner) {
  const ButtonSet& s = SetOf(flags);
  // An owner window (a WindowId) keeps the box over it, as its dialog.
  QMessageBox box(owner ? QWidget::find(WId(owner)) : nullptr);
  box.setWindowTitle(Q(caption));
  box.setTextFormat(Qt::PlainText);  // the text is the caller's, never markup
  box.setText(Q(text));
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  QAbstractButton* buttons[3] = {};
  for (int i = 0; i < s.count; ++i) buttons[i] = box.addButton(QtButton(s.ids[i]));
  const int def = DefaultResult(flags);
  for (int i = 0; i < s.count; ++i) {
    if (s.ids[i] == def) box.setDefaultButton(static_cast<QPushButton*>(buttons[i]));
    if (s.ids[i] == s.escape) box.setEscapeButton(buttons[i]);
  }
  // An exit signal closes the box (one that came before it keeps it from opening): the
  // program leaves by its exit road rather than wait for a button.
  const int wayOut = s.escape ? s.escape : def;
  if (ExitSignalCaught()) return wayOut;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &box, [&box]() {
    if (ExitSignalCaught()) box.reject();
  });
  watch.start(50);
  {
    ModalLoopScope modal;
    box.exec();
  }
  watch.stop();
  if (ExitSignalCaught()) return wayOut;
  QAbstractButton* clicked = box.clickedButton();
  for (int i = 0; i < s.count; ++i)
    if (clicked && clicked == buttons[i]) return s.ids[i];
  return s.escape ? s.escape : def;
}

int ShowOrRecord(const std::string& text, const std::string& caption, unsigned flags, uintptr_t owner = 0) {
  if (MessageBoxesHeadless()) return Record(text, caption, flags);
  if (IsMainThread()) {
    if (!EnsureApplication() || !HasWidgets() || MessageBoxesHeadless()) return Record(text, caption, flags);
    return Show(text, caption, flags, owner);
  }
  // Another thread: the main thread shows it while this thread waits for the answer.
  // Without an application nothing would ever show it, so it is recorded instead.
  if (!HasApplication()) return Record(text, caption, flags);
  int result = 0;
  RunOnMainThread([&] { result = ShowOrRecord(text, caption, flags, owner); });
  return result;
}

// Shows (or records) the oldest posted box; false when none waits. Main thread.
bool ShowOldestPosted() {
  PostedBox b;
  {
    BoxState& st = Boxes();
    std::lock_guard<std::mutex> l(st.postMu);
    if (st.posted.empty()) return false;
    b = std::move(st.posted.front());
    st.posted.pop_front();
  }
  ShowOrRecord(b.text, b.caption, b.flags);
  return true;
}

// Shows (or records) every posted box, oldest first. Main thread.
void ShowPosted() {
  while (ShowOldestPosted()) {
  }
}

}  // namespace

bool MessageBoxesHeadless() {
  int f = g_forced.load();
  if (f >= 0) return f != 0;
  return EnvHeadless();
}

void SetMessageBoxesHeadless(bool headless) { g_forced.store(headless ? 1 : 0); }

void QueueMessageBoxAnswer(int result) {
  std::lock_guard<std::mutex> l(Boxes().mu);
  Boxes().answers.push_back(result);
}

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return MessageBoxOwnedBy(0, text, caption, flags);
}

int MessageBoxOwnedBy(uintptr_t owner, const std::string& text, const std::string& caption, unsigned flags) {
  // A dialog shown while this thread holds the engine lock would stop audio until it is
  // answered. A box with only an OK button has nothing to answer: it is posted instead.
  if ((flags & 0xF) == MB_OK && EngineLock().IsHeldByCurrentThread() && !MessageBoxesHeadless()) {
    PostMessageBox(text, caption, flags);
    return IDOK;
  }
  return ShowOrRecord(text, caption, flags, owner);
}

void PostMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  {
    std::lock_guard<std::mutex> l(Boxes().postMu);
    Boxes().posted.push_back({text, caption, flags});
  }
  // One call per box; each shows the oldest waiting box, so the order is kept even when a
  // box's own modal loop runs the next call.
  PostToMainThread([] { ShowOldestPosted(); });
}

void ShowPostedMessageBoxes() {
  if (IsMainThread()) ShowPosted();
}

std::vector<RecordedMessageBox> RecordedMessageBoxes() {
  if (IsMainThread() && MessageBoxesHeadless()) ShowPosted();
  std::lock_guard<std::mutex> l(Boxes().mu);
  return Boxes().boxes;
}

void ClearRecordedMessageBoxes() {
  if (IsMainThread() && MessageBoxesHeadless()) ShowPosted();  // those posted so far go too
  std::lock_guard<std::mutex> l(Boxes().mu);
  Boxes().boxes.clear();
}

}  // namespace qv
