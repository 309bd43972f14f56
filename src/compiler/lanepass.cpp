// The lane pass (see lanepass.h).
#include "compiler/lanepass.h"

#include "compiler/lanepass_loads.h"

#include "platform/cpu.h"

#include <cstring>
#include <vector>


namespace lanepass {
namespace {

constexpr int kReadBytes = 33, kLerpBytes = 36, kIndexBytes = 25;

bool g_avx = qv::CpuHasAvx();

int32_t D32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One matched run: the displacements of its variables.
struct Run {
  int32_t iL, iU, w, fL, fU, r, out;
};

// The eight reads, then the four interpolations, at code + p.
bool Match(const uint8_t* c, Run* run) {
  for (int k = 0; k < 8; ++k) {
    const uint8_t* q = c + k * kReadBytes;
    if (q[0] != 0x8B || q[1] != 0x85 || q[6] != 0x25 || q[11] != 0xC1 || q[12] != 0xE0 || q[13] != 0x02 ||
        q[14] != 0x05 || q[19] != 0x03 || q[20] != 0x85 || q[25] != 0xD9 || q[26] != 0x00 || q[27] != 0xD9 ||
        q[28] != 0x9D)
      return false;
    const int lane = k / 2, upper = k % 2;
    const int32_t ix = D32(q + 2), w = D32(q + 21), fx = D32(q + 29);
    if (k == 0) run->iL = ix, run->w = w, run->fL = fx;
    if (k == 1) run->iU = ix, run->fU = fx;
    if (k == 0) continue;
    // One table and one mask for the eight reads.
    if (D32(q + 7) != D32(c + 7) || D32(q + 15) != D32(c + 15)) return false;
    if (ix != (upper ? run->iU : run->iL) + 4 * lane || w != run->w + 4 * lane ||
        fx != (upper ? run->fU : run->fL) + 4 * lane)
      return false;
  }
  for (int l = 0; l < 4; ++l) {
    const uint8_t* q = c + 8 * kReadBytes + l * kLerpBytes;
    static const int kOps[8][2] = {{0xD9, 0x85}, {0xD9, 0x85}, {0xD9, 0x85}, {0xDE, 0xE9},
                                   {0xD9, 0x85}, {0xDE, 0xC9}, {0xDE, 0xC1}, {0xD9, 0x9D}};
    static const int kAt[8] = {0, 6, 12, 18, 20, 26, 28, 30};
    for (int i = 0; i < 8; ++i)
      if (q[kAt[i]] != kOps[i][0] || q[kAt[i] + 1] != kOps[i][1]) return false;
    if (l == 0) run->r = D32(q + 22), run->out = D32(q + 32);
    const int32_t d = 4 * l;
    if (D32(q + 2) != run->fL + d || D32(q + 8) != run->fL + d || D32(q + 14) != run->fU + d ||
        D32(q + 22) != run->r + d || D32(q + 32) != run->out + d)
      return false;
  }
  const int32_t v[7] = {run->iL, run->iU, run->w, run->fL, run->fU, run->r, run->out};
  for (int a = 0; a < 7; ++a)
    for (int b = a + 1; b < 7; ++b)
      if (int64_t(v[a]) < int64_t(v[b]) + 16 && int64_t(v[b]) < int64_t(v[a]) + 16) return false;
  return true;
}

// Instruction lengths of the routine as assembled, for the copy-and-operate pairs below:
// answers the length of the instruction at c[p] (0 when it is of a form this does not know,
// or would run past n) and, for a relative jump, its target in *to (else -1).
int Length(const uint8_t* c, int n, int p, int* to) {
  const int start = p;
  *to = -1;
  bool p66 = false;
  for (int k = 0; k < 4 && p < n; ++k, ++p) {
    const uint8_t b = c[p];
    if (b == 0x66) p66 = true;
    else if (b != 0xF2 && b != 0xF3 && b != 0x2E && b != 0x3E && b != 0x26 && b != 0x36 && b != 0x64 && b != 0x65)
      break;
  }
  bool rexW = false;
  if (p < n && (c[p] & 0xF0) == 0x40) rexW = (c[p++] & 8) != 0;
  if (p >= n) return 0;
  // ModRM (with SIB and displacement) at c[q]: its length, 0 past the end.
  auto modrm = [&](int q) -> int {
    if (q >= n) return 0;
    const int mod = c[q] >> 6, rm = c[q] & 7;
    int len = 1;
    if (mod != 3 && rm == 4) {
      if (q + 1 >= n) return 0;
      ++len;
      if (mod == 0 && (c[q + 1] & 7) == 5) len += 4;
    }
    if (mod == 0 && rm == 5) len += 4;
    if (mod == 1) len += 1;
    if (mod == 2) len += 4;
    return len;
  };
  auto done = [&](int end) { return end <= n ? end - start : 0; };
  const uint8_t op = c[p++];
  const int imm32 = p66 ? 2 : 4;
  if (op == 0x0F) {
    if (p >= n) return 0;
    const uint8_t o = c[p++];
    if (o >= 0x80 && o <= 0x8F) {
      if (p + 4 > n) return 0;
      *to = p + 4 + D32(c + p);
      return done(p + 4);
    }
    if (o == 0x0B || o == 0x05 || o == 0x31 || o == 0xA2 || o == 0x77 || (o >= 0xC8 && o <= 0xCF)) return done(p);
    const bool known = (o >= 0x10 && o <= 0x17) || (o >= 0x28 && o <= 0x2F) || (o >= 0x40 && o <= 0x7F) ||
                       (o >= 0x90 && o <= 0x9F) || o == 0xAF || o == 0xB6 || o == 0xB7 || o == 0xBE || o == 0xBF ||
                       o == 0xC2 || o == 0xC6 || (o >= 0xD0 && o <= 0xFE);
    if (!known || (o >= 0x38 && o <= 0x3A)) return 0;
    const int m = modrm(p);
    if (!m) return 0;
    const bool imm8 = o == 0xC2 || o == 0xC6 || (o >= 0x70 && o <= 0x73);
    return done(p + m + (imm8 ? 1 : 0));
  }
  if (op >= 0x70 && op <= 0x7F) {
    if (p >= n) return 0;
    *to = p + 1 + int8_t(c[p]);
    return done(p + 1);
  }
  switch (op) {
    case 0xEB:
      if (p >= n) return 0;
      *to = p + 1 + int8_t(c[p]);
      return done(p + 1);
    case 0xE9:
      if (p + 4 > n) return 0;
      *to = p + 4 + D32(c + p);
      return done(p + 4);
    case 0xE8: return done(p + 4);
    case 0x90: case 0xC3: case 0xC9: case 0xCC: case 0x98: case 0x99: case 0x9B: case 0xF8: case 0xF9: case 0xFC:
    case 0xFD: return done(p);
    default: break;
  }
  if (op >= 0x50 && op <= 0x5F) return done(p);
  if (op >= 0xB0 && op <= 0xB7) return done(p + 1);
  if (op >= 0xB8 && op <= 0xBF) return done(p + (rexW ? 8 : imm32));
  if (op < 0x40 && (op & 7) == 4) return done(p + 1);
  if (op < 0x40 && (op & 7) == 5) return done(p + imm32);
  if (op == 0xA8) return done(p + 1);
  if (op == 0xA9) return done(p + imm32);
  const bool rm = (op < 0x40 && (op & 7) < 4) || (op >= 0x84 && op <= 0x8B) || op == 0x8D ||
                  (op >= 0xD0 && op <= 0xD3) || (op >= 0xD8 && op <= 0xDF) || op == 0xFE || op == 0xFF ||
                  op == 0x80 || op == 0x81 || op == 0x83 || op == 0xC0 || op == 0xC1 || op == 0xC6 || op == 0xC7 ||
                  op == 0x69 || op == 0x6B || op == 0xF6 || op == 0xF7;
  if (!rm) return 0;
  const int m = modrm(p);
  if (!m) return 0;
  const int ext = (c[p] >> 3) & 7;
  // An indirect jump leaves the targets unknown.
  if (op == 0xFF && (ext == 4 || ext == 5)) return 0;
  int imm = 0;
  if (op == 0x80 || op == 0x83 || op == 0xC0 || op == 0xC1 || op == 0xC6 || op == 0x6B) imm = 1;
  if (op == 0x81 || op == 0xC7 || op == 0x69) imm = imm32;
  if (op == 0xF6 && ext < 2) imm = 1;
  if (op == 0xF7 && ext < 2) imm = imm32;
  return done(p + m + imm);
}

// Whether eax and the flags are dead at code[p]: going forward over SSE steps that use neither
// (memory operands on rbp only), eax is written before it is read and the flags are written
// by an add, or, and, subtract, exclusive or or compare before anything reads them; any other
// instruction, a jump or the end answers no.
bool EaxAndFlagsDead(const uint8_t* c, int n, int p) {
  bool eax = false, flags = false;
  for (int k = 0; k < 64 && p < n && !(eax && flags); ++k) {
    int to;
    const int len = Length(c, n, p, &to);
    if (len <= 0) return false;
    const uint8_t* q = c + p;
    p += len;
    int i = (q[0] == 0x66 || q[0] == 0xF2 || q[0] == 0xF3) ? 1 : 0;
    if (q[i] == 0x0F) {
      const uint8_t o = q[i + 1], m = q[i + 2];
      const bool sse = (o >= 0x10 && o <= 0x17) || o == 0x28 || o == 0x29 || (o >= 0x51 && o <= 0x7F) ||
                       o == 0xC2 || o == 0xC6 || (o >= 0xD0 && o <= 0xFE);
      const bool gpr = o == 0x6E || o == 0x7E || o == 0xD7 || o == 0x77;
      const bool operand = (m >> 6) == 3 || ((m >> 6) != 0 && (m & 7) == 5);
      if (!sse || gpr || !operand) return false;
      continue;
    }
    if (i || q[0] == 0x26 || q[0] == 0x2E || q[0] == 0x36 || q[0] == 0x3E || (q[0] & 0xF0) == 0x40) return false;
    const uint8_t op = q[0], m = q[1];
    const int mod = m >> 6, reg = (m >> 3) & 7, rm = m & 7;
    if (op == 0xB8) {  // mov eax, imm32
      eax = true;
      continue;
    }
    if (op == 0x8B && reg == 0 && ((mod == 3 && rm != 0) || (mod != 0 && mod != 3 && rm == 5))) {
      eax = true;  // mov eax, r32 / mov eax, [rbp + disp]
      continue;
    }
    // Flag writers that do not read them: add, or, and, sub, xor, cmp.
    const int kind = op < 0x40 ? op >> 3 : (op == 0x81 || op == 0x83) ? reg : -1;
    if (kind < 0 || kind == 2 || kind == 3) return false;
    bool readsEax;
    if (op < 0x40 && (op & 7) == 5) readsEax = true;  // op eax, imm32
    else if (op < 0x40 && (op & 7) < 4 && mod == 3) readsEax = reg == 0 || rm == 0;
    else if ((op == 0x81 || op == 0x83) && mod == 3) readsEax = rm == 0;
    else return false;
    if (readsEax && !eax) return false;
    flags = true;
  }
  return eax && flags;
}

// x86-64 encodings of the few forms the SSE code uses (xmm8-xmm15, r11, [rbp + disp32]).
class Emit {
 public:
  std::vector<uint8_t> b;
  void Bytes(const uint8_t* p, int n) { b.insert(b.end(), p, p + n); }
  void U32(int32_t v) {
    uint8_t t[4];
    std::memcpy(t, &v, 4);
    Bytes(t, 4);
  }
  void Rex(int r, int m) {
    const int rex = 0x40 | ((r >> 3) << 2) | (m >> 3);
    if (rex != 0x40) b.push_back(uint8_t(rex));
  }
  // [66] REX 0F op modrm(reg, rm register).
  void RR(bool p66, int op, int r, int m) {
    if (p66) b.push_back(0x66);
    Rex(r, m);
    b.insert(b.end(), {0x0F, uint8_t(op), uint8_t(0xC0 | ((r & 7) << 3) | (m & 7))});
  }
  // [66] REX 0F op modrm(reg, [rbp + disp32]).
  void RM(bool p66, int op, int r, int32_t disp) {
    if (p66) b.push_back(0x66);
    Rex(r, 0);
    b.insert(b.end(), {0x0F, uint8_t(op), uint8_t(0x85 | ((r & 7) << 3))});
    U32(disp);
  }
  void MovdFromRax(int x) {  // movd xmm, [rax]
    b.push_back(0x66);
    Rex(x, 0);
    b.insert(b.end(), {0x0F, 0x6E, uint8_t((x & 7) << 3)});
  }
  void MovdStore(int32_t disp, int x) { RM(true, 0x7E, x, disp); }  // movd [rbp + disp], xmm
  // mov r64, [rbp + disp32]: two lanes of a variable.
  void LoadPair(int g, int32_t disp) {
    b.insert(b.end(), {uint8_t(0x48 | ((g >> 3) << 2)), 0x8B, uint8_t(0x85 | ((g & 7) << 3))});
    U32(disp);
  }
  // and r64, [rip + rel32]; answers the end of the instruction for Patch.
  size_t AndRip(int g) {
    b.insert(b.end(), {uint8_t(0x48 | ((g >> 3) << 2)), 0x23, uint8_t(0x05 | ((g & 7) << 3))});
    U32(0);
    return b.size();
  }
  // movd xmm, [base32 + index32 x 4 + disp32] (32-bit address: wraps as the 32-bit adds of the
  // run do).
  void MovdFromEntry(int x, int base, int index, int32_t disp) {
    b.insert(b.end(), {0x67, 0x66});
    const int rex = 0x40 | ((x >> 3) << 2) | ((index >> 3) << 1) | (base >> 3);
    if (rex != 0x40) b.push_back(uint8_t(rex));
    b.insert(b.end(), {0x0F, 0x6E, uint8_t(0x84 | ((x & 7) << 3)), uint8_t(0x80 | ((index & 7) << 3) | (base & 7))});
    U32(disp);
  }
  void Shr32(int g) { b.insert(b.end(), {uint8_t(0x48 | (g >> 3)), 0xC1, uint8_t(0xE8 | (g & 7)), 0x20}); }
  void CmpOrd(int x) {  // cmpordps xmm, xmm
    Rex(x, x);
    b.insert(b.end(), {0x0F, 0xC2, uint8_t(0xC0 | ((x & 7) << 3) | (x & 7)), 0x07});
  }
  void X87(int op, int modrm, int32_t disp) {
    b.insert(b.end(), {uint8_t(op), uint8_t(modrm)});
    U32(disp);
  }
  // VEX-encoded 0F op: reg r, second source v (0 when there is none), register m or, with
  // `mem`, [rbp + disp32]; the two-byte prefix when the operands allow it, as GNU as writes it.
  void Vex(int pp, bool wide, int op, int r, int v, int m, bool mem = false, int32_t disp = 0) {
    const int rb = r >> 3, mb = mem ? 0 : m >> 3;
    const uint8_t tail = uint8_t(((~v & 15) << 3) | (wide ? 4 : 0) | pp);
    if (!mb) b.insert(b.end(), {0xC5, uint8_t(((rb ^ 1) << 7) | tail)});
    else b.insert(b.end(), {0xC4, uint8_t(((rb ^ 1) << 7) | 0x40 | ((mb ^ 1) << 5) | 1), tail});
    b.push_back(uint8_t(op));
    if (mem) {
      b.push_back(uint8_t(0x85 | ((r & 7) << 3)));
      U32(disp);
    } else {
      b.push_back(uint8_t(0xC0 | ((r & 7) << 3) | (m & 7)));
    }
  }
  // Relative jumps: the displacement is patched once the target is known.
  size_t Jump(bool ifNotZero) {
    if (ifNotZero) b.insert(b.end(), {0x0F, 0x85});
    else b.push_back(0xE9);
    U32(0);
    return b.size();
  }
  void Patch(size_t end, int64_t target) {
    const int32_t rel = int32_t(target - int64_t(end));
    std::memcpy(b.data() + end - 4, &rel, 4);
  }
  // A jump (patched later) taken when a lane of xmm x is infinite or NaN (x - x is not 0);
  // xmm `scratch` and r11 are overwritten.
  size_t JumpIfNotFinite(int x, int scratch);
  // A jump (patched later) taken when a lane of xmm x, of xmm y (unless y < 0) or of the
  // variable at `v` (unless v < 0) compares equal to 0; xmm13-xmm15 and r11 are overwritten.
  size_t JumpIfAnyZero(int x, int y, int32_t v) {
    RR(false, 0x57, 13, 13);  // xorps xmm13,xmm13
    RR(false, kMovapsOp, 14, x);
    CmpEq(14, 13);
    if (y >= 0) {
      RR(false, kMovapsOp, 15, y);
      CmpEq(15, 13);
      RR(false, 0x56, 14, 15);  // orps xmm14,xmm15
    }
    if (v >= 0) {
      RM(false, kMovupsOp, 15, v);
      CmpEq(15, 13);
      RR(false, 0x56, 14, 15);
    }
    RR(false, 0x50, 11, 14);                // movmskps r11d,xmm14
    b.insert(b.end(), {0x45, 0x85, 0xDB});  // test r11d,r11d
    return Jump(true);
  }
  void CmpEq(int x, int y) {  // cmpeqps xmm x, xmm y
    RR(false, 0xC2, x, y);
    b.push_back(0x00);
  }
  static constexpr int kMovapsOp = 0x28, kMovupsOp = 0x10;
};

enum { kMovups = 0x10, kMovupsStore = 0x11, kMovhlps = 0x12, kUnpcklps = 0x14, kMovlhps = 0x16, kMovaps = 0x28,
       kMovmskps = 0x50, kAdd = 0x58, kMul = 0x59, kCvt = 0x5A, kSub = 0x5C, kPcmpeqd = 0x76, kPand = 0xDB,
       kPor = 0xEB, kPaddd = 0xFE };

size_t Emit::JumpIfNotFinite(int x, int scratch) {
  if (g_avx) {
    // x - x is +0 in every finite lane (round-to-nearest) and a NaN otherwise: "vsubps s,x,x;
    // vptest s,s" leaves ZF clear exactly when a lane is not finite.
    Vex(0, false, kSub, scratch, x, x);
    b.insert(b.end(), {0xC4, uint8_t(0x42 | ((~scratch >> 3 & 1) << 7) | ((~scratch >> 3 & 1) << 5)), 0x79, 0x17,
                       uint8_t(0xC0 | ((scratch & 7) << 3) | (scratch & 7))});
    return Jump(true);
  }
  RR(false, kMovaps, scratch, x);
  RR(false, kSub, scratch, x);
  CmpOrd(scratch);
  RR(false, kMovmskps, 11, scratch);              // movmskps r11d, xmm scratch
  b.insert(b.end(), {0x41, 0x83, 0xFB, 0x0F});  // cmp r11d, 15
  return Jump(true);
}

// The SSE code of the run at code + p (run bytes at `c`), placed at buffer offset `at`.
//
// The entry addresses are computed in general-purpose registers, two lanes at a time: 64-bit
// loads of iL, iU and w for lanes 2p and 2p + 1, iL and iU masked with M in both halves, and
// each entry read as [w + (i & M) x 4 + T] with 32-bit addressing (so the address wraps as the
// run's 32-bit "shl 2; add T; add w" do), the upper lane's values then shifted down. This keeps
// the address steps off the vector units, which the routine around keeps busy (on Zen 4 about
// 12% fewer cycles than computing the addresses in xmm registers and moving them out; one AVX2
// gather of the eight entries was slower, and so were two 16-byte stores of fL and fU after all
// reads with the check that no read overlaps them which that order needs).
// The reads and the raw stores of fL and fU keep the run's order (L0, U0, L1, U1, ...). When
// fL + (fL - fU) x r is finite in every lane, fL and fU were finite, so the raw stores are what
// the x87 stores and the double steps round as the x87 does. Otherwise the slow path loads and
// stores each of the eight variables again with the x87 in the same order (a signalling NaN
// comes out quiet, as the x87 store of the run makes it; a read of a variable stored earlier saw
// the same value up to that quieting) and runs the run's own interpolation steps.
std::vector<uint8_t> Stub(const uint8_t* c, const Run& run, int64_t at, int64_t back, bool restore = true) {
  Emit e;
  const int32_t mask = D32(c + 7), table = D32(c + 15);
  size_t maskRefs[4];
  for (int p = 0; p < 2; ++p) {
    // Lanes 2p and 2p + 1: i & M of the lower and upper entries in r8 and r9, w in r10.
    e.LoadPair(8, run.iL + 8 * p);
    maskRefs[2 * p] = e.AndRip(8);
    e.LoadPair(9, run.iU + 8 * p);
    maskRefs[2 * p + 1] = e.AndRip(9);
    e.LoadPair(10, run.w + 8 * p);
    for (int h = 0; h < 2; ++h) {
      const int l = 2 * p + h;
      e.MovdFromEntry(8 + l, 10, 8, table);
      e.MovdStore(run.fL + 4 * l, 8 + l);
      e.MovdFromEntry(12 + l, 10, 9, table);
      e.MovdStore(run.fU + 4 * l, 12 + l);
      if (h == 0) {
        e.Shr32(8);
        e.Shr32(9);
        e.Shr32(10);
      }
    }
  }
  const uint8_t* lastIndex = c + 7 * kReadBytes;
  // fL in xmm8, fU in xmm12.
  e.RR(false, kUnpcklps, 8, 9);
  e.RR(false, kUnpcklps, 10, 11);
  e.RR(false, kMovlhps, 8, 10);
  e.RR(false, kUnpcklps, 12, 13);
  e.RR(false, kUnpcklps, 14, 15);
  e.RR(false, kMovlhps, 12, 14);
  // The engine runs generated code with flush-to-zero and denormals-are-zero, which the x87
  // steps do not know: a lane where fL, fU or r compares equal to 0 (a denormal does), or whose
  // result comes out 0 (a result below the normal range does), takes the x87 steps.
  const size_t toSlowInput = e.JumpIfAnyZero(8, 12, run.r);
  if (g_avx) {
    // fL + (fL - fU) x r in double, four lanes in 256-bit registers, whose upper halves are
    // cleared again before the SSE steps that follow.
    e.Vex(0, true, kCvt, 9, 0, 8);
    e.Vex(0, true, kCvt, 11, 0, 12);
    e.Vex(0, true, kCvt, 15, 0, 0, true, run.r);
    e.Vex(1, true, kSub, 12, 9, 11);
    e.Vex(1, true, kMul, 12, 12, 15);
    e.Vex(1, true, kAdd, 12, 12, 9);
    e.Vex(1, true, kCvt, 12, 0, 12);
    e.b.insert(e.b.end(), {0xC5, 0xF8, 0x77});  // vzeroupper
  } else {
    // fL + (fL - fU) x r in double, lanes 0-1 and 2-3.
    e.RR(false, kCvt, 9, 8);
    e.RR(false, kMovhlps, 10, 8);
    e.RR(false, kCvt, 10, 10);
    e.RR(false, kCvt, 11, 12);
    e.RR(false, kMovhlps, 13, 12);
    e.RR(false, kCvt, 13, 13);
    e.RM(false, kMovups, 14, run.r);
    e.RR(false, kCvt, 15, 14);
    e.RR(false, kMovhlps, 14, 14);
    e.RR(false, kCvt, 14, 14);
    e.RR(false, kMovaps, 12, 9);
    e.RR(true, kSub, 12, 11);
    e.RR(true, kMul, 12, 15);
    e.RR(true, kAdd, 12, 9);
    e.RR(true, kCvt, 12, 12);
    e.RR(false, kMovaps, 11, 10);
    e.RR(true, kSub, 11, 13);
    e.RR(true, kMul, 11, 14);
    e.RR(true, kAdd, 11, 10);
    e.RR(true, kCvt, 11, 11);
    e.RR(false, kMovlhps, 12, 11);
  }
  // A result flushed to 0: the x87 steps.
  const size_t toSlowResult = e.JumpIfAnyZero(12, -1, -1);
  // Any lane not finite: the x87 steps.
  const size_t toSlow = e.JumpIfNotFinite(12, 13);
  e.RM(false, kMovupsStore, 12, run.out);
  // eax and the flags as the last read left them, unless the code after the run writes both
  // before reading them.
  if (restore) e.Bytes(lastIndex, kIndexBytes);
  e.Patch(e.Jump(false), back - at);
  e.Patch(toSlow, int64_t(e.b.size()));
  e.Patch(toSlowInput, int64_t(e.b.size()));
  e.Patch(toSlowResult, int64_t(e.b.size()));
  for (int l = 0; l < 4; ++l)
    for (int32_t v : {run.fL, run.fU}) {
      e.X87(0xD9, 0x85, v + 4 * l);  // fld
      e.X87(0xD9, 0x9D, v + 4 * l);  // fstp
    }
  e.Bytes(c + 8 * kReadBytes, 4 * kLerpBytes);
  if (restore) e.Bytes(lastIndex, kIndexBytes);
  e.Patch(e.Jump(false), back - at);
  for (size_t r : maskRefs) e.Patch(r, int64_t(e.b.size()));
  e.U32(mask);  // the mask of two lanes
  e.U32(mask);
  return e.b;
}

// The table lookup in place, four lanes: per lane "fld e[l]; fistp e[l]; mov eax,e[l];
// and eax,M; shl eax,2; add eax,T; fld [eax]; fstp e[l];" (39 bytes).
constexpr int kLookupLaneBytes = 39;

// Whether a lane's entry address T + ((i & M) << 2) never wraps 32 bits and T fits a
// sign-extended displacement, so that [T + 4 x (i & M)] addresses the same entry.
bool LookupFits(const uint8_t* q) {
  const uint64_t mask = uint32_t(D32(q + 19)), table = uint32_t(D32(q + 27));
  return table < (uint64_t(1) << 31) && table + 4 * mask + 3 < (uint64_t(1) << 32);
}

bool MatchLookup(const uint8_t* c, int32_t* e) {
  for (int l = 0; l < 4; ++l) {
    const uint8_t* q = c + l * kLookupLaneBytes;
    if (q[0] != 0xD9 || q[1] != 0x85 || q[6] != 0xDB || q[7] != 0x9D || q[12] != 0x8B || q[13] != 0x85 ||
        q[18] != 0x25 || q[23] != 0xC1 || q[24] != 0xE0 || q[25] != 0x02 || q[26] != 0x05 || q[31] != 0xD9 ||
        q[32] != 0x00 || q[33] != 0xD9 || q[34] != 0x9D)
      return false;
    if (l == 0) *e = D32(q + 2);
    const int32_t d = *e + 4 * l;
    if (D32(q + 2) != d || D32(q + 8) != d || D32(q + 14) != d || D32(q + 35) != d) return false;
    if (!LookupFits(q)) return false;
  }
  return true;
}

// The same memory steps in the same order (the rounded index stored, then the entry as read,
// addressed as [T + 4 x (i & M)]), then the four entries once more in one 16-byte store, so
// that a 16-byte read of the variable that follows takes them from that store; eax and the
// flags as the last lane's "shl eax,2; add eax,T" leave them. When an entry is not finite the
// x87 loads and stores the four entries again in order (quieting a signalling NaN as the run's
// store does) and the 16-byte store is left out.
std::vector<uint8_t> LookupStub(const uint8_t* c, int32_t e, int64_t at, int64_t back) {
  Emit x;
  for (int l = 0; l < 4; ++l) {
    const uint8_t* q = c + l * kLookupLaneBytes;
    const int32_t d = e + 4 * l;
    x.b.insert(x.b.end(), {0xF3, 0x0F, 0x2D, 0x85});  // cvtss2si eax, e[l]: rounds as fistp does
    x.U32(d);
    x.b.insert(x.b.end(), {0x89, 0x85});  // mov e[l], eax
    x.U32(d);
    x.Bytes(q + 18, 5);  // and eax, M
    // movd xmm, [T + rax x 4]
    x.b.insert(x.b.end(), {0x66, 0x44, 0x0F, 0x6E, uint8_t(0x04 | (l << 3)), 0x85});
    x.U32(D32(q + 27));
    x.MovdStore(d, 8 + l);
  }
  const uint8_t* last = c + 3 * kLookupLaneBytes + 23;  // shl eax,2; add eax,T (8 bytes)
  x.RR(false, kUnpcklps, 8, 9);
  x.RR(false, kUnpcklps, 10, 11);
  x.RR(false, kMovlhps, 8, 10);
  const size_t toSlow = x.JumpIfNotFinite(8, 9);
  x.RM(false, kMovupsStore, 8, e);
  x.Bytes(last, 8);
  x.Patch(x.Jump(false), back - at);
  x.Patch(toSlow, int64_t(x.b.size()));
  for (int l = 0; l < 4; ++l) {
    x.X87(0xD9, 0x85, e + 4 * l);  // fld
    x.X87(0xD9, 0x9D, e + 4 * l);  // fstp
  }
  x.Bytes(last, 8);
  x.Patch(x.Jump(false), back - at);
  return x.b;
}


// "movaps xA,xB" (at m) and "OP xA,src" (at o, len bytes) as "vOP xA,xB,src" in 3 + len bytes
// (src xB where it was xA); empty when OP or src is of another form.
std::vector<uint8_t> Fused(const uint8_t* m, const uint8_t* o, int len) {
  const int dst = (m[2] >> 3) & 7, src = m[2] & 7;
  if (len < 3 || o[0] != 0x0F) return {};
  const uint8_t op = o[1];
  const bool ok = op == 0x54 || op == 0x55 || op == 0x56 || op == 0x57 || op == 0x58 || op == 0x59 || op == 0x5C ||
                  op == 0x5D || op == 0x5E || op == 0x5F || op == 0xC2;
  if (!ok || ((o[2] >> 3) & 7) != dst) return {};
  const int mod = o[2] >> 6, rm = o[2] & 7;
  const int tail = len - 3;  // displacement and immediate bytes after the ModRM
  if (mod != 3 && rm != 5) return {};  // [rbp + disp] only
  if (mod == 0 || tail != (mod == 1 ? 1 : mod == 2 ? 4 : 0) + (op == 0xC2 ? 1 : 0)) return {};
  std::vector<uint8_t> v = {0x3E, 0xC4, 0xE1, uint8_t(((~src & 15) << 3)), op};
  v.push_back(uint8_t(mod == 3 && rm == dst ? (o[2] & 0xF8) | src : o[2]));
  v.insert(v.end(), o + 3, o + len);
  return v;
}

// Whether xmm register x is written before it is read from instruction k of `starts` on
// (straight code only): an instruction a jump reaches, a jump, call or return, an unknown form,
// a prefix byte other than 66/F2/F3 or any step that might read x answers no. Written without a
// read: movaps/movups loads and copies, rcpps, rsqrtps, sqrtps and cvtdq2ps/cvtps2dq into x.
bool XmmDeadFrom(const uint8_t* c, int32_t length, const std::vector<int32_t>& starts,
                 const std::vector<bool>& target, size_t k, int x) {
  for (int steps = 0; k < starts.size() && steps < 64; ++k, ++steps) {
    const int32_t p = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : length;
    if (target[size_t(p)]) return false;
    int to;
    if (Length(c, length, p, &to) <= 0 || to >= 0) return false;
    const uint8_t* q = c + p;
    int i = 0;
    const uint8_t pre = (q[0] == 0x66 || q[0] == 0xF2 || q[0] == 0xF3) ? q[0] : 0;
    if (pre) ++i;
    if (q[i] == 0x66 || q[i] == 0xF2 || q[i] == 0xF3 || (q[i] & 0xF0) == 0x40) return false;
    if (q[i] != 0x0F) {
      const uint8_t op = q[i];
      // Calls, returns and indirect jumps and calls end the straight code.
      if (op == 0xC3 || op == 0xE8 || op == 0xCC || (op == 0xFF && ((q[i + 1] >> 3) & 7) >= 2)) return false;
      if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x64 || op == 0x65) return false;
      continue;  // general-purpose and x87 steps leave the xmm registers alone
    }
    const uint8_t o = q[i + 1];
    const bool gprOnly = (o >= 0x40 && o <= 0x4F) || (o >= 0x90 && o <= 0x9F) || o == 0xAF || o == 0xB6 ||
                         o == 0xB7 || o == 0xBE || o == 0xBF || (o >= 0xC8 && o <= 0xCF);
    if (gprOnly) continue;
    const bool sse = (o >= 0x10 && o <= 0x17) || (o >= 0x28 && o <= 0x2F) || (o >= 0x50 && o <= 0x7F) ||
                     o == 0xC2 || o == 0xC6 || (o >= 0xD0 && o <= 0xFE);
    if (!sse || i + 2 >= end - p) return false;
    const uint8_t m = q[i + 2];
    const int mod = m >> 6, reg = (m >> 3) & 7, rm = m & 7;
    if (mod == 3 && rm == x) return false;
    if (reg != x) continue;
    const bool writeOnly = (!pre && (o == 0x28 || o == 0x10 || o == 0x51 || o == 0x52 || o == 0x53 || o == 0x5B)) ||
                           (pre == 0x66 && (o == 0x28 || o == 0x5B));
    return writeOnly;
  }
  return false;
}

// "OP xA,src" (at o, len bytes) and "movaps xB,xA" as "vOP xB,xA,src" in len + 3 bytes; empty
// when OP or src is of another form.
std::vector<uint8_t> FusedCopyAfter(const uint8_t* o, int len, int b) {
  if (len < 3 || o[0] != 0x0F) return {};
  const uint8_t op = o[1];
  const bool ok = op == 0x54 || op == 0x55 || op == 0x56 || op == 0x57 || op == 0x58 || op == 0x59 || op == 0x5C ||
                  op == 0x5D || op == 0x5E || op == 0x5F || op == 0xC2;
  if (!ok) return {};
  const int mod = o[2] >> 6, rm = o[2] & 7, a = (o[2] >> 3) & 7;
  const int tail = len - 3;
  if (mod != 3 && rm != 5) return {};
  if (mod == 0 || tail != (mod == 1 ? 1 : mod == 2 ? 4 : 0) + (op == 0xC2 ? 1 : 0)) return {};
  std::vector<uint8_t> v = {0x3E, 0xC4, 0xE1, uint8_t(((~a & 15) << 3)), op, uint8_t((o[2] & 0xC7) | (b << 3))};
  v.insert(v.end(), o + 3, o + len);
  return v;
}

// The copy-and-operate pairs "movaps xA,xB; OP xA,src" (OP one of the packed single
// arithmetic, logic, minimum, maximum and compare steps, src a register or [rbp + disp]) as the
// one AVX step "vOP xA,xB,src" (src xB where it was xA, whose value was xB's), in place: the
// three-byte VEX form after one DS prefix (no effect in 64-bit mode) fills the pair's bytes
// exactly. The same operation on the same operands gives the same bits; the AVX step also
// clears the register's upper half, which no code uses. Two copies and their two operations
// "movaps xA,xB; movaps xC,xD; OP xA,src; OP' xC,src'" become the two AVX steps (C and D not A,
// src not xC). Likewise "movaps xA,[rbp + disp]; OP xA,xB" with OP and, or or exclusive or
// becomes "vOP xA,xB,[rbp + disp]". A pair whose second instruction a jump
// reaches stays; so does the whole routine when an instruction of it is of a form not known.
void PairsToVex(uint8_t* code, int32_t length, const std::vector<int32_t>& entries) {
  std::vector<int32_t> starts;
  std::vector<bool> target(size_t(length) + 1, false);
  for (int32_t e : entries)
    if (e >= 0 && e <= length) target[size_t(e)] = true;
  for (int32_t p = 0; p < length;) {
    int to = -1;
    const int len = Length(code, length, p, &to);
    if (len <= 0) return;
    if (to >= 0 && to <= length) target[size_t(to)] = true;
    starts.push_back(p);
    p += len;
  }
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    const int32_t a = starts[i], b = starts[i + 1];
    const uint8_t* m = code + a;
    const uint8_t* o = code + b;
    // "OP xA,src; movaps xB,xA" with xA written before it is read again: "vOP xB,xA,src".
    if (m[0] == 0x0F && m[1] != 0x28 && o[0] == 0x0F && o[1] == 0x28 && (o[2] >> 6) == 3 && !target[size_t(b)]) {
      const int32_t c = i + 2 < starts.size() ? starts[i + 2] : length;
      const int ra = o[2] & 7, rb = (o[2] >> 3) & 7;
      if (c - b == 3 && ra != rb && ((m[2] >> 3) & 7) == ra && XmmDeadFrom(code, length, starts, target, i + 2, ra)) {
        std::vector<uint8_t> v = FusedCopyAfter(m, b - a, rb);
        if (!v.empty() && int32_t(v.size()) == c - a) {
          std::memcpy(code + a, v.data(), v.size());
          ++i;
          continue;
        }
      }
    }
    if (m[0] != 0x0F || m[1] != 0x28 || target[size_t(b)]) continue;
    if ((m[2] >> 6) != 3) {
      // "movaps xA,[rbp + disp]; OP xA,xB" with OP and, or or exclusive or (whose operands
      // commute bit for bit): "vOP xA,xB,[rbp + disp]".
      const int mm = m[2] >> 6, dst = (m[2] >> 3) & 7;
      const int32_t end = i + 2 < starts.size() ? starts[i + 2] : length;
      if ((m[2] & 7) != 5 || mm == 0 || b - a != (mm == 1 ? 4 : 7) || end - b != 3 || o[0] != 0x0F) continue;
      if ((o[1] != 0x54 && o[1] != 0x56 && o[1] != 0x57) || (o[2] >> 6) != 3 || ((o[2] >> 3) & 7) != dst) continue;
      const int other = o[2] & 7;
      if (other == dst) continue;
      std::vector<uint8_t> v = {0x3E, 0xC4, 0xE1, uint8_t(((~other & 15) << 3)), o[1], m[2]};
      v.insert(v.end(), m + 3, m + (b - a));
      if (int32_t(v.size()) != end - a) continue;
      std::memcpy(code + a, v.data(), v.size());
      ++i;
      continue;
    }
    if (b - a != 3) continue;
    const int32_t c = i + 2 < starts.size() ? starts[i + 2] : length;
    // "movaps xA,xB; movaps xC,xD; OP xA,src; OP' xC,src'" (C not A, D not A, src not xC) as
    // the two AVX steps, A's first.
    if (i + 3 < starts.size() && c - b == 3 && o[0] == 0x0F && o[1] == 0x28 && (o[2] >> 6) == 3 && !target[size_t(c)] &&
        !target[size_t(starts[i + 3])]) {
      const int32_t e = starts[i + 3], f = i + 4 < starts.size() ? starts[i + 4] : length;
      const int ra = (m[2] >> 3) & 7, rc = (o[2] >> 3) & 7, rd = o[2] & 7;
      const uint8_t* o2 = code + c;
      const bool srcIsC = (o2[2] >> 6) == 3 && (o2[2] & 7) == rc;
      std::vector<uint8_t> v = Fused(m, o2, e - c), w = Fused(o, code + e, f - e);
      if (ra != rc && rd != ra && !srcIsC && !v.empty() && !w.empty()) {
        v.insert(v.end(), w.begin(), w.end());
        std::memcpy(code + a, v.data(), v.size());
        i += 3;
        continue;
      }
    }
    std::vector<uint8_t> v = Fused(m, o, c - b);
    if (v.empty()) continue;
    std::memcpy(code + a, v.data(), v.size());
    ++i;
  }
}
}  // namespace

namespace {
bool g_enabled = true;
}

int InstructionLength(const uint8_t* c, int n, int p, int* to) { return Length(c, n, p, to); }

void SetEnabled(bool on) { g_enabled = on; }
void SetAvx(bool on) { g_avx = on && qv::CpuHasAvx(); }
bool Avx() { return g_avx; }
bool Enabled() { return g_enabled; }

int32_t StubBytes() {
  uint8_t run[kRunBytes] = {};
  return int32_t(Stub(run, Run{}, 0, 0).size());
}

int32_t LookupStubBytes() {
  static const int32_t n = [] {
    uint8_t run[kLookupBytes] = {};
    return int32_t(LookupStub(run, 0, 0, 0).size());
  }();
  return n;
}

int32_t Rewrite(uint8_t* code, int32_t length, int32_t capacity) {
  if (!g_enabled || !code || length < kLookupBytes) return length;
  struct Found {
    int q, bytes;
    std::vector<uint8_t> (*make)(const uint8_t*, const Run&, int32_t, int64_t, int64_t);
    Run run;
    int32_t e;
  };
  auto interp = [](const uint8_t* c, const Run& r, int32_t, int64_t at, int64_t back) {
    return Stub(c, r, at, back, !EaxAndFlagsDead(c - (back - kRunBytes), int(at), int(back)));
  };
  auto lookup = [](const uint8_t* c, const Run&, int32_t e, int64_t at, int64_t back) {
    return LookupStub(c, e, at, back);
  };
  std::vector<Found> found;
  for (int q = 0; q + kLookupBytes <= length; ++q) {
    Found f{q, 0, nullptr, Run{}, 0};
    if (q + kRunBytes <= length && Match(code + q, &f.run)) f.bytes = kRunBytes, f.make = interp;
    else if (MatchLookup(code + q, &f.e)) f.bytes = kLookupBytes, f.make = lookup;
    else continue;
    found.push_back(f);
    q += f.bytes - 1;
  }
  int32_t end = length;
  std::vector<int32_t> backs;  // where the SSE code jumps back to
  for (const Found& f : found) {
    const int q = f.q;
    std::vector<uint8_t> stub = f.make(code + q, f.run, f.e, end, q + f.bytes);
    if (int64_t(end) + int64_t(stub.size()) > capacity) break;
    std::memcpy(code + end, stub.data(), stub.size());
    // The run's first instruction (6 bytes) becomes a jump to its SSE code; the rest stays as
    // assembled, so a jump to any later instruction of the run still finds the x87 steps.
    const int32_t rel = end - (q + 5);
    code[q] = 0xE9;
    std::memcpy(code + q + 1, &rel, 4);
    code[q + 5] = 0x90;
    end += int32_t(stub.size());
    backs.push_back(q + f.bytes);
  }
  if (g_avx) PairsToVex(code, length, backs);
  if (g_avx) StraightRuns(code, length, backs);
  return end;
}

}  // namespace lanepass
