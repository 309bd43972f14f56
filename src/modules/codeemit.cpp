/*
 * Builds machine instructions and places them in a code buffer at a running position. EmitEbp
 * assembles one instruction in a local array and hands it to Append, which checks the remaining
 * room before copying. Both report refusal through their result, so a caller that ignores it loses
 * an instruction without any other sign.
 */
#include "modules/codeemit.h"

#include <cstring>

#include "platform/exec/exec.h"

namespace codeemit {

bool Append(uint8_t* code, int* pos, const uint8_t* bytes, int n) {
  if (!code || !pos || *pos < 0 || n < 0) return false;
  uint8_t* at = code + *pos;
  // Room is measured from the write position, not from the buffer's start. A refusal leaves *pos
  // as it was, so no part of an instruction is ever left behind.
  if (qv::exec::CodeBlockRoom(at) < static_cast<size_t>(n)) return false;
  std::memcpy(at, bytes, static_cast<size_t>(n));
  *pos += n;
  return true;
}

bool EmitEbp(uint8_t* code, int* pos, SseOp op, int32_t offset) {
  uint8_t b[7] = {0x0F, static_cast<uint8_t>(op), 0x85, 0, 0, 0, 0};
  // The displacement is copied in host byte order, little-endian on x86 as the instruction needs:
  // offset 16 becomes 10 00 00 00 after the three opcode bytes.
  std::memcpy(b + 3, &offset, 4);
  return Append(code, pos, b, 7);
}

}  // namespace codeemit
