// A printf-style formatter for user formats that can never read past its one argument:
// literal text, "%%", and at most one conversion among d i u o x X c e E f F g G with flags
// (- + space # 0), a width and a precision of at most 100 each. The number is passed as the
// conversion's own type (int, unsigned or double). Any other format (%s, %n, %p, %S, "*",
// length modifiers, a second conversion, a cut-off "%") gives the empty text.
#pragma once
#include <string>

namespace values {
std::string SafeFormatNumber(const std::string& format, double value);
}  // namespace values
