/*
 * Converts text between the one-byte code page and UTF-8 or UTF-16, one character at a time. The
 * string functions decode a character to its code point, pass it through one of the two
 * single-character mappings and encode the result. Conversion has no failure result: a character
 * without a code-page byte, or bytes that cannot be decoded, become '?'.
 */
#include "platform/codepage.h"

namespace qv {
namespace {
// Windows-1252 bytes 0x80-0x9F; 0 marks the five unassigned bytes (kept as C1 controls).
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Example: 0x20AC takes the three-byte form and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}
}  // namespace

char32_t CodePageToUnicode(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) {
    char16_t u = kHigh[c - 0x80];
    return u ? u : c;
  }
  return c;
}

unsigned char UnicodeToCodePage(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) return static_cast<unsigned char>(cp);
  // An empty slot matches only its own control code, so 0x81 survives a round trip, while 0x80,
  // whose slot holds 0x20AC, gives '?'.
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
    if (kHigh[i] == 0 && cp == char32_t(0x80 + i)) return static_cast<unsigned char>(cp);
  }
  return '?';
}

std::string CodePageToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) AppendUtf8(out, CodePageToUnicode(c));
  return out;
}

std::string Utf8ToCodePage(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else { out += '?'; ++i; continue; }
    // A lead byte that promises more bytes than are left ends the text with a single '?'.
    if (i + n > s.size()) { out += '?'; break; }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (d & 0x3F);
    }
    // Only the lead byte is skipped, so the bytes after it are decoded afresh: C3 41 gives "?A".
    if (!ok) { out += '?'; ++i; continue; }
    out += char(UnicodeToCodePage(cp));
    i += n;
  }
  return out;
}

std::u16string CodePageToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (unsigned char c : s) out += char16_t(CodePageToUnicode(c));
  return out;
}

std::string Utf16ToCodePage(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A surrogate pair counts as one character and so gives one '?', not two: D83D DE00 joins to
    // 0x1F600. A lone surrogate also ends as '?'.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out += char(UnicodeToCodePage(cp));
  }
  return out;
}

std::string CrLfCodePageToUtf8(std::string_view s) {
  std::string plain;
  plain.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only the CR directly before an LF is dropped: CR CR LF becomes CR LF.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    plain += s[i];
  }
  return CodePageToUtf8(plain);
}

std::string Utf8ToCrLfCodePage(std::string_view s) {
  const std::string t = Utf8ToCodePage(s);
  std::string out;
  out.reserve(t.size() + t.size() / 16);
  for (char c : t) {
    // The CR is added without a look at the byte before, so the input should have bare LF ends.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace qv
