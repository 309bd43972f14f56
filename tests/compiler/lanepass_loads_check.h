// Small routines for the lane pass's straight-code step (lanepass_loads.cpp), written as text
// for GNU as: cases it must rewrite and cases it must leave alone, each run as assembled and as
// rewritten over the same inputs (the compiler tests on few inputs, the lane-pass check on
// 10^8).
#pragma once
#include <string>
#include <vector>

#include "gnu_as.h"
#include "lanepass_check.h"

namespace lanecheck {

struct StraightCase {
  const char* name;
  bool rewrites;     // fewer instructions after the pass
  const char* body;  // Intel syntax on [rbp+N], N < 0x400; labels local to the body
};

// xmm0-xmm7 come from kRegs (0x200) and go back there after the body; operands at 0x280-0x2ff,
// slots the bodies store at 0x100-0x1ff.
inline const std::vector<StraightCase>& StraightCases() {
  static const std::vector<StraightCase> v = {
      // A stored value read back while its register still holds it; the store is stored over.
      {"forward and drop store", true,
       "movaps xmm6, [rbp+0x280]\naddps xmm6, [rbp+0x290]\nmovaps [rbp+0x100], xmm6\n"
       "movaps xmm1, [rbp+0x2a0]\naddps xmm1, [rbp+0x100]\nmovaps [rbp+0x100], xmm1\n"},
      // A product computed again from the same operands, its register unchanged.
      {"computed again", true,
       "movaps xmm7, [rbp+0x280]\nmulps xmm7, [rbp+0x290]\nmovaps xmm2, [rbp+0x2a0]\nmulps xmm2, xmm7\n"
       "movaps [rbp+0x100], xmm2\nmovaps xmm7, [rbp+0x280]\nmulps xmm7, [rbp+0x290]\n"
       "movaps xmm3, [rbp+0x2b0]\nmulps xmm3, xmm7\nmovaps [rbp+0x110], xmm3\n"},
      // The same compare twice, the first result changed in its register between.
      {"compare again", true,
       "movaps xmm2, xmm1\ncmpps xmm2, [rbp+0x2c0], 5\nandps xmm2, [rbp+0x2d0]\naddps xmm0, xmm2\n"
       "movaps xmm7, xmm1\ncmpps xmm7, [rbp+0x2c0], 5\nmovaps xmm3, xmm1\ncmpps xmm3, [rbp+0x2e0], 2\n"
       "andps xmm7, xmm3\n"},
      // A slot loaded three times, as a first operand each time (a spare register keeps it).
      {"state read thrice", true,
       "movaps xmm1, [rbp+0x120]\nmulps xmm1, xmm3\nmovaps xmm4, [rbp+0x120]\nmulps xmm4, [rbp+0x2c0]\n"
       "movaps xmm5, [rbp+0x120]\naddps xmm5, [rbp+0x2d0]\naddps xmm1, xmm4\nmovaps [rbp+0x120], xmm1\n"
       "movaps [rbp+0x130], xmm5\n"},
      // A load only read once as a second operand, its register written next; near operands.
      {"load folded", true,
       "movaps xmm4, [rbp+0x40]\nandnps xmm3, xmm4\nmovaps xmm5, [rbp+0x50]\nrcpps xmm5, xmm5\n"
       "mulps xmm5, xmm3\nmovaps xmm4, [rbp+0x60]\n"},
      // Integer, shift, conversion and unary steps.
      {"integer steps", true,
       "movaps xmm0, [rbp+0x90]\nrcpps xmm0, xmm0\ncvtps2dq xmm2, xmm0\npand xmm2, [rbp+0x2a0]\npslld xmm2, 13\n"
       "movaps [rbp+0x140], xmm2\ncvtdq2ps xmm3, xmm2\nsubps xmm3, xmm0\nmovaps [rbp+0x150], xmm3\n"
       "paddd xmm2, [rbp+0x140]\nmovaps [rbp+0x160], xmm2\nmovaps xmm6, [rbp+0x140]\npsrld xmm6, 3\n"},
      // The index arithmetic of a loop over groups, "mov eax,imm; add eax,r" k times, as one lea
      // and the last add (eax and the flags kept, with wrapping and r's upper half set; the
      // auxiliary carry, which setcc cannot read, comes from that same add).
      {"index arithmetic", true,
       "push rbx\nmov rbx, [rbp+0x2f0]\nmov eax, 0x48800018\nadd eax, ebx\nadd eax, ebx\nadd eax, ebx\n"
       "add eax, ebx\nseto [rbp+0x1f0]\nsetc [rbp+0x1f1]\nsetz [rbp+0x1f2]\nsets [rbp+0x1f3]\nsetp [rbp+0x1e0]\n"
       "mov [rbp+0x1f4], eax\n"
       "mov edx, [rbp+0x2f4]\nmov eax, 0xfffffff0\nadd eax, edx\nadd eax, edx\nadd eax, edx\nadd eax, edx\n"
       "add eax, edx\n.byte 0x03, 0xc2\n"
       "seto [rbp+0x1f8]\nsetc [rbp+0x1f9]\nsetz [rbp+0x1fa]\nsets [rbp+0x1fb]\nsetp [rbp+0x1e1]\n"
       "mov [rbp+0x1fc], eax\npop rbx\n"},
      // A store through another register to the slot between: it ends the straight code.
      {"store through rax between", false,
       "movaps xmm6, [rbp+0x280]\naddps xmm6, [rbp+0x290]\nmovaps [rbp+0x100], xmm6\n"
       "mov eax, ebp\nmovaps [rax+0x100], xmm2\n"
       "movaps xmm1, [rbp+0x2a0]\naddps xmm1, [rbp+0x100]\nmovaps [rbp+0x100], xmm1\n"},
      // A store over part of the slot between.
      {"overlapping store between", false,
       "movaps xmm6, [rbp+0x280]\naddps xmm6, [rbp+0x290]\nmovaps [rbp+0x100], xmm6\n"
       "movups [rbp+0x108], xmm2\nmovaps xmm1, [rbp+0x2a0]\naddps xmm1, [rbp+0x100]\n"
       "movaps [rbp+0x100], xmm1\n"},
      // An x87 store into the slot between.
      {"x87 store between", false,
       "movaps xmm6, [rbp+0x280]\naddps xmm6, [rbp+0x290]\nmovaps [rbp+0x100], xmm6\n"
       "fld dword ptr [rbp+0x2b0]\nfstp dword ptr [rbp+0x104]\n"
       "movaps xmm1, [rbp+0x2a0]\naddps xmm1, [rbp+0x100]\nmovaps [rbp+0x100], xmm1\n"},
      // A jump lands between (never taken here, but the code after it may be reached so).
      {"jump target between", false,
       "movaps xmm6, [rbp+0x280]\naddps xmm6, [rbp+0x290]\nmovaps [rbp+0x100], xmm6\n"
       "1:\nmovaps xmm1, [rbp+0x2a0]\naddps xmm1, [rbp+0x100]\nmovaps [rbp+0x100], xmm1\n"
       "xor eax, eax\ncmp eax, 1\nje 1b\n"},
      // A call between (the routine called stores into the slot).
      {"call between", false,
       "movaps xmm6, [rbp+0x280]\naddps xmm6, [rbp+0x290]\nmovaps [rbp+0x100], xmm6\n"
       "call 2f\njmp 3f\n2:\nmovaps [rbp+0x100], xmm5\nret\n3:\n"
       "movaps xmm1, [rbp+0x2a0]\naddps xmm1, [rbp+0x100]\nmovaps [rbp+0x100], xmm1\n"},
      // The stored register written between: the value is in memory only.
      {"register written between", false,
       "movaps xmm6, [rbp+0x280]\naddps xmm6, [rbp+0x290]\nmovaps [rbp+0x100], xmm6\n"
       "movaps xmm6, [rbp+0x2b0]\nmovaps xmm1, [rbp+0x2a0]\naddps xmm1, [rbp+0x100]\n"
       "movaps [rbp+0x110], xmm1\n"},
  };
  return v;
}

inline std::string RegsText(bool store) {
  std::string t;
  for (int k = 0; k < 8; ++k) {
    const std::string x = "xmm" + std::to_string(k), m = "[rbp+" + std::to_string(kRegs + 16 * k) + "]";
    t += store ? "movaps " + m + ", " + x + "\n" : "movaps " + x + ", " + m + "\n";
  }
  return t;
}

// "push rbp; mov ebp, edi", then per case xmm0-xmm7 from kRegs, the body, xmm0-xmm7 back (nops
// between, so that each body is a straight run of its own), "xor eax, eax; pop rbp; ret".
inline std::string StraightRoutineText(const std::vector<StraightCase>& cases) {
  // (The lane pass leaves routines shorter than its runs alone: nops first.)
  std::string t = "push rbp\nmov ebp, edi\n.fill 160, 1, 0x90\n";
  for (const StraightCase& c : cases) t += RegsText(false) + "nop\n" + c.body + "nop\n" + RegsText(true) + "nop\n";
  return t + "xor eax, eax\npop rbp\nret\n";
}

// Random floats (special values among them) where the cases read, the whole block compared;
// `trials` runs (through Trials, whose table these routines do not read).
inline uint64_t StraightTrials(Pair& p, uint64_t trials, uint64_t seed, std::string* firstWhy) {
  p.from = 0;
  p.to = kBlock;
  if (!p.table) p.table = static_cast<float*>(qv::exec::AllocData(sizeof(float) * kTableFloats));
  if (!p.table) return trials;
  return Trials(p, trials, seed, firstWhy, [&p](std::mt19937_64& rng) {
    for (int32_t o = 0x40; o < kPairsEnd; o += 4) {
      const uint32_t v = RandomBits(rng);
      std::memcpy(p.data + o, &v, 4);
    }
  });
}

}  // namespace lanecheck
