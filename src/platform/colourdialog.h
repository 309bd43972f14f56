// The colour dialog (no alpha; colours in the 0x00BBGGRR form of the system's dialogs).
// With a display a real dialog is shown; headless (as the message boxes) each question is
// recorded and answered from a queue of prepared answers, Cancel when the queue is empty.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

// The chosen colour, or nothing when the dialog was cancelled.
// owner: the platform window (WindowId) the dialog belongs to, 0 for none.
std::optional<uint32_t> ChooseColour(uint32_t initialBgr, uintptr_t owner = 0);

// Headless answers, taken in order: a colour (0x00BBGGRR) or nothing for Cancel.
void QueueColourAnswer(std::optional<uint32_t> answer);
void ClearColourAnswers();
struct RecordedColourQuestion {
  uint32_t initial;
  std::optional<uint32_t> answer;
};
std::vector<RecordedColourQuestion> RecordedColourQuestions();
void ClearRecordedColourQuestions();

}  // namespace qv
