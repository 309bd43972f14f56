// The user-level assembler and its size pass: one grammar, one set of encoders, run either
// counting (size pass) or writing into a code object (assembler).
#include "compiler/userasm.h"

#include <boost/spirit/include/classic.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>

#include "compiler/code.h"
#include "compiler/wavetables.h"
#include "platform/msgbox.h"
#include "platform/text.h"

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
  // Size pass that counts every label jump, noting the targets (checked against the labels
  // found once the pass is over).
  bool countAllJumps = false;
  std::unordered_map<std::string, CVar*> varCache;  // assembler: variables found by name
  std::vector<std::string> jumpTargets;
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
std::string g_lastRefusal;  // why the last run was refused (empty when it was not)

bool StageValid() { return S.stage >= 0 && S.stage <= 3; }
bool Writing() { return S.emit && StageValid(); }

// Checks room for an instruction of n bytes before anything of it is written.
[[noreturn]] void NoRoom() {
  throw Refused{"The code does not fit its stage buffer (stage index " + std::to_string(S.stage) + ", " +
                std::to_string(S.cap) + " bytes); assembly stopped."};
}
inline __attribute__((always_inline)) void Begin(int n) {
  if (Writing() && S.pos + n > S.cap) NoRoom();
}
inline __attribute__((always_inline)) void B(int b) {
  if (Writing()) S.buf[S.pos] = static_cast<uint8_t>(b);
  ++S.pos;
}
void U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) B(int((v >> (8 * i)) & 0xFF));
}

// The first variable of the operand's name (variables are only ever appended during a run,
// so the first of a name stays the first: the answers are kept for the run).
CVar* Find() {
  auto it = S.varCache.find(S.name);
  if (it != S.varCache.end()) return it->second;
  CVar* v = S.code->FindVar(S.name);
  if (v) S.varCache.emplace(S.name, v);
  return v;
}
// The code object's record counts its variables and each variable's references in 16 bits
// (read as signed) and its declared connectors and wave-table references in 8 bits: a text
// that needs more is refused here, not cut short when the component is saved.
constexpr size_t kMaxRecordVars = 32767, kMaxRecordRefs = 32767, kMaxRecordConnectors = 255,
                 kMaxRecordTableRefs = 255;
void AddVar(std::unique_ptr<CVar> v) {
  if (S.code->Vars().size() >= kMaxRecordVars)
    throw Refused{"The code has more than " + std::to_string(kMaxRecordVars) + " variables; assembly stopped."};
  S.code->AddVar(std::move(v));
}
void AddReference(CVar* v, int addend) {
  if (size_t(v->GetRefCount()) >= kMaxRecordRefs)
    throw Refused{"The variable \"" + v->GetName() + "\" is used more than " + std::to_string(kMaxRecordRefs) +
                  " times; assembly stopped."};
  v->AddReference(S.pos, addend, S.stage);
}
CVar* Resolve() {
  CVar* v = Find();
  if (!v) {
    AddVar(std::make_unique<CVarFloat>(S.name, 0.0f));
    v = S.code->Vars().back().get();
    S.varCache.emplace(S.name, v);
  }
  return v;
}
// A 32-bit displacement for the current variable operand, with its reference.
void Disp(int addend) {
  if (Writing()) AddReference(Resolve(), addend);
  U32(0);
}
// Displacement of an indexed operand: referenced only when the variable exists.
void DispIndexed() {
  if (Writing())
    if (CVar* v = Find()) AddReference(v, 0);
  U32(0);
}
// The immediate: pending hexadecimal value, else the integer or the wave-table address.
void Imm() {
  uint32_t v = S.hexPending ? S.hexval : static_cast<uint32_t>(S.ival);
  S.hexPending = false;
  if (!S.tableName.empty() && Writing()) {
    if (S.pos > 32767)
      throw Refused{"A wave-table address lies beyond byte 32767 of its stage; assembly stopped."};
    if ((S.stage == 0 ? S.code->m_initTableRefIds : S.code->m_tableRefIds).size() >= kMaxRecordTableRefs)
      throw Refused{"The code uses wave-table addresses more than " + std::to_string(kMaxRecordTableRefs) +
                    " times; assembly stopped."};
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
void MovRInd(const char*, const char*) {  // mov reg1, [eax]; other bases write nothing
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
    if (S.countAllJumps) S.jumpTargets.push_back(S.target);
    if (S.countAllJumps || (S.knownLabels && S.knownLabels->count(S.target))) {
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
  if (S.emit) AddVar(std::make_unique<CVarFloat>(S.name, S.real));
}
void DeclArray(const char*, const char*) {
  if (!S.emit) return;
  auto v = std::make_unique<CVarFloatArray>(S.name, S.ival);
  v->m_initMode = S.arrMode;
  v->m_value = S.arrVal;
  v->m_rangeLow = S.arrLow;
  v->m_rangeHigh = S.arrHigh;
  AddVar(std::move(v));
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
  AddVar(std::move(v));
}
std::string Upper(std::string s) {
  return qv::ToUpper(s);  // ASCII only: keywords match under any locale
}
void DeclInput(const char*, const char*) {
  if (!S.emit) return;
  std::string k = Upper(S.kw);
  int t = k == "POLYIN" ? 5 : k == "MONOIN" ? 6 : k == "POLYBOOLIN" ? 25 : k == "MEMIN" ? 35
        : k == "STREAMIN" ? 39 : k == "STREAMBOOLIN" ? 44 : 0;
  if (S.code->m_inputNames.size() >= kMaxRecordConnectors)
    throw Refused{"More than " + std::to_string(kMaxRecordConnectors) + " inputs are declared; assembly stopped."};
  S.code->m_inputNames.push_back(S.name);
  S.code->m_inputTypes.push_back(static_cast<uint16_t>(t));
}
void DeclOutput(const char*, const char*) {
  if (!S.emit) return;
  std::string k = Upper(S.kw);
  int t = k == "POLYOUT" ? 5 : k == "MONOOUT" ? 6 : k == "POLYBOOLOUT" ? 25 : k == "STREAMBOOLOUT" ? 44
        : k == "STREAMOUT" ? 39 : 0;
  if (S.code->m_outputNames.size() >= kMaxRecordConnectors)
    throw Refused{"More than " + std::to_string(kMaxRecordConnectors) + " outputs are declared; assembly stopped."};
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

// --- hand-written reader of the hot statement forms ----------------------------------------
// Generated text (the DSP compiler's, the stream components') is almost entirely a few dozen
// statement forms. They are read here by hand and handed to the same encoders as the grammar
// would; anything else (or any doubt: a line break or comment inside a statement, an operand
// the forms below do not cover) is left to the grammar, from the same position and with no
// state changed. The reader takes a statement only where the grammar's first matching
// alternative is the same form, so both roads give the same bytes, variables and references.
namespace fast {

bool g_enabled = true;

inline bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool Alnum(char c) { return Alpha(c) || (c >= '0' && c <= '9'); }

// White space and (when the run allows them) comments, as the skipper reads them.
const char* SkipAll(const char* p, const char* e) {
  for (;;) {
    if (p < e && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) {
      ++p;
    } else if (S.comments && p + 1 < e && p[0] == '/' && p[1] == '/') {
      p += 2;
      while (p < e && *p != '\n' && *p != '\r') ++p;
    } else if (S.comments && p + 1 < e && p[0] == '/' && p[1] == '*') {
      const char* q = p + 2;
      while (q + 1 < e && !(q[0] == '*' && q[1] == '/')) ++q;
      if (q + 1 >= e) return p;
      p = q + 2;
    } else {
      return p;
    }
  }
}
// Blanks inside a statement: spaces and tabs only (anything else sends the statement to the grammar).
inline const char* Sp(const char* p, const char* e) {
  while (p < e && (*p == ' ' || *p == '\t')) ++p;
  return p;
}
// An identifier: a letter, then letters and digits. Answers its end (== p when none).
inline const char* Ident(const char* p, const char* e) {
  if (p >= e || !Alpha(*p)) return p;
  ++p;
  while (p < e && Alnum(*p)) ++p;
  return p;
}
template <size_t N> inline bool Is(const char* f, const char* l, const char (&s)[N]) {
  return size_t(l - f) == N - 1 && std::memcmp(f, s, N - 1) == 0;
}
// "xmm0".."xmm7" exactly: the register number, else -1.
inline int Xmm(const char* f, const char* l) {
  return (l - f == 4 && f[0] == 'x' && f[1] == 'm' && f[2] == 'm' && f[3] >= '0' && f[3] <= '7') ? f[3] - '0' : -1;
}
inline bool Reg(const char* f, const char* l) {
  return Is(f, l, "eax") || Is(f, l, "ebx") || Is(f, l, "ecx") || Is(f, l, "edx") || Is(f, l, "ebp") ||
         Is(f, l, "edi");
}
// Expects character c after blanks; answers the position after it or null.
inline const char* Ch(const char* p, const char* e, char c) {
  p = Sp(p, e);
  return (p < e && *p == c) ? p + 1 : nullptr;
}
// A signed 32-bit integer read by the grammar's own number parser (same range and forms).
const char* Int(const char* p, const char* e, int32_t* v) {
  p = Sp(p, e);
  sp::parse_info<const char*> info = sp::parse(p, e, sp::int_parser<int32_t>()[sp::assign_a(*v)]);
  return info.hit ? info.stop : nullptr;
}
const char* Real(const char* p, const char* e, double* v) {
  p = Sp(p, e);
  sp::parse_info<const char*> info = sp::parse(p, e, sp::real_p[sp::assign_a(*v)]);
  return info.hit ? info.stop : nullptr;
}
// An element operand after its name: "[d]" (lane 0-7) gives 1, "[eax]" gives 2, else 0.
int Element(const char*& p, const char* e, int* lane) {
  const char* q = Ch(p, e, '[');
  if (!q) return 0;
  q = Sp(q, e);
  if (q < e && *q >= '0' && *q <= '7') {
    *lane = *q - '0';
    q = Ch(q + 1, e, ']');
    if (!q) return 0;
    p = q;
    return 1;
  }
  const char* l = Ident(q, e);
  if (!Is(q, l, "eax")) return 0;
  q = Ch(l, e, ']');
  if (!q) return 0;
  p = q;
  return 2;
}

using Enc = void (*)(const char*, const char*);
enum Kind { kF0, kFE, kFld, kFstp, kSse, kMovaps, kCmpps, kMov, kShift, kAddAnd, kPushPop, kFloat };
struct Form {
  std::string_view m;
  Kind kind;
  Enc a;  // F0, FE, RR, the encoder of the form
  Enc b;  // RV
};
const Form kForms[] = {
    {"fld1", kF0, &F2<0xD9, 0xE8>, nullptr},     {"fldlg2", kF0, &F2<0xD9, 0xEC>, nullptr},
    {"fscale", kF0, &F2<0xD9, 0xFD>, nullptr},   {"fsincos", kF0, &F2<0xD9, 0xFB>, nullptr},
    {"fsin", kF0, &F2<0xD9, 0xFE>, nullptr},     {"fsub", kF0, &F2<0xDE, 0xE9>, nullptr},
    {"f2xm1", kF0, &F2<0xD9, 0xF0>, nullptr},    {"fyl2x", kF0, &F2<0xD9, 0xF1>, nullptr},
    {"frndint", kF0, &F2<0xD9, 0xFC>, nullptr},  {"fprem", kF0, &F2<0xD9, 0xF8>, nullptr},
    {"fcos", kF0, &F2<0xD9, 0xFF>, nullptr},     {"fptan", kF0, &F2<0xD9, 0xF2>, nullptr},
    {"fxch", kF0, &F2<0xD9, 0xC9>, nullptr},     {"fmul", kF0, &F2<0xDE, 0xC9>, nullptr},
    {"fadd", kF0, &F2<0xDE, 0xC1>, nullptr},
    {"fild", kFE, &FEl<0xDB, 0x85>, nullptr},    {"fistp", kFE, &FEl<0xDB, 0x9D>, nullptr},
    {"fist", kFE, &FEl<0xDB, 0x95>, nullptr},    {"fst", kFE, &FEl<0xD9, 0x95>, nullptr},
    {"dfld", kFE, &FEl<0xDD, 0x85>, nullptr},    {"dfstp", kFE, &FEl<0xDD, 0x9D>, nullptr},
    {"fld", kFld, nullptr, nullptr},             {"fstp", kFstp, nullptr, nullptr},
    {"addps", kSse, &SseRR<0x58>, &SseRV<0x58>}, {"andnps", kSse, &SseRR<0x55>, nullptr},
    {"andps", kSse, &SseRR<0x54>, &SseRV<0x54>}, {"addpd", kSse, nullptr, &Sse2RV<0x66, 0x58>},
    {"cvtps2dq", kSse, &Sse2RR<0x66, 0x5B>, &Sse2RV<0x66, 0x5B>},
    {"cvtdq2ps", kSse, &SseRR<0x5B>, &SseRV<0x5B>},
    {"cvtps2pd", kSse, &SseRR<0x5A>, nullptr},   {"cvtpd2ps", kSse, &Sse2RR<0x66, 0x5A>, nullptr},
    {"cvtpd2dq", kSse, &Sse2RR<0xF2, 0xE6>, nullptr}, {"cvtdq2pd", kSse, &Sse2RR<0xF3, 0xE6>, nullptr},
    {"divps", kSse, &SseRR<0x5E>, &SseRV<0x5E>}, {"maxps", kSse, &SseRR<0x5F>, &SseRV<0x5F>},
    {"minps", kSse, &SseRR<0x5D>, &SseRV<0x5D>}, {"mulps", kSse, &SseRR<0x59>, &SseRV<0x59>},
    {"orps", kSse, &SseRR<0x56>, &SseRV<0x56>},  {"paddd", kSse, nullptr, &Sse2RV<0x66, 0xFE>},
    {"pand", kSse, nullptr, &Sse2RV<0x66, 0xDB>}, {"pcmpgtd", kSse, &Sse2RR<0x66, 0x66>, nullptr},
    {"rcpps", kSse, &SseRR<0x53>, nullptr},      {"sqrtps", kSse, &SseRR<0x51>, nullptr},
    {"subps", kSse, &SseRR<0x5C>, &SseRV<0x5C>}, {"subpd", kSse, nullptr, &Sse2RV<0x66, 0x5C>},
    {"movaps", kMovaps, nullptr, nullptr},       {"cmpps", kCmpps, nullptr, nullptr},
    {"mov", kMov, &MovREl, nullptr},             {"shl", kShift, &ShlR, nullptr},
    {"shr", kShift, &ShrR, nullptr},             {"add", kAddAnd, &AddRI, nullptr},
    {"and", kAddAnd, &AndRI, nullptr},           {"push", kPushPop, &PushR, nullptr},
    {"pop", kPushPop, &PopR, nullptr},           {"float", kFloat, &DeclFloat, nullptr},
};
const Form* Lookup(const char* f, const char* l) {
  // Forms by first letter and length, built once.
  constexpr size_t kMaxLen = 8;
  static const auto index = [] {
    std::array<std::array<std::vector<const Form*>, kMaxLen + 1>, 128> ix;
    for (const Form& k : kForms) ix[static_cast<unsigned char>(k.m[0]) & 127][k.m.size()].push_back(&k);
    return ix;
  }();
  size_t n = size_t(l - f);
  if (n > kMaxLen) return nullptr;
  for (const Form* k : index[static_cast<unsigned char>(*f) & 127][n]) {
    size_t i = 1;
    while (i < n && k->m[i] == f[i]) ++i;
    if (i == n) return k;
  }
  return nullptr;
}
inline void SetName(const char* f, const char* l) { S.name.assign(f, l); }

// Reads one statement at p (after white space and comments). Answers the position after its
// ";", having emitted it, or null (nothing done) to let the grammar read it.
const char* Statement(const char* p, const char* e) {
  if (!g_enabled) return nullptr;
  p = SkipAll(p, e);
  const char* ml = p;
  while (ml < e && Alnum(*ml)) ++ml;
  if (ml == p) return nullptr;
  const Form* form = Lookup(p, ml);
  if (!form) return nullptr;
  const char* q = Sp(ml, e);
  AStart(nullptr, nullptr);  // harmless when the grammar reads the statement after all
  Enc enc = nullptr;
  switch (form->kind) {
    case kF0:
      if (!(q = Ch(ml, e, ';'))) return nullptr;
      enc = form->a;
      break;
    case kFE:
    case kFld:
    case kFstp: {
      if (q < e && *q == '[') {  // fld [reg]; fstp [reg];
        if (form->kind == kFE) return nullptr;
        const char* r = Sp(q + 1, e);
        const char* rl = Ident(r, e);
        if (!Reg(r, rl) || !(q = Ch(rl, e, ']')) || !(q = Ch(q, e, ';'))) return nullptr;
        S.reg.assign(r, rl);
        enc = form->kind == kFld ? &FIndEax<0xD9, 0x00> : &FIndEax<0xD9, 0x18>;
        break;
      }
      const char* nl = Ident(q, e);
      if (nl == q) return nullptr;
      if (form->kind != kFE && Is(q, nl, "st")) {  // fld st(d); fstp st(d);
        const char* r = Ch(nl, e, '(');
        if (!r) return nullptr;
        r = Sp(r, e);
        if (r >= e || *r < '0' || *r > '7') return nullptr;
        S.digit = *r - '0';
        if (!(r = Ch(r + 1, e, ')')) || !(r = Ch(r, e, ';'))) return nullptr;
        q = r;
        enc = form->kind == kFld ? &FldSt : &FstpSt;
        break;
      }
      const char* r = nl;
      int lane = 0;
      int el = Element(r, e, &lane);
      if (!el || (el == 2 && form->kind == kFE) || !(r = Ch(r, e, ';'))) return nullptr;
      SetName(q, nl);
      q = r;
      if (el == 1) {
        S.elem = lane;
        enc = form->kind == kFld ? &FEl<0xD9, 0x85> : form->kind == kFstp ? &FEl<0xD9, 0x9D> : form->a;
      } else {
        enc = form->kind == kFld ? &FIdx<0x84> : &FIdx<0x9C>;
      }
      break;
    }
    case kSse:
    case kCmpps:
    case kMovaps: {
      const char* al = Ident(q, e);
      if (al == q) return nullptr;
      int xa = Xmm(q, al);
      const char* r = Ch(al, e, ',');
      if (!r) return nullptr;
      r = Sp(r, e);
      const char* bl = Ident(r, e);
      if (bl == r) return nullptr;
      int xb = Xmm(r, bl);
      if (form->kind == kMovaps && xa < 0) {  // movaps name,xmmN;
        const char* x = Ch(bl, e, ';');
        if (xb < 0 || !x) return nullptr;
        SetName(q, al);
        S.xb = xb;
        q = x;
        enc = &MovapsStore;
        break;
      }
      if (xa < 0) return nullptr;
      S.xa = xa;
      if (form->kind == kCmpps) {
        const char* d = Ch(bl, e, ',');
        if (!d) return nullptr;
        d = Sp(d, e);
        if (d >= e || *d < '0' || *d > '7') return nullptr;
        S.digit = *d - '0';
        if (!(d = Ch(d + 1, e, ';'))) return nullptr;
        if (xb >= 0) {
          S.xb = xb;
          enc = &CmppsRR;
        } else {
          SetName(r, bl);
          enc = &CmppsRV;
        }
        q = d;
        break;
      }
      if (!(q = Ch(bl, e, ';'))) return nullptr;
      Enc rr = form->kind == kMovaps ? &SseRR<0x28> : form->a;
      Enc rv = form->kind == kMovaps ? &SseRV<0x28> : form->b;
      if (xb >= 0 && rr) {
        S.xb = xb;
        enc = rr;
      } else if (rv) {
        SetName(r, bl);
        enc = rv;
      } else {
        return nullptr;
      }
      break;
    }
    case kMov: {  // mov reg,name[d];
      const char* rl = Ident(q, e);
      if (!Reg(q, rl)) return nullptr;
      const char* r = Ch(rl, e, ',');
      if (!r) return nullptr;
      r = Sp(r, e);
      const char* nl = Ident(r, e);
      if (nl == r) return nullptr;
      const char* x = nl;
      int lane = 0;
      if (Element(x, e, &lane) != 1 || !(x = Ch(x, e, ';'))) return nullptr;
      S.reg.assign(q, rl);
      SetName(r, nl);
      S.elem = lane;
      q = x;
      enc = form->a;
      break;
    }
    case kShift:
    case kAddAnd: {  // shl/shr reg,int;  add/and reg,int|table;
      const char* rl = Ident(q, e);
      if (!Reg(q, rl)) return nullptr;
      const char* r = Ch(rl, e, ',');
      if (!r) return nullptr;
      r = Sp(r, e);
      if (r < e && Alpha(*r)) {
        if (form->kind != kAddAnd) return nullptr;
        const char* tl = Ident(r, e);
        if (!(Is(r, tl, "sine") || Is(r, tl, "sawtooth") || Is(r, tl, "triangle"))) return nullptr;
        const char* x = Ch(tl, e, ';');
        if (!x) return nullptr;
        S.reg.assign(q, rl);
        ATable(r, tl);
        q = x;
      } else {
        if (r + 1 < e && r[0] == '0' && r[1] == 'x') return nullptr;
        int32_t v = 0;
        const char* x = Int(r, e, &v);
        if (!x || !(x = Ch(x, e, ';'))) return nullptr;
        S.reg.assign(q, rl);
        AInt(v);
        q = x;
      }
      enc = form->a;
      break;
    }
    case kPushPop: {
      const char* rl = Ident(q, e);
      if (!Reg(q, rl)) return nullptr;
      const char* x = Ch(rl, e, ';');
      if (!x) return nullptr;
      S.reg.assign(q, rl);
      q = x;
      enc = form->a;
      break;
    }
    case kFloat: {  // float name=real;
      const char* nl = Ident(q, e);
      if (nl == q) return nullptr;
      const char* x = Ch(nl, e, '=');
      double v = 0;
      if (!x || !(x = Real(x, e, &v)) || !(x = Ch(x, e, ';'))) return nullptr;
      SetName(q, nl);
      AReal(v);
      q = x;
      enc = form->a;
      break;
    }
  }
  enc(nullptr, nullptr);
  return q;
}

}  // namespace fast

// --- grammar -----------------------------------------------------------------------------
// Skips one run of white space and (when allowed) comments with the statement reader's scan,
// as it runs before every token.
struct SkipFn {
  typedef sp::nil_t result_t;
  template <typename ScannerT> std::ptrdiff_t operator()(ScannerT const& scan, result_t&) const {
    const char* start = scan.first;
    const char* p = fast::SkipAll(start, scan.last);  // an unterminated comment is not one
    if (p == start) return -1;
    scan.first = p;
    return p - start;
  }
};
const sp::functor_parser<SkipFn> kSkip = sp::functor_parser<SkipFn>();

struct AsmGrammar : sp::grammar<AsmGrammar> {
  explicit AsmGrammar(bool oneStatement) : single(oneStatement) {}
  bool single;  // start rule: one statement, or the whole program
  template <typename ScannerT> struct definition {
    bool single;
    using Rule = sp::rule<ScannerT>;
    Rule reg, name, xA, xB, el, idx, table, imm, real, real2, digit, semi;
    Rule label, stageStmt, stmt, program, sizeOnly;
    Rule by_a, by_c, by_d, by_f, by_i, by_j, by_m, by_o, by_p, by_r, by_s;

    explicit definition(const AsmGrammar& self) : single(self.single) {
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
    const Rule& start() const { return single ? stmt : program; }
  };
};

// One run over the text; answers the characters consumed (up to the end of the last
// statement read). Each statement is read by hand when it has one of the hot forms, else by
// the grammar from the same position.
size_t Run(const std::string& text) {
  static const AsmGrammar program(false), statement(true);
  const char* first = text.c_str();
  const char* last = first + std::strlen(first);  // up to the terminating NUL
  if (!fast::g_enabled) {
    sp::parse_info<const char*> info = sp::parse(first, last, program, kSkip);
    return static_cast<size_t>(info.stop - first);
  }
  const char* p = fast::SkipAll(first, last);  // the grammar's run skips once at its start
  for (;;) {
    if (const char* q = fast::Statement(p, last)) {
      p = q;
      continue;
    }
    sp::parse_info<const char*> info = sp::parse(p, last, statement, kSkip);
    if (!info.hit || info.stop == p) break;
    p = info.stop;
  }
  return static_cast<size_t>(p - first);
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
  S.countAllJumps = false;
  S.jumpTargets.clear();
  S.varCache.clear();
}

// One counting run; answers where it stopped.
size_t CountRun(const std::string& text, int32_t start1, LabelNames* names, LabelOffsets* offsets,
                const std::set<std::string>* known, bool countAllJumps = false) {
  ResetRun(false, true);
  S.countAllJumps = countAllJumps;
  S.code = nullptr;
  S.outNames = names;
  S.outOffsets = offsets;
  S.knownLabels = known;
  S.pos = start1;
  size_t stop = 0;
  const char* base = text.c_str();
  try {
    stop = Run(text);
  } catch (const Refused& r) {
    stop = std::string::npos;
    g_lastRefusal = r.why;
  }
  (void)base;
  if (StageValid()) S.totals[S.stage] = S.pos;
  S.outNames = nullptr;
  S.outOffsets = nullptr;
  return stop;
}

}  // namespace

size_t LastAsmStop() { return g_lastStop; }
const std::string& LastAsmRefusal() { return g_lastRefusal; }
void SetAsmFastReader(bool on) { fast::g_enabled = on; }

size_t MeasureCode(const std::string& text, int32_t* size0, int32_t* size1, int32_t* size2, int32_t* size3,
                   LabelNames* labelNames, LabelOffsets* labelOffsets) {
  int32_t start1 = size1 ? *size1 : 0;
  g_lastRefusal.clear();
  LabelNames names;
  LabelOffsets offs;
  // A jump counts only when the text defines its label anywhere. One pass counts every jump;
  // when every target turns out to be defined, that is the answer. Otherwise (or when the
  // pass was refused) count once without jumps to learn the labels, then again knowing them.
  size_t stop = CountRun(text, start1, &names, &offs, nullptr, true);
  bool settled = stop != std::string::npos;
  if (settled && S.sawLabelJump) {
    std::set<std::string> defined(names.begin(), names.end());
    for (const std::string& t : S.jumpTargets)
      if (!defined.count(t)) {
        settled = false;
        break;
      }
  }
  if (!settled) {
    names.clear();
    offs.clear();
    stop = CountRun(text, start1, &names, &offs, nullptr);
  }
  if (!settled && S.sawLabelJump) {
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
  if (stop != std::string::npos) g_lastRefusal.clear();  // an earlier counting run's refusal
  g_lastStop = stop;
  return stop;
}

bool CAssCode::Assemble(const std::string& text, CCode* code, const LabelNames* labelNames,
                        const LabelOffsets* labelOffsets, bool allowComments) {
  if (!code) return false;
  ResetRun(true, allowComments);
  g_lastRefusal.clear();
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
    g_lastRefusal = r.why;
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
