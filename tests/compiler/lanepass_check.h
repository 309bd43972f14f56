// Both forms of a lane pass run side by side: a routine holding one run (the oscillators'
// per-lane x87 reads and interpolation, or the in-place table lookup) or the copy-and-operate
// pairs as assembled and the same routine after lanepass::Rewrite, run over the same inputs
// from a data block and a table in the low arena. Used by the compiler tests (few inputs) and
// the lane-pass check (10^8 inputs).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compiler/lanepass.h"
#include "platform/exec/exec.h"

namespace lanecheck {

// Data block offsets of the run's variables, the table's index mask and its lane offsets.
enum : int32_t { kIL = 0x100, kIU = 0x110, kW = 0x120, kFL = 0x130, kFU = 0x140, kR = 0x150, kOut = 0x160,
                 kEnd = 0x170 };
// The copy-and-operate routine's registers (in and out) and its memory operands (two near ones
// reached with an 8-bit displacement, the rest with 32 bits).
enum : int32_t { kNear = 0x40, kRegs = 0x200, kOperands = 0x280, kPairsEnd = 0x300, kBlock = 0x400 };
constexpr uint32_t kMask = 1023;
constexpr int kTableFloats = 2048;  // two waves of kMask + 1 samples

inline void Put32(std::vector<uint8_t>& b, int32_t v) {
  uint8_t t[4];
  std::memcpy(t, &v, 4);
  b.insert(b.end(), t, t + 4);
}

// op, modrm, disp32: an instruction on [ebp + disp32].
inline void PutRm(std::vector<uint8_t>& b, uint8_t op, uint8_t modrm, int32_t disp) {
  b.push_back(op);
  b.push_back(modrm);
  Put32(b, disp);
}

// "push ebp; mov ebp,edi;" the run, "pop ebp; ret;" as the user-level assembler writes them;
// with `overwrite`, "movaps xmm0,[ebp+kR]; mov eax,ecx; and eax,3;" after the run (eax and the
// flags written before they are read).
inline std::vector<uint8_t> GivenRoutine(uint32_t table, bool overwrite = false) {
  std::vector<uint8_t> b = {0x55, 0x8B, 0xEF};
  auto rm = [&](uint8_t op, uint8_t modrm, int32_t disp) { PutRm(b, op, modrm, disp); };
  for (int k = 0; k < 8; ++k) {
    const int l = k / 2, up = k % 2;
    rm(0x8B, 0x85, (up ? kIU : kIL) + 4 * l);  // mov eax,iX[l]
    b.push_back(0x25);                          // and eax,kMask
    Put32(b, int32_t(kMask));
    b.insert(b.end(), {0xC1, 0xE0, 0x02});  // shl eax,2
    b.push_back(0x05);                      // add eax,table
    Put32(b, int32_t(table));
    rm(0x03, 0x85, kW + 4 * l);             // add eax,w[l]
    b.insert(b.end(), {0xD9, 0x00});        // fld [eax]
    rm(0xD9, 0x9D, (up ? kFU : kFL) + 4 * l);  // fstp fX[l]
  }
  for (int l = 0; l < 4; ++l) {
    rm(0xD9, 0x85, kFL + 4 * l);
    rm(0xD9, 0x85, kFL + 4 * l);
    rm(0xD9, 0x85, kFU + 4 * l);
    b.insert(b.end(), {0xDE, 0xE9});  // fsub
    rm(0xD9, 0x85, kR + 4 * l);
    b.insert(b.end(), {0xDE, 0xC9, 0xDE, 0xC1});  // fmul, fadd
    rm(0xD9, 0x9D, kOut + 4 * l);
  }
  if (overwrite) {
    b.insert(b.end(), {0x0F, 0x28, 0x85});
    Put32(b, kR);
    b.insert(b.end(), {0x8B, 0xC1, 0x83, 0xE0, 0x03});
  }
  b.insert(b.end(), {0x5D, 0xC3});
  return b;
}

// The lookup run in place on the variable at kIL: "push ebp; mov ebp,edi;" per lane "fld e[l];
// fistp e[l]; mov eax,e[l]; and eax,kMask; shl eax,2; add eax,table; fld [eax]; fstp e[l];",
// "pop ebp; ret;".
inline std::vector<uint8_t> GivenLookupRoutine(uint32_t table) {
  std::vector<uint8_t> b = {0x55, 0x8B, 0xEF};
  auto rm = [&](uint8_t op, uint8_t modrm, int32_t disp) { PutRm(b, op, modrm, disp); };
  for (int l = 0; l < 4; ++l) {
    const int32_t e = kIL + 4 * l;
    rm(0xD9, 0x85, e);
    rm(0xDB, 0x9D, e);
    rm(0x8B, 0x85, e);
    b.push_back(0x25);
    Put32(b, int32_t(kMask));
    b.insert(b.end(), {0xC1, 0xE0, 0x02, 0x05});
    Put32(b, int32_t(table));
    b.insert(b.end(), {0xD9, 0x00});
    rm(0xD9, 0x9D, e);
  }
  b.insert(b.end(), {0x5D, 0xC3});
  return b;
}

// Floats that separate the two forms if anything does: zeros, denormals, extremes, infinities,
// quiet and signalling NaNs with payloads and signs.
inline const std::vector<uint32_t>& SpecialBits() {
  static const std::vector<uint32_t> v = {
      0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000, 0xBF000000, 0x00800000, 0x80800000,
      0x00000001, 0x80000001, 0x007FFFFF, 0x807FFFFF, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000,
      0x7FC00000, 0xFFC00000, 0x7FC12345, 0xFFC00001, 0x7F800001, 0xFF812345, 0x7FA00000, 0x7FBFFFFF,
      0x3F800001, 0x4B800000, 0x0DA24260, 0x7F000000, 0x33800000, 0x3EFFFFFF, 0xBEFFFFFF, 0x00400000};
  return v;
}

struct Pair {
  uint8_t* given = nullptr;
  uint8_t* fast = nullptr;
  uint8_t* data = nullptr;
  float* table = nullptr;
  int32_t givenLength = 0, fastLength = 0;

  int32_t from = kIL, to = kEnd;  // the variables compared

  // The interpolation run, or with `lookup` the lookup run.
  // With `overwrite` the interpolation run is followed by code that writes eax and the flags.
  bool Make(bool lookup = false, bool overwrite = false) {
    table = static_cast<float*>(qv::exec::AllocData(sizeof(float) * kTableFloats));
    data = static_cast<uint8_t*>(qv::exec::AllocData(kBlock));
    if (!table || !data) return false;
    const uint32_t t = qv::exec::Addr32(table);
    return MakeFrom(lookup ? GivenLookupRoutine(t) : GivenRoutine(t, overwrite)) && fastLength > givenLength;
  }
  // Any routine: answers whether both forms are in place (the rewrite may change nothing).
  bool MakeFrom(const std::vector<uint8_t>& code) {
    if (!data) data = static_cast<uint8_t*>(qv::exec::AllocData(kBlock));
    givenLength = int32_t(code.size());
    given = static_cast<uint8_t*>(qv::exec::AllocCode(4096));
    fast = static_cast<uint8_t*>(qv::exec::AllocCode(4096));
    if (!data || !given || !fast) return false;
    std::memcpy(given, code.data(), code.size());
    std::memcpy(fast, code.data(), code.size());
    fastLength = lanepass::Rewrite(fast, givenLength, 4096);
    qv::exec::ProtectExecutable(given);
    qv::exec::ProtectExecutable(fast);
    return true;
  }
  ~Pair() {
    qv::exec::FreeCode(given);
    qv::exec::FreeCode(fast);
    qv::exec::FreeData(data);
    qv::exec::FreeData(table);
  }

  // Runs both forms on the inputs now in the block; answers whether the block's variables and
  // eax agree bit for bit (`why` tells the first difference).
  bool RunBoth(std::string* why) {
    uint8_t in[kBlock], a[kBlock], b[kBlock];
    std::memcpy(in, data, kBlock);
    const uint32_t ea = qv::exec::Call(given, data, 0);
    std::memcpy(a, data, kBlock);
    std::memcpy(data, in, kBlock);
    const uint32_t eb = qv::exec::Call(fast, data, 0);
    std::memcpy(b, data, kBlock);
    if (ea == eb && std::memcmp(a + from, b + from, size_t(to - from)) == 0) return true;
    if (why) {
      char t[200];
      for (int o = from; o < to; o += 4) {
        uint32_t x, y, r;
        std::memcpy(&x, a + o, 4);
        std::memcpy(&y, b + o, 4);
        if (x == y) continue;
        const int lane = (o & 15) / 4;
        std::memcpy(&r, in + kR + 4 * lane, 4);
        std::snprintf(t, sizeof t, "offset 0x%x: as assembled %08x, rewritten %08x (lane %d, rest %08x)", o, x, y,
                      lane, r);
        *why = t;
        return false;
      }
      std::snprintf(t, sizeof t, "eax: as assembled %08x, rewritten %08x", ea, eb);
      *why = t;
    }
    return false;
  }

  void SetLane(int32_t var, int lane, uint32_t bits) { std::memcpy(data + var + 4 * lane, &bits, 4); }
  void SetTable(int i, uint32_t bits) { std::memcpy(table + i, &bits, 4); }
};

// A random float: special values, values of the tables' range, any bit pattern.
inline uint32_t RandomBits(std::mt19937_64& rng) {
  const uint64_t r = rng();
  switch (r % 4) {
    case 0: return SpecialBits()[(r >> 8) % SpecialBits().size()];
    case 1: {
      const float f = float(double(int64_t(r >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52));
      uint32_t b;
      std::memcpy(&b, &f, 4);
      return b;
    }
    default: return uint32_t(r >> 16);
  }
}

// `trials` runs with the table refilled at random now and then and `lanes(rng)` setting the
// inputs of each run. Answers the number of disagreements.
template <class Lanes>
uint64_t Trials(Pair& p, uint64_t trials, uint64_t seed, std::string* firstWhy, Lanes lanes) {
  std::mt19937_64 rng(seed);
  uint64_t bad = 0;
  for (uint64_t t = 0; t < trials; ++t) {
    if (t % 4096 == 0)
      for (int i = 0; i < kTableFloats; ++i) p.SetTable(i, RandomBits(rng));
    lanes(rng);
    std::string why;
    if (!p.RunBoth(bad == 0 ? &why : nullptr)) {
      if (bad == 0 && firstWhy) *firstWhy = why;
      ++bad;
    }
  }
  return bad;
}

// Random runs of the interpolation run: indices, lane offsets and fractions all random. A lane
// offset is 0, the second wave, or negative so that the 32-bit address sum wraps past 2^32 onto
// an entry of the first wave. In one run of four the lane offsets point the reads into the
// run's own variables instead (a read of fL or fU stored by an earlier lane, or not yet
// stored), with their old contents random.
inline uint64_t RandomTrials(Pair& p, uint64_t trials, uint64_t seed, std::string* firstWhy) {
  return Trials(p, trials, seed, firstWhy, [&p](std::mt19937_64& rng) {
    const bool alias = rng() % 4 == 0;
    for (int l = 0; l < 4; ++l) {
      const uint64_t r = rng();
      const uint32_t n = uint32_t(r);
      const uint32_t u = (r >> 40) & 1 ? n + 1 : uint32_t(r >> 32);
      p.SetLane(kIL, l, n);
      p.SetLane(kIU, l, u);
      const uint32_t low = std::min(n & kMask, u & kMask);  // back by up to this many entries
      p.SetLane(kW, l, (r >> 42) % 3 == 2 ? 0u - 4 * uint32_t((r >> 44) % (low + 1))
                                          : ((r >> 41) & 1) * (kMask + 1) * 4);
      p.SetLane(kR, l, RandomBits(rng));
      if (!alias) continue;
      // Entry iL lands on one of the eight variables, entry iU up to two slots beside it.
      const uint32_t lower = 8 + uint32_t(r >> 8) % (kMask - 16), slot = uint32_t(r >> 20) % 8;
      const int32_t target = (slot < 4 ? kFL : kFU) + 4 * int32_t(slot % 4);
      p.SetLane(kIL, l, lower + (kMask + 1) * uint32_t((r >> 24) % 8));
      p.SetLane(kIU, l, lower + uint32_t(int32_t((r >> 28) % 5) - 2));
      p.SetLane(kW, l, qv::exec::Addr32(p.data) + uint32_t(target) - qv::exec::Addr32(p.table) - 4 * lower);
      p.SetLane(kFL, l, RandomBits(rng));
      p.SetLane(kFU, l, RandomBits(rng));
    }
  });
}

// A float to round to a table index: ties and near-ties, integers, values beyond the 32-bit
// range, any bit pattern.
inline uint32_t RandomIndexBits(std::mt19937_64& rng) {
  const uint64_t r = rng();
  static const float kFractions[] = {0.0f, 0.5f, -0.5f, 0.25f, 0.75f, 0.49999997f, 0.50000006f, 1.5f};
  float f;
  switch (r % 4) {
    case 0: return RandomBits(rng);
    case 1: f = float(int64_t(r >> 8) % 100000 - 50000) + kFractions[(r >> 40) % 8]; break;
    case 2: f = std::ldexp(1.0f + float((r >> 8) % 1024) / 1024.0f, int((r >> 20) % 40)) * ((r >> 30) & 1 ? -1 : 1); break;
    default: f = float(int64_t(r >> 4) % 70000) / 16.0f; break;
  }
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Random runs of the lookup run.
inline uint64_t RandomLookupTrials(Pair& p, uint64_t trials, uint64_t seed, std::string* firstWhy) {
  return Trials(p, trials, seed, firstWhy, [&p](std::mt19937_64& rng) {
    for (int l = 0; l < 4; ++l) p.SetLane(kIL, l, RandomIndexBits(rng));
  });
}


// One copy-and-operate pair "movaps xA,xB; OP xA,src": op (0x54-0x5F, or 0xC2 with the compare
// predicate `imm`), registers a and b, and src: a register (srcReg >= 0) or [rbp + disp].
struct CopyOp {
  uint8_t op;
  int imm, a, b, srcReg;
  int32_t disp;
  bool load = false;  // "movaps xA,[rbp + disp]; OP xA,xB" instead
};

// The pairs of the copy-and-operate routine: every operation and compare predicate, with
// register, same-register, near and far memory sources; loads followed by and, or, xor.
inline const std::vector<CopyOp>& CopyOps() {
  static const std::vector<CopyOp> v = {
      {0x58, 0, 0, 1, -1, kOperands},      {0x59, 0, 2, 3, 4, 0},          {0x5C, 0, 1, 5, 1, 0},
      {0x5D, 0, 3, 6, -1, kNear},          {0x5F, 0, 4, 7, -1, kNear + 16}, {0x5E, 0, 5, 0, -1, kOperands + 16},
      {0x54, 0, 6, 2, 7, 0},               {0x55, 0, 7, 3, -1, kOperands + 32}, {0x56, 0, 0, 4, 6, 0},
      {0x57, 0, 1, 1, -1, kOperands + 48}, {0xC2, 0, 2, 5, -1, kOperands + 64}, {0xC2, 1, 3, 6, 0, 0},
      {0xC2, 2, 4, 7, -1, kNear},          {0xC2, 3, 5, 1, -1, kOperands + 80}, {0xC2, 4, 6, 0, 6, 0},
      {0xC2, 5, 7, 2, -1, kOperands + 96}, {0xC2, 6, 0, 3, -1, kOperands + 112}, {0xC2, 7, 1, 4, 5, 0},
      {0x54, 0, 2, 6, -1, kOperands + 16, true}, {0x56, 0, 3, 0, -1, kNear, true},
      {0x57, 0, 4, 1, -1, kOperands + 32, true}};
  return v;
}

// Two copies, then their two operations: "movaps xA,xB; movaps xC,xD; OP xA,..; OP' xC,..",
// A, B from `first` and C, D from `second`. The last one's first operation reads xC, written by
// the second copy: it stays as it is.
inline const std::vector<std::pair<CopyOp, CopyOp>>& CopyQuads() {
  static const std::vector<std::pair<CopyOp, CopyOp>> v = {
      {{0xC2, 5, 2, 1, -1, kOperands}, {0xC2, 2, 3, 1, -1, kOperands + 16}},
      {{0x58, 0, 4, 5, 4, 0}, {0x59, 0, 6, 7, 6, 0}},
      {{0x5C, 0, 0, 1, -1, kNear}, {0x5F, 0, 1, 2, 0, 0}},
      {{0x54, 0, 5, 3, 7, 0}, {0x56, 0, 7, 2, -1, kOperands}}};
  return v;
}

inline void PutOp(std::vector<uint8_t>& b, const CopyOp& p) {
  b.insert(b.end(), {0x0F, p.op});
  if (p.srcReg >= 0) {
    b.push_back(uint8_t(0xC0 | (p.a << 3) | p.srcReg));
  } else if (p.disp < 128) {
    b.push_back(uint8_t(0x45 | (p.a << 3)));
    b.push_back(uint8_t(p.disp));
  } else {
    b.push_back(uint8_t(0x85 | (p.a << 3)));
    Put32(b, p.disp);
  }
  if (p.op == 0xC2) b.push_back(uint8_t(p.imm));
}

inline void PutPair(std::vector<uint8_t>& b, const CopyOp& p) {
  if (p.load) {
    b.insert(b.end(), {0x0F, 0x28});  // movaps xA, [rbp + disp]
    if (p.disp < 128) {
      b.push_back(uint8_t(0x45 | (p.a << 3)));
      b.push_back(uint8_t(p.disp));
    } else {
      b.push_back(uint8_t(0x85 | (p.a << 3)));
      Put32(b, p.disp);
    }
    b.insert(b.end(), {0x0F, p.op, uint8_t(0xC0 | (p.a << 3) | p.b)});
    return;
  }
  b.insert(b.end(), {0x0F, 0x28, uint8_t(0xC0 | (p.a << 3) | p.b)});  // movaps xA, xB
  PutOp(b, p);
}

// "push rbp; mov ebp,edi;" xmm0-xmm7 from kRegs, every pair of CopyOps(), the CopyQuads(), then
// a pair whose operation a jump reaches (it must stay: the jump skips the copy), xmm0-xmm7 back
// to kRegs, "xor eax,eax; pop rbp; ret;".
inline std::vector<uint8_t> CopyOpRoutine() {
  std::vector<uint8_t> b = {0x55, 0x8B, 0xEF};
  for (int k = 0; k < 8; ++k) {
    b.insert(b.end(), {0x0F, 0x28, uint8_t(0x85 | (k << 3))});
    Put32(b, kRegs + 16 * k);
  }
  for (const CopyOp& p : CopyOps()) PutPair(b, p);
  for (const auto& q : CopyQuads()) {
    b.insert(b.end(), {0x0F, 0x28, uint8_t(0xC0 | (q.first.a << 3) | q.first.b)});
    b.insert(b.end(), {0x0F, 0x28, uint8_t(0xC0 | (q.second.a << 3) | q.second.b)});
    PutOp(b, q.first);
    PutOp(b, q.second);
  }
  b.insert(b.end(), {0xE9, 0x03, 0x00, 0x00, 0x00});  // jmp over the copy
  PutPair(b, {0x58, 0, 5, 2, -1, kOperands});
  for (int k = 0; k < 8; ++k) {
    b.insert(b.end(), {0x0F, 0x29, uint8_t(0x85 | (k << 3))});
    Put32(b, kRegs + 16 * k);
  }
  b.insert(b.end(), {0x31, 0xC0, 0x5D, 0xC3});  // xor eax,eax; pop rbp; ret
  return b;
}

// An operation followed by a copy of its result, "OP xA,src; movaps xB,xA", and what comes
// next (`after`): 0 "movaps xA,[rbp + kOperands + 96]", 1 "movaps xA,xC", 2 "add eax,7;
// cvtdq2ps xA,xC" (xA written before it is read: the two become "vOP xB,xA,src"), 3 "movaps
// [rbp + kOperands + 112],xA", 4 "addps xC,xA", 5 "mulps xA,xC", 6 "jmp next; movaps
// xA,[rbp + kOperands + 96]" (xA read, or a jump first: they stay), 7 as 0 with a jump landing
// on the copy (it stays). op.b is B, op.a is A; C is `c`.
struct CopyAfter {
  CopyOp op;
  int after, c;
  bool Fuses() const { return after <= 2; }
};

inline const std::vector<CopyAfter>& CopyAfters() {
  static const std::vector<CopyAfter> v = {
      {{0x58, 0, 0, 1, 2, 0}, 0, 0},         {{0x59, 0, 2, 3, -1, kOperands}, 1, 4},
      {{0x5C, 0, 4, 5, 5, 0}, 2, 6},         {{0x5E, 0, 6, 7, -1, kNear}, 0, 0},
      {{0x5D, 0, 1, 0, 1, 0}, 1, 3},         {{0x5F, 0, 3, 2, -1, kOperands + 16}, 0, 0},
      {{0x54, 0, 5, 4, 6, 0}, 1, 0},         {{0x55, 0, 7, 6, -1, kOperands + 32}, 2, 1},
      {{0x56, 0, 0, 2, 3, 0}, 0, 0},         {{0x57, 0, 1, 3, -1, kNear + 16}, 0, 0},
      {{0xC2, 1, 2, 4, 5, 0}, 1, 6},         {{0xC2, 6, 3, 5, -1, kOperands + 48}, 0, 0},
      {{0xC2, 3, 4, 0, 4, 0}, 2, 7},         {{0x58, 0, 5, 6, 7, 0}, 3, 0},
      {{0x59, 0, 6, 7, 0, 0}, 4, 1},         {{0x5C, 0, 7, 0, -1, kOperands + 80}, 5, 2},
      {{0x58, 0, 0, 1, 2, 0}, 6, 0},         {{0x58, 0, 1, 2, 3, 0}, 7, 0}};
  return v;
}

inline int OpBytes(const CopyOp& p) {
  return 3 + (p.srcReg >= 0 ? 0 : p.disp < 128 ? 1 : 4) + (p.op == 0xC2 ? 1 : 0);
}

// "push rbp; mov ebp,edi;" xmm0-xmm7 from kRegs, every case of CopyAfters() (a nop between two),
// xmm0-xmm7 back to kRegs, "xor eax,eax; pop rbp; ret;".
inline std::vector<uint8_t> CopyAfterRoutine() {
  std::vector<uint8_t> b = {0x55, 0x8B, 0xEF};
  for (int k = 0; k < 8; ++k) {
    b.insert(b.end(), {0x0F, 0x28, uint8_t(0x85 | (k << 3))});
    Put32(b, kRegs + 16 * k);
  }
  for (const CopyAfter& c : CopyAfters()) {
    const int a = c.op.a;
    if (c.after == 7) {  // jmp to the copy
      b.push_back(0xE9);
      Put32(b, OpBytes(c.op));
    }
    PutOp(b, c.op);
    b.insert(b.end(), {0x0F, 0x28, uint8_t(0xC0 | (c.op.b << 3) | a)});  // movaps xB, xA
    switch (c.after) {
      case 6: b.insert(b.end(), {0xE9, 0, 0, 0, 0}); [[fallthrough]];
      case 0: case 7:
        b.insert(b.end(), {0x0F, 0x28, uint8_t(0x85 | (a << 3))});
        Put32(b, kOperands + 96);
        break;
      case 1: b.insert(b.end(), {0x0F, 0x28, uint8_t(0xC0 | (a << 3) | c.c)}); break;
      case 2: b.insert(b.end(), {0x83, 0xC0, 0x07, 0x0F, 0x5B, uint8_t(0xC0 | (a << 3) | c.c)}); break;
      case 3:
        b.insert(b.end(), {0x0F, 0x29, uint8_t(0x85 | (a << 3))});
        Put32(b, kOperands + 112);
        break;
      case 4: b.insert(b.end(), {0x0F, 0x58, uint8_t(0xC0 | (c.c << 3) | a)}); break;
      default: b.insert(b.end(), {0x0F, 0x59, uint8_t(0xC0 | (a << 3) | c.c)}); break;
    }
    b.push_back(0x90);
  }
  for (int k = 0; k < 8; ++k) {
    b.insert(b.end(), {0x0F, 0x29, uint8_t(0x85 | (k << 3))});
    Put32(b, kRegs + 16 * k);
  }
  b.insert(b.end(), {0x31, 0xC0, 0x5D, 0xC3});
  return b;
}

// Random inputs of the copy-and-operate routine (registers and memory operands); `trials` runs.
inline uint64_t CopyOpTrials(Pair& p, uint64_t trials, uint64_t seed, std::string* firstWhy) {
  p.from = kRegs;
  p.to = kPairsEnd;
  std::mt19937_64 rng(seed);
  uint64_t bad = 0;
  for (uint64_t t = 0; t < trials; ++t) {
    for (int32_t o = kRegs; o < kPairsEnd; o += 4) {
      const uint32_t v = RandomBits(rng);
      std::memcpy(p.data + o, &v, 4);
    }
    for (int32_t o = kNear; o < kNear + 32; o += 4) {
      const uint32_t v = RandomBits(rng);
      std::memcpy(p.data + o, &v, 4);
    }
    std::string why;
    if (!p.RunBoth(bad == 0 ? &why : nullptr)) {
      if (bad == 0 && firstWhy) *firstWhy = why;
      ++bad;
    }
  }
  return bad;
}

}  // namespace lanecheck
