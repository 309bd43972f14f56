// Grammar of the DSP code language. Semantic actions fire as constructs are
// recognised and append assembly text through DspEmitter; a program that does not
// parse to its end gives no text and a message naming the line and what was expected.
#include "compiler/lang/dspcode.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "compiler/lang/dspemit.h"
#include "compiler/lang/spirit_common.h"
#include "platform/cpu.h"

using namespace langsp;
using dsplang::DspEmitter;

namespace {

// aArraySize spells this number out in its message, so the two change together.
constexpr int kMaxArraySize = 1 << 24;  // largest count whose limit a float holds exactly
// Expressions recurse through factor once per bracket, so this bounds the parser's stack;
// Compile's message repeats the number.
constexpr int kMaxNesting = 200;        // brackets and parentheses

// State shared by the grammar's actions during one compilation. The parser calls the a... methods
// as it recognises text; they check names, fill the symbol tables the grammar matches against and
// drive the emitter. Actions already run are not undone when the parser backs out of an
// alternative, so those placed before a point of choice must bear being run again.
struct DspContext {
  explicit DspContext(const DspCodeSettings& s) : em(s) {}

  DspEmitter em;
  sp::symbols<> scalars, arrays;
  ExpectTracker tracker;
  // Null until the first semantic error; Compile withholds the text once it is set.
  const char* semErrPos = nullptr;
  std::string semErr;
  // An array name waiting for its "[": aElementName only stores it, and aElementOpen passes it to
  // the emitter once the bracket proves that an element is being read.
  std::string pendingElement;
  // Names the user declared: scalars and connectors, and arrays. They decide which names
  // would take the place of an array's index limit in the assembler.
  std::set<std::string> userScalars, userArrays;
  // Where the array's name stands. aArrayDeclared runs after the size and initialiser, and reports
  // its clashes here.
  const char* declPos = nullptr;

  // The first error is kept and later ones are ignored, since they may follow from it. Parsing
  // goes on, so callers must leave the emitter in a usable state.
  void SemanticError(const char* pos, const char* msg) {
    if (!semErrPos) {
      semErrPos = pos;
      semErr = msg;
    }
  }
  // Faults the emitter noted in the action just run.
  void CheckEmitter(const char* pos) {
    if (em.RegistersExhausted())
      SemanticError(pos, "statement needs more than the eight SSE registers; split it into several statements");
  }
  // Reads a double and narrows it, refusing what does not fit: 1e400 fails in from_chars, while
  // 1e39 fits a double but becomes infinite as a float. Zero stands in after an error so that the
  // parse can continue.
  float ParseNumber(const char* f, const char* l) {
    // from_chars takes a leading "-" but no "+", which the grammar allows.
    if (f < l && *f == '+') ++f;
    double d = 0;
    auto r = std::from_chars(f, l, d);
    float v = static_cast<float>(d);
    if (r.ec != std::errc() || !std::isfinite(v)) {
      SemanticError(f, "number out of the range of a 32-bit float");
      return 0.0f;
    }
    return v;
  }

  static void AddName(sp::symbols<>& t, const std::string& n) {
    if (!sp::find(t, n.c_str())) sp::add(t, n.c_str());
  }

  // ---- actions
  void aConnectorDecl(const char* f, const char* l) { em.ConnectorDeclaration(std::string(f, l)); }
  // A bad name is reported but still declared by the callers. Otherwise its later uses would stop
  // the parse, and Compile would report that parse fault instead of this error.
  void CheckName(const char* f, const std::string& n) {
    // The assembler's names are letters and digits: a "_" would end assembly there.
    if (n.find('_') != std::string::npos)
      SemanticError(f, "a name with \"_\" cannot be assembled; use letters and digits");
    // Operands that begin with "xmm" are taken for registers.
    if (n.compare(0, 3, "xmm") == 0) SemanticError(f, "names beginning with \"xmm\" are reserved for registers");
    // The compiler's own variables: a user variable of such a name would be that variable.
    if (n.compare(0, sizeof dsplang::kHelperPrefix - 1, dsplang::kHelperPrefix) == 0)
      SemanticError(f, "names beginning with \"ztIntVar\" are reserved for the compiler");
  }
  bool Declared(const std::string& n) const { return userScalars.count(n) || userArrays.count(n); }
  // An index is clamped against the scalar named after its array with "max" appended; that
  // name must be the compiler's, whichever of the two the user declares first.
  void LimitClash(const char* f, const std::string& limit, const std::string& owner) {
    SemanticError(f, ("\"" + limit + "\" is the index limit of \"" + owner + "\"; rename one of them").c_str());
  }
  // Catches a limit name declared after its array: with array buf known, bufmax splits into buf
  // and the suffix and clashes. The opposite order is caught in aArrayDeclared. A name that is
  // just the suffix has no owner and passes.
  void CheckNotALimit(const char* f, const std::string& n) {
    const size_t k = sizeof dsplang::kLimitSuffix - 1;
    if (n.size() > k && n.compare(n.size() - k, k, dsplang::kLimitSuffix) == 0) {
      std::string owner = n.substr(0, n.size() - k);
      if (userArrays.count(owner)) LimitClash(f, n, owner);
    }
  }
  // Runs twice for a scalar without a value, because scalar_item first tries the form with "=" and
  // then starts over. Everything here must therefore be repeatable; a test for an already declared
  // scalar would refuse "float a;" on the second run.
  void aScalarNameDecl(const char* f, const char* l) {
    std::string n(f, l);
    CheckName(f, n);
    // A scalar and an array of one name would share the first one's storage.
    if (userArrays.count(n)) SemanticError(f, ("\"" + n + "\" is declared as an array and as a scalar").c_str());
    CheckNotALimit(f, n);
    userScalars.insert(n);
    em.UserName(n);
    AddName(scalars, n);
    em.SetDeclName(n);
  }
  // Runs for scalars too, since float_item tries the array form first. So the arrays table also
  // holds scalar names, and the name enters userArrays only in aArrayDeclared, when the whole
  // array form has matched.
  void aArrayNameDecl(const char* f, const char* l) {
    std::string n(f, l);
    CheckName(f, n);
    AddName(arrays, n);
    em.SetDeclName(n);
    declPos = f;
  }
  void aDeclValue(const char* f, const char* l) { em.DeclarationValue(ParseNumber(f, l)); }
  void aInteger(const char* f, const char* l) {
    if (f < l && *f == '+') ++f;
    int v = 0;
    std::from_chars(f, l, v);
    em.IntegerValue(v);
    lastInteger = v;
  }
  // Kept beside the emitter's copy so that aArraySize can check the range.
  int lastInteger = 0;
  void aNoValue(const char*, const char*) { em.NoValue(); }
  void aFloatDeclared(const char*, const char*) { em.FloatDeclared(); }
  void aRandLow(const char*, const char*) { em.RandomLow(); }
  void aRandHigh(const char*, const char*) { em.RandomHigh(); }
  void aRandInit(const char*, const char*) { em.RandomInit(); }
  void aConstInit(const char*, const char*) { em.ConstantInit(); }
  void aArraySize(const char* f, const char*) {
    // For "float a[0];" the error is noted and size 1 replaces the 0, so the emitter goes on with
    // a valid size.
    if (lastInteger < 1 || lastInteger > kMaxArraySize) {
      SemanticError(f, "array size must be 1 to 16777216");
      em.IntegerValue(1);
    }
    em.ArraySize();
  }
  void aArrayDeclared(const char*, const char*) {
    const std::string n = em.DeclName();
    if (userScalars.count(n)) SemanticError(declPos, ("\"" + n + "\" is declared as a scalar and as an array").c_str());
    // The scalar may have come first: with bufmax declared, array buf is refused here. The next
    // line covers the array itself being named like another array's limit.
    if (Declared(n + dsplang::kLimitSuffix)) LimitClash(declPos, n + dsplang::kLimitSuffix, n);
    CheckNotALimit(declPos, n);
    userArrays.insert(n);
    em.UserName(n);
    em.ArrayDeclared();
  }
  void aStageNumber(const char* f, const char*) { em.StageNumber(*f - '0'); }
  void aOpenStage(const char*, const char*) { em.OpenStage(); }
  void aCloseStage(const char*, const char*) { em.CloseStage(); }
  void aHopCount(const char*, const char*) { em.HopCount(); }
  void aHopTest(const char*, const char*) { em.HopTest(); }
  void aHopEnd(const char*, const char*) { em.HopEnd(); }
  void aLoopCount(const char*, const char*) { em.LoopCount(); }
  void aLoopHead(const char*, const char*) { em.LoopHead(); }
  void aLoopTail(const char*, const char*) { em.LoopTail(); }
  void aAssignTarget(const char* f, const char* l) { em.AssignTarget(std::string(f, l)); }
  void aAssign(const char* f, const char*) {
    em.Assign();
    CheckEmitter(f);
  }
  void aTargetIndex(const char* f, const char*) {
    // A scalar written with an index is clamped against a limit nobody declares (0);
    // a user name in that place would move the write past the scalar.
    const std::string& t = em.AssignTargetName();
    // Only reached with a non-array target because scalar names are in the arrays table as well:
    // "x[1]=2;" with scalar x fails as an assignment and then matches element_assignment.
    if (!userArrays.count(t) && Declared(t + dsplang::kLimitSuffix)) LimitClash(f, t + dsplang::kLimitSuffix, t);
    em.TargetIndex();
    CheckEmitter(f);
  }
  void aStoreElement(const char* f, const char*) {
    em.StoreElement();
    CheckEmitter(f);
  }
  void aNumber(const char* f, const char* l) {
    // Number takes no argument, so the value is handed to the emitter first.
    em.DeclarationValue(ParseNumber(f, l));
    em.Number();
    CheckEmitter(f);
  }
  void aVariable(const char* f, const char* l) { em.Variable(std::string(f, l)); }
  void aElementName(const char* f, const char* l) { pendingElement.assign(f, l); }
  void aElementOpen(const char*, const char*) { em.ElementArray(pendingElement); }
  void aReadIndex(const char* f, const char*) {
    em.ReadIndex();
    CheckEmitter(f);
  }
  void aElementRead(const char* f, const char*) {
    em.ElementRead();
    CheckEmitter(f);
  }

// Defines an action that makes one emitter call and then checks for exhausted registers, reporting
// at the start of the construct just matched.
#define QV_DSP_OP(name, call)                     \
  void name(const char* f, const char*) {         \
    em.call;                                      \
    CheckEmitter(f);                              \
  }
  // The comparison suffixes are cmpps predicates. Greater is 6 (not less or equal) and
  // greater-or-equal is 5 (not less), so with a NaN operand these two are true, as is 4 (not
  // equal), while 0, 1 and 2 are false.
  QV_DSP_OP(aAdd, Binary("addps", ""))
  QV_DSP_OP(aSub, Binary("subps", ""))
  QV_DSP_OP(aMul, Binary("mulps", ""))
  QV_DSP_OP(aDiv, Binary("divps", ""))
  QV_DSP_OP(aAnd, Binary("andps", ""))
  QV_DSP_OP(aOr, Binary("orps", ""))
  QV_DSP_OP(aEq, Binary("cmpps", ",0"))
  QV_DSP_OP(aNe, Binary("cmpps", ",4"))
  QV_DSP_OP(aLt, Binary("cmpps", ",1"))
  QV_DSP_OP(aLe, Binary("cmpps", ",2"))
  QV_DSP_OP(aGt, Binary("cmpps", ",6"))
  QV_DSP_OP(aGe, Binary("cmpps", ",5"))
  QV_DSP_OP(aRem, Remainder())
  QV_DSP_OP(aPow, Pow())
  QV_DSP_OP(aMax, MaxMin("maxps"))
  QV_DSP_OP(aMin, MaxMin("minps"))
  QV_DSP_OP(aSign, Sign())
  QV_DSP_OP(aAbs, Abs())
  QV_DSP_OP(aExp, Exp())
  QV_DSP_OP(aSqrt, Sqrt())
  QV_DSP_OP(aLog10, Log10())
  QV_DSP_OP(aRndInt, RndInt())
  QV_DSP_OP(aInt, Int())
  QV_DSP_OP(aSin1, Sin1())
  QV_DSP_OP(aCos1, Cos1())
  QV_DSP_OP(aTan1, Tan1())
#undef QV_DSP_OP
};

// The grammar proper. It holds a reference to the context, which must outlive the parse; Compile
// makes a new pair for each source, so no declared names carry over.
struct DspGrammar : public sp::grammar<DspGrammar> {
  explicit DspGrammar(DspContext& c) : ctx(c) {}
  DspContext& ctx;

  template <typename ScannerT>
  struct definition {
    typedef sp::rule<ScannerT> rule_t;
    typedef range_action<DspContext> act_t;

    DspContext* c;
    act_t A(void (DspContext::*fn)(const char*, const char*)) const { return act_t(c, fn); }
    // Wraps a parser so that a failure there is noted in the tracker with the description given,
    // from which Compile words its message. The wrapped parser still just fails, so the next
    // alternative is tried.
    template <typename P>
    expect_parser<P> X(P const& p, const char* what) const {
      return expect_parser<P>(p, what, &c->tracker);
    }
    expect_parser<sp::chlit<char>> X(char ch, const char* what) const {
      return expect_parser<sp::chlit<char>>(sp::chlit<char>(ch), what, &c->tracker);
    }

    explicit definition(DspGrammar const& self) : c(&self.ctx) {
      using sp::ch_p;
      using sp::str_p;
      using sp::range_p;
      using sp::lexeme_d;

      // lexeme_d turns off the skipping of blanks inside a token. "_" is accepted here so that
      // CheckName can refuse it with a clear message.
      name = lexeme_d[(range_p('a', 'z') | range_p('A', 'Z')) >>
                      *(range_p('a', 'z') | range_p('A', 'Z') | range_p('0', '9') | ch_p('_'))];
      // Accepts 1, 1., .5 and 1e-3. The sign belongs to the number: factor has no unary minus, so
      // -1 is an operand but -x is not.
      number = lexeme_d[!(ch_p('+') | '-') >>
                        ((+range_p('0', '9') >> !(ch_p('.') >> *range_p('0', '9'))) |
                         (ch_p('.') >> +range_p('0', '9'))) >>
                        !((ch_p('e') | 'E') >> !(ch_p('+') | '-') >> +range_p('0', '9'))];
      integer_raw = sp::int_p;
      // The inner action runs before those attached around integer, so aArraySize, aHopCount and
      // aLoopCount find the value already set.
      integer = integer_raw[A(&DspContext::aInteger)];
      // The tables grow during the parse, so a name matches only after its declaration. A table
      // takes the longest entry that fits, not a whole word: with only ab declared, abc matches as
      // ab and leaves c.
      scalar_name = c->scalars;
      array_name = c->arrays;
      stage_digit = range_p('0', '3');

      // Both parts may be empty, so this succeeds even on unreadable text; Compile has to look at
      // where the parse stopped.
      program = *(float_decl | input_decl | output_decl) >> body;

      input_kind = str_p("streamin") | "polyin" | "monoin" | "polyboolin" | "streamboolin";
      output_kind = str_p("streamout") | "polyout" | "monoout" | "polyboolout" | "streamboolout";
      // The action gets the text of the whole declaration, after new_scalar_name has registered
      // the name.
      input_decl = (input_kind >> new_scalar_name >> X(';', "\";\""))[A(&DspContext::aConnectorDecl)];
      output_decl = (output_kind >> new_scalar_name >> X(';', "\";\""))[A(&DspContext::aConnectorDecl)];
      new_scalar_name = X(name, "a name")[A(&DspContext::aScalarNameDecl)];
      new_array_name = name[A(&DspContext::aArrayNameDecl)];

      float_decl = str_p("float") >> float_item >> *(X(',', "\",\"") >> float_item) >> X(';', "\";\"");
      // The array form comes first, because scalar_item would accept the bare name and leave the
      // "[" behind.
      float_item = array_item | scalar_item;
      decl_number = X(number, "a number")[A(&DspContext::aDeclValue)];
      // "[" is not wrapped in X: its absence just means that the item is a scalar.
      array_item = (new_array_name >> ch_p('[') >> X(integer, "an array size")[A(&DspContext::aArraySize)] >>
                    X(']', "\"]\"") >> !array_init)[A(&DspContext::aArrayDeclared)];
      // Each bound's action follows its own number directly, before the second number replaces the
      // value held by the emitter.
      array_init =
          (ch_p('=') >> str_p("rand") >> X('(', "\"(\"") >> decl_number[A(&DspContext::aRandLow)] >>
           X(',', "\",\"") >> decl_number[A(&DspContext::aRandHigh)] >>
           X(')', "\")\""))[A(&DspContext::aRandInit)] |
          (ch_p('=') >> decl_number)[A(&DspContext::aConstInit)];
      scalar_item = (new_scalar_name >> ch_p('=') >> decl_number)[A(&DspContext::aFloatDeclared)] |
                    new_scalar_name[A(&DspContext::aNoValue)][A(&DspContext::aFloatDeclared)];

      body = *(stage_block | statement | hop_block | loop_block);
      // A stage may hold hop and loop blocks, and those hold statements only, so blocks nest two
      // deep at most. The actions on ")" and "}" emit the opening and closing code; if the text
      // breaks off between them, Compile closes the block.
      stage_block = str_p("stage") >> X('(', "\"(\"") >>
                    X(stage_digit, "a stage number 0 to 3")[A(&DspContext::aStageNumber)] >>
                    X(str_p(")"), "\")\"")[A(&DspContext::aOpenStage)] >> X('{', "\"{\"") >>
                    *(statement | hop_block | loop_block) >> X(str_p("}"), "\"}\"")[A(&DspContext::aCloseStage)];
      hop_block = str_p("hop") >> X('(', "\"(\"") >> X(integer, "an integer")[A(&DspContext::aHopCount)] >>
                  X(str_p(")"), "\")\"")[A(&DspContext::aHopTest)] >> X('{', "\"{\"") >> *statement >>
                  X(str_p("}"), "\"}\"")[A(&DspContext::aHopEnd)];
      loop_block = str_p("loop") >> X('(', "\"(\"") >> X(integer, "an integer")[A(&DspContext::aLoopCount)] >>
                   X(str_p(")"), "\")\"")[A(&DspContext::aLoopHead)] >> X('{', "\"{\"") >> *statement >>
                   X(str_p("}"), "\"}\"")[A(&DspContext::aLoopTail)];

      statement = assignment | element_assignment;
      assignment = X(scalar_name, "a declared variable")[A(&DspContext::aAssignTarget)] >> ch_p('=') >>
                   expression >> X(str_p(";"), "\";\"")[A(&DspContext::aAssign)];
      // The index is evaluated and taken by aTargetIndex before the value's expression is parsed.
      element_assignment = X(array_name, "a declared variable")[A(&DspContext::aAssignTarget)] >>
                           X('[', "\"=\" or \"[\"") >> expression[A(&DspContext::aTargetIndex)] >>
                           X(']', "\"]\"") >> X('=', "\"=\"") >> expression >>
                           X(str_p(";"), "\";\"")[A(&DspContext::aStoreElement)];

      // Operators act after their right operand, so operands are already emitted and chains group
      // from the left: a-b-c runs a, b, aSub, c, aSub.
      expression = term >> *((ch_p('+') >> term)[A(&DspContext::aAdd)] |
                             (ch_p('-') >> term)[A(&DspContext::aSub)]);
      // Comparisons, "&" and "|" share one level with "*" and "/", above "+" and "-": a+b>c means
      // a+(b>c), while a*b<c means (a*b)<c.
      term = factor >> *term_op;
      // For "a<=b" the "<" alternative matches first, but no factor can begin with "=", so it
      // fails without running an action and "<=" gets its turn.
      term_op = (ch_p('%') >> factor)[A(&DspContext::aRem)] | (ch_p('*') >> factor)[A(&DspContext::aMul)] |
                (ch_p('/') >> factor)[A(&DspContext::aDiv)] | (ch_p('&') >> factor)[A(&DspContext::aAnd)] |
                (ch_p('|') >> factor)[A(&DspContext::aOr)] | (ch_p('<') >> factor)[A(&DspContext::aLt)] |
                (str_p("<=") >> factor)[A(&DspContext::aLe)] | (ch_p('>') >> factor)[A(&DspContext::aGt)] |
                (str_p(">=") >> factor)[A(&DspContext::aGe)] | (str_p("==") >> factor)[A(&DspContext::aEq)] |
                (str_p("!=") >> factor)[A(&DspContext::aNe)];
      factor = X(factor_alt, "an expression");
      // A function name without "(" fails there and falls through, so a variable may bear such a
      // name.
      factor_alt = function_call | number[A(&DspContext::aNumber)] | element |
                   scalar_name[A(&DspContext::aVariable)] | (ch_p('(') >> expression >> X(')', "\")\""));
      // Scalar names are excluded because the arrays table holds them too. Unlike an assignment
      // target, a scalar cannot be read with an index.
      element = (array_name - scalar_name)[A(&DspContext::aElementName)] >>
                str_p("[")[A(&DspContext::aElementOpen)] >> expression[A(&DspContext::aReadIndex)] >>
                X(str_p("]"), "\"]\"")[A(&DspContext::aElementRead)];

      function_call = f_pow | f_sign | f_abs | f_exp | f_sqrt | f_log10 | f_rndint | f_int | f_sin1 | f_cos1 |
                      f_tan1 | f_max | f_min;
      // The action covers the whole call and runs at ")", when the code for both arguments has
      // been emitted.
      f_pow = (str_p("pow") >> ch_p('(') >> expression >> X(',', "\",\"") >> expression >> X(')', "\")\""))
          [A(&DspContext::aPow)];
      f_max = (str_p("max") >> ch_p('(') >> expression >> X(',', "\",\"") >> expression >> X(')', "\")\""))
          [A(&DspContext::aMax)];
      f_min = (str_p("min") >> ch_p('(') >> expression >> X(',', "\",\"") >> expression >> X(')', "\")\""))
          [A(&DspContext::aMin)];
      f_sign = (str_p("sign") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aSign)];
      f_abs = (str_p("abs") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aAbs)];
      f_exp = (str_p("exp") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aExp)];
      f_sqrt = (str_p("sqrt") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aSqrt)];
      f_log10 = (str_p("log10") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aLog10)];
      f_rndint = (str_p("rndint") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aRndInt)];
      f_int = (str_p("int") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aInt)];
      f_sin1 = (str_p("sin1") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aSin1)];
      f_cos1 = (str_p("cos1") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aCos1)];
      f_tan1 = (str_p("tan1") >> ch_p('(') >> expression >> X(')', "\")\""))[A(&DspContext::aTan1)];
    }

    // Rules refer to one another by reference, so they must be members that live as long as the
    // definition.
    rule_t name, number, integer_raw, integer, scalar_name, array_name, stage_digit, program, input_kind,
        output_kind, input_decl, output_decl, new_scalar_name, new_array_name, float_decl, float_item,
        decl_number, array_item, array_init, scalar_item, body, stage_block, hop_block, loop_block, statement,
        assignment, element_assignment, expression, term, term_op, factor, factor_alt, element, function_call,
        f_pow, f_max, f_min, f_sign, f_abs, f_exp, f_sqrt, f_log10, f_rndint, f_int, f_sin1, f_cos1, f_tan1;
    rule_t const& start() const { return program; }
  };
};

// Deepest nesting of brackets and parentheses outside comments, and where it passes the limit.
const char* FindTooDeepNesting(const char* p, const char* end) {
  int depth = 0;
  while (p < end) {
    const char* q = SkipBlanksAndComments(p, end);
    if (q != p) {
      p = q;
      continue;
    }
    if (*p == '(' || *p == '[') {
      // The 201st open bracket is the one reported. Round and square ones count alike, and a stray
      // closing one is left for the parser to report.
      if (++depth > kMaxNesting) return p;
    } else if ((*p == ')' || *p == ']') && depth > 0) {
      --depth;
    }
    ++p;
  }
  return nullptr;
}

// Builds a failed result. An empty msg gives "expected ..." from the tracker's description;
// semantic errors pass their own msg and leave expected empty.
DspCompileResult Fail(const char* begin, const char* pos, const std::string& expected, const std::string& msg) {
  DspCompileResult r;
  r.ok = false;
  LineColumn(begin, pos, &r.line, &r.column);
  r.expected = expected;
  r.message = "line " + std::to_string(r.line) + ": " + (msg.empty() ? "expected " + expected : msg);
  return r;
}

std::mutex g_compileMutex;  // grammar definitions are cached per grammar object; keep one at a time
thread_local DspCompileResult g_lastResult;  // per thread: compilations may run on several

}  // namespace

// One instance for the program, handed out by reference, so a change affects later compilations
// that use the default settings.
DspCodeSettings& GetDspCodeSettings() {
  static DspCodeSettings s = [] {
    DspCodeSettings d;
    d.sse2 = qv::CpuHasSse2();
    return d;
  }();
  return s;
}

DspCompileResult CAssEasyCode::Compile(const std::string& source, const DspCodeSettings& settings) {
  std::lock_guard<std::mutex> lock(g_compileMutex);
  const char* begin = source.data();
  const char* end = begin + source.size();
  // Both checks must come before the parse, which would otherwise recurse without a bound.
  if (const char* deep = FindTooDeepNesting(begin, end))
    return Fail(begin, deep, "", "brackets nested more than 200 deep");
  if (const char* name = FindTooLongName(begin, end))
    return Fail(begin, name, "", "name longer than " + std::to_string(kMaxNameLength) + " characters");

  DspContext ctx(settings);
  DspGrammar grammar(ctx);
  skip_grammar skip;
  sp::parse_info<const char*> info = sp::parse(begin, end, grammar, skip);
  const char* stop = SkipBlanksAndComments(info.hit ? info.stop : begin, end);
  if (stop != end) {
    // A parse fault: the text up to it has produced its declarations and code, which are
    // kept (stored schematics play what was compiled before the fault); the fault is
    // reported beside them.
    const char* fpos = ctx.tracker.Pos();
    DspCompileResult r;
    if (end - stop >= 2 && stop[0] == '/' && stop[1] == '*' && !(fpos && fpos > stop))
      r = Fail(begin, stop, "\"*/\"", "comment not closed with \"*/\"");
    else if (fpos && fpos >= stop)
      r = Fail(begin, fpos, ctx.tracker.Describe(), "");
    else
      r = Fail(begin, stop, "a declaration or statement", "");
    // The result stays marked as failed even when it carries text. Open blocks are closed before
    // the text is built, so that the part kept is complete.
    if (!ctx.semErrPos) {
      r.closedBlocks = ctx.em.CloseOpenBlocks();
      r.text = ctx.em.BuildResult();
    }
    return r;
  }
  if (ctx.semErrPos) return Fail(begin, ctx.semErrPos, "", ctx.semErr);
  DspCompileResult r;
  r.text = ctx.em.BuildResult();
  return r;
}

DspCompileResult CAssEasyCode::Compile(const std::string& source) {
  DspCodeSettings s = GetDspCodeSettings();
  // Asked anew for each compilation and stored in the local copy, leaving the shared settings as
  // they are.
  if (s.exactFloatsSource) s.exactFloats = s.exactFloatsSource();
  return Compile(source, s);
}

std::string CompileDspCode(const std::string& source) {
  DspCompileResult r = CAssEasyCode::Compile(source);
  // Copied before r is moved away. The text can be non-empty after a parse fault, so success has
  // to be read from the stored result.
  std::string text = r.text;
  g_lastResult = std::move(r);
  return text;
}

// Gives the calling thread's own result; its next CompileDspCode call overwrites the object
// referred to.
const DspCompileResult& GetLastDspCompileResult() { return g_lastResult; }

bool IsRenamedNumberName(const std::string& name) {
  return name.compare(0, sizeof dsplang::kConstantPrefix - 1, dsplang::kConstantPrefix) == 0;
}

bool DspTextRenamesNumbers(const std::string& text) {
  // Looks for a declaration, not a mere use, of a name with the constant prefix.
  return text.find(std::string("float ") + dsplang::kConstantPrefix) != std::string::npos;
}
