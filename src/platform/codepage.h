// The 8-bit code page of captions and texts (Windows-1252). Texts stay 8-bit bytes
// everywhere in the engine; these mappings are used only where text meets the outside
// (drawing, widgets, typing, clipboard, UTF-16 archive records).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Unicode code point of one code-page byte.
char32_t CodePageToUnicode(unsigned char c);
// Code-page byte for a code point; '?' where the code page has none.
unsigned char UnicodeToCodePage(char32_t cp);

std::string CodePageToUtf8(std::string_view s);
std::string Utf8ToCodePage(std::string_view s);
std::u16string CodePageToUtf16(std::string_view s);
std::string Utf16ToCodePage(std::u16string_view s);
// Multi-line texts: code page with CR LF line ends to UTF-8 with LF ends (a lone CR stays),
// and back (every LF gets its CR).
std::string CrLfCodePageToUtf8(std::string_view s);
std::string Utf8ToCrLfCodePage(std::string_view s);

}  // namespace qv
