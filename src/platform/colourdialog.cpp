/*
 * Asks the user for a colour, or takes the next prepared answer when no dialog can be shown. Only
 * the prepared path records the question.
 */
#include "platform/colourdialog.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <deque>
#include <mutex>

#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace qv {
namespace {

// Guards both the answer queue and the recorded questions.
std::mutex g_mutex;
std::deque<std::optional<uint32_t>> g_answers;
std::vector<RecordedColourQuestion> g_recorded;

}  // namespace

std::optional<uint32_t> ChooseColour(uint32_t initialBgr, uintptr_t owner) {
  initialBgr &= 0x00FFFFFFu;
  // Off the main thread the queue answers too, as widgets may be used only on the main one.
  if (MessageBoxesHeadless() || !IsMainThread() || !EnsureApplication()) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::optional<uint32_t> a;
    if (!g_answers.empty()) {
      a = g_answers.front();
      g_answers.pop_front();
    }
    // The top byte is cleared here as well, so an answer has the same form as a dialog's colour.
    if (a) *a &= 0x00FFFFFFu;
    g_recorded.push_back({initialBgr, a});
    return a;
  }
  const QColor initial(int(initialBgr & 0xFF), int((initialBgr >> 8) & 0xFF), int((initialBgr >> 16) & 0xFF));
  QWidget* parent = owner ? QWidget::find(WId(owner)) : nullptr;
  const QColor c = QColorDialog::getColor(initial, parent);
  if (!c.isValid()) return std::nullopt;
  // Red goes in the lowest byte: red 0x11, green 0x22, blue 0x33 give 0x00332211.
  return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}

void QueueColourAnswer(std::optional<uint32_t> answer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back(answer);
}

void ClearColourAnswers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.clear();
}

std::vector<RecordedColourQuestion> RecordedColourQuestions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_recorded;
}

void ClearRecordedColourQuestions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recorded.clear();
}

}  // namespace qv
