// Helpers shared by the code-language grammars.
#include "compiler/lang/spirit_common.h"

namespace langsp {

const char* SkipBlanksAndComments(const char* p, const char* end) {
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f'))
      ++p;
    if (end - p >= 2 && p[0] == '/' && p[1] == '/') {
      p += 2;
      while (p < end && *p != '\n') ++p;
      if (p < end) ++p;
      continue;
    }
    if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      const char* q = p + 2;
      while (end - q >= 2 && !(q[0] == '*' && q[1] == '/')) ++q;
      if (end - q < 2) return p;  // not closed: not a comment
      p = q + 2;
      continue;
    }
    return p;
  }
}

const char* FindTooLongName(const char* p, const char* end) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto word = [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '_'; };
  while (p < end) {
    const char* q = SkipBlanksAndComments(p, end);
    if (q != p) {
      p = q;
      continue;
    }
    if (!word(*p)) {
      ++p;
      continue;
    }
    // A run of name characters; one that begins with a digit or "_" is a number's or no
    // name at all, and no table takes a name from inside it.
    const char* r = p;
    while (r < end && word(*r)) ++r;
    if (alpha(*p) && size_t(r - p) > kMaxNameLength) return p;
    p = r;
  }
  return nullptr;
}

void LineColumn(const char* begin, const char* pos, int* line, int* column) {
  int l = 1, c = 1;
  for (const char* p = begin; p < pos; ++p) {
    if (*p == '\n') {
      ++l;
      c = 1;
    } else {
      ++c;
    }
  }
  *line = l;
  *column = c;
}

}  // namespace langsp
