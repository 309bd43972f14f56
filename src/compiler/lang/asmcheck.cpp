// Measure and assemble with the checks that generated text must pass.
#include "compiler/code.h"
#include "compiler/lang/dsprun.h"
#include "compiler/lang/spirit_common.h"
#include "compiler/userasm.h"

// Turns assembly text into a CCode object in two passes and hands it over only when both agree.
// The size pass yields four stage sizes, the label names and their offsets; the object is built
// with those sizes and the emitting pass is given the same tables. After either pass nothing but
// blanks and comments may be left. A refusal returns null and, when error is given, a message.
std::unique_ptr<CCode> AssembleChecked(const std::string& text, std::string* error) {
  int32_t s[4] = {0, 0, 0, 0};
  LabelNames names;
  LabelOffsets offs;
  size_t stop = MeasureCode(text, &s[0], &s[1], &s[2], &s[3], &names, &offs);
  // A refused statement ends the size pass without a position: its message says why.
  if (stop == std::string::npos) {
    if (error) *error = LastAsmRefusal();
    return nullptr;
  }
  const char* end = langsp::SkipBlanksAndComments(text.data() + stop, text.data() + text.size());
  if (end != text.data() + text.size()) {
    if (error) *error = "the size pass stopped at character " + std::to_string(stop) + ": " + text.substr(stop, 60);
    return nullptr;
  }
  auto code = std::make_unique<CCode>(nullptr, s[0], s[1], s[2], s[3]);
  if (!CAssCode::Assemble(text, code.get(), &names, &offs, true)) {
    if (error) *error = LastAsmRefusal().empty() ? "the assembler refused a statement" : LastAsmRefusal();
    return nullptr;
  }
  stop = LastAsmStop();
  // Clamped so that the pointer and the substr below stay within the text.
  if (stop > text.size()) stop = text.size();
  end = langsp::SkipBlanksAndComments(text.data() + stop, text.data() + text.size());
  if (end != text.data() + text.size()) {
    if (error) *error = "the assembler stopped at character " + std::to_string(stop) + ": " + text.substr(stop, 60);
    return nullptr;
  }
  // The label offsets were taken with the size pass's lengths, so a stage of another length could
  // not be trusted to fit them.
  for (int i = 0; i < 4; ++i)
    if (code->GetStageSize(i) != s[i]) {
      if (error)
        *error = "stage index " + std::to_string(i) + ": size pass " + std::to_string(s[i]) + ", emitted " +
                 std::to_string(code->GetStageSize(i));
      return nullptr;
    }
  return code;
}

