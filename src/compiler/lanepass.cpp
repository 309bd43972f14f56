// The lane pass (see lanepass.h).
#include "compiler/lanepass.h"

#include <cstring>
#include <vector>


namespace lanepass {
namespace {

constexpr int kReadBytes = 33, kLerpBytes = 36, kIndexBytes = 25;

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
  void Shift(int ext, int x, int n) {                              // pslld (6) / psrld (2)
    b.push_back(0x66);
    Rex(0, x);
    b.insert(b.end(), {0x0F, 0x72, uint8_t(0xC0 | (ext << 3) | (x & 7)), uint8_t(n)});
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
};

enum { kMovups = 0x10, kMovupsStore = 0x11, kMovhlps = 0x12, kUnpcklps = 0x14, kMovlhps = 0x16, kMovaps = 0x28,
       kMovmskps = 0x50, kAdd = 0x58, kMul = 0x59, kCvt = 0x5A, kSub = 0x5C, kPcmpeqd = 0x76, kPand = 0xDB,
       kPor = 0xEB };

// The SSE code of the run at code + p (run bytes at `c`), placed at buffer offset `at`.
std::vector<uint8_t> Stub(const uint8_t* c, const Run& run, int64_t at, int64_t back) {
  Emit e;
  for (int k = 0; k < 8; ++k) {
    const int x = (k % 2 ? 12 : 8) + k / 2;
    e.Bytes(c + k * kReadBytes, kIndexBytes);  // eax := the entry's address, as written
    e.MovdFromRax(x);
    // Through double and back: a copy as the x87 makes it (a signalling NaN comes out quiet).
    e.RR(false, kCvt, x, x);
    e.RR(true, kCvt, x, x);
    e.MovdStore(D32(c + k * kReadBytes + 29), x);
  }
  const uint8_t* lastIndex = c + 7 * kReadBytes;
  // fL in xmm8, fU in xmm12.
  e.RR(false, kUnpcklps, 8, 9);
  e.RR(false, kUnpcklps, 10, 11);
  e.RR(false, kMovlhps, 8, 10);
  e.RR(false, kUnpcklps, 12, 13);
  e.RR(false, kUnpcklps, 14, 15);
  e.RR(false, kMovlhps, 12, 14);
  // Any lane with fL or fU infinite or NaN: the x87 steps.
  e.RR(true, kPcmpeqd, 15, 15);
  e.Shift(6, 15, 24);
  e.Shift(2, 15, 1);  // 0x7F800000
  e.RR(false, kMovaps, 14, 8);
  e.RR(true, kPand, 14, 15);
  e.RR(true, kPcmpeqd, 14, 15);
  e.RR(false, kMovaps, 13, 12);
  e.RR(true, kPand, 13, 15);
  e.RR(true, kPcmpeqd, 13, 15);
  e.RR(true, kPor, 14, 13);
  e.RR(false, kMovmskps, 11, 14);              // movmskps r11d, xmm14
  e.b.insert(e.b.end(), {0x45, 0x85, 0xDB});  // test r11d, r11d
  const size_t toSlow = e.Jump(true);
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
  e.RM(false, kMovupsStore, 12, run.out);
  // eax and the flags as the last read left them.
  e.Bytes(lastIndex, kIndexBytes);
  e.Patch(e.Jump(false), back - at);
  e.Patch(toSlow, int64_t(e.b.size()));
  e.Bytes(c + 8 * kReadBytes, 4 * kLerpBytes);
  e.Bytes(lastIndex, kIndexBytes);
  e.Patch(e.Jump(false), back - at);
  return e.b;
}

// The table lookup in place, four lanes: per lane "fld e[l]; fistp e[l]; mov eax,e[l];
// and eax,M; shl eax,2; add eax,T; fld [eax]; fstp e[l];" (39 bytes).
constexpr int kLookupLaneBytes = 39;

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
  }
  return true;
}

// The same memory steps in the same order (the rounded index stored, then the entry as the
// x87 stores it), then the four entries once more in one 16-byte store, so that a 16-byte read
// of the variable that follows takes them from that store.
std::vector<uint8_t> LookupStub(const uint8_t* c, int32_t e, int64_t at, int64_t back) {
  Emit x;
  for (int l = 0; l < 4; ++l) {
    const uint8_t* q = c + l * kLookupLaneBytes;
    const int32_t d = e + 4 * l;
    x.b.insert(x.b.end(), {0xF3, 0x0F, 0x2D, 0x85});  // cvtss2si eax, e[l]: rounds as fistp does
    x.U32(d);
    x.b.insert(x.b.end(), {0x89, 0x85});  // mov e[l], eax
    x.U32(d);
    x.Bytes(q + 18, 13);  // and, shl, add: eax := the entry's address, as written
    x.MovdFromRax(8 + l);
    x.RR(false, kCvt, 8 + l, 8 + l);
    x.RR(true, kCvt, 8 + l, 8 + l);
    x.MovdStore(d, 8 + l);
  }
  x.RR(false, kUnpcklps, 8, 9);
  x.RR(false, kUnpcklps, 10, 11);
  x.RR(false, kMovlhps, 8, 10);
  x.RM(false, kMovupsStore, 8, e);
  x.Patch(x.Jump(false), back - at);
  return x.b;
}

}  // namespace

namespace {
bool g_enabled = true;
}

void SetEnabled(bool on) { g_enabled = on; }
bool Enabled() { return g_enabled; }

int32_t StubBytes() {
  static const int32_t n = [] {
    uint8_t run[kRunBytes] = {};
    return int32_t(Stub(run, Run{}, 0, 0).size());
  }();
  return n;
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
  auto interp = [](const uint8_t* c, const Run& r, int32_t, int64_t at, int64_t back) { return Stub(c, r, at, back); };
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
  }
  return end;
}

}  // namespace lanepass
