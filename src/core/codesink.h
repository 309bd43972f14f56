// The code sink of a stream build: the buffer that R2L_Compile appends machine code to, with
// its capacity. A build passes the sink as the `context` word of R2L_Compile; whoever emits
// code writes through it, so nothing is ever written past the buffer. A write that does not
// fit is refused: the sink remembers the overflow and the position still advances, so the
// builder learns both that and how much room the section would have needed.
#pragma once
#include <cstdint>
#include <string>

#include "core/inst.h"

struct CodeSink {
  uint8_t* buffer = nullptr;
  int32_t capacity = 0;
  bool overflow = false;
  uint8_t* dataBlock = nullptr;  // data block of the section's sound process (may be null)

  QvWord AsContext() { return reinterpret_cast<QvWord>(this); }
  static CodeSink* From(QvWord context) { return reinterpret_cast<CodeSink*>(context); }

  // Appends n bytes at *pos (advancing it by n). False, writing nothing, when they do not fit.
  bool Write(int* pos, const void* bytes, int n);
  // Assembles a text of the internal assembler at *pos; refused (nothing written, position
  // advanced by the text's size) when it does not fit.
  bool Assemble(const std::string& text, int* pos);
};

// Appends bytes for R2L_Compile: `context` must be a CodeSink whose buffer is `code`;
// without one nothing is written and the answer is false.
bool EmitCode(QvWord context, uint8_t* code, int* pPos, const void* bytes, int n);
