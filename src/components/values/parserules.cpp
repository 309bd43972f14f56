// Parsing rules: rule components build rules from the rules at the ends of their Rule
// outputs (sequence, alternative, repetitions, character classes, literal, integer, real,
// capture), and the Custom Parser runs the tree against a text.
#include "components/values/parserules.h"

#include <sys/resource.h>

#include <boost/spirit/include/classic.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "components/values/pinops.h"
#include "components/values/valuecommon.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/textsplit.h"

namespace sc = boost::spirit::classic;
using Scanner = CParseRule::Scanner;

using values::PullString;
using values::SendOn;

namespace {

int& Generation() {
  static int g = 0;
  return g;
}

// Nesting state of the parse running on this thread.
struct NestState {
  int depth = 0;
  bool overflow = false;
  const char* stackBase = nullptr;
};
thread_local NestState t_nest;
// Stack a parse may use before it fails like an over-deep nesting (well within the main
// thread's stack).
constexpr std::ptrdiff_t kMaxParseStack = 4 << 20;

// A reference to another component's rule, with the nesting bound.
struct RuleRef : sc::parser<RuleRef> {
  using self_t = RuleRef;
  template <typename ScannerT>
  struct result {
    using type = typename sc::match_result<ScannerT, sc::nil_t>::type;
  };
  explicit RuleRef(const CParseRule* r) : rule(r) {}
  template <typename ScannerT>
  typename sc::parser_result<self_t, ScannerT>::type parse(ScannerT const& scan) const {
    NestState& n = t_nest;
    char here = 0;
    if (n.overflow || n.depth >= values::kMaxRuleNesting ||
        (n.stackBase && n.stackBase - &here > kMaxParseStack)) {
      n.overflow = true;
      return scan.no_match();
    }
    ++n.depth;
    auto m = rule->m_rule.parse(scan);
    --n.depth;
    if (!m) return scan.no_match();
    return scan.create_match(m.length(), sc::nil_t(), scan.first, scan.first);
  }
  const CParseRule* rule;
};

// Repetition of another component's rule: at least kMin matches; stops at the first match
// that consumes nothing (a repetition of a rule that can match empty text would else loop
// forever). kMax 1 gives the optional form.
template <int kMin, int kMax>
struct RepeatRef : sc::parser<RepeatRef<kMin, kMax>> {
  using self_t = RepeatRef;
  template <typename ScannerT>
  struct result {
    using type = typename sc::match_result<ScannerT, sc::nil_t>::type;
  };
  explicit RepeatRef(const CParseRule* r) : rule(r) {}
  template <typename ScannerT>
  typename sc::parser_result<self_t, ScannerT>::type parse(ScannerT const& scan) const {
    auto hit = scan.empty_match();
    int count = 0;
    while (kMax < 0 || count < kMax) {
      auto save = scan.first;
      auto next = RuleRef(rule).parse(scan);
      if (!next) {
        scan.first = save;
        break;
      }
      scan.concat_match(hit, next);
      ++count;
      if (next.length() == 0) break;
    }
    if (count < kMin) return scan.no_match();
    return hit;
  }
  const CParseRule* rule;
};

// One character between two code-page characters, both included; bytes compare unsigned, so
// that a range may end at a character above 127, and a reversed range never matches.
struct ByteRange : sc::char_parser<ByteRange> {
  using self_t = ByteRange;
  ByteRange(char first, char last) : lo(static_cast<unsigned char>(first)), hi(static_cast<unsigned char>(last)) {}
  template <typename T>
  bool test(T ch) const {
    const unsigned char c = static_cast<unsigned char>(ch);
    return lo <= c && c <= hi;
  }
  unsigned char lo, hi;
};

// One letter (and with digits, one letter or digit) as the "C" locale classifies them: the
// user's locale does not change what a schematic's rule accepts (a Latin-1 locale would take
// accented letters above 127 as letters).
struct AsciiClass : sc::char_parser<AsciiClass> {
  using self_t = AsciiClass;
  explicit AsciiClass(bool withDigits) : digits(withDigits) {}
  template <typename T>
  bool test(T ch) const {
    const unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digits && c >= '0' && c <= '9');
  }
  bool digits;
};

}  // namespace

namespace values {

int RuleGeneration() { return Generation(); }

bool ParseWithRule(const CParseRule* rule, const std::string& text) {
  if (!rule) return false;
  NestState saved = t_nest;
  char base = 0;
  t_nest = NestState{0, false, &base};
  const char* first = text.c_str();
  const char* last = first + text.size();
  sc::parse_info<const char*> info = sc::parse(first, last, RuleRef(rule), sc::space_p);
  const bool ok = info.full && !t_nest.overflow;
  t_nest = saved;
  return ok;
}

}  // namespace values

// Base of the rule components: the stored rule and the request cache.
class CInstRuleBase : public CInst {
 public:
  using CInst::CInst;
  ~CInstRuleBase() override { ++Generation(); }
  CParseRule* L2R_GetRule(QvWord changeId, int) override {
    if (int32_t(changeId) == m_lastRequest) return &m_rule;
    m_lastRequest = int32_t(changeId);
    // A rule kept from before a rule component went away may still refer to it (its
    // inputs were unlinked, then the component deleted): drop it, so that a build that
    // finds nothing linked leaves no rule rather than one naming freed components.
    // (A rule assigned from another rule refers to it, so the empty rule is spelled as the
    // parser that never matches.)
    if (m_generation != Generation()) {
      m_rule.m_rule = sc::nothing_p;
      m_generation = Generation();
    }
    Build(int(changeId));
    return &m_rule;
  }
  bool HasTag(const std::string& tag) override { return tag == "beta" || CInst::HasTag(tag); }

 protected:
  // The rule at the end of a Rule output (null when none).
  CParseRule* At(int out, int id) {
    CInstOutput* o = Output(out);
    return o ? o->GetRule(id) : nullptr;
  }
  virtual void Build(int id) = 0;
  CParseRule m_rule;
  int32_t m_lastRequest = -1;
  int m_generation = Generation();  // rule components destroyed when m_rule was last built
};

class CInstRuleSequence : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;
  std::string GetTypeName() override { return "Rule Sequence"; }
  std::string GetHelpText() override { return "Used for creating a sequence of rules."; }

 protected:
  void Build(int id) override {
    CParseRule* a = At(0, id);
    CParseRule* b = At(1, id);
    if (a && b) m_rule.m_rule = RuleRef(a) >> RuleRef(b);
    else if (a || b) m_rule.m_rule = RuleRef(a ? a : b);
  }
};

class CInstRuleOr : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;
  std::string GetTypeName() override { return "Rule Or"; }
  std::string GetHelpText() override { return "Used for creating a parsing Or rule."; }

 protected:
  void Build(int id) override {
    CParseRule* a = At(0, id);
    CParseRule* b = At(1, id);
    if (a && b) m_rule.m_rule = RuleRef(a) | RuleRef(b);
    else if (a || b) m_rule.m_rule = RuleRef(a ? a : b);
  }
};

template <int kKind>  // 0 optional, 1 plus, 2 star
class CInstRuleRepeat : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;

 protected:
  void Build(int id) override {
    CParseRule* a = At(0, id);
    if (!a) return;
    if (kKind == 0) m_rule.m_rule = RepeatRef<0, 1>(a);
    else if (kKind == 1) m_rule.m_rule = RepeatRef<1, -1>(a);
    else m_rule.m_rule = RepeatRef<0, -1>(a);
  }
};

class CInstRuleOptional : public CInstRuleRepeat<0> {
 public:
  using CInstRuleRepeat::CInstRuleRepeat;
  std::string GetTypeName() override { return "Optional Rule"; }
  std::string GetHelpText() override { return "Optional Rule meaning zero or one."; }
};
class CInstRulePlus : public CInstRuleRepeat<1> {
 public:
  using CInstRuleRepeat::CInstRuleRepeat;
  std::string GetTypeName() override { return "Rule Plus"; }
  std::string GetHelpText() override { return "Parsing Rule Plus meaning one or more."; }
};
class CInstRuleStar : public CInstRuleRepeat<2> {
 public:
  using CInstRuleRepeat::CInstRuleRepeat;
  std::string GetTypeName() override { return "Rule Star"; }
  std::string GetHelpText() override { return "Kleene Star rule meaning zero or more."; }
};

// "p, then next" (p alone without next).
template <class P>
void Then(CParseRule& r, const P& p, CParseRule* next) {
  if (next) r.m_rule = p >> RuleRef(next);
  else r.m_rule = p;
}

class CInstRuleAlpha : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;
  std::string GetTypeName() override { return "Rule Alpha"; }
  std::string GetHelpText() override { return "Rule representing alphabetic characters."; }

 protected:
  void Build(int id) override { Then(m_rule, AsciiClass(false), At(0, id)); }
};

class CInstRuleAlnum : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;
  std::string GetTypeName() override { return "Rule Alnum"; }
  std::string GetHelpText() override { return "Rule representing alphanumeric characters."; }

 protected:
  void Build(int id) override { Then(m_rule, AsciiClass(true), At(0, id)); }
};

class CInstRuleRange : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;
  std::string GetTypeName() override { return "Rule Range"; }
  std::string GetHelpText() override {
    return "Rule for matching a character between the first and second in the input string.";
  }

 protected:
  void Build(int id) override {
    m_text = PullString(this, 1, id);
    if (m_text.size() < 2) return;
    Then(m_rule, ByteRange(m_text[0], m_text[1]), At(0, id));
  }
  std::string m_text;
};

class CInstRuleString : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;
  std::string GetTypeName() override { return "Rule String"; }
  std::string GetHelpText() override { return "Used for parsing a string."; }

 protected:
  void Build(int id) override {
    m_text = PullString(this, 1, id);
    // The literal refers to the component's own copy of the text.
    Then(m_rule, sc::str_p(m_text.c_str(), m_text.c_str() + m_text.size()), At(0, id));
  }
  std::string m_text;
};

// The text of a match, trimmed at both ends.
static std::string Trimmed(const char* first, const char* last) { return TrimWhiteC(std::string(first, last)); }

class CInstRuleInt : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;
  int32_t R2L_GetInt(int, int) override { return values::FloatToInt32(m_value); }
  std::string GetTypeName() override { return "Rule Integer"; }
  std::string GetHelpText() override { return "Used for parsing an Integer number."; }

 protected:
  void Build(int id) override {
    auto capture = [this](int v) {
      m_value = float(v);
      SendOn(this, 1, NewChangeId());
    };
    Then(m_rule, sc::int_p[capture], At(0, id));
  }
  float m_value = 0;
};

class CInstRuleReal : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;
  float R2L_GetFloat(int, int) override { return m_value; }
  std::string GetTypeName() override { return "Rule Real"; }
  std::string GetHelpText() override { return "Used for parsing a Real number."; }

 protected:
  void Build(int id) override {
    auto capture = [this](double v) {
      m_value = float(v);
      SendOn(this, 1, NewChangeId());
    };
    Then(m_rule, sc::real_p[capture], At(0, id));
  }
  float m_value = 0;
};

class CInstRuleAction : public CInstRuleBase {
 public:
  using CInstRuleBase::CInstRuleBase;
  std::string R2L_GetString(int, int, void*) override { return m_text; }
  std::string GetTypeName() override { return "Rule Action"; }
  std::string GetHelpText() override { return "Used for extracting a parsing matching string."; }

 protected:
  void Build(int id) override {
    CParseRule* next = At(0, id);
    CParseRule* captured = At(1, id);
    auto capture = [this](const char* f, const char* l) {
      m_text = Trimmed(f, l);
      SendOn(this, 2, NewChangeId());
    };
    if (captured) Then(m_rule, RuleRef(captured)[capture], next);
    else if (next) m_rule.m_rule = RuleRef(next);
  }
  std::string m_text;
};

class CInstCustomParser : public CInst {
 public:
  CInstCustomParser(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
    AddToSynthList();
  }
  void L2R_TriggerId(int id, int) override {
    const std::string text = PullString(this, 0, id);
    if (m_rule && m_generation != values::RuleGeneration()) BuildRule();
    if (!m_rule) {
      m_success = false;
      SendOn(this, 1, id);
      return;
    }
    SendOn(this, 2, id);
    m_success = values::ParseWithRule(m_rule, text);
    SendOn(this, 1, id);
    SendOn(this, 3, id);
  }
  bool R2L_GetBoolean(int, int out) override { return out == 1 && m_success; }
  void Init() override { BuildRule(); }
  // The engine's refresh after an edit: a changed link or text reaches the rule here.
  void TreeVisitA() override { BuildRule(); }
  bool HasTag(const std::string& tag) override { return tag == "beta" || CInst::HasTag(tag); }
  std::string GetTypeName() override { return "Custom Parser"; }
  std::string GetHelpText() override { return "For creating a custom parser."; }

 private:
  void BuildRule() {
    if (!GetSynth()) return;
    m_generation = values::RuleGeneration();
    CInstOutput* o = Output(0);
    m_rule = o ? o->GetRule(NewChangeId()) : nullptr;
  }
  CParseRule* m_rule = nullptr;
  int m_generation = 0;
  bool m_success = false;
};

QV_REGISTER_COMPONENT(CInstRuleSequence, 252);
QV_REGISTER_COMPONENT(CInstRuleOr, 246);
QV_REGISTER_COMPONENT(CInstRuleOptional, 264);
QV_REGISTER_COMPONENT(CInstRulePlus, 255);
QV_REGISTER_COMPONENT(CInstRuleStar, 248);
QV_REGISTER_COMPONENT(CInstRuleAlpha, 254);
QV_REGISTER_COMPONENT(CInstRuleAlnum, 251);
QV_REGISTER_COMPONENT(CInstRuleRange, 265);
QV_REGISTER_COMPONENT(CInstRuleString, 247);
QV_REGISTER_COMPONENT(CInstRuleInt, 245);
QV_REGISTER_COMPONENT(CInstRuleReal, 244);
QV_REGISTER_COMPONENT(CInstRuleAction, 250);
QV_REGISTER_COMPONENT(CInstCustomParser, 243);
