// The parsing primitives the colourers share (included only by this directory's .cpp files).
//
// Semantics the grammars rely on: every primitive skips first and then matches contiguously;
// literals match as prefixes; a failing rule leaves the position where it started (alternatives
// and repetitions try from there); spans fire as soon as their piece matches and are never
// taken back; an action on a compound piece fires after the actions inside it, over the range
// from its first character after skipping to its last matched character.
#pragma once
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/colouring/colouring.h"

namespace qv::colour {

struct Rgb {
  int r, g, b;
};
constexpr Rgb kMagenta{255, 0, 255};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGreen{0, 128, 0};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kOlive{128, 128, 0};
constexpr Rgb kMaroon{128, 0, 0};
constexpr Rgb kDarkOlive{64, 64, 0};
constexpr Rgb kRed{255, 0, 0};

inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
inline bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A table of declared names: the longest entry that is a prefix of the text matches. The
// names are kept as a trie (one edge per node and character), so adding a name and matching
// at a position cost the length of the name, not the number of names. Steps() counts the
// edges looked up, for tests of that cost.
class NameTable {
 public:
  void Add(const char* f, const char* l) {
    if (f == l) return;
    uint32_t node = 0;
    for (const char* p = f; p != l; ++p) {
      ++m_steps;
      auto [it, added] = m_edges.try_emplace(Edge(node, *p), uint32_t(m_ends.size()));
      if (added) m_ends.push_back(false);
      node = it->second;
    }
    m_ends[node] = true;
  }
  // Length of the longest entry that prefixes [p, e), 0 for none.
  size_t Match(const char* p, const char* e) const {
    size_t best = 0;
    uint32_t node = 0;
    for (const char* q = p; q < e; ++q) {
      ++m_steps;
      auto it = m_edges.find(Edge(node, *q));
      if (it == m_edges.end()) break;
      node = it->second;
      if (m_ends[node]) best = size_t(q - p) + 1;
    }
    return best;
  }
  size_t Steps() const { return m_steps; }

 private:
  static uint64_t Edge(uint32_t node, char c) { return (uint64_t(node) << 8) | uint8_t(c); }
  std::unordered_map<uint64_t, uint32_t> m_edges;  // (node, character) -> child node
  std::vector<bool> m_ends{false};                 // per node: a name ends there; node 0 the root
  mutable size_t m_steps = 0;
};

class Scan {
 public:
  Scan(const std::string& text, bool comments, std::vector<CFormat>* out)
      : m_b(text.c_str()), m_e(text.c_str() + std::strlen(text.c_str())), m_p(m_b), m_comments(comments), m_out(out) {}

  const char* pos() const { return m_p; }
  void set(const char* p) { m_p = p; }
  bool atEnd() const { return m_p >= m_e; }
  const char* end() const { return m_e; }

  // Moves over white space and, for the comment-skipping colourers, over "//" comments (to
  // and with the next line end, or the end of the text) and closed "/*" ... "*/" comments.
  void skip() {
    for (;;) {
      if (m_p >= m_e) return;
      char c = *m_p;
      if (IsSpace(c)) {
        ++m_p;
        continue;
      }
      if (m_comments && c == '/' && m_p + 1 < m_e) {
        if (m_p[1] == '/') {
          const char* q = m_p + 2;
          while (q < m_e && *q != '\r' && *q != '\n') ++q;
          if (q < m_e) q += (*q == '\r' && q + 1 < m_e && q[1] == '\n') ? 2 : 1;
          m_p = q;
          continue;
        }
        if (m_p[1] == '*') {
          const char* q = m_p + 2;
          while (q + 1 < m_e && !(q[0] == '*' && q[1] == '/')) ++q;
          if (q + 1 >= m_e) return;  // unclosed: not a comment
          m_p = q + 2;
          continue;
        }
      }
      return;
    }
  }
  // The start of a compound piece: the position after skipping.
  const char* mark() {
    skip();
    return m_p;
  }

  void span(const char* f, const char* l, Rgb c) {
    m_out->emplace_back(int(f - m_b), int(l - m_b), c.r, c.g, c.b);
  }

  // Primitives: each skips, then matches; on failure the position is where it was on entry.
  bool lit(const char* s) {
    const char* save = m_p;
    skip();
    size_t n = std::strlen(s);
    if (size_t(m_e - m_p) >= n && std::memcmp(m_p, s, n) == 0) {
      m_p += n;
      return true;
    }
    m_p = save;
    return false;
  }
  bool lit(const char* s, Rgb c) {
    const char* f = mark();
    if (!lit(s)) return false;
    span(f, m_p, c);
    return true;
  }
  template <typename Pred>
  bool one(Pred pred) {
    const char* save = m_p;
    skip();
    if (m_p < m_e && pred(*m_p)) {
      ++m_p;
      return true;
    }
    m_p = save;
    return false;
  }
  bool range(char lo, char hi) {
    return one([lo, hi](char c) { return c >= lo && c <= hi; });
  }
  bool alpha() { return one(IsAlpha); }
  bool alnum() { return one(IsAlnum); }
  bool alnumOrUnderscore(int* count = nullptr) {
    if (one([](char c) { return IsAlnum(c) || c == '_'; })) {
      if (count) ++*count;
      return true;
    }
    return false;
  }

  // A decimal integer with an optional sign that fits 32 bits.
  bool integer() {
    const char* save = m_p;
    skip();
    const char* q = m_p;
    bool neg = false;
    if (q < m_e && (*q == '+' || *q == '-')) neg = *q++ == '-';
    const char* d = q;
    int64_t v = 0;
    while (q < m_e && IsDigit(*q)) {
      v = v * 10 + (*q - '0');
      if (v > int64_t(INT_MAX) + (neg ? 1 : 0)) {
        m_p = save;
        return false;
      }
      ++q;
    }
    if (q == d) {
      m_p = save;
      return false;
    }
    m_p = q;
    return true;
  }
  // An unsigned hexadecimal number (no prefix) that fits 32 bits.
  bool hex() {
    const char* save = m_p;
    skip();
    const char* q = m_p;
    uint64_t v = 0;
    while (q < m_e && IsHex(*q)) {
      v = v * 16 + uint64_t(IsDigit(*q) ? *q - '0' : (*q | 0x20) - 'a' + 10);
      if (v > UINT32_MAX) {
        m_p = save;
        return false;
      }
      ++q;
    }
    if (q == m_p) {
      m_p = save;
      return false;
    }
    m_p = q;
    return true;
  }
  // A real number: optional sign, digits with an optional fraction (a leading or trailing
  // point allowed, at least one digit), optional exponent; an exponent mark without digits
  // fails the whole number.
  bool real() {
    const char* save = m_p;
    skip();
    const char* q = m_p;
    if (q < m_e && (*q == '+' || *q == '-')) ++q;
    int digits = 0;
    while (q < m_e && IsDigit(*q)) ++q, ++digits;
    if (q < m_e && *q == '.') {
      const char* r = q + 1;
      int frac = 0;
      while (r < m_e && IsDigit(*r)) ++r, ++frac;
      if (digits + frac > 0) {
        q = r;
        digits += frac;
      }
    }
    if (digits == 0) {
      m_p = save;
      return false;
    }
    if (q < m_e && (*q == 'e' || *q == 'E')) {
      const char* r = q + 1;
      if (r < m_e && (*r == '+' || *r == '-')) ++r;
      const char* d = r;
      while (r < m_e && IsDigit(*r)) ++r;
      if (r == d) {
        m_p = save;
        return false;
      }
      q = r;
    }
    m_p = q;
    return true;
  }
  // Longest table entry prefixing the text (after skipping); its length or 0.
  size_t symbol(const NameTable& t) {
    const char* save = m_p;
    skip();
    size_t n = t.Match(m_p, m_e);
    if (!n) {
      m_p = save;
      return 0;
    }
    m_p += n;
    return n;
  }

  // Nesting guard for recursive rules.
  bool enter() { return ++m_depth <= kMaxNesting; }
  void leave() { --m_depth; }

 private:
  const char* m_b;
  const char* m_e;
  const char* m_p;
  bool m_comments;
  std::vector<CFormat>* m_out;
  int m_depth = 0;
};

// Restores the position when a rule body fails: `return r.ok(expr)`.
class Try {
 public:
  explicit Try(Scan& s) : m_s(s), m_save(s.pos()) {}
  bool ok(bool v) {
    if (!v) m_s.set(m_save);
    return v;
  }

 private:
  Scan& m_s;
  const char* m_save;
};

// Depth guard: Nest n(s); if (!n) fail.
class Nest {
 public:
  explicit Nest(Scan& s) : m_s(s), m_ok(s.enter()) {}
  ~Nest() { m_s.leave(); }
  explicit operator bool() const { return m_ok; }

 private:
  Scan& m_s;
  bool m_ok;
};

}  // namespace qv::colour
