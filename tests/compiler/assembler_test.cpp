// Internal assembler: the fixed forms, name tables, run forms, refusal of a full buffer.
#include <gtest/gtest.h>

#include "compiler/asmmode.h"
#include "compiler/assembler.h"
#include "platform/msgbox.h"

namespace {
using Bytes = std::vector<uint8_t>;
// Checks the internal assembler by comparing the bytes it emits with literal x86 encodings. Snip
// assembles into a zeroed 256-byte buffer and returns what lies before the final position; it
// ignores the success flag, so a snippet that stops early shows up as a shorter byte list. Names
// are resolved through two parallel tables, where entry i of the offsets belongs to entry i of the
// names. The later tests cover sizes, float declarations, colour spans and the refusal of
// statements that do not fit.
Bytes Snip(const std::string& text, const NameTable* n = nullptr, const OffsetTable* o = nullptr) {
  uint8_t buf[256] = {0};
  int32_t pos = 0;
  AssembleSnippet(text, n, o, buf, sizeof buf, &pos);
  return Bytes(buf, buf + pos);
}
}  // namespace

TEST(InternalAsm, EdgeCaseTable) {
  NameTable names = {"mono", "F0"};
  // 4112 is 0x1010, stored low byte first as 10 10 00 00. An index counts in steps of 4 bytes, so
  // mono[1] is 4116, bytes 14 10. A name missing from the table gets displacement -1, four FF
  // bytes.
  OffsetTable offs = {4112, 32};
  NameTable names2 = {"mono"};
  OffsetTable offs2 = {64};
  struct Row {
    const char* text;
    bool tables;
    Bytes bytes;
  } rows[] = {
      {"push ebp;mov ebp,edi;", false, {0x55, 0x8B, 0xEF}},
      {"pop ebp;ret;", false, {0x5D, 0xC3}},
      {"movaps xmm1,mono;", true, {0x0F, 0x28, 0x8D, 0x10, 0x10, 0, 0}},
      {"cmpps xmm2,F0,6;", true, {0x0F, 0xC2, 0x95, 0x20, 0, 0, 0, 0x06}},
      {"movaps dword ptr[ebp+eax*4+16],xmm0;", false, {0x0F, 0x29, 0x84, 0x85, 0x10, 0, 0, 0}},
      {"mov esi,dword ptr[ebp+eax*4+16];", false, {}},
      {"jz 12;", false, {0x0F, 0x84, 0x0C, 0, 0, 0}},
      {"jl -6;", false, {0x0F, 0x8C, 0xFA, 0xFF, 0xFF, 0xFF}},
      {"movaps xmm0,nothere;", true, {0x0F, 0x28, 0x85, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"push ebp; mov ebp,edx; pop ebp;", false, {0x55}},
      {"movaps xmm3,xmm5;", false, {0x0F, 0x28, 0xDD}},
      {"mov edi,dword ptr[ebp+eax*8+4];", false, {0x8B, 0xBC, 0xC5, 4, 0, 0, 0}},
      {"and dword ptr[eax+8],-1;", false, {0x81, 0xA0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"shl mono[1],3;", true, {0xC1, 0xA5, 0x14, 0x10, 0, 0, 0x03}},
      {"fistp mono[3];", true, {0xDB, 0x9D, 0x1C, 0x10, 0, 0}},
  };
  // A statement that matches no form ends the snippet: in the row with mov ebp,edx only the push
  // is emitted, and the pop after it is dropped as well. Jump operands are written unchanged as
  // 32-bit displacements.
  for (auto& r : rows) EXPECT_EQ(Snip(r.text, r.tables ? &names : nullptr, r.tables ? &offs : nullptr), r.bytes) << r.text;
  // 64 + 3 * 4 = 76, which is 0x4C.
  EXPECT_EQ(Snip("fld mono[3];", &names2, &offs2), (Bytes{0xD9, 0x85, 0x4C, 0, 0, 0}));
}

// In 64-bit mode the bytes 48 to 4F are REX prefixes, so the one-byte dec would change the next
// instruction instead of decrementing. The two-byte FF form means the same in both modes. The
// default is checked first, before the pure 32-bit encoding is switched on.
TEST(InternalAsm, DecHasA64BitSafeRunForm) {
  EXPECT_EQ(Snip("dec eax;dec ebx;"), (Bytes{0xFF, 0xC8, 0xFF, 0xCB}));
  ScopedAsmEncoding pure(AsmEncoding::kPure32);
  EXPECT_EQ(Snip("dec eax;dec ebx;"), (Bytes{0x48, 0x4B}));
}

TEST(InternalAsm, SizeFloatsAndSpans) {
  // mov with a 32-bit constant takes 5 bytes and the long form of jnz takes 6.
  EXPECT_EQ(AssembleSnippetSize("mov eax,7;jnz 0;"), 11);
  std::vector<CALDecFloat> floats;
  CollectSnippetFloats("float F1=1;float zero=0;", &floats);
  ASSERT_EQ(floats.size(), 2u);
  EXPECT_EQ(floats[0].m_name, "F1");
  EXPECT_FLOAT_EQ(floats[0].m_value, 1.0f);
  EXPECT_EQ(floats[1].m_name, "zero");
  NameTable names = {"a"};
  OffsetTable offs = {16};
  const auto& spans = AssembleSnippetFormats("addps xmm1,a;", &names, &offs);
  ASSERT_GE(spans.size(), 4u);
  EXPECT_EQ(spans[0].m_start, 0);
  EXPECT_EQ(spans[0].m_end, 5);
  EXPECT_EQ(spans[0].m_color, 0xFF00FFu);  // mnemonic
  bool nameSpan = false;
  // The name stands at character 11 and the end is exclusive, so its span is 11 to 12. The search
  // covers the whole list because only the first span's place is fixed by this test.
  for (auto& s : spans) nameSpan |= (s.m_start == 11 && s.m_end == 12 && s.m_color == 0x00FF00u);
  EXPECT_TRUE(nameSpan);
}

TEST(InternalAsm, StatementThatDoesNotFitIsRefused) {
  qv::ClearRecordedMessageBoxes();
  uint8_t buf[8] = {0, 0, 0, 0, 0, 0, 0, 0xEE};
  int32_t pos = 0;
  // Capacity 5: push takes 1 byte and mov 2, so 3 are used; movaps needs 3 more and would end at
  // 6. It is refused as a whole, leaving the position after the last complete statement.
  EXPECT_FALSE(AssembleSnippet("push ebp;mov ebp,edi;movaps xmm0,xmm1;", nullptr, nullptr, buf, 5, &pos));
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(buf[7], 0xEE);
  EXPECT_EQ(qv::RecordedMessageBoxes().size(), 1u);
  // Without a capacity, only executable memory of the arena is accepted.
  pos = 0;
  EXPECT_FALSE(AssembleSnippet("ret;", nullptr, nullptr, buf, &pos));
  // The scratch run is bounded to 10000 bytes.
  std::string big;
  for (int i = 0; i < 4000; ++i) big += "movaps xmm0,xmm1;";
  // 4000 statements of 3 bytes would need 12000. 3333 of them fill 9999, and the next would end at
  // 10002, past the bound.
  EXPECT_EQ(AssembleSnippetSize(big), 9999);
}
