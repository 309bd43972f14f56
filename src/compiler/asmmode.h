// Encoding mode of the assemblers.
//
// Generated code runs in 64-bit mode. The assemblers emit the 32-bit encodings of their
// instruction tables except where a byte sequence means something else in 64-bit mode: the
// one-byte inc/dec (0x40-0x4F, REX prefixes in 64-bit mode) become FF /0 and FF /1, and no
// operand is ever encoded as absolute [disp32] (ModRM mod 00, r/m 101 is RIP-relative in
// 64-bit mode). These are the "run" bytes, the default. The size pass, jump distances and the
// listing always count and show the bytes actually emitted.
//
// kPure32 gives the plain 32-bit encodings, for comparison with a 32-bit assembler; such
// code is not run.
#pragma once

enum class AsmEncoding { kRun, kPure32 };

// Process-wide, like the assemblers' other state; set it around a run, under the engine lock.
void SetAsmEncoding(AsmEncoding e);
AsmEncoding GetAsmEncoding();

// Sets an encoding for the life of the object.
class ScopedAsmEncoding {
 public:
  explicit ScopedAsmEncoding(AsmEncoding e) : m_old(GetAsmEncoding()) { SetAsmEncoding(e); }
  ~ScopedAsmEncoding() { SetAsmEncoding(m_old); }
 private:
  AsmEncoding m_old;
};
