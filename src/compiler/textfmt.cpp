/*
 * Formats text through a fixed stack buffer into a string, cutting long results; a formatting
 * error gives empty text.
 */
#include "compiler/textfmt.h"

#include <cstdarg>
#include <cstdio>

namespace compiler_text {

std::string Fmt(const char* f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return n < 0 ? std::string() : std::string(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

}  // namespace compiler_text
