// Machine code that module-level components append to a stream routine: every append goes
// through one capacity check against the code block the buffer lies in, so a full block
// refuses the instruction rather than being written past.
#pragma once
#include <cstdint>

namespace codeemit {

// Appends n bytes at code + *pos and advances *pos; false (nothing written) when the code
// block holding the buffer has less room, or the buffer is none.
bool Append(uint8_t* code, int* pos, const uint8_t* bytes, int n);

// The 7-byte SSE forms on [ebp + offset]: 0F 28 85 (movaps xmm0, [ebp+d32]),
// 0F 58 85 (addps xmm0, [ebp+d32]), 0F 29 85 (movaps [ebp+d32], xmm0).
enum SseOp : uint8_t { kLoad = 0x28, kAdd = 0x58, kStore = 0x29 };
bool EmitEbp(uint8_t* code, int* pos, SseOp op, int32_t offset);

}  // namespace codeemit
