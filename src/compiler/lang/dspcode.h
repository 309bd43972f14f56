// DSP code language: compiles per-sample DSP code into the assembly text of the
// user-level assembler (SSE on four lanes, x87 where SSE has no instruction).
#pragma once
#include <string>

// Process-wide inputs of the DSP compiler. `exactFloats` mirrors the application
// setting "Display exact floats" ("%.8g" in place of "%g"); `sse2` chooses the SSE2
// form of array-index conversion (the processor's SSE2 flag at start). When
// `exactFloatsSource` is set, the setting is read from it at every compilation.
struct DspCodeSettings {
  bool exactFloats = false;
  bool sse2 = true;
  bool (*exactFloatsSource)() = nullptr;
};
DspCodeSettings& GetDspCodeSettings();

// Outcome of one compilation. A program that does not parse to its end yields the text
// of what was read before the fault (its declarations and code, as the compiler emits
// them while it reads; a block left open at the fault is closed as its "}" would close it), with
// `ok` false and `line`, `column`, `expected` and `message`
// saying where and what. A semantic fault (an array size, a number out of range, too
// many registers at once, a name that would stand for an array's index limit or for one
// of the compiler's helpers), nesting deeper than the limit and a name longer than the
// limit yield no text.
struct DspCompileResult {
  bool ok = true;
  std::string text;      // assembly text, CR LF line ends
  int line = 0;          // 1-based line of the fault
  int column = 0;        // 1-based column of the fault
  std::string expected;  // what the parser expected there
  std::string message;   // "line %d: expected ..." or another short sentence
  bool closedBlocks = false;  // the fault stood inside a block, which the text closes
};

class CAssEasyCode {
 public:
  // Compiles with the given settings.
  static DspCompileResult Compile(const std::string& source, const DspCodeSettings& settings);
  // Compiles with the process-wide settings.
  static DspCompileResult Compile(const std::string& source);
};

// Compiler facade entry: the assembly text of the source (up to a parse fault; empty after
// a semantic fault); GetLastDspCompileResult tells whether there was one.
std::string CompileDspCode(const std::string& source);
// The result of the calling thread's last CompileDspCode call (fault position and message).
const DspCompileResult& GetLastDspCompileResult();

// A number whose usual name ("F" and its value: F2 for 2) is a name the source declares
// gets a name of the compiler's own; these two tell such names and texts that hold one.
// Code compiled before numbers had names of their own read the user's variable in the
// number's place.
bool IsRenamedNumberName(const std::string& name);
bool DspTextRenamesNumbers(const std::string& text);
