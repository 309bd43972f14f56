// Text helpers for 8-bit code-page strings: printf-style formatting and number parsing in
// the "C" locale (a dot for decimals whatever the user's locale, also after Qt started),
// and the ASCII-only case rules the program's texts follow.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// printf-style formatting into a string, "C" locale.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);
// Appends to out.
void AppendFormat(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Number parsing with the C library's rules (leading blanks, optional sign, as many
// characters as fit, 0 when nothing fits), "C" locale. *used (when given) gets the count of
// characters consumed (0 when nothing was a number).
double ParseDouble(std::string_view s, size_t* used = nullptr);
float ParseFloat(std::string_view s, size_t* used = nullptr);
// Decimal integer; out-of-range values clamp to the 32-bit limits.
int32_t ParseInt(std::string_view s, size_t* used = nullptr);
// Integer in a base (2-36, or 0: "0x" hexadecimal, "0" octal, else decimal).
int64_t ParseInt64(std::string_view s, int base = 10, size_t* used = nullptr);
// Whole-text checks: true only when all of s (after leading and trailing blanks) is a number.
bool TryParseDouble(std::string_view s, double* out);
bool TryParseInt(std::string_view s, int32_t* out);

// Case rules: only A-Z and a-z change case; other bytes (including code-page letters above
// 0x7f) compare as they are.
char ToUpperAscii(char c);
char ToLowerAscii(char c);
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
// <0, 0, >0 like strcmp, ignoring ASCII case; bytes compare as unsigned.
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Position of needle in hay ignoring ASCII case, or std::string::npos.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from = 0);

// Blanks are space, tab, line feed, carriage return, vertical tab and form feed.
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string Trim(std::string_view s);
// Replaces every occurrence of from (non-empty) by to; answers the number replaced.
int ReplaceAll(std::string& s, std::string_view from, std::string_view to);

// A quoted JSON string of UTF-8 text (quotes, backslashes and control characters escaped).
std::string JsonQuote(std::string_view utf8);

}  // namespace qv
