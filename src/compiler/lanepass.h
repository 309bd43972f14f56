// The lane pass: a rewrite of an assembled per-sample routine that runs runs of four per-lane
// x87 steps as SSE, where the SSE form gives bit-identical results. The routine as assembled
// stays what listings show; only the running copy is rewritten.
//
// Rewritten run (the band-limited oscillators' read and interpolation, four lanes):
//   per lane l and index i in {L, U}: "mov eax,iX[l]; and eax,M; shl eax,2; add eax,T;
//   add eax,w[l]; fld [eax]; fstp fX[l];" (eight reads), then per lane
//   "fld fL[l]; fld fL[l]; fld fU[l]; fsub; fld r[l]; fmul; fadd; fstp out[l];".
// The run becomes a jump to code placed after the routine's end, which computes the eight entry
// addresses two lanes at a time in general-purpose registers (with 32-bit address arithmetic,
// which wraps as the run's adds do), makes the same reads and stores in the same order (the
// entries stored as read), then computes fL + (fL - fU) x r for the four lanes in double precision (the
// x87 runs with its precision control at 53 bits, so each step rounds alike), stores out in one
// 16-byte store, restores eax and the flags of the last read, and jumps back. When a lane's
// result is not finite (so also when fL or fU is not), the x87 loads and stores the eight
// entries again in the run's order (a signalling NaN comes out quiet, as the run stores it) and
// takes the run's own interpolation steps, since the x87 and SSE choose differently between
// two NaN operands.
//
// Rewritten run (the biquads' sine-table lookups in place, four lanes): per lane
//   "fld e[l]; fistp e[l]; mov eax,e[l]; and eax,M; shl eax,2; add eax,T; fld [eax]; fstp e[l];".
// Its SSE code rounds with cvtss2si (round-to-nearest, like the x87's control word; both give
// 0x80000000 out of range), makes the same stores in the same order and then stores the four
// entries again in one 16-byte store, so the 16-byte read that follows is forwarded from it.
//
// With AVX, the pass then turns each pair "movaps xA,xB; OP xA,src" of the routine (OP a packed
// single add, subtract, multiply, divide, minimum, maximum, logic or compare step) into the one
// step "vOP xA,xB,src" in place, when its instructions are all of forms the pass knows and no
// jump reaches the pair's second instruction; likewise "OP xA,src; movaps xB,xA" becomes
// "vOP xB,xA,src" when the straight code after it writes xA before reading it. The SSE code
// then takes its variables as memory operands of three-operand steps, and its finiteness test
// is "vsubps s,x,x; vptest s,s" (x - x is +0 exactly when x is finite).
//
// Then, with AVX, each straight run of packed steps on registers and [rbp + disp] is written
// again in place with fewer instructions and the same results (lanepass_loads.cpp): values
// computed again or stored and read back are taken from a register, stores stored over before
// any read are dropped, and loads read once become memory operands; and a group loop's index
// arithmetic "mov eax,imm; add eax,r" (k adds) becomes one lea and the last add.
//
// Only the run's first instruction is replaced (by the jump), so a jump to a later instruction
// of the run still runs the x87 steps. Conditions (else the run stays): the SSE code fits the
// buffer and, for the interpolation run, its seven 16-byte variables are disjoint and its eight
// reads share one table and one mask. The SSE code uses xmm8-xmm15 and r8-r11 only (assembled
// code never does) and relies on the SSE rounding mode being round-to-nearest, as the engine
// runs. The engine runs generated code with flush-to-zero and denormals-are-zero, which the
// x87 steps ignore (they keep denormal entries and results): in the interpolation run a lane
// whose fL, fU or r compares equal to 0 (so also a denormal one) or whose result comes out 0
// (so also one flushed) takes the x87 steps, as a lane not finite does; the lookup run
// (cvtss2si gives 0 for a denormal either way) and the straight-code step (SSE in place of
// SSE) give the same results with them.
#pragma once
#include <cstdint>

namespace lanepass {

// Rewrites the routine code[0, length) in place and appends the SSE code after it, within
// capacity bytes. Answers the new length (length itself when nothing was rewritten).
int32_t Rewrite(uint8_t* code, int32_t length, int32_t capacity);

// On by default; tests and benches turn it off to compare both forms.
void SetEnabled(bool on);
bool Enabled();

// Whether the interpolation's double steps use 256-bit AVX registers (four lanes in one
// register) instead of two SSE halves: on when the processor and system support AVX; tests
// turn it off to check the other form.
void SetAvx(bool on);
bool Avx();

// Whether the straight-code step runs after the pair fusion (lanepass_loads.cpp): on by default;
// tests turn it off to check the pair fusion alone.
void SetStraight(bool on);

// Bytes one rewritten run adds after the routine (interpolation run, lookup run).
int32_t StubBytes();
int32_t LookupStubBytes();

// Byte lengths of the runs in the assembled form.
constexpr int32_t kRunBytes = 8 * 33 + 4 * 36;
constexpr int32_t kLookupBytes = 4 * 39;

}  // namespace lanepass
