// Helpers shared by the event-rate value components.
//
//   PassOnTrigger / CInstPassOn  the pass-on rule of stateless components: a trigger wave
//       leaves through output 0 once per change id, with the same id.
//   FloatToInt32                 float-to-int truncation as the x86 cvttss2si/cvttsd2si
//       instruction does it: 0x80000000 for NaN and values outside the int32 range.
//   kMaxArrayElements            the one cap on sizes and indices read from inputs or records.
//   ForEachStillListed           a walk over a list that stays valid while entries leave.
//   AtoiC / AtofC / ScanHexC     the C library's atoi, atof and sscanf("%X") in the "C"
//       locale, without undefined behaviour on overflow.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

namespace values {

// Sizes and indices from inputs and records above this are out of range: the operation does
// nothing and sends nothing.
constexpr int32_t kMaxArrayElements = 1 << 24;

// True when n can be an array size (0 .. kMaxArrayElements).
inline bool SizeInRange(int64_t n) { return n >= 0 && n <= kMaxArrayElements; }
// True when i can be an array index (0 .. kMaxArrayElements - 1).
inline bool IndexInRange(int64_t i) { return i >= 0 && i < kMaxArrayElements; }

// The pass-on rule: when changeId differs from lastId, stores it and sends a trigger with
// the same id through output 0 of c; otherwise nothing. Answers whether it passed on.
inline bool PassOnTrigger(CInst* c, int changeId, int32_t& lastId);

// Base of the stateless components: every trigger, whatever the input, is passed on once per
// change id (through the component's m_lastChangeId).
class CInstPassOn : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override { PassOnTrigger(this, changeId, m_lastChangeId); }
};

// Truncation towards zero; NaN and values outside [-2^31, 2^31) give INT32_MIN (0x80000000).
int32_t FloatToInt32(double v);

// Walks a copy of the list taken at the start and calls fn for each entry that is still in
// the live list when its turn comes: entries that leave during the walk (their handler removed
// or deleted them) are skipped; entries that join are not visited in this walk.
template <class T, class Fn>
void ForEachStillListed(const std::vector<T*>& live, Fn&& fn) {
  const std::vector<T*> snapshot = live;
  for (T* e : snapshot) {
    if (std::find(live.begin(), live.end(), e) == live.end()) continue;
    fn(e);
  }
}

// atoi in the "C" locale: blanks, optional sign, decimal digits; 0 when no number starts the
// text; the value wraps to 32 bits instead of overflowing.
int32_t AtoiC(const std::string& s);
// atof in the "C" locale ("." decimal point, exponent, "inf", "nan", hexadecimal floats);
// 0 when no number starts the text.
double AtofC(const std::string& s);
// sscanf(s, "%X") into an int that starts at 0: blanks, optional sign, optional 0x/0X, then
// hexadecimal digits up to the first other character; 32-bit wrap; 0 when nothing is read.
int32_t ScanHexC(const std::string& s);
// printf("%g") (or "%.8g" when exact) of a float in the "C" locale.
std::string FormatFloatC(double v, const char* fmt = "%g");

}  // namespace values

// Input pulls that answer the neutral value when the input does not exist.
#include "core/inst_input.h"
#include "core/link.h"
namespace values {
// The float pull is inline down to the producer's R2L_GetFloat (the hop of every value wave).
[[gnu::always_inline]] inline float PullFloat(CInst* c, int in, int id) {
  if (in == 0 || in == 1) return PullInputFloat(c, in, id);
  CInstInput* i = c->Input(in);
  return i ? InputFloat(i, id) : 0.0f;
}
inline int32_t PullInt(CInst* c, int in, int id) { CInstInput* i = c->Input(in); return i ? i->GetInt(id) : 0; }
inline bool PullBool(CInst* c, int in, int id) { CInstInput* i = c->Input(in); return i ? i->GetBoolean(id) : false; }
inline std::string PullString(CInst* c, int in, int id) { CInstInput* i = c->Input(in); return i ? i->GetString(id) : std::string(); }
inline CFloatArray* PullFloatArray(CInst* c, int in, int id) { CInstInput* i = c->Input(in); return i ? i->GetFloatArray(id) : nullptr; }
inline CIntArray* PullIntArray(CInst* c, int in, int id) { CInstInput* i = c->Input(in); return i ? i->GetIntArray(id) : nullptr; }
inline CStringArray* PullStringArray(CInst* c, int in, int id) { CInstInput* i = c->Input(in); return i ? i->GetStringArray(id) : nullptr; }
inline bool HasLinks(CInst* c, int in) { CInstInput* i = c->Input(in); return i && i->GetLinkCount() > 0; }
// Sends a trigger with the id on output `out` when it exists.
void SendOn(CInst* c, int out, int id);
}  // namespace values

#include "core/inst_output.h"
namespace values {
// Inline: it is every stateless component's step of a trigger wave.
inline bool PassOnTrigger(CInst* c, int changeId, int32_t& lastId) {
  if (changeId == lastId) return false;
  lastId = changeId;
  SendOutput0(c, changeId);
  return true;
}
}  // namespace values

namespace qv {
class CArchive;
}
namespace values {
// Reads an element count from a record, the one rule of the value components' records: a
// negative count reads as 0 (no elements follow); more than kMaxArrayElements, or more
// elements (of at least minElementBytes each) than bytes are left, is a damaged count and
// throws the loader's archive error, naming the component (`component`, its type name), before
// anything is allocated.
int32_t ReadCheckedCount(qv::CArchive& ar, int minElementBytes, const std::string& component);
}  // namespace values
