/*
 * Appends raw bytes or assembled text to a code buffer within its capacity. EmitCode first checks
 * that the sink really owns the given buffer, then goes through Write; Assemble asks for the size
 * of its text and applies the same bounds test. Nothing here clears the overflow mark, so after
 * one refusal even a short write that would fit only advances the position.
 */
#include "core/codesink.h"

#include <cstring>

#include "compiler/assembler.h"

bool CodeSink::Write(int* pos, const void* bytes, int n) {
  if (!pos || n < 0) return false;
  if (n == 0) return true;
  // The sum is taken in 64 bits so that it cannot wrap. With capacity 100, position 96 and n 8,
  // 104 is too much: nothing is copied and the position becomes 104.
  if (overflow || !buffer || *pos < 0 || int64_t(*pos) + n > capacity) {
    overflow = true;
    *pos += n;
    return false;
  }
  std::memcpy(buffer + *pos, bytes, size_t(n));
  *pos += n;
  return true;
}

bool CodeSink::Assemble(const std::string& text, int* pos) {
  if (!pos) return false;
  int32_t need = AssembleSnippetSize(text);
  if (overflow || !buffer || *pos < 0 || int64_t(*pos) + need > capacity) {
    overflow = true;
    *pos += need;
    return false;
  }
  static const NameTable kNoNames;
  static const OffsetTable kNoOffsets;
  int32_t p = *pos;
  bool ok = AssembleSnippet(text, &kNoNames, &kNoOffsets, buffer, capacity, &p);
  if (!ok) overflow = true;
  *pos = p;
  return ok;
}

bool EmitCode(QvWord context, uint8_t* code, int* pPos, const void* bytes, int n) {
  CodeSink* sink = CodeSink::From(context);
  if (!sink || !pPos || sink->buffer != code) return false;
  return sink->Write(pPos, bytes, n);
}
