// The internal assembler (fixed statement forms, names resolved through a caller's table).
#include "compiler/assembler.h"

#include <boost/spirit/include/classic.hpp>

#include <cstring>

#include "compiler/asmmode.h"
#include "compiler/listing.h"
#include "compiler/wavetables.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"

namespace sp = BOOST_SPIRIT_CLASSIC_NS;

namespace {

// Carries the refusal message from Begin, deep inside the parser's callbacks, out to Run, which
// shows it. A semantic action has no return value with which to fail its statement, so throwing is
// what stops the parse at once.
struct Refused {
  std::string why;
};

// Link between the grammar and the encoders: the operand actions store the pieces of a statement
// here, and the encoder attached to the whole statement reads them. Spirit runs an action as soon
// as its piece matches, even if the alternative fails later, so fields can hold leftovers. A new
// form must therefore set every field its encoder reads.
struct State {
  uint8_t* buf = nullptr;
  int32_t cap = 0;
  int32_t pos = 0;
  const NameTable* names = nullptr;
  const OffsetTable* offsets = nullptr;
  std::vector<CALDecFloat>* floats = nullptr;
  const char* text = nullptr;
  // operands
  int x = 0, y = 0;
  int32_t d1 = -1, d2 = -1;
  int32_t ival = 0;
  uint32_t u1 = 0, u2 = 0, uand = 0;
  int lane = 0, pred = 0;
  uint32_t tableAddr = 0;
  float real = 0;
  std::string rDst, rBase, rIdx, declName;
};
State S;
// Spans stand in the order the actions fired, and a failed alternative does not take its spans
// back. In "addps xmm0,a;" the mnemonic is recorded once while sseReg is tried and again by
// sseName.
std::vector<CFormat> g_spans;
uint8_t g_scratch[10000];

// The first matching name wins, and the shorter of the two tables limits the search. Null tables
// are normal, as in size runs. Since -1 could also be a stored offset, the flag is what tells an
// absent name from a present one.
int32_t Lookup(const std::string& n, bool* found = nullptr) {
  if (found) *found = false;
  if (!S.names || !S.offsets) return -1;
  for (size_t i = 0; i < S.names->size() && i < S.offsets->size(); ++i)
    if ((*S.names)[i] == n) {
      if (found) *found = true;
      return (*S.offsets)[i];
    }
  return -1;
}

// Stores offsets from the start of the text instead of pointers, so the spans can be read after
// the run; l is one past the last character.
void Span(const char* f, const char* l, int r, int g, int b) {
  g_spans.emplace_back(int(f - S.text), int(l - S.text), r, g, b);
}
void SpanMn(const char* f, const char* l) { Span(f, l, 255, 0, 255); }
void SpanReg(const char* f, const char* l) { Span(f, l, 0, 0, 255); }
void SpanSep(const char* f, const char* l) { Span(f, l, 255, 255, 255); }
void SpanNum(const char* f, const char* l) { Span(f, l, 255, 255, 0); }

// An encoder passes its full length here before its first byte, because B checks nothing. A
// statement is thus written whole or not at all, and S.pos stays at the end of the last complete
// one. With a capacity of 10 and S.pos at 3, 7 bytes fit and 8 are refused.
void Begin(int n) {
  if (S.pos + n > S.cap)
    throw Refused{"The generated code does not fit its buffer (" + std::to_string(S.cap) +
                  " bytes); the statement was refused."};
}
void B(int b) { S.buf[S.pos++] = static_cast<uint8_t>(b); }
// Low byte first, as x86 expects: 0x12345678 becomes 78 56 34 12. Negative displacements survive
// the cast, so -1 becomes FF FF FF FF.
void U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) B(int((v >> (8 * i)) & 0xFF));
}
// Gives the two-bit scale field of a SIB byte, the power of two of the factor; 1 and values not
// listed give 0.
int Scale(uint32_t u) { return u == 8 ? 3 : u == 4 ? 2 : u == 2 ? 1 : 0; }
bool Pure32() { return GetAsmEncoding() == AsmEncoding::kPure32; }

// operand actions
void AX(char c) { S.x = c - '0'; }
void AY(char c) { S.y = c - '0'; }
// An unknown name leaves -1 in d1 and gets no span, but its statement still assembles, and to the
// same length.
void AN1(const char* f, const char* l) {
  bool found;
  S.d1 = Lookup(std::string(f, l), &found);
  if (found) Span(f, l, 0, 255, 0);
}
void AInt(int v) { S.ival = v; }
void AU1(unsigned v) { S.u1 = v; }
void AU2(unsigned v) { S.u2 = v; }
void AUand(unsigned v) { S.uand = v; }
void ALane(char c) { S.lane = c - '0'; }
void APred(char c) { S.pred = c - '0'; }
void AReal(double v) { S.real = static_cast<float>(v); }
void ASine(const char*, const char*) { S.tableAddr = WaveTableAddress(1); }
void ASaw(const char*, const char*) { S.tableAddr = WaveTableAddress(2); }
void ADst(const char* f, const char* l) { S.rDst.assign(f, l); }
void ABase(const char* f, const char* l) { S.rBase.assign(f, l); }
void AIdx(const char* f, const char* l) { S.rIdx.assign(f, l); }
void ADecl(const char* f, const char* l) {
  S.declName.assign(f, l);
  Span(f, l, 0, 255, 0);
}

// encoders
template <int OP> void SseN(const char*, const char*) { Begin(7); B(0x0F); B(OP); B(0x85 + 8 * S.x); U32(uint32_t(S.d1)); }
// ModRM 0x85 + 8 * x pairs register x with [ebp + 32-bit displacement]; xmm3 gives 0x9D. The
// displacement takes four bytes however small it is, so the length never depends on the offset.
// The predicate byte has to come last.
void CmppsN(const char*, const char*) { Begin(8); B(0x0F); B(0xC2); B(0x85 + 8 * S.x); U32(uint32_t(S.d1)); B(S.pred); }
// In the store form the register is the source, so y and not x goes into the register field.
void MovapsStoreN(const char*, const char*) { Begin(7); B(0x0F); B(0x29); B(0x85 + 8 * S.y); U32(uint32_t(S.d1)); }
// Base 0xC0 selects register to register: xmm1,xmm2 gives 0xC0 + 8 + 2 = 0xCA.
template <int OP> void SseRR(const char*, const char*) { Begin(3); B(0x0F); B(OP); B(0xC0 + 8 * S.x + S.y); }
void MovapsEsi(const char*, const char*) { Begin(7); B(0x0F); B(0x29); B(0x86 + 8 * S.y); U32(uint32_t(S.ival)); }
// The low bits of 0x84 announce a SIB byte, whose base value 0x05 means ebp plus eax times the
// factor. A factor of 4 gives 0x05 + 64 * 2 = 0x85.
void MovapsIdx(const char*, const char*) {
  Begin(8); B(0x0F); B(0x29); B(0x84 + 8 * S.y); B(0x05 + 64 * Scale(S.u1)); U32(S.u2);
}
template <int OP> void MovRI(const char*, const char*) { Begin(5); B(OP); U32(uint32_t(S.ival)); }
template <int A, int M> void Two(const char*, const char*) { Begin(2); B(A); B(M); }
template <int A> void One(const char*, const char*) { Begin(1); B(A); }
// Addresses one four-byte element: a[2] with a at offset 32 becomes [ebp + 40]. M also holds the
// register field, which for x87 opcodes selects the operation: 0x95 and 0x9D are what separate fst
// from fstp under the same 0xD9.
template <int A, int M> void Lane(const char*, const char*) { Begin(6); B(A); B(M); U32(uint32_t(S.d1 + 4 * S.lane)); }
// The grammar admits more registers than these fixed bytes can express. The return stands before
// Begin, so the other combinations use no room and cannot be refused.
void MovIndexed(const char*, const char*) {
  if (S.rDst != "edi" || S.rBase != "ebp" || S.rIdx != "eax") return;  // accepted, nothing written
  Begin(7); B(0x8B); B(0xBC); B(0x05 + 64 * Scale(S.u1)); U32(S.u2);
}
void AddTable(const char*, const char*) { Begin(5); B(0x05); U32(S.tableAddr); }
void AndEax(const char*, const char*) { Begin(5); B(0x25); U32(uint32_t(S.ival)); }
// The displacement precedes the immediate, as the instruction format demands: "and dword
// ptr[eax+8],255;" gives 81 A0, then 08 00 00 00, then FF 00 00 00.
void AndMem(const char*, const char*) { Begin(10); B(0x81); B(0xA0); U32(S.uand); U32(uint32_t(S.ival)); }
void CmpEbx(const char*, const char*) { Begin(6); B(0x81); B(0xFB); U32(uint32_t(S.ival)); }
// One-byte dec is a REX prefix in 64-bit mode: the run form is FF /1.
void DecEax(const char*, const char*) {
  // The length follows the mode in force during the run, so a size measured in one mode does not
  // hold for the other.
  if (Pure32()) { Begin(1); B(0x48); } else { Begin(2); B(0xFF); B(0xC8); }
}
void DecEbx(const char*, const char*) {
  if (Pure32()) { Begin(1); B(0x4B); } else { Begin(2); B(0xFF); B(0xCB); }
}
void ShlEax(const char*, const char*) { Begin(3); B(0xC1); B(0xE0); B(S.ival & 0xFF); }
void ShlLane(const char*, const char*) { Begin(7); B(0xC1); B(0xA5); U32(uint32_t(S.d1 + 4 * S.lane)); B(S.ival & 0xFF); }
// The number in the text is written unchanged as the relative displacement, which the processor
// counts from the end of this six-byte instruction; there are no labels. "jnz -20;" lands 14 bytes
// before the jump's own first byte.
template <int CC> void Jcc(const char*, const char*) { Begin(6); B(0x0F); B(CC); U32(uint32_t(S.ival)); }
void DeclFloat(const char*, const char*) {
  // Writes no code bytes. Runs without a list still parse the declaration and record its spans.
  if (S.floats) S.floats->emplace_back(S.declName, S.real);
}

struct Grammar : sp::grammar<Grammar> {
  template <typename ScannerT> struct definition {
    using Rule = sp::rule<ScannerT>;
    // These must be members: Spirit expressions keep a reference to a rule, while the auto
    // expressions in the constructor are copied into the rules that use them.
    Rule xX, xY, name, comma, semi, ival, lane, lb, rb, sseName, sseReg, stores, integer, x87, misc, decl, stmt, program;
    definition(const Grammar&) {
      using namespace sp;
      const int_parser<int32_t> i32_p = int_parser<int32_t>();
      xX = str_p("xmm")[&SpanReg] >> range_p('0', '7')[&AX];
      xY = str_p("xmm")[&SpanReg] >> range_p('0', '7')[&AY];
      // lexeme_d turns off whitespace skipping, so "a b" is not read as one name. The star also
      // accepts an empty name, which is then looked up like any other.
      name = lexeme_d[*alnum_p][&AN1];
      comma = str_p(",")[&SpanSep];
      semi = str_p(";")[&SpanSep];
      lb = str_p("[")[&SpanSep];
      rb = str_p("]")[&SpanSep];
      // The eps_p wrapper makes a sequence of the number, so that the outer action receives the
      // text range for the span while the inner one receives the value. Digits that overflow
      // int32_t do not match.
      ival = (i32_p[&AInt] >> eps_p)[&SpanNum];
      lane = (range_p('0', '3')[&ALane] >> eps_p)[&SpanNum];
      auto el = name >> lb >> lane >> rb;
      auto mn = [](const char* m) { return str_p(m)[&SpanMn]; };
      auto eax = str_p("eax")[&SpanReg];
      sseReg = (mn("movaps") >> xX >> comma >> xY >> semi)[&SseRR<0x28>]
             | (mn("addps") >> xX >> comma >> xY >> semi)[&SseRR<0x58>]
             | (mn("andps") >> xX >> comma >> xY >> semi)[&SseRR<0x54>]
             | (mn("divps") >> xX >> comma >> xY >> semi)[&SseRR<0x5E>]
             | (mn("mulps") >> xX >> comma >> xY >> semi)[&SseRR<0x59>]
             | (mn("rcpps") >> xX >> comma >> xY >> semi)[&SseRR<0x53>]
             | (mn("subps") >> xX >> comma >> xY >> semi)[&SseRR<0x5C>]
             | (str_p("xorps") >> xX >> comma >> xY >> semi)[&SseRR<0x57>];
      sseName = (mn("movaps") >> xX >> comma >> name >> semi)[&SseN<0x28>]
              | (mn("addps") >> xX >> comma >> name >> semi)[&SseN<0x58>]
              | (mn("andps") >> xX >> comma >> name >> semi)[&SseN<0x54>]
              | (mn("maxps") >> xX >> comma >> name >> semi)[&SseN<0x5F>]
              | (mn("minps") >> xX >> comma >> name >> semi)[&SseN<0x5D>]
              | (mn("mulps") >> xX >> comma >> name >> semi)[&SseN<0x59>]
              | (mn("subps") >> xX >> comma >> name >> semi)[&SseN<0x5C>]
              | (mn("cmpps") >> xX >> comma >> name >> comma >> (range_p('0', '7')[&APred] >> eps_p)[&SpanNum] >> semi)[&CmppsN]
              | (str_p("movaps") >> name >> ',' >> xY >> ';')[&MovapsStoreN];
      // By the time this is reached, sseName has already tried "dword" as a name and overwritten
      // d1. That is harmless here because neither encoder below reads d1.
      stores = (str_p("movaps dword ptr[esi+") >> i32_p[&AInt] >> ']' >> ',' >> xY >> ';')[&MovapsEsi]
             | (str_p("movaps") >> "dword" >> "ptr" >> '[' >> "ebp" >> '+' >> "eax" >> '*' >> uint_p[&AU1] >> '+'
                >> uint_p[&AU2] >> ']' >> ',' >> xY >> ';')[&MovapsIdx];
      auto r3 = str_p("edi") | "esi" | "ebp";
      // str_p matches its literal character by character, so "mov eax," needs exactly one space,
      // while forms built from separate pieces accept any whitespace between them.
      integer = (str_p("mov eax,") >> ival >> ';')[&MovRI<0xB8>]
              | (str_p("mov ebp,") >> ival >> ';')[&MovRI<0xBD>]
              | (str_p("mov edi,") >> ival >> ';')[&MovRI<0xBF>]
              | (str_p("mov esi,") >> ival >> ';')[&MovRI<0xBE>]
              | (str_p("mov ebp,edi") >> ';')[&Two<0x8B, 0xEF>]
              | (str_p("mov ebp,eax") >> ';')[&Two<0x8B, 0xE8>]
              | (str_p("mov ebp,esi") >> ';')[&Two<0x8B, 0xEE>]
              | (str_p("mov ebx,eax") >> ';')[&Two<0x8B, 0xD8>]
              | (str_p("mov edi,eax") >> ';')[&Two<0x8B, 0xF8>]
              | str_p("mov eax,[eax];")[&Two<0x8B, 0x00>]
              | (mn("mov") >> eax >> comma >> el >> semi)[&Lane<0x8B, 0x85>]
              | (mn("mov") >> el >> comma >> eax >> semi)[&Lane<0x89, 0x85>]
              | (mn("mov") >> r3[&ADst][&SpanReg] >> comma >> str_p("dword")[&SpanMn] >> str_p("ptr")[&SpanMn] >> lb
                 >> r3[&ABase][&SpanReg] >> str_p("+")[&SpanSep] >> (str_p("eax") | "ebx")[&AIdx][&SpanReg]
                 >> str_p("*")[&SpanSep] >> (uint_p[&AU1] >> eps_p)[&SpanNum] >> str_p("+")[&SpanSep] >> uint_p[&AU2] >> rb
                 >> semi)[&MovIndexed]
              | (str_p("add eax,ebx") >> ';')[&Two<0x03, 0xC3>]
              | (str_p("add esi,eax") >> ';')[&Two<0x03, 0xF0>]
              | (mn("add") >> eax >> comma >> el >> semi)[&Lane<0x03, 0x85>]
              | (mn("add") >> eax >> comma
                 >> (str_p("table_sine")[&ASine] | str_p("table_saw")[&ASaw])[&SpanNum] >> semi)[&AddTable]
              | (str_p("and eax") >> ',' >> ival >> ';')[&AndEax]
              | (str_p("and dword ptr[eax+") >> uint_p[&AUand] >> ']' >> ',' >> ival >> ';')[&AndMem]
              | (str_p("cmp eax,") >> ival >> ';')[&MovRI<0x3D>]
              | (str_p("cmp ebx,") >> ival >> ';')[&CmpEbx]
              | str_p("dec eax;")[&DecEax]
              | str_p("dec ebx;")[&DecEbx]
              | str_p("inc [eax];")[&Two<0xFF, 0x00>]
              | (mn("shl") >> eax >> comma >> ival >> semi)[&ShlEax]
              | (mn("shl") >> el >> comma >> ival >> semi)[&ShlLane];
      // "fld [eax];" first enters the element form with an empty name, fails there because "e" is
      // no lane digit, and is then matched by the second alternative.
      x87 = (mn("fld") >> el >> semi)[&Lane<0xD9, 0x85>]
          | (mn("fld") >> lb >> eax >> rb >> semi)[&Two<0xD9, 0x00>]
          | (mn("fild") >> el >> semi)[&Lane<0xDB, 0x85>]
          | (mn("fistp ") >> el >> semi)[&Lane<0xDB, 0x9D>]
          | (mn("fst ") >> el >> semi)[&Lane<0xD9, 0x95>]
          | (mn("fstp ") >> el >> semi)[&Lane<0xD9, 0x9D>]
          | (str_p("fadd") >> el >> semi)[&Lane<0xD8, 0x85>];
      misc = (str_p("push ebp") >> ';')[&One<0x55>] | (str_p("pop ebp") >> ';')[&One<0x5D>]
           | (str_p("push eax") >> ';')[&One<0x50>] | (str_p("pop eax") >> ';')[&One<0x58>]
           | (str_p("push ebx") >> ';')[&One<0x53>] | (str_p("pop ebx") >> ';')[&One<0x5B>]
           | (str_p("push esi") >> ';')[&One<0x56>] | (str_p("pop esi") >> ';')[&One<0x5E>]
           | (str_p("ret") >> ';')[&One<0xC3>]
           | str_p("call edi;")[&Two<0xFF, 0xD7>] | str_p("call esi;")[&Two<0xFF, 0xD6>]
           | (str_p("jz") >> i32_p[&AInt] >> ';')[&Jcc<0x84>]
           | (str_p("jnz") >> i32_p[&AInt] >> ';')[&Jcc<0x85>]
           | (str_p("jg") >> i32_p[&AInt] >> ';')[&Jcc<0x8F>]
           | (str_p("jl") >> i32_p[&AInt] >> ';')[&Jcc<0x8C>];
      decl = (mn("float") >> lexeme_d[*alnum_p][&ADecl] >> str_p("=")[&SpanSep] >> (real_p[&AReal] >> eps_p)[&SpanNum]
              >> semi)[&DeclFloat];
      // The first match wins, so sseReg must precede sseName: xmm1 is also a valid name, and
      // "addps xmm0,xmm1;" would otherwise become a memory operand. Each alternative starts with a
      // literal, so the repetition in program cannot loop on empty matches.
      stmt = sseReg | sseName | stores | integer | x87 | misc | decl;
      program = *stmt;
    }
    const Rule& start() const { return program; }
  };
};

// One run into buf[0..cap) from *pos.
bool Run(const std::string& text, const NameTable* names, const OffsetTable* offsets, uint8_t* buf, int32_t cap,
         int32_t* pos, std::vector<CALDecFloat>* floats) {
  // Cleared at the start, not the end, because AssembleSnippetFormats hands the spans out after
  // the run.
  g_spans.clear();
  S.names = names;
  S.offsets = offsets;
  S.floats = floats;
  S.buf = buf;
  S.cap = cap;
  S.pos = pos ? *pos : 0;
  S.text = text.c_str();
  bool ok = true;
  try {
    // The rules are built once, on the first run; everything that changes between runs lives in S.
    static const Grammar g;
    const char* first = text.c_str();
    // The parse result is ignored: text that matches no statement simply ends the repetition, and
    // ok stays true. A zero character inside the string also ends the text.
    sp::parse(first, first + std::strlen(first), g, sp::space_p);
  } catch (const Refused& r) {
    ok = false;
    qv::PostMessageBox(r.why, "Assembler", qv::MB_OK | qv::MB_ICONERROR);
  }
  // Written back after a refusal too, so the caller learns where the last complete statement
  // ended.
  if (pos) *pos = S.pos;
  S.names = nullptr;
  S.offsets = nullptr;
  S.floats = nullptr;
  S.buf = nullptr;
  return ok;
}

}  // namespace

bool AssembleSnippet(const std::string& text, const NameTable* names, const OffsetTable* offsets, uint8_t* buffer,
                     int32_t capacity, int32_t* position) {
  // A position equal to the capacity is accepted; the first statement that needs a byte is then
  // refused by Begin.
  if (!buffer || !position || *position < 0 || *position > capacity) return false;
  return Run(text, names, offsets, buffer, capacity, position, nullptr);
}

bool AssembleSnippet(const std::string& text, const NameTable* names, const OffsetTable* offsets, uint8_t* buffer,
                     int32_t* position) {
  if (!buffer || !position) return false;
  // Room is counted from buffer, not from *position, which matches the meaning of capacity in the
  // other overload.
  size_t room = qv::exec::CodeBlockRoom(buffer);
  if (room == 0) {
    qv::PostMessageBox("AssembleSnippet> the buffer is not executable memory; nothing was assembled.", "Assembler",
                       qv::MB_OK | qv::MB_ICONERROR);
    return false;
  }
  int32_t cap = room > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(room);
  return AssembleSnippet(text, names, offsets, buffer, cap, position);
}

// Null tables do not distort the count, since unresolved names take the same four displacement
// bytes. Text that outgrows the scratch buffer raises the message box and yields the size up to
// the refused statement.
int32_t AssembleSnippetSize(const std::string& text) {
  int32_t pos = 0;
  Run(text, nullptr, nullptr, g_scratch, sizeof g_scratch, &pos, nullptr);
  return pos;
}

// The tables matter here because only names found in them get a span. Any later run, even one that
// just measures a size, replaces the contents behind the returned reference.
const std::vector<CFormat>& AssembleSnippetFormats(const std::string& text, const NameTable* names,
                                                   const OffsetTable* offsets) {
  int32_t pos = 0;
  Run(text, names, offsets, g_scratch, sizeof g_scratch, &pos, nullptr);
  return g_spans;
}

void FreeSnippetFormats() { g_spans.clear(); }

void CollectSnippetFloats(const std::string& text, std::vector<CALDecFloat>* list) {
  int32_t pos = 0;
  Run(text, nullptr, nullptr, g_scratch, sizeof g_scratch, &pos, list);
}

std::string ShowSnippetListing(const std::string& text, const NameTable* names, const OffsetTable* offsets) {
  // One byte larger than the capacity given to Run, so that pos + 1 below stays inside the buffer
  // even when all 10000 bytes are used. Clearing is needed because the static buffer keeps the
  // previous listing's code.
  static uint8_t buf[10001];
  std::memset(buf, 0, sizeof buf);
  int32_t pos = 0;
  Run(text, names, offsets, buf, 10000, &pos, nullptr);
  std::string listing = DisassembleCode(buf, pos + 1);
  qv::MessageBox(listing, "Listing", qv::MB_OK);
  return listing;
}
