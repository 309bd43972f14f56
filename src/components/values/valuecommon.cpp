/*
 * Converts numbers and text in ways that do not depend on the process locale and are defined for
 * out-of-range input, sends triggers by output number, and checks element counts read from
 * records. The functions keep no state between calls apart from one shared locale object.
 */
#include "components/values/valuecommon.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "core/inst_output.h"

namespace values {

int32_t FloatToInt32(double v) {
  // Tested before the cast, which is undefined out of range. The lower bound is -2147483649
  // because -2147483648.5 still truncates to a valid int32.
  if (std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(v);  // in range: truncation towards zero
}

namespace {
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

int32_t AtoiC(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  uint32_t v = 0;
  // Unsigned arithmetic wraps where signed would be undefined: "4294967297" gives 1.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10u + static_cast<uint32_t>(s[i] - '0');
  if (neg) v = 0u - v;
  return static_cast<int32_t>(v);
}

namespace {
// A "C" locale object made once; strtod_l reads with it whatever the process locale is.
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}
}  // namespace

double AtofC(const std::string& s) { return strtod_l(s.c_str(), nullptr, CLocale()); }

int32_t ScanHexC(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // The prefix is skipped only if a hexadecimal digit follows; "0x1F" gives 31, while "0xg" stops
  // at the x and gives 0.
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
      std::isxdigit(static_cast<unsigned char>(s[i + 2])))
    i += 2;
  uint32_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else break;
    v = (v << 4) | d;
  }
  if (neg) v = 0u - v;
  return static_cast<int32_t>(v);
}

std::string FormatFloatC(double v, const char* fmt) {
  // uselocale affects the calling thread only, and the old locale must be put back before
  // returning.
  locale_t old = uselocale(CLocale());
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  uselocale(old);
  return buf;
}

}  // namespace values

namespace values {
void SendOn(CInst* c, int out, int id) {
  // Other outputs are looked up first, and a missing one is silently ignored.
  if (out == 0) SendOutput0(c, id);
  else if (CInstOutput* o = c->Output(out)) OutputSend(o, id);
}
}  // namespace values

#include "platform/archive.h"

namespace values {
int32_t ReadCheckedCount(qv::CArchive& ar, int minElementBytes, const std::string& component) {
  int32_t n = 0;
  ar >> n;
  if (n < 0) return 0;  // the record's own rule: a count below 1 reads nothing more
  // The product is 64-bit so it cannot wrap. With 4-byte elements, a count of 1000 needs 4000
  // bytes left.
  if (n > kMaxArrayElements || static_cast<uint64_t>(n) * static_cast<uint64_t>(minElementBytes) > ar.Remaining())
    throw qv::CArchiveException(qv::CArchiveException::badSchema,
                                component + ": the saved element count " + std::to_string(n) + " is beyond the record");
  return n;
}
}  // namespace values
