// The internal assembler: the small built-in assembler with which the system writes the
// machine code it generates itself (routine prologues and epilogues, summing loops, section
// glue). Fixed statement forms, one per instruction; names resolve at once through a
// caller's name -> offset table to [ebp + offset] (-1 when absent). No variables, no
// references. An unrecognised statement ends the run silently, keeping what was written.
//
// Every write is checked against the buffer's capacity: a statement that does not fit is
// refused (the run ends before it, with one message box) and nothing is written past the end.
// Not re-entrant: one run at a time (callers hold the engine lock).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/var.h"

// One "float" declaration found in a text.
class CALDecFloat {
 public:
  CALDecFloat(const std::string& name, float value) : m_name(name), m_value(value) {}
  std::string m_name;
  float m_value;
};

using NameTable = std::vector<std::string>;
using OffsetTable = std::vector<int32_t>;

// Assembles into buffer at *position (capacity = bytes the buffer holds from its start) and
// advances *position. Answers false when a statement was refused for lack of room.
bool AssembleSnippet(const std::string& text, const NameTable* names, const OffsetTable* offsets,
                     uint8_t* buffer, int32_t capacity, int32_t* position);
// Form without a capacity: the buffer must be an arena code block (or lie in one); the room is
// what remains of that block. A buffer outside the arena is refused.
bool AssembleSnippet(const std::string& text, const NameTable* names, const OffsetTable* offsets,
                     uint8_t* buffer, int32_t* position);
// Number of bytes the text assembles to (into a 10000-byte scratch buffer).
int32_t AssembleSnippetSize(const std::string& text);
// The colour spans of the text; they stay owned by the assembler until its next run.
const std::vector<CFormat>& AssembleSnippetFormats(const std::string& text, const NameTable* names,
                                                   const OffsetTable* offsets);
void FreeSnippetFormats();
// Appends one CALDecFloat per "float" declaration to *list.
void CollectSnippetFloats(const std::string& text, std::vector<CALDecFloat>* list);
// Assembles into a buffer of its own and shows the listing (400 instructions) in a message
// box; answers the listing text.
std::string ShowSnippetListing(const std::string& text, const NameTable* names, const OffsetTable* offsets);
