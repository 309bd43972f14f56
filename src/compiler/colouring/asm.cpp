// Assembler colouring: instruction forms, declarations, labels and stage markers.
#include <algorithm>

#include "compiler/colouring/scan.h"

namespace qv::colour {
namespace {

// Operand elements of the instruction and declaration forms.
enum class El : uint8_t {
  X,       // xmm register, blue
  G,       // general register, blue
  V,       // variable name, green
  J,       // jump target, blue when a known label, red otherwise
  D,       // index digit 0-7, olive
  I,       // integer, maroon
  HI,      // hexadecimal "0x..." or integer, maroon
  IT,      // integer or wave-table name
  F,       // real number, olive
  Punct,   // punctuation, black
  Fixed,   // a fixed register ("eax", "ebp"), blue
  Silent,  // a literal without a span ("st", "+", "rand")
};
struct Elem {
  El kind;
  std::string text;  // for Punct, Fixed, Silent
};
struct Form {
  std::string mnemonic;
  std::vector<Elem> elems;
};

// "addps X , V ;": the first word is the mnemonic; "@eax" a fixed register, "~st" a silent literal.
Form ParseForm(const char* src) {
  // Words are split at spaces alone, so each punctuation mark in a form must stand by itself.
  // "fstp ~st ( D ) ;" gives the mnemonic "fstp", then Silent "st", Punct "(", D, Punct ")" and
  // Punct ";".
  Form f;
  std::string s(src);
  size_t i = 0;
  auto next = [&]() {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    std::string w = s.substr(i, j - i);
    i = j;
    return w;
  };
  f.mnemonic = next();
  for (std::string w = next(); !w.empty(); w = next()) {
    // Whole words are compared, so "I", "HI" and "IT" cannot be confused. A word that is no known
    // kind ends up as punctuation, to be matched literally.
    if (w == "X") f.elems.push_back({El::X, {}});
    else if (w == "G") f.elems.push_back({El::G, {}});
    else if (w == "V") f.elems.push_back({El::V, {}});
    else if (w == "J") f.elems.push_back({El::J, {}});
    else if (w == "D") f.elems.push_back({El::D, {}});
    else if (w == "I") f.elems.push_back({El::I, {}});
    else if (w == "HI") f.elems.push_back({El::HI, {}});
    else if (w == "IT") f.elems.push_back({El::IT, {}});
    else if (w == "F") f.elems.push_back({El::F, {}});
    else if (w[0] == '@') f.elems.push_back({El::Fixed, w.substr(1)});
    else if (w[0] == '~') f.elems.push_back({El::Silent, w.substr(1)});
    else f.elems.push_back({El::Punct, w});
  }
  return f;
}

const std::vector<Form>& Forms() {
  // Parsed once, on the first call, and shared by later ones. The order counts, because TryForm
  // runs through the list from the top and the first complete match wins.
  static const std::vector<Form> forms = [] {
    static const char* const src[] = {
        "addps X , X ;", "addps X , V ;", "add G , G ;", "add G , IT ;", "add G , V [ D ] ;",
        "andnps X , X ;", "andps X , X ;", "andps X , V ;", "and G , HI ;", "call G ;",
        "cmp G , I ;", "cmp G , G ;", "cmpps X , X , D ;", "cmpps X , V , D ;", "cvtps2dq X , X ;",
        "cvtdq2ps X , X ;", "cvtps2dq X , V ;", "cvtdq2ps X , V ;", "divps X , X ;", "divps X , V ;",
        "fld1 ;", "fstp ~st ( D ) ;", "fld ~st ( D ) ;", "f2xm1 ;", "fscale ;",
        "fyl2x ;", "fldlg2 ;", "frndint ;", "fprem ;", "fcos ;",
        "fild V [ D ] ;", "fistp V [ D ] ;", "fist V [ D ] ;", "fld V [ @eax ] ;", "fld V [ D ] ;",
        "fild [ G ] ;", "fld [ G ] ;", "fstp [ G ] ;", "fptan ;", "fsin ;",
        "fsincos ;", "fsub ;", "fstp V [ @eax ] ;", "fstp V [ D ] ;", "fst V [ D ] ;",
        "fxch ;", "fmul ;", "fadd ;", "inc [ G ] ;", "jnz J ;",
        "jz J ;", "jg J ;", "jng J ;", "jl J ;", "jnl J ;",
        "jnz I ;", "movd G , X ;", "mov [ G ] , G ;", "mov @eax , [ @ebp ~+ I ] ;", "mov G , G ;",
        "mov G , V [ D ] ;", "mov V [ D ] , G ;", "mov G , IT ;", "mov G , [ G ] ;", "mov [ G ] , IT ;",
        "minps X , X ;", "maxps X , X ;", "maxps X , V ;", "minps X , V ;", "minps X , [ G ] ;",
        "movaps [ G ] , X ;", "movaps X , [ G ] ;", "movaps V [ @eax ] , X ;", "movaps X , V [ @eax ] ;",
        "movaps X , X ;", "movaps X , V ;", "movaps V , X ;", "paddd X , V ;", "pand X , V ;",
        "pslld X , I ;", "mulps X , X ;", "mulps X , V ;", "or G , G ;", "orps X , X ;",
        "orps X , V ;", "pop G ;", "push G ;", "rcpps X , X ;", "rdtsc ;",
        "ret ;", "shl G , I ;", "shr G , I ;", "sub G , G ;", "subps X , X ;",
        "sub G , IT ;", "subps X , V ;", "sqrtps X , X ;", "shufps X , X , I ;",
    };
    std::vector<Form> v;
    for (const char* s : src) v.push_back(ParseForm(s));
    return v;
  }();
  return forms;
}

// Both loops stop where a meets b, so a string of nothing but spaces becomes empty.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsSpace(s[a])) ++a;
  while (b > a && IsSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Recursive-descent matcher over the scanner. Program repeats Statement, which tries the
// instruction forms and then the other rules, and each matching piece fires its span at once.
// Matchers return false on a miss, and Try brackets those attempts that may have to be given up
// halfway.
class AsmGrammar {
 public:
  AsmGrammar(Scan& s, const LabelNames* labels) : m_s(s), m_labels(labels) {}

  void Program() {
    for (;;) {
      const char* save = m_s.pos();
      // The loop is sure to end: every kind of statement closes with ";" or ":", so each success
      // uses up text, and at the end of the text nothing fits.
      if (!Statement()) {
        m_s.set(save);
        return;
      }
    }
  }

 private:
  bool Statement() {
    // Instructions go first, labels after them. A label spelled like a mnemonic, such as "add:",
    // therefore gets a magenta span from the failed form and then the blue one from Label, which
    // wins.
    for (const Form& f : Forms())
      if (TryForm(f)) return true;
    return Declaration() || Label() || Stage();
  }

  bool TryForm(const Form& f) {
    Try t(m_s);
    if (!m_s.lit(f.mnemonic.c_str(), kMagenta)) return false;
    // For "addps xmm0, a;" the form "addps X , X ;" colours the mnemonic, the register and the
    // comma before it fails at a. "addps X , V ;" then starts over and fires those spans again,
    // followed by a green one for a.
    for (const Elem& e : f.elems)
      if (!Element(e)) return t.ok(false);
    return true;
  }

  bool Element(const Elem& e) {
    switch (e.kind) {
      case El::X: return Xmm();
      case El::G: return Gen();
      case El::V: return Name(kGreen);
      case El::J: return Jump();
      case El::D: return Digit07();
      case El::I: return Int();
      // Hex is tried before Int, since an integer match on "0x10" could take the 0 alone and leave
      // the rest to spoil the statement.
      case El::HI: return Hex() || Int();
      case El::IT: return Int() || Table();
      case El::F: return Real();
      case El::Punct: return m_s.lit(e.text.c_str(), kBlack);
      case El::Fixed: return m_s.lit(e.text.c_str(), kBlue);
      case El::Silent: return m_s.lit(e.text.c_str());
    }
    return false;
  }

  // The register number is a single digit from 0 to 7, and one span covers the prefix and the
  // digit.
  bool Xmm() {
    Try t(m_s);
    const char* f = m_s.mark();
    if (!t.ok(m_s.lit("xmm") && m_s.range('0', '7'))) return false;
    m_s.span(f, m_s.pos(), kBlue);
    return true;
  }
  bool Gen() {
    for (const char* r : {"eax", "ebx", "ecx", "edx", "ebp", "edi"})
      if (m_s.lit(r, kBlue)) return true;
    return false;
  }
  // A letter, then letters or digits (skipping allowed between them).
  bool RawName() {
    if (!m_s.alpha()) return false;
    while (m_s.alnum()) {
    }
    return true;
  }
  bool Name(Rgb c) {
    const char* f = m_s.mark();
    if (!RawName()) return false;
    m_s.span(f, m_s.pos(), c);
    return true;
  }
  bool Jump() {
    const char* f = m_s.mark();
    if (!RawName()) return false;
    // The colour is settled as soon as the name is read, before the ";" is seen. A target that
    // does not begin with a letter fails here; a numeric one is left to the form "jnz I ;".
    m_s.span(f, m_s.pos(), KnownLabel(std::string(f, m_s.pos())) ? kBlue : kRed);
    return true;
  }
  bool KnownLabel(const std::string& name) const {
    if (!m_labels) return false;
    // Both sides lose their outer white space, so "loop " equals "loop". White space inside a name
    // still counts.
    std::string n = Trim(name);
    return std::any_of(m_labels->begin(), m_labels->end(), [&](const std::string& l) { return Trim(l) == n; });
  }
  bool Digit07() {
    const char* f = m_s.mark();
    if (!m_s.range('0', '7')) return false;
    m_s.span(f, m_s.pos(), kOlive);
    return true;
  }
  bool Int() {
    const char* f = m_s.mark();
    if (!m_s.integer()) return false;
    m_s.span(f, m_s.pos(), kMaroon);
    return true;
  }
  bool Hex() {
    Try t(m_s);
    const char* f = m_s.mark();
    if (!t.ok(m_s.lit("0x") && m_s.hex())) return false;
    m_s.span(f, m_s.pos(), kMaroon);
    return true;
  }
  bool Table() {
    for (const char* w : {"sine", "sawtooth", "triangle"})
      if (m_s.lit(w, kOlive)) return true;
    return false;
  }
  bool Real() {
    const char* f = m_s.mark();
    if (!m_s.real()) return false;
    m_s.span(f, m_s.pos(), kOlive);
    return true;
  }
  // The rules below chain these matchers with &&, which runs from left to right and stops at the
  // first miss, so the order of the operands is the order of the text.
  bool P(const char* s) { return m_s.lit(s, kBlack); }

  bool Declaration() {
    {  // float V[I] (= rand(F, F) | = F)? ;
      Try t(m_s);
      if (t.ok(m_s.lit("float", kMagenta) && Name(kGreen) && P("[") && Int() && P("]"))) {
        // The initialiser is optional: the rand form is tried first, then a plain number. With "=
        // 5" the first attempt stops at the missing "rand" and the second succeeds.
        const char* save = m_s.pos();
        bool init = false;
        {
          Try r(m_s);
          init = r.ok(P("=") && m_s.lit("rand") && P("(") && Real() && P(",") && Real() && P(")"));
        }
        if (!init) {
          Try r(m_s);
          init = r.ok(P("=") && Real());
        }
        // Without an initialiser the ";" must come straight after the "]". In "float a[4] = b;"
        // both attempts fail, the position returns to the "=", and the declaration is rejected.
        if (!init) m_s.set(save);
        if (t.ok(P(";"))) return true;
      }
    }
    {
      Try t(m_s);
      // A scalar needs its value: "float x;" fits neither this rule nor the array rule above.
      if (t.ok(m_s.lit("float", kMagenta) && Name(kGreen) && P("=") && Real() && P(";"))) return true;
    }
    {
      Try t(m_s);
      if (t.ok(m_s.lit("int", kMagenta) && Name(kGreen) && P("=") && (Int() || Table()) && P(";"))) return true;
    }
    {
      Try t(m_s);
      if (t.ok(InputKeyword() && Name(kGreen) && P(";"))) return true;
    }
    Try t(m_s);
    return t.ok(OutputKeyword() && Name(kGreen) && P(";"));
  }
  bool InputKeyword() {
    // No word in this list is the beginning of another, so their order is free. The same holds for
    // the output words.
    for (const char* w : {"streamin", "polyin", "monoin", "polyboolin", "streamboolin", "memin"})
      if (m_s.lit(w, kMagenta)) return true;
    return false;
  }
  bool OutputKeyword() {
    for (const char* w : {"streamout", "polyout", "monoout", "polyboolout", "streamboolout"})
      if (m_s.lit(w, kMagenta)) return true;
    return false;
  }
  // Zero or more letters or digits, then ":" (black); the whole label blue.
  bool Label() {
    Try t(m_s);
    const char* f = m_s.mark();
    // The loop may run zero times, so a lone ":" counts as a label, and a label may begin with a
    // digit.
    while (m_s.alnum()) {
    }
    if (!t.ok(P(":"))) return false;
    m_s.span(f, m_s.pos(), kBlue);
    return true;
  }
  // "stage", an integer (maroon), ";" (black); the whole marker black.
  bool Stage() {
    Try t(m_s);
    const char* f = m_s.mark();
    if (!t.ok(m_s.lit("stage") && Int() && P(";"))) return false;
    // Fired last, so it covers the maroon that Int has just given the number.
    m_s.span(f, m_s.pos(), kBlack);
    return true;
  }

  Scan& m_s;
  const LabelNames* m_labels;
};

}  // namespace
}  // namespace qv::colour

void ColourAsmCode(const std::string& text, std::vector<CFormat>* spans, const LabelNames* labels,
                   const LabelOffsets* /*offsets: not used*/) {
  // With no list to fill there is nothing to do. Otherwise spans are added behind those already in
  // the list, which is not cleared here.
  if (!spans) return;
  qv::colour::Scan s(text, true, spans);
  qv::colour::AsmGrammar(s, labels).Program();
}
