// DSP code colouring: declarations, then stage, hop and loop blocks and statements over
// declared names. A name must be declared before it is used.
#include "compiler/colouring/scan.h"

namespace qv::colour {
namespace {

// Colours DSP text by parsing it with one method per grammar rule, each firing spans as its pieces
// match. Program reads the declarations first and then the body, and does not go back, so a
// declaration after the first body item ends the colouring. NewName fills the name table that
// Known consults, which is how the body accepts declared names only. Statements lead into
// Expression, Term and Factor, and these return to Expression for parentheses, indexes and call
// arguments.
class DspGrammar {
 public:
  explicit DspGrammar(Scan& s) : m_s(s) {}

  void Program() {
    while (Declaration()) {
    }
    while (BodyItem()) {
    }
  }

 private:
  bool M(const char* s) { return m_s.lit(s, kMagenta); }
  bool K(const char* s) { return m_s.lit(s, kGreen); }

  // A letter, then letters, digits or "_"; added to the table and blue when matched.
  bool NewName() {
    const char* f = m_s.mark();
    if (!m_s.alpha()) return false;
    while (m_s.alnumOrUnderscore()) {
    }
    // The name is added as soon as it is read. Try is given the scanner and not the table, so a
    // name stays known even if the rest of its declaration fails.
    m_names.Add(f, m_s.pos());
    m_s.span(f, m_s.pos(), kBlue);
    return true;
  }
  bool Known() {
    const char* f = m_s.mark();
    if (!m_s.symbol(m_names)) return false;
    m_s.span(f, m_s.pos(), kBlue);
    return true;
  }
  bool Number() {
    const char* f = m_s.mark();
    if (!m_s.real()) return false;
    m_s.span(f, m_s.pos(), kDarkOlive);
    return true;
  }
  bool Count() {
    const char* f = m_s.mark();
    if (!m_s.integer()) return false;
    m_s.span(f, m_s.pos(), kDarkOlive);
    return true;
  }
  bool StageDigit() {
    const char* f = m_s.mark();
    if (!m_s.range('0', '3')) return false;
    m_s.span(f, m_s.pos(), kDarkOlive);
    return true;
  }

  bool Declaration() {
    {
      Try t(m_s);
      if (t.ok(K("float") && Item())) {
        // Each round has its own Try, so a comma without a valid item after it ends the list, and
        // the ";" test then decides.
        for (;;) {
          Try r(m_s);
          if (!r.ok(M(",") && Item())) break;
        }
        if (t.ok(M(";"))) return true;
      }
    }
    {
      Try t(m_s);
      if (t.ok(InputKeyword() && NewName() && M(";"))) return true;
    }
    Try t(m_s);
    return t.ok(OutputKeyword() && NewName() && M(";"));
  }
  // The bare name comes last. Taken first, it would accept the a of "a=1" and leave "=1" where ","
  // or ";" is expected.
  bool Item() {
    {
      Try t(m_s);
      if (t.ok(NewName() && M("=") && Number())) return true;
    }
    {
      Try t(m_s);
      if (t.ok(NewName() && M("[") && Count() && M("]"))) {
        bool init;
        {
          Try r(m_s);
          init = r.ok(M("=") && K("rand") && M("(") && Number() && M(",") && Number() && M(")"));
        }
        if (!init) {
          Try r(m_s);
          // The result is ignored because the initialiser is optional: the item already counts as
          // matched at the "]".
          r.ok(M("=") && Number());
        }
        return true;
      }
    }
    return NewName();
  }
  bool InputKeyword() {
    for (const char* w : {"streamin", "polyin", "monoin", "polyboolin", "streamboolin"})
      if (M(w)) return true;
    return false;
  }
  bool OutputKeyword() {
    for (const char* w : {"streamout", "polyout", "monoout", "polyboolout", "streamboolout"})
      if (M(w)) return true;
    return false;
  }

  bool BodyItem() { return StageBlock() || Statement() || Block("hop") || Block("loop"); }

  bool StageBlock() {
    Try t(m_s);
    if (!t.ok(K("stage") && M("(") && StageDigit() && M(")") && M("{"))) return false;
    // A stage may be empty and may hold hop and loop blocks, but not another stage. Block accepts
    // plain statements alone, so hop and loop do not nest.
    while (Statement() || Block("hop") || Block("loop")) {
    }
    return t.ok(M("}"));
  }
  // "hop" or "loop" ( count ) { statements }
  bool Block(const char* word) {
    Try t(m_s);
    if (!t.ok(K(word) && M("(") && Count() && M(")") && M("{"))) return false;
    while (Statement()) {
    }
    return t.ok(M("}"));
  }
  bool Statement() {
    {
      Try t(m_s);
      if (t.ok(Known() && M("=") && Expression() && M(";"))) return true;
    }
    Try t(m_s);
    return t.ok(Known() && M("[") && Expression() && M("]") && M("=") && Expression() && M(";"));
  }

  bool Expression() {
    // Every recursion of the grammar passes through Expression, so this one guard bounds the stack
    // use for text such as a long run of "(".
    Nest n(m_s);
    if (!n) return false;
    if (!Term()) return false;
    for (;;) {
      bool more = false;
      for (const char* op : {"+", "-"}) {
        Try r(m_s);
        if (r.ok(M(op) && Term())) {
          more = true;
          break;
        }
      }
      if (!more) return true;
    }
  }
  bool Term() {
    if (!Factor()) return false;
    for (;;) {
      bool more = false;
      // "<" stands before "<=": in "a<=b" it matches, Factor fails at the "=", and the later "<="
      // entry succeeds. Comparisons share the level of "*", which does not matter here because
      // only the shape is checked and no value is computed.
      for (const char* op : {"%", "*", "/", "&", "|", "<", "<=", ">", ">=", "==", "!="}) {
        Try r(m_s);
        if (r.ok(M(op) && Factor())) {
          more = true;
          break;
        }
      }
      if (!more) return true;
    }
  }
  bool Factor() {
    if (Call() || Number()) return true;
    {
      // The indexed form goes before the bare name, which would otherwise match the a of "a[2]"
      // and leave the bracket unread.
      Try t(m_s);
      if (t.ok(Known() && M("[") && Expression() && M("]"))) return true;
    }
    if (Known()) return true;
    Try t(m_s);
    return t.ok(M("(") && Expression() && M(")"));
  }
  bool Call() {
    struct Fn {
      const char* name;
      int args;
    };
    static const Fn fns[] = {{"pow", 2},   {"sign", 1},   {"abs", 1},  {"exp", 1},  {"sqrt", 1},
                             {"log10", 1}, {"rndint", 1}, {"int", 1},  {"sin1", 1}, {"cos1", 1},
                             {"tan1", 1},  {"max", 2},    {"min", 2}};
    for (const Fn& fn : fns) {
      Try t(m_s);
      if (!K(fn.name)) continue;
      bool plain = std::strcmp(fn.name, "int") == 0;  // its parentheses carry no spans
      auto P = [&](const char* s) { return plain ? m_s.lit(s) : M(s); };
      bool ok = P("(") && Expression();
      // The argument count is strict: "max(a)" fails at the missing comma, and "abs(a,b)" fails at
      // the comma where ")" is due.
      if (ok && fn.args == 2) ok = P(",") && Expression();
      if (t.ok(ok && P(")"))) return true;
    }
    return false;
  }

  Scan& m_s;
  NameTable m_names;
};

}  // namespace
}  // namespace qv::colour

void ColourDspCode(const std::string& text, std::vector<CFormat>* spans) {
  if (!spans) return;
  qv::colour::Scan s(text, true, spans);
  qv::colour::DspGrammar(s).Program();
}
