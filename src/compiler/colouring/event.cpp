// Event code colouring: connector declarations, then trigger and MIDI handlers. Skips white
// space only: "//" and "/*" are ordinary characters here.
#include "compiler/colouring/scan.h"

namespace qv::colour {
namespace {

// Colours event code in one pass: connector declarations first, then handlers, each a declared
// name followed by midievent or trigger and a body. The name table links the two parts, as NewName
// adds connectors and Known requires one at the head of a handler. Targets inside bodies are added
// to the same table, so they count as known from then on. Parsing ends at the first handler that
// does not fit, while spans already fired stay in the list.
class EventGrammar {
 public:
  explicit EventGrammar(Scan& s) : m_s(s) {}

  void Program() {
    while (Declaration()) {
    }
    while (Handler()) {
    }
  }

 private:
  bool M(const char* s) { return m_s.lit(s, kMagenta); }
  bool L(const char* s) { return m_s.lit(s); }

  // A letter, then letters, digits or "_"; the count of its characters in *n.
  bool RawName(int* n) {
    if (!m_s.alpha()) return false;
    *n = 1;
    while (m_s.alnumOrUnderscore(n)) {
    }
    return true;
  }
  // A name on which the table matches fewer characters; added and blue.
  bool NewName() {
    const char* start = m_s.pos();
    int n = 0;
    const char* f = m_s.mark();
    if (!RawName(&n)) {
      m_s.set(start);
      return false;
    }
    const char* after = m_s.pos();
    m_s.set(start);
    // Refuses a repeated declaration by comparing lengths. With "in" in the table, a second "in"
    // matches 2 of 2 characters and fails, while "in2" matches 2 of 3 and is accepted as new.
    size_t known = m_s.symbol(m_names);
    if (known && known >= size_t(n)) {
      m_s.set(start);
      return false;
    }
    m_s.set(after);
    m_names.Add(f, after);
    m_s.span(f, after, kBlue);
    return true;
  }
  bool Known() {
    const char* f = m_s.mark();
    if (!m_s.symbol(m_names)) return false;
    m_s.span(f, m_s.pos(), kBlue);
    return true;
  }
  // Zero or more letters or digits (possibly none); added and blue.
  bool Target() {
    const char* f = m_s.mark();
    // Underscores are not taken here. In "a_b=5;" this reads a, the "=" is missing, and the
    // statement falls to the PlainName form, which allows them.
    while (m_s.alnum()) {
    }
    m_names.Add(f, m_s.pos());
    m_s.span(f, m_s.pos(), kBlue);
    return true;
  }
  bool PlainName() {
    int n = 0;
    return RawName(&n);
  }
  bool Number() {
    const char* f = m_s.mark();
    if (!m_s.real()) return false;
    m_s.span(f, m_s.pos(), kDarkOlive);
    return true;
  }

  bool Declaration() {
    // Inputs and outputs are separate attempts, each with its own Try, and a keyword has to be
    // followed by a name not yet declared.
    for (auto words : {std::initializer_list<const char*>{"polyin", "monoin", "floatin"},
                       std::initializer_list<const char*>{"polyout", "monoout", "floatout"}}) {
      Try t(m_s);
      bool kw = false;
      for (const char* w : words)
        if ((kw = M(w))) break;
      if (t.ok(kw && NewName() && L(";"))) return true;
    }
    return false;
  }

  bool Handler() {
    {
      Try t(m_s);
      // The four parameter words are fixed text and not free names. Body itself cannot fail: it
      // stops at the first statement that does not fit, and the "}" test then rejects the handler.
      if (t.ok(Known() && L(".") && m_s.lit("midievent", kGreen) && L("(") && L("status") && L(",") &&
               L("channel") && L(",") && L("data1") && L(",") && L("data2") && L(")") && L("{") && Body() &&
               L("}")))
        return true;
    }
    Try t(m_s);
    return t.ok(Known() && L(".") && m_s.lit("trigger", kGreen) && L("(") && L(")") && L("{") && Body() && L("}"));
  }
  bool Body() {
    while (Statement()) {
    }
    return true;
  }
  bool Statement() {
    {
      Try t(m_s);
      if (t.ok(Target() && L("=") && Number() && M(";"))) return true;
    }
    {
      Try t(m_s);
      // Takes over where the first form needs a single number: "x=1+2;" fails there at the "+" and
      // matches here. The name gets no span and is not added to the table.
      if (t.ok(PlainName() && M("=") && IntExpression() && M(";"))) return true;
    }
    {
      Try t(m_s);
      if (t.ok(Target() && L(".") && m_s.lit("trigger", kGreen) && L("(") && L(")") && M(";"))) return true;
    }
    {
      Try t(m_s);
      if (t.ok(Target() && L(".") && m_s.lit("midievent", kGreen) && M("(") && NoteWord() && M(")") && M(";")))
        return true;
    }
    Try t(m_s);
    // Target has already painted "sleep" blue in the failed forms above; the green span comes
    // later and wins.
    return t.ok(m_s.lit("sleep", kGreen) && M("(") && M(")") && M(";"));
  }
  bool NoteWord() { return m_s.lit("noteon", kBlue) || m_s.lit("noteoff", kBlue); }

  // Integer arithmetic without spans.
  bool IntExpression() {
    // Parentheses are the one way back into this rule, so counting the depth here bounds the
    // recursion.
    Nest n(m_s);
    if (!n) return false;
    if (!IntTerm()) return false;
    for (;;) {
      Try r(m_s);
      // A dangling operator does not fail the expression: "1+" ends after the 1, and the ";"
      // expected next then rejects the statement.
      if (!r.ok((L("+") || L("-")) && IntTerm())) return true;
    }
  }
  bool IntTerm() {
    if (!IntPrimary()) return false;
    for (;;) {
      Try r(m_s);
      if (!r.ok((L("*") || L("/")) && IntPrimary())) return true;
    }
  }
  bool IntPrimary() {
    // Operands are integers or parenthesised expressions, never names, so "x=y+1;" fits no
    // statement form.
    if (m_s.integer()) return true;
    Try t(m_s);
    return t.ok(L("(") && IntExpression() && L(")"));
  }

  Scan& m_s;
  NameTable m_names;
};

}  // namespace
}  // namespace qv::colour

void ColourEventCode(const std::string& text, std::vector<CFormat>* spans) {
  if (!spans) return;
  qv::colour::Scan s(text, false, spans);
  qv::colour::EventGrammar(s).Program();
}

void ColourTestCode(const std::string& text, std::vector<CFormat>* spans) {
  if (!spans) return;
  qv::colour::Scan s(text, false, spans);
  // Stops at the first thing that is not the word, so "test test x" yields two spans.
  while (s.lit("test", qv::colour::kMagenta)) {
  }
}
