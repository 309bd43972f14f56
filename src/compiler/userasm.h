// The user-level assembler and its size pass.
//
// The language (SSE, SSE2, x87 and a few integer forms) is what stream components, users'
// assembler code and the DSP code compiler produce. Every variable operand is [ebp + disp32]
// with the displacement written as 0 and a reference recorded in the variable, patched later
// by CCode::SetVarAddress. Text before the first "stage" statement is source stage 2 (index 1);
// source stages 1 and 2 map to indices 2 and 1.
//
// The size pass and the assembler run the same grammar and the same encoders, one counting
// and one writing, so the size pass counts exactly the bytes the assembler emits (0 for the
// register combinations that emit nothing). The size pass alone also accepts "fldcw" and
// "fnstcw" with an element (6 bytes each) and "or" of a register with an integer (5 bytes);
// the assembler ends its run at those statements.
//
// The hot statement forms (those generated text is made of) are read by a hand-written reader
// in front of the grammar, which takes every other statement; both give the same result.
// The size pass counts in one run when every label jump names a label the text defines.
//
// Never writes past a stage buffer: a statement that does not fit ends the run with a message.
// Not re-entrant: one run at a time (callers hold the engine lock).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCode;
class CInst;

using LabelNames = std::vector<std::string>;
using LabelOffsets = std::vector<uint16_t>;

class CAssCode {
 public:
  // Fills code (stage buffers sized by the size pass) from text. labelNames/labelOffsets:
  // the size pass's label table for the same text (either may be null). allowComments: skip
  // "//" and "/* */" comments as well as white space.
  // Answers false when a statement was refused (no room, a label whose position disagrees with
  // the table, a wave-table reference beyond 32767); a message box says why.
  static bool Assemble(const std::string& text, CCode* code, const LabelNames* labelNames,
                       const LabelOffsets* labelOffsets, bool allowComments);
};

// The size pass: byte counts of stage indices 0-3 (the count of index 1 starts from *size1)
// and the label table (name, 16-bit offset inside its stage). Comments are always skipped.
// Answers the number of characters consumed (parsing stops at the first unknown statement).
size_t MeasureCode(const std::string& text, int32_t* size0, int32_t* size1, int32_t* size2, int32_t* size3,
                   LabelNames* labelNames, LabelOffsets* labelOffsets);

// Runs CAssCode::Assemble (the facade entry).
bool AssembleCode(const std::string& text, CCode* code, const LabelNames* labelNames,
                  const LabelOffsets* labelOffsets, bool allowComments);

// Assembles text (no comments) into buffer at *position as stage-index-1 code and advances
// *position; variables the text creates get no address. capacity: bytes the buffer holds.
bool MeasureSnippetWithCode(const std::string& text, uint8_t* buffer, int32_t capacity, int32_t* position);

// Measure, construct and assemble in one step: a new CCode whose stage buffers hold the
// counted sizes plus `spare` bytes, filled from text (comments allowed). Null only when a
// statement was refused.
std::unique_ptr<CCode> CompileAsmText(const std::string& text, CInst* owner = nullptr, int spare = 20);

// Characters the last Assemble/MeasureCode run consumed (where it stopped; npos when a
// statement was refused).
size_t LastAsmStop();
// The message of the statement that the last Assemble/MeasureCode run refused (empty when
// none was).
const std::string& LastAsmRefusal();
// The hand-written reader of the hot statement forms (on by default). Off, every statement
// goes through the grammar: for tests that compare both roads.
void SetAsmFastReader(bool on);
