// printf-style formatting for the compiler's text forms (code dump, disassembly listing).
#pragma once
#include <string>

namespace compiler_text {

// Formats like printf; the result holds at most 255 characters (longer text is cut).
std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

}  // namespace compiler_text
