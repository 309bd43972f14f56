// The lane pass's straight-code step (lanepass_loads.cpp), private to the lane pass.
#pragma once
#include <cstdint>
#include <vector>

namespace lanepass {

// Length of the instruction at c[p] for the forms the lane pass knows (0 when unknown or past
// n); for a relative jump its target in *to, else -1.
int InstructionLength(const uint8_t* c, int n, int p, int* to);

// Rewrites each straight run of packed-single steps on registers and [rbp + disp] of
// code[0, length) in place with fewer instructions and bit-identical results (see the .cpp).
// `entries` are offsets code outside the routine jumps to. Uses AVX encodings.
void StraightRuns(uint8_t* code, int32_t length, const std::vector<int32_t>& entries);

}  // namespace lanepass
