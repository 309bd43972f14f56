// Event code: splitter, declarations reader and interpreter (Boost Spirit classic).
#include "compiler/lang/eventcode.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <chrono>
#include <mutex>
#include <thread>

#include "compiler/code.h"
#include "compiler/lang/spirit_common.h"
#include "platform/text.h"

using namespace langsp;

namespace {

constexpr int kMaxNesting = 200;

// Position of the first bracket nested deeper than the parser's recursion allows.
const char* TooDeep(const char* p, const char* end) {
  int depth = 0;
  for (; p < end; ++p) {
    if (*p == '(') {
      if (++depth > kMaxNesting) return p;
    } else if (*p == ')' && depth > 0) {
      --depth;
    }
  }
  return nullptr;
}

// The power of ten of a decimal number's leading digit (1 for 12.5, -2 for 0.05e0), from
// its digits and exponent; saturates far beyond any double's range. For a number out of the
// double range, positive means too large and negative too small.
long long DecimalExponent(const char* f, const char* l) {
  constexpr long long kFar = 1LL << 40;
  if (f < l && (*f == '+' || *f == '-')) ++f;
  long long lead = 0;  // position of the first nonzero digit relative to the point
  bool seen = false, point = false;
  long long intDigits = 0, fracZeros = 0;
  for (; f < l && *f != 'e' && *f != 'E'; ++f) {
    if (*f == '.') {
      point = true;
    } else if (!point) {
      if (seen || *f != '0') {
        seen = true;
        if (intDigits < kFar) ++intDigits;
      }
    } else if (!seen) {
      if (*f != '0') seen = true;
      else if (fracZeros < kFar) ++fracZeros;
    }
  }
  if (!seen) return -kFar;  // zero
  lead = intDigits > 0 ? intDigits - 1 : -(fracZeros + 1);
  long long e = 0;
  if (f < l) {
    ++f;
    bool negExp = false;
    if (f < l && (*f == '+' || *f == '-')) negExp = (*f++ == '-');
    for (; f < l && *f >= '0' && *f <= '9'; ++f)
      if (e < kFar) e = e * 10 + (*f - '0');
    if (negExp) e = -e;
  }
  return lead + e;
}

float ReadNumber(const char* f, const char* l) {
  while (f < l && std::isspace(static_cast<unsigned char>(*f))) ++f;
  while (l > f && std::isspace(static_cast<unsigned char>(l[-1]))) --l;
  if (f < l && *f == '+') ++f;
  double d = 0;
  auto r = std::from_chars(f, l, d);
  if (r.ec == std::errc::result_out_of_range) {
    // As atof: overflow gives an infinity, underflow zero.
    const bool neg = (f < l && *f == '-');
    d = DecimalExponent(f, l) > 0 ? (neg ? -HUGE_VAL : HUGE_VAL) : 0.0;
  }
  return static_cast<float>(d);
}

std::string Upper(std::string s) {
  return qv::ToUpper(s);  // ASCII only: keywords match under any locale
}

// One lock for all three readers across threads; recursive because a handler's
// trigger may reach another code component's handler on the same thread.
std::recursive_mutex& EventLock() {
  static std::recursive_mutex m;
  return m;
}

// ---------------------------------------------------------------- default sink

class DefaultSink : public IEventCodeSink {
 public:
  void SendTrigger(CCode* code, const std::string& output) override {
    if (code) code->SendEventTrigger(output);
  }
  void SendMidi(CCode* code, const std::string& output, const EventMidiMessage& ev) override {
    if (code) code->SendEventMidi(output, static_cast<uint8_t>(ev.status));
  }
  void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

DefaultSink g_defaultSink;
IEventCodeSink* g_sink = nullptr;

// ---------------------------------------------------------------- lexical rules
// The grammars below read words, identifiers and numbers alike.

// Letters and digits (possibly none).
auto WordParser() {
  using namespace sp;
  return lexeme_d[*(range_p('a', 'z') | range_p('A', 'Z') | range_p('0', '9'))];
}

// A letter, then letters, digits and underscores.
auto IdentifierParser() {
  using namespace sp;
  return lexeme_d[(range_p('a', 'z') | range_p('A', 'Z')) >>
                  *(range_p('a', 'z') | range_p('A', 'Z') | range_p('0', '9') | ch_p('_'))];
}

// A decimal number with optional sign, fraction and exponent.
auto NumberParser() {
  using namespace sp;
  return lexeme_d[!(ch_p('+') | '-') >>
                  ((+range_p('0', '9') >> !(ch_p('.') >> *range_p('0', '9'))) |
                   (ch_p('.') >> +range_p('0', '9'))) >>
                  !((ch_p('e') | 'E') >> !(ch_p('+') | '-') >> +range_p('0', '9'))];
}

// An integer of an expression: optional sign and decimal digits, any number of them (the
// value is not used, so no length ends the statement).
auto IntegerParser() {
  using namespace sp;
  return lexeme_d[!(ch_p('+') | '-') >> +range_p('0', '9')];
}

// ---------------------------------------------------------------- splitter

struct SplitContext {
  CCode* code = nullptr;
  std::string connector, kind;
  void aGlobal(const char* f, const char* l) { code->m_eventGlobals.append(f, l); }
  void aConnector(const char* f, const char* l) { connector.assign(f, l); }
  void aKind(const char* f, const char* l) { kind.assign(f, l); }
  void aBody(const char* f, const char* l) { code->AddEventHandler(kind, connector, std::string(f, l)); }
};

struct SplitGrammar : public sp::grammar<SplitGrammar> {
  explicit SplitGrammar(SplitContext& c) : ctx(c) {}
  SplitContext& ctx;
  template <typename ScannerT>
  struct definition {
    typedef sp::rule<ScannerT> rule_t;
    explicit definition(SplitGrammar const& self) {
      using namespace sp;
      typedef range_action<SplitContext> act;
      SplitContext* c = &self.ctx;
      word = WordParser();
      identifier = IdentifierParser();
      number = NumberParser();
      source = declarations >> *handler;
      declarations = *(input_decl | output_decl);
      input_decl = ((str_p("polyin") | "monoin" | "floatin") >> word >> ch_p(';'))[act(c, &SplitContext::aGlobal)];
      output_decl =
          ((str_p("polyout") | "monoout" | "floatout") >> word >> ch_p(';'))[act(c, &SplitContext::aGlobal)];
      handler = midi_handler | trigger_handler;
      trigger_handler = word[act(c, &SplitContext::aConnector)] >> ch_p('.') >>
                        str_p("trigger")[act(c, &SplitContext::aKind)] >> ch_p('(') >> ch_p(')') >> ch_p('{') >>
                        body >> ch_p('}');
      midi_handler = word[act(c, &SplitContext::aConnector)] >> ch_p('.') >>
                     str_p("midievent")[act(c, &SplitContext::aKind)] >> ch_p('(') >> str_p("status") >>
                     ch_p(',') >> str_p("channel") >> ch_p(',') >> str_p("data1") >> ch_p(',') >>
                     str_p("data2") >> ch_p(')') >> ch_p('{') >> body >> ch_p('}');
      body = (*statement)[act(c, &SplitContext::aBody)];
      statement = (word >> ch_p('=') >> number >> ch_p(';')) | (identifier >> ch_p('=') >> expression >> ch_p(';')) |
                  (word >> ch_p('.') >> str_p("trigger") >> ch_p('(') >> ch_p(')') >> ch_p(';')) |
                  (word >> ch_p('.') >> str_p("midievent") >> ch_p('(') >> (str_p("noteon") | "noteoff") >>
                   ch_p(')') >> ch_p(';')) |
                  (str_p("sleep") >> ch_p('(') >> ch_p(')') >> ch_p(';'));
      expression = term >> *((ch_p('+') >> term) | (ch_p('-') >> term));
      term = factor >> *((ch_p('*') >> factor) | (ch_p('/') >> factor));
      factor = IntegerParser() | (ch_p('(') >> expression >> ch_p(')'));
    }
    rule_t word, identifier, number, source, declarations, input_decl, output_decl, handler, trigger_handler,
        midi_handler, body, statement, expression, term, factor;
    rule_t const& start() const { return source; }
  };
};

// ---------------------------------------------------------------- declarations reader

struct GlobalContext {
  CCode* code = nullptr;
  sp::symbols<> declared;
  std::string keyword, name;
  void aKeyword(const char* f, const char* l) { keyword.assign(f, l); }
  void aName(const char* f, const char* l) {
    name.assign(f, l);
    if (!sp::find(declared, name.c_str())) sp::add(declared, name.c_str());
  }
  // The code object's record counts declared connectors in one byte: a declaration past 255
  // ends the declarations there (the connector is refused here, not lost when saved).
  struct TooMany {
    const char* at;
  };
  static constexpr size_t kMaxConnectors = 255;
  void aInput(const char* f, const char*) {
    std::string k = Upper(keyword);
    uint16_t type = k == "FLOATIN" ? 2 : k == "POLYIN" ? 5 : k == "MONOIN" ? 6 : 0;
    if (code->m_inputNames.size() >= kMaxConnectors) throw TooMany{f};
    code->m_inputNames.push_back(name);
    code->m_inputTypes.push_back(type);
  }
  void aOutput(const char* f, const char*) {
    std::string k = Upper(keyword);
    uint16_t type = k == "FLOATOUT" ? 2 : k == "POLYOUT" ? 5 : k == "MONOOUT" ? 6 : 0;
    if (code->m_outputNames.size() >= kMaxConnectors) throw TooMany{f};
    code->m_outputNames.push_back(name);
    code->m_outputTypes.push_back(type);
  }
};

struct GlobalGrammar : public sp::grammar<GlobalGrammar> {
  explicit GlobalGrammar(GlobalContext& c) : ctx(c) {}
  GlobalContext& ctx;
  template <typename ScannerT>
  struct definition {
    typedef sp::rule<ScannerT> rule_t;
    explicit definition(GlobalGrammar const& self) {
      using namespace sp;
      typedef range_action<GlobalContext> act;
      GlobalContext* c = &self.ctx;
      identifier = IdentifierParser();
      declared = c->declared;
      new_name = (identifier - declared)[act(c, &GlobalContext::aName)];
      globals = *(input_decl | output_decl);
      input_kw = str_p("polyin") | "monoin" | "floatin";
      output_kw = str_p("polyout") | "monoout" | "floatout";
      input_decl = (input_kw[act(c, &GlobalContext::aKeyword)] >> new_name >> ch_p(';'))[act(c, &GlobalContext::aInput)];
      output_decl =
          (output_kw[act(c, &GlobalContext::aKeyword)] >> new_name >> ch_p(';'))[act(c, &GlobalContext::aOutput)];
    }
    rule_t identifier, declared, new_name, globals, input_kw, output_kw, input_decl, output_decl;
    rule_t const& start() const { return globals; }
  };
};

// ---------------------------------------------------------------- interpreter

struct RunContext {
  CCode* code = nullptr;
  IEventCodeSink* sink = nullptr;
  std::string lastVar, lastOut;
  float lastNumber = 0.0f;
  uint8_t noteStatus = 144;

  void aWord(const char* f, const char* l) { lastVar.assign(f, l); }
  void aOutput(const char* f, const char* l) { lastOut.assign(f, l); }
  void aNumber(const char* f, const char* l) { lastNumber = ReadNumber(f, l); }
  void aNoteKind(const char* f, const char* l) {
    std::string s(f, l);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    s = qv::ToLower(s);
    noteStatus = (s == "noteoff") ? 128 : 144;
  }
  void aSleep(const char*, const char*) { sink->Sleep(1000); }
  void aSetVar(const char*, const char*) { code->SetEventVar(lastVar, lastNumber); }
  void aSendTrigger(const char*, const char*) { sink->SendTrigger(code, lastOut); }
  void aSendMidi(const char*, const char*) {
    // Only while the last MIDI event that reached the component was a note on.
    if (code->m_midiStatus != 144) return;
    EventMidiMessage m;
    m.status = noteStatus;
    // The channel of the event the handler received; a MIDI status byte carries channel
    // bits 0-15, so 1 to 16 here (channel 1 when none is known).
    m.channel = (code->m_midiChannel >= 1 && code->m_midiChannel <= 16) ? code->m_midiChannel : 1;
    m.data1 = 64;
    m.data2 = 100;
    sink->SendMidi(code, lastOut, m);
  }
};

struct RunGrammar : public sp::grammar<RunGrammar> {
  explicit RunGrammar(RunContext& c) : ctx(c) {}
  RunContext& ctx;
  template <typename ScannerT>
  struct definition {
    typedef sp::rule<ScannerT> rule_t;
    explicit definition(RunGrammar const& self) {
      using namespace sp;
      typedef range_action<RunContext> act;
      RunContext* c = &self.ctx;
      word = WordParser();
      var_word = word[act(c, &RunContext::aWord)];
      out_word = word[act(c, &RunContext::aWord)][act(c, &RunContext::aOutput)];
      identifier = IdentifierParser();
      number = NumberParser();
      statements = *(sleep | assignment | expr_assignment | trigger_send | midi_send);
      sleep = (str_p("sleep") >> ch_p('(') >> ch_p(')') >> ch_p(';'))[act(c, &RunContext::aSleep)];
      assignment = (var_word >> ch_p('=') >> number[act(c, &RunContext::aNumber)] >> ch_p(';'))
          [act(c, &RunContext::aSetVar)];
      expr_assignment = identifier >> ch_p('=') >> expression >> ch_p(';');
      expression = term >> *((ch_p('+') >> term) | (ch_p('-') >> term));
      term = factor >> *((ch_p('*') >> factor) | (ch_p('/') >> factor));
      factor = IntegerParser() | (ch_p('(') >> expression >> ch_p(')'));
      trigger_send = (out_word >> ch_p('.') >> str_p("trigger") >> ch_p('(') >> ch_p(')') >> ch_p(';'))
          [act(c, &RunContext::aSendTrigger)];
      note_kind = str_p("noteon") | "noteoff";
      midi_send = (out_word >> ch_p('.') >> str_p("midievent") >> ch_p('(') >>
                   note_kind[act(c, &RunContext::aNoteKind)] >> ch_p(')') >> ch_p(';'))[act(c, &RunContext::aSendMidi)];
    }
    rule_t word, var_word, out_word, identifier, number, statements, sleep, assignment, expr_assignment, expression,
        term, factor, trigger_send, note_kind, midi_send;
    rule_t const& start() const { return statements; }
  };
};

void RunHook(const std::string& body, CCode* code) { CAssEventCode::Run(body, code); }

// Installs the interpreter when this library is linked whole (qvtool, tests).
struct AutoInstall {
  AutoInstall() { InstallEventCodeInterpreter(); }
} g_autoInstall;

}  // namespace

void SetEventCodeSink(IEventCodeSink* sink) { g_sink = sink; }
IEventCodeSink* GetEventCodeSink() { return g_sink ? g_sink : &g_defaultSink; }

size_t CAssCodeSplitter::Split(CCode* code) {
  if (!code) return 0;
  std::lock_guard<std::recursive_mutex> lock(EventLock());
  code->RemoveEventHandlers();
  const std::string src = code->m_eventSource;  // a copy: the actions change the code object
  const char* begin = src.data();
  const char* end = begin + src.size();
  if (const char* deep = TooDeep(begin, end)) end = deep;
  SplitContext ctx;
  ctx.code = code;
  SplitGrammar g(ctx);
  sp::parse_info<const char*> info = sp::parse(begin, end, g, sp::space_p);
  return static_cast<size_t>((info.hit ? info.stop : begin) - begin);
}

size_t CAssEventGlobal::Read(const std::string& text, CCode* code) {
  if (!code) return 0;
  std::lock_guard<std::recursive_mutex> lock(EventLock());
  GlobalContext ctx;
  ctx.code = code;
  GlobalGrammar g(ctx);
  skip_grammar skip;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // A name too long for the table of declared names ends the declarations there, as a
  // name declared twice does.
  if (const char* name = FindTooLongName(begin, end)) end = name;
  try {
    sp::parse_info<const char*> info = sp::parse(begin, end, g, skip);
    return static_cast<size_t>((info.hit ? info.stop : begin) - begin);
  } catch (const GlobalContext::TooMany& t) {
    return static_cast<size_t>(t.at - begin);
  }
}

size_t CAssEventCode::Run(const std::string& body, CCode* code, IEventCodeSink* sink) {
  if (!code) return 0;
  std::lock_guard<std::recursive_mutex> lock(EventLock());
  const std::string text = body;  // the handler record may go away while its body runs
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (const char* deep = TooDeep(begin, end)) end = deep;
  // A name too long for the declarations is refused here too: the body ends before it.
  if (const char* name = FindTooLongName(begin, end)) end = name;
  RunContext ctx;
  ctx.code = code;
  ctx.sink = sink ? sink : GetEventCodeSink();
  RunGrammar g(ctx);
  skip_grammar skip;
  sp::parse_info<const char*> info = sp::parse(begin, end, g, skip);
  return static_cast<size_t>((info.hit ? info.stop : begin) - begin);
}

std::string EventCodeProblem(const std::string& source) {
  const char* begin = source.data();
  const char* end = begin + source.size();
  const char* deep = TooDeep(begin, end);
  const char* name = FindTooLongName(begin, end);
  if (!deep && !name) return {};
  int line = 0, column = 0;
  LineColumn(begin, deep && (!name || deep < name) ? deep : name, &line, &column);
  return "line " + std::to_string(line) + ": " +
         (deep && (!name || deep < name) ? "brackets nested more than " + std::to_string(kMaxNesting) + " deep"
                                         : "name longer than " + std::to_string(kMaxNameLength) + " characters");
}

void SplitCode(CCode* code) { CAssCodeSplitter::Split(code); }

void CompileEventGlobals(const std::string& text, CCode* code) {
  if (!code) return;
  code->m_inputNames.clear();
  code->m_inputTypes.clear();
  code->m_outputNames.clear();
  code->m_outputTypes.clear();
  CAssEventGlobal::Read(text, code);
}

void CompileEventCode(const std::string& body, CCode* code) { CAssEventCode::Run(body, code); }

void InstallEventCodeInterpreter() { CCode::GetHooks().runEventCode = &RunHook; }
