/*
 * Gets a file or folder name from a Qt dialog, or from a queue of prepared answers when message
 * boxes are headless, the caller is off the main thread or no application can be had. The queue
 * and the record of questions share one mutex; the dialog branch touches neither, so that lock is
 * not held while the user chooses. Texts go from the code page to UTF-8 on the way in, and the
 * chosen path is converted back.
 */
#include "platform/filedialog.h"

#include "platform/codepage.h"

#include <QFileDialog>
#include <QStringList>
#include <deque>
#include <mutex>

#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace qv {
namespace {

std::mutex g_mutex;
std::deque<std::optional<std::string>> g_answers;
std::vector<RecordedFileQuestion> g_recorded;

}  // namespace

std::vector<std::string> ConvertFileFilters(const std::string& filter) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : filter) {
    if (c == '|') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty() && parts[i + 1].empty()) break;  // the "||" end
    std::string pattern = parts[i + 1];
    for (char& c : pattern)
      if (c == ';') c = ' ';
    out.push_back(parts[i] + " (" + pattern + ")");
  }
  return out;
}

std::optional<std::string> AskFileName(const FileDialogQuestion& q) {
  if (MessageBoxesHeadless() || !IsMainThread() || !EnsureApplication()) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::optional<std::string> a;
    // The answer stays empty both for a queued Cancel and for an empty queue, so the record shows
    // the two alike.
    if (!g_answers.empty()) {
      a = g_answers.front();
      g_answers.pop_front();
    }
    g_recorded.push_back({q, a});
    return a;
  }
  auto text = [](const std::string& cp) { return QString::fromStdString(CodePageToUtf8(cp)); };
  QWidget* parent = q.owner ? QWidget::find(WId(q.owner)) : nullptr;
  QFileDialog dlg(parent, text(q.title), text(q.folder));
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setAcceptMode(q.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg.setFileMode(q.chooseFolder ? QFileDialog::Directory : q.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (q.chooseFolder) dlg.setOption(QFileDialog::ShowDirsOnly, true);
  dlg.setSizeGripEnabled(true);
  QStringList filters;
  for (const std::string& f : ConvertFileFilters(q.filter)) filters << text(f);
  if (!filters.isEmpty()) dlg.setNameFilters(filters);
  if (!q.ext.empty()) dlg.setDefaultSuffix(text(q.ext));
  if (!q.name.empty()) dlg.selectFile(text(q.name));
  int answer;
  {
    ModalLoopScope modal;
    answer = dlg.exec();
  }
  // An accepted dialog with nothing selected counts as cancelled.
  if (answer != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return Utf8ToCodePage(dlg.selectedFiles().front().toStdString());
}

void QueueFileAnswer(std::optional<std::string> answer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back(std::move(answer));
}

void ClearFileAnswers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.clear();
}

// Answers a copy made under the lock, so the caller can walk it while further questions are added.
std::vector<RecordedFileQuestion> RecordedFileQuestions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_recorded;
}

void ClearRecordedFileQuestions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recorded.clear();
}

}  // namespace qv
