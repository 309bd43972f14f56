/*
 * Formats, parses, compares and edits byte strings without regard to the user's locale. Formatting
 * switches the calling thread to one shared "C" locale for the call, while number parsing hands
 * that locale to the C functions directly. The TryParse functions trim first, then compare the
 * count of consumed characters with the length to tell a whole number from a mere prefix.
 * Comparison and search both fold case through ToLowerAscii.
 */
#include "platform/text.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qv {
namespace {

// Made on the first call and kept for the life of the process, so threads may go on using it
// without ownership questions.
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}

// Switches the calling thread to the "C" locale for the scope.
class CLocaleScope {
 public:
  CLocaleScope() : m_old(uselocale(CLocale())) {}
  ~CLocaleScope() { uselocale(m_old); }

 private:
  locale_t m_old;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string FormatV(const char* fmt, va_list ap) {
  CLocaleScope c;
  char buf[512];
  va_list ap2;
  // The first vsnprintf uses up the list it is given; ap itself must stay fresh for the second
  // pass.
  va_copy(ap2, ap);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap2);
  va_end(ap2);
  if (n < 0) return {};
  // n leaves out the terminator: 511 characters still fit the buffer, while 512 were cut and need
  // the second pass.
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::vector<char> big(size_t(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  return std::string(big.data(), size_t(n));
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatV(fmt, ap);
  va_end(ap);
  return s;
}

void AppendFormat(std::string& out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  out += FormatV(fmt, ap);
  va_end(ap);
}

double ParseDouble(std::string_view s, size_t* used) {
  std::string z(s);  // the C functions need a terminator
  char* end = nullptr;
  double v = strtod_l(z.c_str(), &end, CLocale());
  if (used) *used = size_t(end - z.c_str());
  return v;
}

float ParseFloat(std::string_view s, size_t* used) { return float(ParseDouble(s, used)); }

int64_t ParseInt64(std::string_view s, int base, size_t* used) {
  std::string z(s);
  char* end = nullptr;
  errno = 0;
  long long v = strtoll_l(z.c_str(), &end, base, CLocale());
  if (used) *used = size_t(end - z.c_str());
  return v;
}

int32_t ParseInt(std::string_view s, size_t* used) {
  // Parsed in 64 bits so that the excess is still visible: "3000000000" becomes 2147483647 instead
  // of wrapping to a negative number.
  int64_t v = ParseInt64(s, 10, used);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

bool TryParseDouble(std::string_view s, double* out) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  size_t used = 0;
  double v = ParseDouble(t, &used);
  // "12abc" consumes 2 of 5 characters and is refused, with *out left as it was.
  if (used != t.size()) return false;
  *out = v;
  return true;
}

bool TryParseInt(std::string_view s, int32_t* out) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  size_t used = 0;
  int64_t v = ParseInt64(t, 10, &used);
  if (used != t.size() || v > INT32_MAX || v < INT32_MIN) return false;
  *out = int32_t(v);
  return true;
}

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string ToUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = ToUpperAscii(c);
  return r;
}

std::string ToLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = ToLowerAscii(c);
  return r;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Without the unsigned conversion a byte such as 0xE9 could be negative and sort before the
    // letters.
    unsigned char x = static_cast<unsigned char>(ToLowerAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(ToLowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : std::string::npos;
  // The sum stands on the left because hay.size() - needle.size() would wrap round for a needle
  // longer than hay.
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (EqualsNoCase(hay.substr(i, needle.size()), needle)) return i;
  return std::string::npos;
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string JsonQuote(std::string_view utf8) {
  std::string o = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters below 0x20.
  for (unsigned char ch : utf8) {
    if (ch == '"' || ch == '\\') {
      o += '\\';
      o += char(ch);
    } else if (ch < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", ch);
      o += b;
    } else {
      o += char(ch);
    }
  }
  return o + "\"";
}

int ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return 0;
  int n = 0;
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(from, i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out.append(to);
    // The search goes on behind the match and never looks at inserted text: "aaa" with "aa"
    // replaced by "a" gives "aa" and a count of 1.
    i = j + from.size();
    ++n;
  }
  if (n == 0) return 0;
  out.append(s, i, std::string::npos);
  // s changes only here, after the last use of from and to, so both may be views into s.
  s = std::move(out);
  return n;
}

}  // namespace qv
