// The user-level assembler and its size pass: one grammar, one set of encoders, run either
// counting (size pass) or writing into a code object (assembler).
#include "compiler/userasm.h"

#include <boost/spirit/include/classic.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "compiler/code.h"
#include "compiler/wavetables.h"
#include "platform/msgbox.h"

namespace sp = BOOST_SPIRIT_CLASSIC_NS;

namespace {

struct Refused {
  std::string why;
};
// Ends the run quietly at a statement the assembler does not take.
struct Stop {};

// The state of one run (process-wide, as the assembler is not re-entrant).
struct State {
  bool emit = false;
  bool comments = true;
  bool sizeOnlyForms = false;  // the size pass also takes fldcw, fnstcw, or reg,int
  CCode* code = nullptr;
  const LabelNames* labelNames = nullptr;
  const LabelOffsets* labelOffsets = nullptr;
  LabelNames* outNames = nullptr;
  LabelOffsets* outOffsets = nullptr;
  const std::set<std::string>* knownLabels = nullptr;  // size pass: labels the text defines
  bool sawLabelJump = false;
  int stage = 1;
  int nextStage = 1;
  int32_t pos = 0;
  int32_t totals[4] = {0, 0, 0, 0};
  uint8_t* buf = nullptr;
  int32_t cap = 0;
  // operands of the statement being parsed
  std::string name, reg, reg1, reg2, target, kw, tableName;
  int xa = 0, xb = 0, digit = 0, elem = 0;
  int32_t ival = 0;
  uint32_t hexval = 0;
  bool hexPending = false;
  float real = 0, real2 = 0;
  // array initialiser (kept across statements)
  int arrMode = 0;
  float arrVal = 0, arrLow = 0, arrHigh = 1;
};
State S;
size_t g_lastStop = 0;

bool StageValid() { return S.stage >= 0 && S.stage <= 3; }
bool Writing() { return S.emit && StageValid(); }

// Checks room for an instruction of n bytes before anything of it is written.
void Begin(int n) {
  if (Writing() && S.pos + n > S.cap)
    throw Refused{"The code does not fit its stage buffer (stage index " + std::to_string(S.stage) + ", " +
                  std::to_string(S.cap) + " bytes); assembly stopped."};
}
void B(int b) {
  if (Writing()) S.buf[S.pos] = static_cast<uint8_t>(b);
  ++S.pos;
}
void U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) B(int((v >> (8 * i)) & 0xFF));
}

CVar* Resolve() {
  CVar* v = S.code->FindVar(S.name);
  if (!v) {
    S.code->AddVar(std::make_unique<CVarFloat>(S.name, 0.0f));
    v = S.code->Vars().back().get();
  }
  return v;
}
// A 32-bit displacement for the current variable operand, with its reference.
void Disp(int addend) {
  if (Writing()) Resolve()->AddReference(S.pos, addend, S.stage);
  U32(0);
}
// Displacement of an indexed operand: referenced only when the variable exists.
void DispIndexed() {
  if (Writing())
    if (CVar* v = S.code->FindVar(S.name)) v->AddReference(S.pos, 0, S.stage);
  U32(0);
}
// The immediate: pending hexadecimal value, else the integer or the wave-table address.
void Imm() {
  uint32_t v = S.hexPending ? S.hexval : static_cast<uint32_t>(S.ival);
  S.hexPending = false;
  if (!S.tableName.empty() && Writing()) {
    if (S.pos > 32767)
      throw Refused{"A wave-table address lies beyond byte 32767 of its stage; assembly stopped."};
    S.code->AddTableReference(S.tableName, S.pos, S.stage);
  }
  U32(v);
}

// --- operand actions -----------------------------------------------------------------
void ANameF(const char* f, const char* l) { S.name.assign(f, l); }
void ARegF(const char* f, const char* l) { S.reg.assign(f, l); }
void AReg1F(const char* f, const char* l) { S.reg1.assign(f, l); }
void AReg2F(const char* f, const char* l) { S.reg2.assign(f, l); }
void AKwF(const char* f, const char* l) { S.kw.assign(f, l); }
void ATargetF(const char* f, const char* l) { S.target.assign(f, l); }
void AXa(char c) { S.xa = c - '0'; }
void AXb(char c) { S.xb = c - '0'; }
void ADigit(char c) { S.digit = c - '0'; }
void AElem(char c) { S.elem = c - '0'; }
void AInt(int v) {
  S.ival = v;
  S.tableName.clear();
}
void AHex(unsigned v) {
  S.hexval = v;
  S.hexPending = true;
  S.tableName.clear();
}
void ATable(const char* f, const char* l) {
  S.tableName.assign(f, l);
  S.ival = static_cast<int32_t>(WaveTableAddress(WaveTableNumber(S.tableName)));
}
void AReal(double v) { S.real = static_cast<float>(v); }
void AReal2(double v) { S.real2 = static_cast<float>(v); }
// Every statement starts without a pending immediate of an earlier one.
void AStart(const char*, const char*) {
  S.hexPending = false;
  S.tableName.clear();
}

// --- instruction encoders --------------------------------------------------------------
template <int OP> void SseRR(const char*, const char*) { Begin(3); B(0x0F); B(OP); B(0xC0 + 8 * S.xa + S.xb); }
template <int OP> void SseRV(const char*, const char*) { Begin(7); B(0x0F); B(OP); B(0x85 + 8 * S.xa); Disp(0); }
template <int P, int OP> void Sse2RR(const char*, const char*) {
  Begin(4); B(P); B(0x0F); B(OP); B(0xC0 + 8 * S.xa + S.xb);
}
template <int P, int OP> void Sse2RV(const char*, const char*) {
  Begin(8); B(P); B(0x0F); B(OP); B(0x85 + 8 * S.xa); Disp(0);
}
void CmppsRR(const char*, const char*) { Begin(4); B(0x0F); B(0xC2); B(0xC0 + 8 * S.xa + S.xb); B(S.digit); }
void CmppsRV(const char*, const char*) { Begin(8); B(0x0F); B(0xC2); B(0x85 + 8 * S.xa); Disp(0); B(S.digit); }
// movaps/minps with [eax] / [ebx]; store: register in B
template <int OP, bool STORE> void SseInd(const char*, const char*) {
  int x = STORE ? S.xb : S.xa;
  int m;
  if (S.reg == "eax") m = 8 * x;
  else if (S.reg == "ebx") m = 8 * x + 3;
  else return;
  Begin(3); B(0x0F); B(OP); B(m);
}
template <int OP, bool STORE> void SseIdx(const char*, const char*) {
  Begin(8); B(0x0F); B(OP); B(0x84 + 8 * (STORE ? S.xb : S.xa)); B(0x05); DispIndexed();
}
void MovapsStore(const char*, const char*) { Begin(7); B(0x0F); B(0x29); B(0x85 + 8 * S.xb); Disp(0); }
void ShufpsRR(const char*, const char*) { Begin(4); B(0x0F); B(0xC6); B(0xC0 + 8 * S.xa + S.xb); B(S.ival & 0xFF); }
void Pslld(const char*, const char*) { Begin(5); B(0x66); B(0x0F); B(0x72); B(0xF0 + S.xa); B(S.ival & 0xFF); }
void MovdEax(const char*, const char*) {
  if (S.reg != "eax") return;
  Begin(4); B(0x66); B(0x0F); B(0x7E); B(0xC0 + 8 * S.xa);
}
// x87
template <int OP, int M> void FEl(const char*, const char*) { Begin(6); B(OP); B(M); Disp(S.elem); }
template <int OP, int M> void F2(const char*, const char*) { Begin(2); B(OP); B(M); }
template <int OP, int M> void FIndEax(const char*, const char*) {
  if (S.reg != "eax") return;
  Begin(2); B(OP); B(M);
}
template <int M> void FIdx(const char*, const char*) { Begin(7); B(0xD9); B(M); B(0x05); DispIndexed(); }
void FldSt(const char*, const char*) { Begin(2); B(0xD9); B(0xC0 + S.digit); }
void FstpSt(const char*, const char*) { Begin(2); B(0xDD); B(0xD8 + S.digit); }
// integer
bool R(const std::string& r, const char* n) { return r == n; }
void AddRR(const char*, const char*) {
  if (R(S.reg1, "eax") && R(S.reg2, "ebx")) { Begin(2); B(0x03); B(0xC3); }
}
void AddRI(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(5); B(0x05); Imm(); }
  else if (R(S.reg, "ebx")) { Begin(6); B(0x81); B(0xC3); Imm(); }
}
void AddREl(const char*, const char*) {
  if (Writing()) Resolve();  // the variable exists afterwards whatever the register
  if (R(S.reg, "eax")) { Begin(6); B(0x03); B(0x85); Disp(S.elem); }
}
void AndRI(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(5); B(0x25); Imm(); }
  else if (R(S.reg, "ecx")) { Begin(6); B(0x81); B(0xE1); Imm(); }
  else if (R(S.reg, "ebx")) { Begin(6); B(0x81); B(0xE3); Imm(); }
}
void CallR(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(2); B(0xFF); B(0xD0); }
}
void CmpRI(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(5); B(0x3D); U32(uint32_t(S.ival)); }
}
void CmpRR(const char*, const char*) {
  if (R(S.reg1, "eax") && R(S.reg2, "ebx")) { Begin(2); B(0x3B); B(0xC3); }
  else if (R(S.reg1, "ebx") && R(S.reg2, "eax")) { Begin(2); B(0x3B); B(0xD8); }
}
void IncInd(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(2); B(0xFF); B(0x00); }
}
void MovIndR(const char*, const char*) {  // mov [reg1], reg2
  int m = -1;
  if (R(S.reg1, "eax") && R(S.reg2, "ebp")) m = 0x28;
  else if (R(S.reg1, "eax") && R(S.reg2, "ebx")) m = 0x18;
  else if (R(S.reg1, "ebx") && R(S.reg2, "eax")) m = 0x03;
  else if (R(S.reg1, "ebx") && R(S.reg2, "edx")) m = 0x13;
  if (m < 0) return;
  Begin(2); B(0x89); B(m);
}
void MovEaxEbpInt(const char*, const char*) { Begin(6); B(0x8B); B(0x85); U32(uint32_t(S.ival)); }
void MovRR(const char*, const char*) {
  int m = -1;
  if (R(S.reg1, "eax") && R(S.reg2, "ecx")) m = 0xC1;
  else if (R(S.reg1, "ebx") && R(S.reg2, "eax")) m = 0xD8;
  else if (R(S.reg1, "ecx") && R(S.reg2, "eax")) m = 0xC8;
  else if (R(S.reg1, "ebp") && R(S.reg2, "edi")) m = 0xEF;
  if (m < 0) return;
  Begin(2); B(0x8B); B(m);
}
void MovREl(const char*, const char*) {
  int m = R(S.reg, "ebx") ? 0x9D : R(S.reg, "ecx") ? 0x8D : 0x85;
  Begin(6); B(0x8B); B(m); Disp(S.elem);
}
void MovElR(const char*, const char*) {
  if (Writing()) Resolve();
  int m = R(S.reg, "eax") ? 0x85 : R(S.reg, "ebx") ? 0x9D : -1;
  if (m < 0) return;
  Begin(6); B(0x89); B(m); Disp(S.elem);
}
void MovRI(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(5); B(0xB8); Imm(); }
  else if (R(S.reg, "ebx")) { Begin(5); B(0xBB); Imm(); }
}
void MovRInd(const char*, const char*) {  // mov reg1, [reg2]
  if (!R(S.reg2, "eax")) return;
  int m = R(S.reg1, "eax") ? 0x00 : R(S.reg1, "ebx") ? 0x18 : R(S.reg1, "ecx") ? 0x08 : -1;
  if (m < 0) return;
  Begin(2); B(0x8B); B(m);
}
void MovIndI(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(6); B(0xC7); B(0x00); Imm(); }
}
void OrRR(const char*, const char*) {
  if (R(S.reg1, "ebx") && R(S.reg2, "ecx")) { Begin(2); B(0x0B); B(0xD9); }
}
int PushPopCode(int base) {
  if (R(S.reg, "eax")) return base;
  if (R(S.reg, "ecx")) return base + 1;
  if (R(S.reg, "ebx")) return base + 3;
  if (R(S.reg, "ebp")) return base + 5;
  return -1;
}
void PushR(const char*, const char*) {
  int c = PushPopCode(0x50);
  if (c >= 0) { Begin(1); B(c); }
}
void PopR(const char*, const char*) {
  int c = PushPopCode(0x58);
  if (c >= 0) { Begin(1); B(c); }
}
void Rdtsc(const char*, const char*) { Begin(2); B(0x0F); B(0x31); }
void Ret(const char*, const char*) { Begin(1); B(0xC3); }
void ShlR(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(3); B(0xC1); B(0xE0); B(S.ival & 0xFF); }
}
void ShrR(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(3); B(0xC1); B(0xE8); B(S.ival & 0xFF); }
}
void SubRR(const char*, const char*) {
  if (R(S.reg1, "ecx") && R(S.reg2, "eax")) { Begin(2); B(0x2B); B(0xC8); }
}
void SubRI(const char*, const char*) {
  if (R(S.reg, "eax")) { Begin(5); B(0x2D); Imm(); }
}
// Forms only the size pass counts.
void Count6(const char*, const char*) { Begin(6); S.pos += 6; }
void Count5(const char*, const char*) { Begin(5); S.pos += 5; }
bool SizeOnly() { return S.sizeOnlyForms; }
// First character of the statement being tried (the skipper has run): lets the grammar try
// only the groups whose mnemonics can start with it.
char g_first = 0;
struct PeekFn {
  typedef sp::nil_t result_t;
  template <typename ScannerT> std::ptrdiff_t operator()(ScannerT const& scan, result_t&) const {
    g_first = scan.first != scan.last ? *scan.first : 0;
    return 0;
  }
};
template <char... C> bool FirstIs() { return ((g_first == C) || ...); }
bool Emitting() { return S.emit; }
void StopHere(const char*, const char*) { throw Stop{}; }

// Jumps to labels: rel32 to the label's offset (from the size pass), from the end of the jump.
template <int CC> void JmpLabel(const char*, const char*) {
  if (!S.emit) {
    // Size pass: 6 bytes when the text defines the label (the assembler emits nothing for a
    // jump to a missing label).
    S.sawLabelJump = true;
    if (S.knownLabels && S.knownLabels->count(S.target)) {
      Begin(6);
      S.pos += 6;
    }
    return;
  }
  if (!S.labelNames || !S.labelOffsets) return;
  for (size_t i = 0; i < S.labelNames->size() && i < S.labelOffsets->size(); ++i) {
    if ((*S.labelNames)[i] != S.target) continue;
    int32_t rel = int32_t((*S.labelOffsets)[i]) - (S.pos + 6);
    Begin(6); B(0x0F); B(CC); U32(uint32_t(rel));
    return;
  }
}
void JnzInt(const char*, const char*) { Begin(6); B(0x0F); B(0x85); U32(uint32_t(S.ival)); }

// --- declarations ------------------------------------------------------------------------
void DeclFloat(const char*, const char*) {
  if (S.emit) S.code->AddVar(std::make_unique<CVarFloat>(S.name, S.real));
}
void DeclArray(const char*, const char*) {
  if (!S.emit) return;
  auto v = std::make_unique<CVarFloatArray>(S.name, S.ival);
  v->m_initMode = S.arrMode;
  v->m_value = S.arrVal;
  v->m_rangeLow = S.arrLow;
  v->m_rangeHigh = S.arrHigh;
  S.code->AddVar(std::move(v));
}
void InitConst(const char*, const char*) {
  S.arrMode = 1;
  S.arrVal = S.real;
}
void InitRand(const char*, const char*) {
  S.arrMode = 2;
  S.arrLow = S.real;
  S.arrHigh = S.real2;
}
void DeclInt(const char*, const char*) {
  if (!S.emit) return;
  auto v = std::make_unique<CVarInt>(S.name, S.ival);
  v->m_waveTable = WaveTableNumber(S.tableName);
  S.code->AddVar(std::move(v));
}
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
void DeclInput(const char*, const char*) {
  if (!S.emit) return;
  std::string k = Upper(S.kw);
  int t = k == "POLYIN" ? 5 : k == "MONOIN" ? 6 : k == "POLYBOOLIN" ? 25 : k == "MEMIN" ? 35
        : k == "STREAMIN" ? 39 : k == "STREAMBOOLIN" ? 44 : 0;
  S.code->m_inputNames.push_back(S.name);
  S.code->m_inputTypes.push_back(static_cast<uint16_t>(t));
}
void DeclOutput(const char*, const char*) {
  if (!S.emit) return;
  std::string k = Upper(S.kw);
  int t = k == "POLYOUT" ? 5 : k == "MONOOUT" ? 6 : k == "POLYBOOLOUT" ? 25 : k == "STREAMBOOLOUT" ? 44
        : k == "STREAMOUT" ? 39 : 0;
  S.code->m_outputNames.push_back(S.name);
  S.code->m_outputTypes.push_back(static_cast<uint16_t>(t));
}
std::string Trim(const char* f, const char* l) {
  while (f < l && std::isspace(static_cast<unsigned char>(*f))) ++f;
  while (l > f && std::isspace(static_cast<unsigned char>(l[-1]))) --l;
  return std::string(f, l);
}
void Label(const char* f, const char* l) {
  std::string name = Trim(f, l - 1);  // cut before the ":"
  // The label table holds 16-bit offsets: a label further into its stage cannot be reached
  // exactly, so both passes end there (the assembler with a message).
  if (S.pos > 0xFFFF)
    throw Refused{"The label \"" + name + "\" lies more than 65535 bytes into its stage; assembly stopped."};
  if (S.outNames) S.outNames->push_back(name);
  if (S.outOffsets) S.outOffsets->push_back(static_cast<uint16_t>(S.pos & 0xFFFF));
}
void StageNum(int v) { S.nextStage = v; }
void StageStmt(const char*, const char*) {
  int idx = S.nextStage == 1 ? 2 : S.nextStage == 2 ? 1 : S.nextStage;
  if (StageValid()) S.totals[S.stage] = S.pos;
  S.stage = idx;
  if (StageValid()) {
    S.pos = S.totals[S.stage];
    if (S.emit) {
      S.buf = S.code->GetStage(S.stage);
      S.cap = S.buf ? S.code->GetStageCapacity(S.stage) : 0;
    }
  }
}

// --- grammar -----------------------------------------------------------------------------
// Skips one run of white space and (when allowed) comments; a plain scan, as it runs before
// every token.
struct SkipFn {
  typedef sp::nil_t result_t;
  template <typename ScannerT> std::ptrdiff_t operator()(ScannerT const& scan, result_t&) const {
    const char* p = scan.first;
    const char* e = scan.last;
    const char* start = p;
    for (;;) {
      if (p < e && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) {
        ++p;
      } else if (S.comments && p + 1 < e && p[0] == '/' && p[1] == '/') {
        p += 2;
        while (p < e && *p != '\n' && *p != '\r') ++p;
      } else if (S.comments && p + 1 < e && p[0] == '/' && p[1] == '*') {
        const char* q = p + 2;
        while (q + 1 < e && !(q[0] == '*' && q[1] == '/')) ++q;
        if (q + 1 >= e) break;  // unterminated: not a comment
        p = q + 2;
      } else {
        break;
      }
    }
    if (p == start) return -1;
    scan.first = p;
    return p - start;
  }
};
const sp::functor_parser<SkipFn> kSkip = sp::functor_parser<SkipFn>();

struct AsmGrammar : sp::grammar<AsmGrammar> {
  template <typename ScannerT> struct definition {
    using Rule = sp::rule<ScannerT>;
    Rule reg, name, xA, xB, el, idx, table, imm, real, real2, digit, semi;
    Rule label, stageStmt, stmt, program, sizeOnly;
    Rule by_a, by_c, by_d, by_f, by_i, by_j, by_m, by_o, by_p, by_r, by_s;

    definition(const AsmGrammar&) {
      using namespace sp;
      reg = str_p("eax") | "ebx" | "ecx" | "edx" | "ebp" | "edi";
      name = (alpha_p >> *alnum_p)[&ANameF];
      xA = str_p("xmm") >> range_p('0', '7')[&AXa];
      xB = str_p("xmm") >> range_p('0', '7')[&AXb];
      digit = range_p('0', '7')[&ADigit];
      el = name >> '[' >> range_p('0', '7')[&AElem] >> ']';
      idx = name >> '[' >> str_p("eax") >> ']';
      table = (str_p("sine") | "sawtooth" | "triangle")[&ATable];
      imm = int_parser<int32_t>()[&AInt] | table;
      real = real_p[&AReal];
      real2 = real_p[&AReal2];
      semi = ch_p(';');
      auto ind = ch_p('[') >> reg[&ARegF] >> ']';

#define RR(m, f) (str_p(m) >> xA >> ',' >> xB >> semi)[f]
#define RV(m, f) (str_p(m) >> xA >> ',' >> name >> semi)[f]
#define FE(m, op, mod) (str_p(m) >> el >> semi)[&FEl<op, mod>]
#define F0(m, op, mod) (str_p(m) >> semi)[&F2<op, mod>]
      auto st = str_p("st") >> '(' >> digit >> ')';
      auto r1 = reg[&AReg1F];
      auto r2 = reg[&AReg2F];
      auto r = reg[&ARegF];
      auto ival = int_parser<int32_t>()[&AInt];
      auto tgt = (alpha_p >> *alnum_p)[&ATargetF];
      sizeOnly = eps_p(&SizeOnly) >>
                 ((str_p("fldcw") >> el >> semi)[&Count6] | (str_p("fnstcw") >> el >> semi)[&Count6]
                  | (str_p("or") >> r >> ',' >> ival >> semi)[&Count5]);
      auto inKw = (str_p("polyin") | "monoin" | "polyboolin" | "memin" | "streamin" | "streamboolin")[&AKwF];
      auto outKw = (str_p("polyout") | "monoout" | "polyboolout" | "streamout" | "streamboolout")[&AKwF];
      by_a = RR("addps", &SseRR<0x58>)
             | RV("addps", &SseRV<0x58>)
             | RR("andnps", &SseRR<0x55>)
             | RR("andps", &SseRR<0x54>)
             | RV("andps", &SseRV<0x54>)
             | RV("addpd", (&Sse2RV<0x66, 0x58>))
             | (str_p("add") >> r1 >> ',' >> r2 >> semi)[&AddRR]
             | (str_p("add") >> r >> ',' >> imm >> semi)[&AddRI]
             | (str_p("add") >> r >> ',' >> el >> semi)[&AddREl]
             | (str_p("and") >> r >> ',' >> ((str_p("0x") >> hex_p[&AHex]) | imm) >> semi)[&AndRI];
      by_c = (str_p("cmpps") >> xA >> ',' >> xB >> ',' >> digit >> semi)[&CmppsRR]
             | (str_p("cmpps") >> xA >> ',' >> name >> ',' >> digit >> semi)[&CmppsRV]
             | RR("cvtps2dq", (&Sse2RR<0x66, 0x5B>))
             | RR("cvtdq2ps", &SseRR<0x5B>)
             | RV("cvtps2dq", (&Sse2RV<0x66, 0x5B>))
             | RV("cvtdq2ps", &SseRV<0x5B>)
             | RR("cvtps2pd", &SseRR<0x5A>)
             | RR("cvtpd2ps", (&Sse2RR<0x66, 0x5A>))
             | RR("cvtpd2dq", (&Sse2RR<0xF2, 0xE6>))
             | RR("cvtdq2pd", (&Sse2RR<0xF3, 0xE6>))
             | (str_p("call") >> r >> semi)[&CallR]
             | (str_p("cmp") >> r >> ',' >> ival >> semi)[&CmpRI]
             | (str_p("cmp") >> r1 >> ',' >> r2 >> semi)[&CmpRR];
      by_d = RR("divps", &SseRR<0x5E>)
             | RV("divps", &SseRV<0x5E>)
             | FE("dfld", 0xDD, 0x85)
             | FE("dfstp", 0xDD, 0x9D);
      by_f = FE("fild", 0xDB, 0x85)
             | FE("fistp", 0xDB, 0x9D)
             | FE("fist", 0xDB, 0x95)
             | (str_p("fild") >> ind >> semi)[&FIndEax<0xDF, 0x00>]
             | F0("fld1", 0xD9, 0xE8)
             | (str_p("fld") >> st >> semi)[&FldSt]
             | F0("fldlg2", 0xD9, 0xEC)
             | FE("fld", 0xD9, 0x85)
             | (str_p("fld") >> ind >> semi)[&FIndEax<0xD9, 0x00>]
             | (str_p("fld") >> idx >> semi)[&FIdx<0x84>]
             | (str_p("fstp") >> st >> semi)[&FstpSt]
             | F0("fscale", 0xD9, 0xFD)
             | (str_p("fstp") >> ind >> semi)[&FIndEax<0xD9, 0x18>]
             | F0("fsincos", 0xD9, 0xFB)
             | F0("fsin", 0xD9, 0xFE)
             | F0("fsub", 0xDE, 0xE9)
             | (str_p("fstp") >> idx >> semi)[&FIdx<0x9C>]
             | FE("fstp", 0xD9, 0x9D)
             | FE("fst", 0xD9, 0x95)
             | F0("f2xm1", 0xD9, 0xF0)
             | F0("fyl2x", 0xD9, 0xF1)
             | F0("frndint", 0xD9, 0xFC)
             | F0("fprem", 0xD9, 0xF8)
             | F0("fcos", 0xD9, 0xFF)
             | F0("fptan", 0xD9, 0xF2)
             | F0("fxch", 0xD9, 0xC9)
             | F0("fmul", 0xDE, 0xC9)
             | F0("fadd", 0xDE, 0xC1)
             | (str_p("float") >> name >> '=' >> real >> semi)[&DeclFloat]
             | (str_p("float") >> name >> '[' >> ival >> ']' >> semi)[&DeclArray]
             | (str_p("float") >> name >> '[' >> ival >> ']' >> '=' >> real >> semi)[&InitConst][&DeclArray]
             | (str_p("float") >> name >> '[' >> ival >> ']' >> '=' >> str_p("rand") >> '(' >> real >> ',' >> real2 >> ')' >> semi)[&InitRand][&DeclArray];
      by_i = (str_p("inc") >> '[' >> r >> ']' >> semi)[&IncInd]
             | (str_p("int") >> name >> '=' >> imm >> semi)[&DeclInt];
      by_j = (str_p("jnz") >> tgt >> semi)[&JmpLabel<0x85>]
             | (str_p("jz") >> tgt >> semi)[&JmpLabel<0x84>]
             | (str_p("jg") >> tgt >> semi)[&JmpLabel<0x8F>]
             | (str_p("jng") >> tgt >> semi)[&JmpLabel<0x8E>]
             | (str_p("jl") >> tgt >> semi)[&JmpLabel<0x8C>]
             | (str_p("jnl") >> tgt >> semi)[&JmpLabel<0x8D>]
             | (str_p("jnz") >> ival >> semi)[&JnzInt];
      by_m = RR("maxps", &SseRR<0x5F>)
             | RV("maxps", &SseRV<0x5F>)
             | RR("minps", &SseRR<0x5D>)
             | RV("minps", &SseRV<0x5D>)
             | (str_p("minps") >> xA >> ',' >> ind >> semi)[&SseInd<0x5D, false>]
             | (str_p("movaps") >> ind >> ',' >> xB >> semi)[&SseInd<0x29, true>]
             | (str_p("movaps") >> xA >> ',' >> ind >> semi)[&SseInd<0x28, false>]
             | (str_p("movaps") >> idx >> ',' >> xB >> semi)[&SseIdx<0x29, true>]
             | (str_p("movaps") >> xA >> ',' >> idx >> semi)[&SseIdx<0x28, false>]
             | RR("movaps", &SseRR<0x28>)
             | (str_p("movaps") >> name >> ',' >> xB >> semi)[&MovapsStore]
             | RV("movaps", &SseRV<0x28>)
             | RR("mulps", &SseRR<0x59>)
             | RV("mulps", &SseRV<0x59>)
             | (str_p("movd") >> reg[&ARegF] >> ',' >> xA >> semi)[&MovdEax]
             | (str_p("mov") >> '[' >> r1 >> ']' >> ',' >> r2 >> semi)[&MovIndR]
             | (str_p("mov") >> str_p("eax") >> ',' >> '[' >> str_p("ebp") >> '+' >> ival >> ']' >> semi)[&MovEaxEbpInt]
             | (str_p("mov") >> r1 >> ',' >> r2 >> semi)[&MovRR]
             | (str_p("mov") >> r >> ',' >> el >> semi)[&MovREl]
             | (str_p("mov") >> el >> ',' >> r >> semi)[&MovElR]
             | (str_p("mov") >> r >> ',' >> imm >> semi)[&MovRI]
             | (str_p("mov") >> r1 >> ',' >> '[' >> r2 >> ']' >> semi)[&MovRInd]
             | (str_p("mov") >> '[' >> r >> ']' >> ',' >> imm >> semi)[&MovIndI]
             | (inKw >> name >> semi)[&DeclInput]
             | (outKw >> name >> semi)[&DeclOutput];
      by_o = RR("orps", &SseRR<0x56>)
             | RV("orps", &SseRV<0x56>)
             | (str_p("or") >> r1 >> ',' >> r2 >> semi)[&OrRR];
      by_p = RV("paddd", (&Sse2RV<0x66, 0xFE>))
             | RV("pand", (&Sse2RV<0x66, 0xDB>))
             | RR("pcmpgtd", (&Sse2RR<0x66, 0x66>))
             | (str_p("pslld") >> xA >> ',' >> int_parser<int32_t>()[&AInt] >> semi)[&Pslld]
             | (str_p("push") >> r >> semi)[&PushR]
             | (str_p("pop") >> r >> semi)[&PopR]
             | (inKw >> name >> semi)[&DeclInput]
             | (outKw >> name >> semi)[&DeclOutput];
      by_r = RR("rcpps", &SseRR<0x53>)
             | (str_p("rdtsc") >> semi)[&Rdtsc]
             | (str_p("ret") >> semi)[&Ret];
      by_s = (str_p("shufps") >> xA >> ',' >> xB >> ',' >> int_parser<int32_t>()[&AInt] >> semi)[&ShufpsRR]
             | RR("sqrtps", &SseRR<0x51>)
             | RR("subps", &SseRR<0x5C>)
             | RV("subps", &SseRV<0x5C>)
             | RV("subpd", (&Sse2RV<0x66, 0x5C>))
             | (str_p("shl") >> r >> ',' >> ival >> semi)[&ShlR]
             | (str_p("shr") >> r >> ',' >> ival >> semi)[&ShrR]
             | (str_p("sub") >> r1 >> ',' >> r2 >> semi)[&SubRR]
             | (str_p("sub") >> r >> ',' >> imm >> semi)[&SubRI]
             | (inKw >> name >> semi)[&DeclInput]
             | (outKw >> name >> semi)[&DeclOutput];
#undef RR
#undef RV
#undef FE
#undef F0
      label = (*alnum_p >> ':')[&Label];
      stageStmt = (str_p("stage") >> int_parser<int32_t>()[&StageNum] >> semi)[&StageStmt];
      // "fldcw"/"fnstcw" are counted by the size pass but not assembled: the run ends there
      // (without this rule "fldcw x[0]" would read as "fld" of a variable "cw x").
      auto notAssembled = (eps_p(&Emitting) >> (str_p("fldcw") | "fnstcw"))[&StopHere];
      functor_parser<PeekFn> peek;
      stmt = eps_p[&AStart] >> peek >>
             (notAssembled
              | (eps_p(&FirstIs<'a'>) >> by_a)
              | (eps_p(&FirstIs<'c'>) >> by_c)
              | (eps_p(&FirstIs<'d'>) >> by_d)
              | (eps_p(&FirstIs<'f'>) >> by_f)
              | (eps_p(&FirstIs<'i'>) >> by_i)
              | (eps_p(&FirstIs<'j'>) >> by_j)
              | (eps_p(&FirstIs<'m'>) >> by_m)
              | (eps_p(&FirstIs<'o'>) >> by_o)
              | (eps_p(&FirstIs<'p'>) >> by_p)
              | (eps_p(&FirstIs<'r'>) >> by_r)
              | (eps_p(&FirstIs<'s'>) >> by_s)
              | sizeOnly | label | stageStmt);
      program = *stmt;
    }
    const Rule& start() const { return program; }
  };
};

// One run over the text; answers the characters consumed.
size_t Run(const std::string& text) {
  static const AsmGrammar g;
  const char* first = text.c_str();
  const char* last = first + std::strlen(first);  // up to the terminating NUL
  sp::parse_info<const char*> info = sp::parse(first, last, g, kSkip);
  return static_cast<size_t>(info.stop - first);
}

void ResetRun(bool emit, bool comments) {
  S.emit = emit;
  S.comments = comments;
  S.sizeOnlyForms = !emit;
  S.stage = 1;
  S.nextStage = 1;
  S.pos = 0;
  for (auto& t : S.totals) t = 0;
  S.buf = nullptr;
  S.cap = 0;
  S.arrMode = 0;
  S.arrVal = 0;
  S.arrLow = 0;
  S.arrHigh = 1;
  S.tableName.clear();
  S.hexPending = false;
  S.sawLabelJump = false;
  S.knownLabels = nullptr;
}

// One counting run; answers where it stopped.
size_t CountRun(const std::string& text, int32_t start1, LabelNames* names, LabelOffsets* offsets,
                const std::set<std::string>* known) {
  ResetRun(false, true);
  S.code = nullptr;
  S.outNames = names;
  S.outOffsets = offsets;
  S.knownLabels = known;
  S.pos = start1;
  size_t stop = 0;
  const char* base = text.c_str();
  try {
    stop = Run(text);
  } catch (const Refused&) {
    stop = std::string::npos;
  }
  (void)base;
  if (StageValid()) S.totals[S.stage] = S.pos;
  S.outNames = nullptr;
  S.outOffsets = nullptr;
  return stop;
}

}  // namespace

size_t LastAsmStop() { return g_lastStop; }

size_t MeasureCode(const std::string& text, int32_t* size0, int32_t* size1, int32_t* size2, int32_t* size3,
                   LabelNames* labelNames, LabelOffsets* labelOffsets) {
  int32_t start1 = size1 ? *size1 : 0;
  LabelNames names;
  LabelOffsets offs;
  size_t stop = CountRun(text, start1, &names, &offs, nullptr);
  if (S.sawLabelJump) {
    // Jumps count only when their label exists: count again knowing every label's name.
    std::set<std::string> known(names.begin(), names.end());
    names.clear();
    offs.clear();
    stop = CountRun(text, start1, &names, &offs, &known);
  }
  if (labelNames) labelNames->insert(labelNames->end(), names.begin(), names.end());
  if (labelOffsets) labelOffsets->insert(labelOffsets->end(), offs.begin(), offs.end());
  if (size0) *size0 = S.totals[0];
  if (size1) *size1 = S.totals[1];
  if (size2) *size2 = S.totals[2];
  if (size3) *size3 = S.totals[3];
  g_lastStop = stop;
  return stop;
}

bool CAssCode::Assemble(const std::string& text, CCode* code, const LabelNames* labelNames,
                        const LabelOffsets* labelOffsets, bool allowComments) {
  if (!code) return false;
  ResetRun(true, allowComments);
  S.code = code;
  S.labelNames = labelNames;
  S.labelOffsets = labelOffsets;
  S.buf = code->GetStage(1);
  S.cap = S.buf ? code->GetStageCapacity(1) : 0;
  bool ok = true;
  size_t stop = std::string::npos;
  try {
    stop = Run(text);
  } catch (const Refused& r) {
    ok = false;
    qv::PostMessageBox(r.why, "Assembler", qv::MB_OK | qv::MB_ICONERROR);
  } catch (const Stop&) {
  }
  if (StageValid()) S.totals[S.stage] = S.pos;
  for (int i = 0; i < 4; ++i)
    if (code->GetStage(i)) code->SetStageSize(i, S.totals[i]);
  S.code = nullptr;
  S.labelNames = nullptr;
  S.labelOffsets = nullptr;
  S.buf = nullptr;
  g_lastStop = stop;
  return ok;
}

bool AssembleCode(const std::string& text, CCode* code, const LabelNames* labelNames,
                  const LabelOffsets* labelOffsets, bool allowComments) {
  return CAssCode::Assemble(text, code, labelNames, labelOffsets, allowComments);
}

bool MeasureSnippetWithCode(const std::string& text, uint8_t* buffer, int32_t capacity, int32_t* position) {
  if (!buffer || !position || *position < 0 || *position > capacity) return false;
  CCode tmp;
  tmp.AttachStage(1, buffer + *position, capacity - *position);
  bool ok = CAssCode::Assemble(text, &tmp, nullptr, nullptr, false);
  *position += tmp.GetStageSize(1);
  tmp.DetachStage(1);
  return ok;
}

std::unique_ptr<CCode> CompileAsmText(const std::string& text, CInst* owner, int spare) {
  int32_t s[4] = {0, 0, 0, 0};
  LabelNames names;
  LabelOffsets offs;
  MeasureCode(text, &s[0], &s[1], &s[2], &s[3], &names, &offs);
  auto code = std::make_unique<CCode>(owner, s[0] + spare, s[1] + spare, s[2] + spare, s[3] + spare);
  if (!CAssCode::Assemble(text, code.get(), &names, &offs, true)) return nullptr;
  return code;
}
