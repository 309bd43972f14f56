// User-level assembler and size pass: the behaviours the language promises.
#include <gtest/gtest.h>

#include <cstring>

#include "compiler/code.h"
#include "compiler/userasm.h"
#include "compiler/wavetables.h"
#include "platform/msgbox.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes StageBytes(const CCode& c, int i) {
  return Bytes(c.GetStage(i), c.GetStage(i) + c.GetStageSize(i));
}

std::unique_ptr<CCode> Asm(const std::string& text) {
  auto c = CompileAsmText(text);
  EXPECT_NE(c, nullptr);
  return c;
}

// Returns only the size of stage index 1, where text without a stage statement goes. Labels are
// not collected, since both lists are null.
int32_t Measure1(const std::string& text) {
  int32_t s[4] = {0, 0, 0, 0};
  MeasureCode(text, &s[0], &s[1], &s[2], &s[3], nullptr, nullptr);
  return s[1];
}
}  // namespace

TEST(UserAsm, RegisterAndVariableForms) {
  auto c = Asm("movaps xmm3,xmm5; movaps xmm3,x;");
  // The variable operand is encoded as ebp plus a 32-bit displacement, left 0 until an address is
  // set. That slot starts at byte 6: three bytes for the register move, then two opcode bytes and
  // the operand byte 0x9D.
  EXPECT_EQ(StageBytes(*c, 1), (Bytes{0x0F, 0x28, 0xDD, 0x0F, 0x28, 0x9D, 0, 0, 0, 0}));
  CVar* x = c->FindVar("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetKind(), kVarFloat);
  ASSERT_EQ(x->GetRefCount(), 1);
  EXPECT_EQ(x->GetRefOffset(0), 6u);
  EXPECT_EQ(x->GetRefStage(0), 1);
  // addpd has no register form: the second operand is a variable called xmm2.
  auto d = Asm("addpd xmm1,xmm2;");
  EXPECT_NE(d->FindVar("xmm2"), nullptr);
  EXPECT_EQ(StageBytes(*d, 1), (Bytes{0x66, 0x0F, 0x58, 0x8D, 0, 0, 0, 0}));
}

TEST(UserAsm, ElementsAddendsAndPatching) {
  auto c = Asm("fld x[2]; fistp y[2];");
  EXPECT_EQ(StageBytes(*c, 1), (Bytes{0xD9, 0x85, 0, 0, 0, 0, 0xDB, 0x9D, 0, 0, 0, 0}));
  EXPECT_EQ(c->FindVar("x")->GetRefAddend(0), 2);
  c->SetVarAddress("x", 64);
  int32_t v;
  std::memcpy(&v, c->GetStage(1) + 2, 4);
  // The index counts 4-byte elements on top of the address: 64 + 4 * 2 = 72.
  EXPECT_EQ(v, 72);
}

TEST(UserAsm, IndexedOperandReferencesOnlyExistingVariables) {
  // With a register index, an undeclared name is still encoded with a zero displacement but
  // creates no variable, unlike a plain operand, which creates one. Only t, declared beforehand,
  // gets a reference, at byte 4 after two opcode bytes and two operand bytes.
  auto c = Asm("float t=1; movaps xmm2,t[eax]; movaps xmm2,u[eax];");
  EXPECT_EQ(StageBytes(*c, 1), (Bytes{0x0F, 0x28, 0x94, 0x05, 0, 0, 0, 0, 0x0F, 0x28, 0x94, 0x05, 0, 0, 0, 0}));
  EXPECT_EQ(c->FindVar("t")->GetRefCount(), 1);
  EXPECT_EQ(c->FindVar("t")->GetRefOffset(0), 4u);
  EXPECT_EQ(c->FindVar("u"), nullptr);
}

TEST(UserAsm, StagesMapAndAppend) {
  // The source names and the stage indexes differ: "stage2" fills index 1 and "stage1" fills index
  // 2. Returning to stage0 appends to it, so pop eax lands behind the ret. MeasureCode reports its
  // sizes by the same indexes.
  auto c = Asm("stage0; ret; stage2; push eax; stage0; pop eax; stage1; rdtsc; stage3; fld1;");
  EXPECT_EQ(StageBytes(*c, 0), (Bytes{0xC3, 0x58}));
  EXPECT_EQ(StageBytes(*c, 1), (Bytes{0x50}));
  EXPECT_EQ(StageBytes(*c, 2), (Bytes{0x0F, 0x31}));
  EXPECT_EQ(StageBytes(*c, 3), (Bytes{0xD9, 0xE8}));
  int32_t s[4] = {0, 0, 0, 0};
  MeasureCode("stage0; ret; stage2; push eax; stage0; pop eax; stage1; rdtsc; stage3; fld1;", &s[0], &s[1], &s[2], &s[3],
              nullptr, nullptr);
  EXPECT_EQ((std::vector<int32_t>{s[0], s[1], s[2], s[3]}), (std::vector<int32_t>{2, 1, 2, 2}));
}

TEST(UserAsm, EmptyAndCommentOnlyTexts) {
  auto c = Asm("  // nothing\n /* at all */ ");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c->GetStageSize(i), 0);
}

TEST(UserAsm, StatementWithoutSemicolonEndsAssembly) {
  // Without a semicolon "push eax pop eax" is one unknown statement. Assembly ends there and the
  // last ret is lost, yet the code assembled so far is still returned.
  auto c = Asm("ret; push eax pop eax; ret;");
  EXPECT_EQ(StageBytes(*c, 1), (Bytes{0xC3}));
}

TEST(UserAsm, ArrayInitialiserCarriesOver) {
  auto c = Asm("float a[4]=rand(-1,1); float b[2];");
  auto* a = dynamic_cast<CVarFloatArray*>(c->FindVar("a"));
  auto* b = dynamic_cast<CVarFloatArray*>(c->FindVar("b"));
  ASSERT_TRUE(a && b);
  // b has no initialiser of its own and takes over the mode and range of the array declared before
  // it; only the count is its own.
  EXPECT_EQ(b->m_initMode, 2);
  EXPECT_FLOAT_EQ(b->m_rangeLow, -1.0f);
  EXPECT_FLOAT_EQ(b->m_rangeHigh, 1.0f);
  EXPECT_EQ(b->m_count, 2);
}

TEST(UserAsm, LabelsAndJumps) {
  std::string text = "push eax;push eax;loop1:rdtsc;push eax;push eax;push eax;push eax;push eax;jnz loop1;jz nowhere;ret;";
  LabelNames names;
  LabelOffsets offs;
  int32_t s[4] = {0, 0, 0, 0};
  MeasureCode(text, &s[0], &s[1], &s[2], &s[3], &names, &offs);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "loop1");
  // The label's offset is the number of bytes before it, here two one-byte pushes.
  EXPECT_EQ(offs[0], 2);
  auto c = Asm(text);
  // the label stands 7 bytes before the jump; jump to a missing label emits nothing
  Bytes b = StageBytes(*c, 1);
  // Two pushes, rdtsc (2 bytes), five pushes, jnz (6 bytes) and ret; the jump to the missing label
  // adds nothing.
  ASSERT_EQ(b.size(), 2u + 2 + 5 + 6 + 1);
  int32_t rel;
  std::memcpy(&rel, b.data() + 11, 4);
  // A jump distance counts from the end of the instruction. jnz starts at byte 9 and is 6 long, so
  // reaching byte 2 takes 2 - 15 = -13.
  EXPECT_EQ(rel, 2 - (9 + 6));
  EXPECT_EQ(s[1], int32_t(b.size()));
  EXPECT_EQ(Measure1("jnz 10;"), 6);
  // A number in place of a label is used directly as the distance.
  EXPECT_EQ(StageBytes(*Asm("jnz 10;"), 1), (Bytes{0x0F, 0x85, 0x0A, 0, 0, 0}));
}

TEST(UserAsm, RegisterCombinationsThatEmitNothing) {
  EXPECT_EQ(StageBytes(*Asm("push edx;"), 1), Bytes{});
  EXPECT_EQ(StageBytes(*Asm("mov ebx,eax;"), 1), (Bytes{0x8B, 0xD8}));
  EXPECT_EQ(StageBytes(*Asm("mov eax,ebx;"), 1), Bytes{});
  EXPECT_EQ(StageBytes(*Asm("mov edx,v[1];"), 1), (Bytes{0x8B, 0x85, 0, 0, 0, 0}));
  auto c = Asm("mov q[0],edx; add ecx,r[0];");
  EXPECT_EQ(c->GetStageSize(1), 0);
  EXPECT_NE(c->FindVar("q"), nullptr);  // resolved before the register is looked at
  EXPECT_NE(c->FindVar("r"), nullptr);
  EXPECT_EQ(c->FindVar("q")->GetRefCount(), 0);
  // The size pass must agree that these forms take no bytes, because its result is what the stage
  // buffers are sized from.
  for (const char* t : {"push edx;", "mov eax,ebx;", "mov q[0],edx;", "sub ebx,5;", "and edx,0x10;"})
    EXPECT_EQ(Measure1(t), 0) << t;
}

TEST(UserAsm, ImmediatesHexAndTables) {
  EXPECT_EQ(StageBytes(*Asm("and ebx,0x7FFFFFFF;"), 1), (Bytes{0x81, 0xE3, 0xFF, 0xFF, 0xFF, 0x7F}));
  // The immediate is a single byte, so 300 is cut to its low 8 bits: 300 - 256 = 44 = 0x2C.
  EXPECT_EQ(StageBytes(*Asm("shufps xmm0,xmm1,300;"), 1), (Bytes{0x0F, 0xC6, 0xC1, 0x2C}));
  EXPECT_EQ(StageBytes(*Asm("pslld xmm6,3;"), 1), (Bytes{0x66, 0x0F, 0x72, 0xF6, 0x03}));
  EXPECT_EQ(StageBytes(*Asm("cmpps xmm1,xmm2,5;"), 1), (Bytes{0x0F, 0xC2, 0xCA, 0x05}));
  EXPECT_EQ(StageBytes(*Asm("fld st(3); fstp st(1);"), 1), (Bytes{0xD9, 0xC3, 0xDD, 0xD9}));
  auto c = Asm("add eax,sine;");
  uint32_t a = WaveTableAddress(1);
  ASSERT_NE(a, 0u);
  Bytes b = StageBytes(*c, 1);
  ASSERT_EQ(b.size(), 5u);
  uint32_t got;
  std::memcpy(&got, b.data() + 1, 4);
  EXPECT_EQ(got, a);
  ASSERT_EQ(c->m_tableRefIds.size(), 1u);
  EXPECT_EQ(c->m_tableRefIds[0], 1);
  // The address follows the one-byte opcode 0x05, hence offset 1. Recording the place lets a
  // loaded record receive the table's current address.
  EXPECT_EQ(c->m_tableRefOffsets[0], 1);
  // A hexadecimal value belongs to its own statement only.
  EXPECT_EQ(StageBytes(*Asm("and edx,0x10; add eax,5;"), 1), (Bytes{0x05, 5, 0, 0, 0}));
}

TEST(UserAsm, NameWithBlankIsAnotherVariable) {
  auto c = Asm("movaps xmm0,in 0; movaps xmm0,in0;");
  EXPECT_NE(c->FindVar("in 0"), nullptr);
  EXPECT_NE(c->FindVar("in0"), nullptr);
}

TEST(UserAsm, CommentsDisallowedStopTheParse) {
  CCode c(nullptr, 0, 20, 0, 0);
  // With the last argument false the comment is not skipped. It becomes part of a statement that
  // cannot be assembled, so only the first ret is emitted.
  CAssCode::Assemble("ret; // c\nret;", &c, nullptr, nullptr, false);
  EXPECT_EQ(c.GetStageSize(1), 1);
}

TEST(UserAsm, SizeOnlyFormsEndAssembly) {
  // The size pass counts 6 + 6 + 5 + 1 = 18 bytes, although the assembler emits nothing for the
  // first three forms and stops at them. A measured size is therefore an upper bound here, not the
  // final length.
  EXPECT_EQ(Measure1("fldcw cw[0]; fnstcw cw[0]; or eax,3; ret;"), 18);
  auto c = Asm("ret; fldcw cw[0]; ret;");
  EXPECT_EQ(c->GetStageSize(1), 1);
  auto d = Asm("ret; or eax,3; ret;");
  EXPECT_EQ(d->GetStageSize(1), 1);
}

TEST(UserAsm, DeclarationsAndConnectors) {
  auto c = Asm("streamin in0; monoout out0; polyboolin b; float k=0.5; int n=-3; int t=sine; float z[3]=2;");
  // Inputs and outputs go to separate lists, each in the order of declaration, with names and
  // types at matching positions.
  EXPECT_EQ(c->m_inputNames, (std::vector<std::string>{"in0", "b"}));
  EXPECT_EQ(c->m_inputTypes, (std::vector<uint16_t>{39, 25}));
  EXPECT_EQ(c->m_outputNames, (std::vector<std::string>{"out0"}));
  EXPECT_EQ(c->m_outputTypes, (std::vector<uint16_t>{6}));
  EXPECT_FLOAT_EQ(dynamic_cast<CVarFloat*>(c->FindVar("k"))->m_value, 0.5f);
  EXPECT_EQ(dynamic_cast<CVarInt*>(c->FindVar("n"))->m_value, -3);
  auto* t = dynamic_cast<CVarInt*>(c->FindVar("t"));
  ASSERT_NE(t, nullptr);
  int32_t lane;
  t->GetValue(&lane);
  EXPECT_EQ(uint32_t(lane), WaveTableAddress(1));  // resolved when the value is written
  auto* z = dynamic_cast<CVarFloatArray*>(c->FindVar("z"));
  EXPECT_EQ(z->m_initMode, 1);
  EXPECT_FLOAT_EQ(z->m_value, 2.0f);
}

TEST(UserAsm, BufferTooSmallIsRefusedWithoutOverrun) {
  qv::ClearRecordedMessageBoxes();
  CCode c(nullptr, 0, 5, 0, 0);  // 6 bytes of room
  // ret takes 1 byte and movaps with a variable 7, so the second statement would need 8 of the 6
  // bytes. It is refused whole: the ret stays, the call returns false and one message is shown.
  EXPECT_FALSE(CAssCode::Assemble("ret; movaps xmm0,x; ret;", &c, nullptr, nullptr, true));
  EXPECT_EQ(c.GetStageSize(1), 1);
  EXPECT_EQ(qv::RecordedMessageBoxes().size(), 1u);
}

TEST(UserAsm, LabelBeyond16BitsIsRefused) {
  std::string text;
  // Each statement is 7 bytes long, so the label would stand at 77000, above the 65535 that 16
  // bits can hold. The size pass leaves it out, and the jump to it then counts for nothing.
  for (int i = 0; i < 11000; ++i) text += "movaps xmm0,x;";  // 77000 bytes
  text += "far: jnz far;";
  int32_t s[4] = {0, 0, 0, 0};
  LabelNames names;
  LabelOffsets offs;
  MeasureCode(text, &s[0], &s[1], &s[2], &s[3], &names, &offs);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(s[1], 77000);
  qv::ClearRecordedMessageBoxes();
  // The 20 spare bytes make sure that the refusal comes from the label and not from a full buffer.
  auto c = std::make_unique<CCode>(nullptr, 0, s[1] + 20, 0, 0);
  EXPECT_FALSE(CAssCode::Assemble(text, c.get(), &names, &offs, true));
  EXPECT_EQ(c->GetStageSize(1), 77000);
}

// The code record counts connectors and wave-table uses in 8 bits and variables and each
// variable's references in 16 bits (signed): one more than each is refused with its reason.
TEST(UserAsm, TextsPastTheRecordsCountsAreRefused) {
  // Builds a text of n statements after head. Formats without %d simply ignore the number, which
  // repeats the same statement and so raises the use count of one variable or table.
  auto repeat = [](const std::string& head, const char* fmt, int n) {
    std::string t = head;
    char b[64];
    for (int i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, fmt, i);
      t += b;
    }
    return t;
  };
  // The stage0 case is separate because table uses in stage index 0 are kept in their own list
  // with its own count.
  struct Case {
    std::string head;
    const char* fmt;
    int limit;
    const char* why;
  } cases[] = {
      {"", "monoin a%d;", 255, "More than 255 inputs are declared; assembly stopped."},
      {"", "polyout a%d;", 255, "More than 255 outputs are declared; assembly stopped."},
      {"", "float v%d=1;", 32767, "The code has more than 32767 variables; assembly stopped."},
      {"", "fld x[0];", 32767, "The variable \"x\" is used more than 32767 times; assembly stopped."},
      {"", "add eax,sine;", 255, "The code uses wave-table addresses more than 255 times; assembly stopped."},
      {"stage0;", "mov ebx,triangle;", 255, "The code uses wave-table addresses more than 255 times; assembly stopped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_NE(CompileAsmText(repeat(c.head, c.fmt, c.limit)), nullptr);
    // A successful compile must leave the refusal text empty, even though the case before it ended
    // with one.
    EXPECT_TRUE(LastAsmRefusal().empty());
    EXPECT_EQ(CompileAsmText(repeat(c.head, c.fmt, c.limit + 1)), nullptr);
    EXPECT_EQ(LastAsmRefusal(), c.why);
  }
}

TEST(UserAsm, SnippetWithCodeWritesAtPosition) {
  uint8_t buf[200] = {0};
  int32_t pos = 100;
  EXPECT_TRUE(MeasureSnippetWithCode("movaps xmm0,xmm1; mulps xmm0,xmm2; addps xmm1,xmm0; rcpps xmm2,xmm2;", buf, 200, &pos));
  // Four register forms of 3 bytes each move the position from 100 to 112. Writing starts at the
  // position passed in, not at the start of the buffer.
  EXPECT_EQ(pos, 112);
  EXPECT_EQ(buf[100], 0x0F);
}
