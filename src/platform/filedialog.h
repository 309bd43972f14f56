// The standard file dialog (open or save). With a display a real dialog (not the desktop's
// native one) is shown; headless (as the message boxes) each question is recorded and
// answered from a queue of prepared answers, Cancel when the queue is empty.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct FileDialogQuestion {
  bool save = false;
  std::string title;
  // Filters as the system's dialogs take them: "desc|pattern|desc|pattern||".
  std::string filter;
  std::string folder;  // start folder; empty: the current one
  std::string name;    // default file name
  std::string ext;     // default extension (without the dot); empty: none
  uintptr_t owner = 0;  // the platform window (WindowId) the dialog belongs to; 0 none
  bool chooseFolder = false;  // asks for an existing folder instead of a file
};

// Texts and the answer are in the code page, as every other control's. The chosen path, or
// nothing when the dialog was cancelled. A save dialog asks before it
// overwrites; a path typed without extension gets the default extension when one is given.
std::optional<std::string> AskFileName(const FileDialogQuestion& q);

// "desc|pattern||" filters in the dialog's own form: one "desc (pattern)" entry a pair,
// several patterns (";"-separated) joined by blanks.
std::vector<std::string> ConvertFileFilters(const std::string& filter);

// Headless answers, taken in order: a path or nothing for Cancel.
void QueueFileAnswer(std::optional<std::string> answer);
void ClearFileAnswers();
struct RecordedFileQuestion {
  FileDialogQuestion question;
  std::optional<std::string> answer;
};
std::vector<RecordedFileQuestion> RecordedFileQuestions();
void ClearRecordedFileQuestions();

}  // namespace qv
