// The lane pass's straight-code step: each run of packed steps between jumps, jump targets and
// other instructions is numbered by value and written again with fewer instructions.
//
// A run holds only these forms (legacy SSE or the VEX forms the pair fusion writes), all on
// xmm0-xmm7 and 16-byte memory operands [rbp + disp]: movaps/movups loads, stores and copies,
// packed logic, arithmetic, minimum, maximum, compare and integer steps, the unary steps
// (rcpps, rsqrtps, sqrtps, conversions) and immediate shifts. Nothing else in a run reads or
// writes memory or rbp, so a 16-byte slot [rbp + d] changes only by the run's own stores.
//
// Every value the run computes gets a number: a step's number is that of (operation, first
// operand's number, second operand's number), the same operation on the same bits giving the
// same bits (only and, or and exclusive or take their operands in either order); a load from
// a slot the run stored last gets the stored value's number (the bytes are the same), and
// loads from a slot no store of the run touched since share one number. The run is then
// written again in its own order: each needed value is computed once, where the run first
// computed it, into a register it keeps while still needed (xmm8-xmm15 too, which assembled
// code never uses; the lane pass's SSE code uses them only inside itself); a loaded value read
// only as a second operand stays a memory operand as long as no store of the run has touched
// its bytes; stores stay in their order, except a store whose same 16 bytes the run stores
// again before anything reads them (nothing else runs between: no jump, call or target). At
// the end xmm0-xmm7 hold what they held after the run as assembled. A run that would take as
// many instructions or more bytes stays as it is; the bytes left over become segment prefixes
// (no effect in 64-bit mode) and, past three a step, long nops.
//
// Exactness: the same operations on the same operand bits in the same operand order, under the
// engine's one rounding mode; register copies and forwarded stores carry the bytes unchanged.
// The sticky exception flags of MXCSR may miss those of a dropped step whose result nothing
// used; no code reads them.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "compiler/lanepass_loads.h"

#include "compiler/lanepass.h"

namespace lanepass {
namespace {

enum Kind { kLoad, kStore, kCopy, kBin, kUnary, kShift };

struct Operand {
  bool mem = false;
  int reg = -1;
  int32_t disp = 0;
};

// One decoded step. Loads: dst <- b (memory); copies: dst <- b (register); stores: b (memory)
// <- a; kBin: dst <- a OP b; kUnary: dst <- OP b; kShift: dst <- a shifted by imm.
struct Step {
  Kind kind = kLoad;
  int pp = 0;  // 0 none, 1 66, 2 F3, 3 F2
  uint8_t opc = 0;
  int imm = -1, ext = 0;
  int dst = -1;
  Operand a, b;
  bool legacyMem = false;  // a legacy step (not movups) with a memory operand: aligned bytes
  bool unaligned = false;  // movups store
};

int32_t D32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool BinOp(int pp, uint8_t o) {
  if (pp == 0) return (o >= 0x54 && o <= 0x59) || (o >= 0x5C && o <= 0x5F) || o == 0xC2;
  if (pp == 1) return o == 0xDB || o == 0xDF || o == 0xEB || o == 0xEF || o == 0xFE || o == 0xFA || o == 0x76 ||
                      o == 0x66;
  return false;
}
bool UnaryOp(int pp, uint8_t o) { return (pp == 0 && o >= 0x51 && o <= 0x53) || (pp <= 2 && o == 0x5B); }
bool Commutes(int pp, uint8_t o) {
  return (pp == 0 && (o == 0x54 || o == 0x56 || o == 0x57)) || (pp == 1 && (o == 0xDB || o == 0xEB || o == 0xEF));
}

// Decodes a step at c[p]; answers its length, 0 when it is of no form above.
int Decode(const uint8_t* c, int n, int p, Step* s) {
  const int start = p;
  while (p < n && p - start < 3 && (c[p] == 0x3E || c[p] == 0x2E || c[p] == 0x26 || c[p] == 0x36)) ++p;
  if (p >= n) return 0;
  int pp = 0, R = 0, B = 0, vvvv = 0;
  bool vex = false;
  if (c[p] == 0xC5) {
    if (p + 2 >= n) return 0;
    const uint8_t b1 = c[p + 1];
    if (b1 & 4) return 0;
    R = (~b1 >> 7) & 1, vvvv = (~b1 >> 3) & 15, pp = b1 & 3, p += 2, vex = true;
  } else if (c[p] == 0xC4) {
    if (p + 3 >= n) return 0;
    const uint8_t b1 = c[p + 1], b2 = c[p + 2];
    if ((b1 & 0x1F) != 1 || !(b1 & 0x40) || (b2 & 0x84)) return 0;
    R = (~b1 >> 7) & 1, B = (~b1 >> 5) & 1, vvvv = (~b2 >> 3) & 15, pp = b2 & 3, p += 3, vex = true;
  } else {
    if (c[p] == 0x66) pp = 1, ++p;
    else if (c[p] == 0xF3) pp = 2, ++p;
    else if (c[p] == 0xF2) pp = 3, ++p;
    if (p < n && (c[p] & 0xF0) == 0x40) {
      if (c[p] & 0x0A) return 0;  // REX.W, REX.X
      R = (c[p] >> 2) & 1, B = c[p] & 1, ++p;
    }
    if (p >= n || c[p] != 0x0F) return 0;
    ++p;
  }
  if (p + 1 >= n) return 0;
  const uint8_t o = c[p++], m = c[p++];
  const int mod = m >> 6, reg = ((m >> 3) & 7) | (R << 3);
  Operand rm;
  if (mod == 3) {
    rm.reg = (m & 7) | (B << 3);
  } else {
    if ((m & 7) != 5 || B || mod == 0) return 0;  // [rbp + disp8/disp32] only
    const int dl = mod == 1 ? 1 : 4;
    if (p + dl > n) return 0;
    rm.mem = true;
    rm.disp = mod == 1 ? int8_t(c[p]) : D32(c + p);
    p += dl;
  }
  auto imm8 = [&]() -> bool {
    if (p >= n) return false;
    s->imm = c[p++];
    return true;
  };
  *s = Step{};
  s->pp = pp, s->opc = o;
  if (!vex && pp == 0 && (o == 0x28 || o == 0x10)) {
    s->kind = rm.mem ? kLoad : kCopy, s->dst = reg, s->b = rm, s->legacyMem = rm.mem && o == 0x28;
  } else if (!vex && pp == 0 && (o == 0x29 || o == 0x11)) {
    if (rm.mem) s->kind = kStore, s->a.reg = reg, s->b = rm, s->unaligned = o == 0x11;
    else s->kind = kCopy, s->dst = rm.reg, s->b.reg = reg;
  } else if (BinOp(pp, o)) {
    s->kind = kBin, s->dst = reg, s->b = rm;
    s->a.reg = vex ? vvvv : reg;
    if (o == 0xC2 && !imm8()) return 0;
    s->legacyMem = !vex && rm.mem;
  } else if (UnaryOp(pp, o)) {
    if (vex && vvvv) return 0;
    s->kind = kUnary, s->dst = reg, s->b = rm, s->legacyMem = !vex && rm.mem;
  } else if (pp == 1 && o >= 0x71 && o <= 0x73 && mod == 3) {
    if (vex && R) return 0;
    s->kind = kShift, s->ext = (m >> 3) & 7, s->a.reg = rm.reg, s->dst = vex ? vvvv : rm.reg;
    if (!imm8()) return 0;
  } else {
    return 0;
  }
  if (!vex && vvvv) return 0;
  return p - start <= 15 ? p - start : 0;
}

// Encodings of the steps written back.
void ModRm(std::vector<uint8_t>& o, int reg, const Operand& rm) {
  if (!rm.mem) {
    o.push_back(uint8_t(0xC0 | ((reg & 7) << 3) | (rm.reg & 7)));
    return;
  }
  const bool near = rm.disp >= -128 && rm.disp <= 127;
  o.push_back(uint8_t((near ? 0x45 : 0x85) | ((reg & 7) << 3)));
  if (near) {
    o.push_back(uint8_t(rm.disp));
  } else {
    uint8_t t[4];
    std::memcpy(t, &rm.disp, 4);
    o.insert(o.end(), t, t + 4);
  }
}

void Legacy(std::vector<uint8_t>& o, int pp, uint8_t opc, int reg, const Operand& rm, int imm) {
  if (pp) o.push_back(pp == 1 ? 0x66 : pp == 2 ? 0xF3 : 0xF2);
  const int rex = 0x40 | ((reg >> 3) << 2) | (!rm.mem && rm.reg >= 8 ? 1 : 0);
  if (rex != 0x40) o.push_back(uint8_t(rex));
  o.insert(o.end(), {0x0F, opc});
  ModRm(o, reg, rm);
  if (imm >= 0) o.push_back(uint8_t(imm));
}

void Vex(std::vector<uint8_t>& o, int pp, uint8_t opc, int reg, int vvvv, const Operand& rm, int imm) {
  const int r = reg < 8 ? 0x80 : 0;
  if (rm.mem || rm.reg < 8) {
    o.insert(o.end(), {0xC5, uint8_t(r | ((~vvvv & 15) << 3) | pp)});
  } else {
    o.insert(o.end(), {0xC4, uint8_t(r | 0x40 | 0x01), uint8_t(((~vvvv & 15) << 3) | pp)});
  }
  o.push_back(opc);
  ModRm(o, reg, rm);
  if (imm >= 0) o.push_back(uint8_t(imm));
}

// A value: the run's first contents of register k, a slot's bytes as the run first reads them,
// or a step of other values.
struct Value {
  int init = -1;                // register at the run's start
  int origin = -1;              // loaded: index of the first step reading it
  int32_t disp = 0;             // loaded: its slot
  int expiry = 0;               // loaded: first step after origin storing over its bytes
  int def = -1;                 // computed: index of its first computing step
};

bool Overlap(int32_t x, int32_t y) { return int64_t(x) < int64_t(y) + 16 && int64_t(y) < int64_t(x) + 16; }

// The run steps[0, n) at code[begin, end): written again in place when that saves steps.
void Rewrite(uint8_t* code, int32_t begin, int32_t end, const std::vector<Step>& steps, bool scratch) {
  const int n = int(steps.size());
  for (const Step& s : steps)
    if (s.dst >= 8 || s.a.reg >= 8 || (!s.b.mem && s.b.reg >= 8)) return;
  // A 16-byte operand at rbp + d is aligned when a step of the run that requires alignment
  // (a legacy step other than movups) addresses rbp + d' with d' = d modulo 16: the run as
  // assembled faults otherwise.
  bool aligned[16] = {};
  for (const Step& s : steps)
    if (s.legacyMem || (s.kind == kStore && !s.unaligned)) aligned[s.b.disp & 15] = true;
  // Numbering.
  std::vector<Value> vals;
  int reg[16];
  for (int k = 0; k < 16; ++k) {
    vals.push_back(Value{});
    vals.back().init = k;
    reg[k] = k;
  }
  std::map<int32_t, int> slot;  // slot disp -> value its 16 bytes hold
  std::map<std::tuple<int, int, int, int, int, int, int>, int> known;
  std::vector<int> res(size_t(n), -1), opA(size_t(n), -1), opB(size_t(n), -1);
  auto memValue = [&](int i, int32_t d) {
    auto it = slot.find(d);
    if (it != slot.end()) return it->second;
    Value v;
    v.origin = i, v.disp = d, v.expiry = n;
    vals.push_back(v);
    const int id = int(vals.size()) - 1;
    slot[d] = id;
    return id;
  };
  for (int i = 0; i < n; ++i) {
    const Step& s = steps[size_t(i)];
    const int b = s.kind == kStore || s.kind == kShift ? -1
                  : s.b.mem                              ? memValue(i, s.b.disp)
                                                         : reg[s.b.reg];
    switch (s.kind) {
      case kLoad: case kCopy: res[size_t(i)] = b; break;
      case kStore: {
        const int v = reg[s.a.reg];
        opA[size_t(i)] = v;
        // The slots the store writes over; a loaded value's own slot among them ends its bytes.
        const int32_t d = s.b.disp;
        for (auto it = slot.lower_bound(d > INT32_MIN + 15 ? d - 15 : INT32_MIN);
             it != slot.end() && Overlap(it->first, d);) {
          Value& l = vals[size_t(it->second)];
          if (l.origin >= 0 && l.disp == it->first && l.expiry == n) l.expiry = i;
          it = slot.erase(it);
        }
        slot[d] = v;
        break;
      }
      default: {
        int a = s.kind == kUnary ? -1 : reg[s.a.reg], bb = s.kind == kShift ? -1 : b;
        opA[size_t(i)] = a, opB[size_t(i)] = bb;
        int x = a, y = bb;
        if (s.kind == kBin && Commutes(s.pp, s.opc) && x > y) std::swap(x, y);
        const auto key = std::make_tuple(int(s.kind), s.pp, int(s.opc), s.imm, s.ext, x, y);
        auto it = known.find(key);
        if (it == known.end()) {
          Value v;
          v.def = i;
          vals.push_back(v);
          it = known.emplace(key, int(vals.size()) - 1).first;
        }
        res[size_t(i)] = it->second;
      }
    }
    if (s.kind != kStore) reg[s.dst] = res[size_t(i)];
  }
  const int nv = int(vals.size());
  int final[8];
  for (int k = 0; k < 8; ++k) final[k] = reg[k];

  // Needed values, with the stores `live`, and where each must stay in a register: computed
  // values up to their last use; loaded values up to their last use as a first operand,
  // stored or final, or as a second operand after a store over their bytes (or where the
  // bytes' alignment is not known); the starting registers likewise.
  std::vector<bool> liveStore(size_t(n), true), needed;
  std::vector<int> last;
  // Memory reads of the new form, at most: each loaded value at its origin and where it is a
  // second operand.
  std::vector<std::pair<int, int32_t>> reads;
  auto collect = [&](bool noteReads) {
    needed.assign(size_t(nv), false);
    last.assign(size_t(nv), -1);
    auto use = [&](int v, int i, bool reg) {
      needed[size_t(v)] = true;
      if (reg) last[size_t(v)] = std::max(last[size_t(v)], i);
    };
    for (int k = 0; k < 8; ++k) use(final[k], n, true);
    for (int i = n - 1; i >= 0; --i) {
      const Step& s = steps[size_t(i)];
      if (s.kind == kStore && liveStore[size_t(i)]) use(opA[size_t(i)], i, true);
      if ((s.kind != kBin && s.kind != kUnary && s.kind != kShift) || vals[size_t(res[size_t(i)])].def != i ||
          !needed[size_t(res[size_t(i)])])
        continue;
      if (opA[size_t(i)] >= 0) use(opA[size_t(i)], i, true);
      const int b = opB[size_t(i)];
      if (b < 0) continue;
      const Value& x = vals[size_t(b)];
      use(b, i, x.origin < 0 || i >= x.expiry || !aligned[x.disp & 15]);
      if (noteReads && x.origin >= 0) reads.push_back({i, x.disp});
    }
  };
  collect(true);
  for (const Value& v : vals)
    if (v.origin >= 0) reads.push_back({v.origin, v.disp});
  std::sort(reads.begin(), reads.end());
  // A store is dropped when the run stores the same 16 bytes again with no such read of them
  // between.
  std::map<int32_t, int> storedNext;  // slot -> the next step storing it
  for (int i = n - 1; i >= 0; --i) {
    if (steps[size_t(i)].kind != kStore) continue;
    const int32_t d = steps[size_t(i)].b.disp;
    auto it = storedNext.find(d);
    if (it != storedNext.end()) {
      const int j = it->second;
      bool read = false;
      for (auto r = std::upper_bound(reads.begin(), reads.end(), std::make_pair(i, INT32_MAX));
           r != reads.end() && r->first < j && !read; ++r)
        read = Overlap(r->second, d);
      if (!read) liveStore[size_t(i)] = false;
    }
    storedNext[d] = i;
  }
  collect(false);
  std::vector<bool> inReg(size_t(nv), false);
  for (int v = 0; v < nv; ++v) inReg[size_t(v)] = last[size_t(v)] >= 0;
  std::vector<int> loaded;  // the loaded values, by their first reads
  for (int v = 0; v < nv; ++v)
    if (vals[size_t(v)].origin >= 0) loaded.push_back(v);
  // Where each step's register is written next as assembled.
  std::vector<int> rewritten(size_t(n), n);
  {
    int nextWrite[16];
    for (int& w : nextWrite) w = n;
    for (int i = n - 1; i >= 0; --i) {
      if (steps[size_t(i)].kind == kStore) continue;
      rewritten[size_t(i)] = nextWrite[steps[size_t(i)].dst];
      nextWrite[steps[size_t(i)].dst] = i;
    }
  }
  // Writing out, by one of six strategies of choosing registers: answers the number of
  // steps, -1 when it fails.
  auto write = [&](int strategy, std::vector<uint8_t>& out, std::vector<size_t>& starts, int* endCopies) -> int {
    out.reserve(size_t(end - begin) + 64);
    starts.reserve(size_t(n) + 8);
    *endCopies = 0;
    int hold[16];
    std::vector<int> at(size_t(nv), -1);
    for (int k = 0; k < 16; ++k) hold[k] = -1;
    for (int k = 0; k < 8; ++k)
      if (inReg[size_t(k)]) hold[k] = k, at[size_t(k)] = k;
    auto freeUpTo = [&](int i) {
      for (int r = 0; r < 16; ++r)
        if (hold[r] >= 0 && last[size_t(hold[r])] <= i) at[size_t(hold[r])] = -1, hold[r] = -1;
    };
    // The register for value v: its final register, the step's own or its first operand's, in
    // the strategy's order, when free; else a spare one.
    auto pick = [&](int v, int own, int first, int i) {
      // With strategies 4-6, a value that outlives its register as assembled goes elsewhere.
      if ((strategy & 4) && i >= 0 && last[size_t(v)] > rewritten[size_t(i)]) own = first = -1;
      int order[3] = {-1, own, first};
      for (int k = 0; k < 8; ++k)
        if (final[k] == v) order[0] = k;
      if ((strategy & 3) == 1) std::swap(order[0], order[1]);
      if ((strategy & 3) == 2) std::swap(order[0], order[2]);
      for (int r : order)
        if (r >= 0 && hold[r] < 0) return r;
      for (int r = 8; r < (scratch ? 16 : 8); ++r)
        if (hold[r] < 0) return r;
      for (int r = 0; r < 8; ++r)
        if (hold[r] < 0) return r;
      return -1;
    };
    auto place = [&](int v, int r) { hold[r] = v, at[size_t(v)] = r; };
    auto operand = [&](int v, Operand* o) {
      if (at[size_t(v)] >= 0) {
        o->mem = false, o->reg = at[size_t(v)];
        return true;
      }
      const Value& x = vals[size_t(v)];
      if (x.origin < 0) return false;
      o->mem = true, o->disp = x.disp;
      return true;
    };
    int count = 0;
    size_t next = 0;
    for (int i = 0; i < n; ++i) {
      freeUpTo(i - 1);
      const Step& s = steps[size_t(i)];
      // Loaded values kept in a register are loaded where first read (the values are numbered
      // in the order of their first reads).
      for (; next < loaded.size() && vals[size_t(loaded[next])].origin <= i; ++next) {
        const int v = loaded[next];
        const Value& x = vals[size_t(v)];
        if (!inReg[size_t(v)] || !needed[size_t(v)]) continue;
        const int r = pick(v, s.kind == kLoad && res[size_t(i)] == v ? s.dst : -1, -1, i);
        if (r < 0) return -1;
        Operand m;
        m.mem = true, m.disp = x.disp;
        starts.push_back(out.size());
        Legacy(out, 0, aligned[x.disp & 15] ? 0x28 : 0x10, r, m, -1);
        place(v, r);
        ++count;
      }
      if (s.kind == kStore) {
        if (!liveStore[size_t(i)]) continue;
        Operand src;
        if (!operand(opA[size_t(i)], &src) || src.mem) return -1;
        starts.push_back(out.size());
        Legacy(out, 0, s.unaligned ? 0x11 : 0x29, src.reg, s.b, -1);
        ++count;
        continue;
      }
      if (s.kind == kLoad || s.kind == kCopy) continue;
      const int v = res[size_t(i)];
      if (vals[size_t(v)].def != i || !needed[size_t(v)]) continue;
      Operand a, b;
      if (opA[size_t(i)] >= 0 && (!operand(opA[size_t(i)], &a) || a.mem)) return -1;
      if (opB[size_t(i)] >= 0 && !operand(opB[size_t(i)], &b)) return -1;
      freeUpTo(i);
      const int d = pick(v, s.dst, a.reg, i);
      if (d < 0) return -1;
      starts.push_back(out.size());
      if (s.kind == kUnary) {
        Legacy(out, s.pp, s.opc, d, b, -1);
      } else if (s.kind == kShift) {
        Operand src;
        src.reg = a.reg;
        if (d == a.reg) Legacy(out, 1, s.opc, s.ext, src, s.imm);
        else Vex(out, 1, s.opc, s.ext, d, src, s.imm);
      } else if (d == a.reg && (s.opc != 0xC2 || s.imm < 8)) {
        Legacy(out, s.pp, s.opc, d, b, s.imm);
      } else {
        Vex(out, s.pp, s.opc, d, a.reg, b, s.imm);
      }
      place(v, d);
      ++count;
    }
    freeUpTo(n - 1);
    // xmm0-xmm7 as after the run: copies, each into a register whose value no other copy still
    // needs.
    for (bool moved = true; moved;) {
      moved = false;
      for (int k = 0; k < 8; ++k) {
        if (hold[k] == final[k]) continue;
        int src = -1, copies = 0;
        for (int r = 0; r < 16; ++r) {
          if (hold[r] == final[k]) src = r;
          if (hold[k] >= 0 && hold[r] == hold[k]) ++copies;
        }
        if (src < 0) return -1;
        bool wanted = false;
        for (int j = 0; j < 8; ++j) wanted = wanted || (j != k && hold[k] >= 0 && final[j] == hold[k] && hold[j] != hold[k]);
        if (wanted && copies < 2) continue;
        Operand from;
        from.reg = src;
        starts.push_back(out.size());
        Legacy(out, 0, 0x28, k, from, -1);
        ++count, ++*endCopies;
        hold[k] = final[k];
        moved = true;
      }
    }
    for (int k = 0; k < 8; ++k)
      if (hold[k] != final[k]) return -1;
    return count;
  };
  std::vector<uint8_t> out;
  std::vector<size_t> starts;
  int count = -1;
  // (The first without copies at the end takes the fewest steps.)
  for (int strategy : {0, 4, 1, 5, 2, 6}) {
    std::vector<uint8_t> o;
    std::vector<size_t> st;
    int copies;
    const int c = write(strategy, o, st, &copies);
    if (c >= 0 && (count < 0 || c < count || (c == count && o.size() < out.size())))
      count = c, out.swap(o), starts.swap(st);
    if (c >= 0 && copies == 0) break;
  }
  const int32_t room = end - begin;
  if (count < 0 || count >= n || int32_t(out.size()) > room) return;
  // The bytes left over: up to three segment prefixes a step (15 bytes at most), then nops.
  int32_t slack = room - int32_t(out.size());
  std::vector<int> extra(starts.size(), 0);
  for (int round = 0; round < 3 && slack > 0; ++round)
    for (size_t k = 0; k < starts.size() && slack > 0; ++k) {
      const size_t len = (k + 1 < starts.size() ? starts[k + 1] : out.size()) - starts[k];
      if (len + size_t(extra[k]) >= 15) continue;
      ++extra[k], --slack;
    }
  std::vector<uint8_t> fin;
  for (size_t k = 0; k < starts.size(); ++k) {
    fin.insert(fin.end(), size_t(extra[k]), 0x3E);
    fin.insert(fin.end(), out.begin() + long(starts[k]),
               out.begin() + long(k + 1 < starts.size() ? starts[k + 1] : out.size()));
  }
  static const uint8_t kNops[9][9] = {{0x90},
                                      {0x66, 0x90},
                                      {0x0F, 0x1F, 0x00},
                                      {0x0F, 0x1F, 0x40, 0x00},
                                      {0x0F, 0x1F, 0x44, 0x00, 0x00},
                                      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
                                      {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
                                      {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
                                      {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}};
  while (slack > 0) {
    const int k = slack > 9 ? 9 : slack;
    fin.insert(fin.end(), kNops[k - 1], kNops[k - 1] + k);
    slack -= k;
  }
  std::memcpy(code + begin, fin.data(), fin.size());
}

bool g_straight = true;
constexpr size_t kMaxRun = 512;

}  // namespace

void SetStraight(bool on) { g_straight = on; }

void StraightRuns(uint8_t* code, int32_t length, const std::vector<int32_t>& entries) {
  struct Item {
    int32_t at, len;
    bool step;
    Step s;
  };
  if (!g_straight) return;
  std::vector<Item> items;
  std::vector<bool> target(size_t(length) + 1, false);
  for (int32_t e : entries)
    if (e >= 0 && e <= length) target[size_t(e)] = true;
  for (int32_t p = 0; p < length;) {
    Item it{p, 0, false, Step{}};
    it.len = Decode(code, length, p, &it.s);
    it.step = it.len > 0;
    if (!it.step) {
      int to = -1;
      it.len = InstructionLength(code, length, p, &to);
      if (it.len <= 0) return;
      if (to >= 0 && to <= length) target[size_t(to)] = true;
    }
    items.push_back(it);
    p += it.len;
  }
  // xmm8-xmm15 serve as spare registers unless some other instruction of the routine may use
  // them (a REX or VEX prefix).
  bool scratch = true;
  for (const Item& it : items) {
    if (it.step) {
      const Step& s = it.s;
      if (s.dst >= 8 || s.a.reg >= 8 || (!s.b.mem && s.b.reg >= 8)) scratch = false;
      continue;
    }
    for (int k = 0; k < it.len && k < 5; ++k) {
      const uint8_t b = code[it.at + k];
      if ((b & 0xF0) == 0x40 || b == 0xC4 || b == 0xC5) scratch = false;
      if (b != 0x66 && b != 0xF2 && b != 0xF3 && b != 0x2E && b != 0x3E && b != 0x26 && b != 0x36 && b != 0x64 &&
          b != 0x65)
        break;
    }
  }
  // "mov eax,imm32" and k "add eax,r32" (the index arithmetic of a loop over groups): "lea eax,
  // [imm32 + (k - 1) x r]; add eax,r32". The lea's 32-bit result is the sum modulo 2^32, as the
  // adds wrap, whatever r's upper half; the last add stays, so the flags are its own.
  for (size_t i = 0; i + 2 < items.size(); ++i) {
    const uint8_t* c = code + items[i].at;
    if (items[i].len != 5 || c[0] != 0xB8) continue;
    size_t k = 0;
    int r = -1;
    while (i + 1 + k < items.size()) {
      const Item& a = items[i + 1 + k];
      const uint8_t* q = code + a.at;
      // 03 /r (add eax,r) or 01 /r (add r/m32 = eax, r).
      const bool form3 = q[0] == 0x03 && (q[1] & 0xF8) == 0xC0, form1 = q[0] == 0x01 && (q[1] & 0xC7) == 0xC0;
      if (a.len != 2 || !(form3 || form1) || target[size_t(a.at)]) break;
      const int src = form3 ? q[1] & 7 : (q[1] >> 3) & 7;
      if (r >= 0 && src != r) break;
      r = src;
      ++k;
    }
    // (k - 1) x r as [r + r x s] or [r x s] (s 1, 2, 4 or 8); r not eax (read after the mov)
    // nor esp (no index).
    const size_t m = k - 1;
    if (k < 3 || r == 0 || r == 4 || !(m == 2 || m == 3 || m == 4 || m == 5 || m == 8 || m == 9)) continue;
    const int scale = m == 2 || m == 3 ? 1 : m == 4 || m == 5 ? 2 : 3;
    const bool base = m == 3 || m == 5 || m == 9 || m == 2;
    const int32_t bytes = items[i + k].at + items[i + k].len - items[i].at;
    std::vector<uint8_t> v = {0x8D, uint8_t(base ? 0x84 : 0x04),
                              uint8_t((scale << 6) | (r << 3) | (base ? r : 5))};
    v.insert(v.end(), c + 1, c + 5);
    v.insert(v.end(), code + items[i + k].at, code + items[i + k].at + 2);  // the last add as it is
    if (m == 2) v[2] = uint8_t((0 << 6) | (r << 3) | r);  // [r + r x 1]
    // The bytes left over as segment prefixes (no effect here), split between the two.
    const int32_t slack = bytes - int32_t(v.size());
    if (slack < 0 || slack > 8) continue;
    std::vector<uint8_t> w(size_t(slack - slack / 2), 0x3E);
    w.insert(w.end(), v.begin(), v.end() - 2);
    w.insert(w.end(), size_t(slack / 2), 0x3E);
    w.insert(w.end(), v.end() - 2, v.end());
    std::memcpy(code + items[i].at, w.data(), w.size());
    i += k;
  }
  for (size_t i = 0; i < items.size();) {
    if (!items[i].step) {
      ++i;
      continue;
    }
    // (At most kMaxRun steps a run, which bounds the work; a longer one is taken in parts.)
    size_t j = i + 1;
    while (j < items.size() && j - i < kMaxRun && items[j].step && !target[size_t(items[j].at)]) ++j;
    if (j - i >= 2) {
      std::vector<Step> steps;
      for (size_t k = i; k < j; ++k) steps.push_back(items[k].s);
      Rewrite(code, items[i].at, items[j - 1].at + items[j - 1].len, steps, scratch);
    }
    i = j;
  }
}

}  // namespace lanepass
