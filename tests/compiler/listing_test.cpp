// Disassembly listing.
#include <gtest/gtest.h>

#include <algorithm>

#include "compiler/listing.h"
#include "compiler/userasm.h"
#include "compiler/code.h"

TEST(Listing, RoutineEndsWithRet) {
  // The movaps displacement 10 00 00 00 is read whole as little-endian 16, so the zero bytes
  // inside it do not end the listing. The zeros after ret add no text.
  const unsigned char code[] = {0x55, 0x8B, 0xEF, 0x0F, 0x28, 0x85, 0x10, 0, 0, 0, 0x0F, 0x58, 0xC1,
                                0x5D, 0xC3, 0, 0, 0};
  std::string l = DisassembleCode(code);
  EXPECT_EQ(l, "push ebp;\r\nmov ebp,edi;\r\nmovaps xmm0,dword ptr[ebp+16]\r\naddps xmm0,xmm1\r\npop ebp\r\nret;\r\n");
  const unsigned char empty[] = {0};
  EXPECT_EQ(DisassembleCode(empty), "");
}

TEST(Listing, OperandsAndLimits) {
  // The same immediate byte 0xE4 is listed signed by shufps (228 - 256 = -28) and unsigned by
  // cmpps (228). The jump distance F0 FF FF FF is little-endian -16.
  struct Row {
    std::vector<unsigned char> b;
    const char* text;
  } rows[] = {
      {{0x0F, 0xC6, 0xC1, 0xE4}, "shufps xmm0,xmm1,-28\r\n"},
      {{0x0F, 0xC2, 0xC1, 0xE4}, "cmpps xmm0,xmm1,228\r\n"},
      {{0x0F, 0x84, 0xF0, 0xFF, 0xFF, 0xFF}, "jz -16\r\n"},
      {{0x0F, 0x5D, 0x08}, "minps xmm1,dword ptr[eax]\r\n"},
      {{0x0F, 0x5D, 0x09}, ""},
      {{0x66, 0x0F, 0x72, 0xF6, 0x03}, "pslld xmm6,3;\r\n"},
      {{0x8B, 0xBC, 0x85, 0x10, 0, 0, 0}, "mov edi,dword ptr[ebp+eax*4+16];\r\n"},
      {{0xFF, 0xC8}, "dec eax;\r\n"},
      {{0xDD, 0xD9}, "fstp st(1)\r\n"},
  };
  for (auto& r : rows) {
    int pos = 0;
    EXPECT_EQ(DisassembleInstruction(r.b.data(), &pos, int(r.b.size())), r.text);
  }
  int pos = 0;
  const unsigned char m[] = {0x0F, 0x5D, 0x09};
  DisassembleInstruction(m, &pos, 3);
  EXPECT_EQ(pos, 3);  // the odd minps row still advances
  // A thousand one-byte push eax instructions yield only 400 lines, so the listing is cut at that
  // count, well before the closing zero is reached.
  std::vector<unsigned char> many(1000, 0x50);
  many.push_back(0);
  std::string l = DisassembleCode(many.data());
  EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 400);
  const unsigned char h[] = {0x0A, 0x0B, 0x0C};
  EXPECT_EQ(HexDump(h, 3), "\n0--0a0b0c");
}

TEST(Listing, AssembledRoutineListsBack) {
  auto c = CompileAsmText("movaps xmm0,a; mulps xmm0,b; cmpps xmm1,xmm0,2; fld a[1]; fstp b[2]; ret;");
  std::vector<unsigned char> b(c->GetStage(1), c->GetStage(1) + c->GetStageSize(1));
  b.push_back(0);
  std::string l = DisassembleCode(b.data(), int(b.size()));
  // Assembling gives b no address yet, so its displacement is still 0 in the stage bytes and lists
  // as [ebp+0].
  EXPECT_NE(l.find("mulps xmm0,dword ptr [ebp+0]"), std::string::npos) << l;
  EXPECT_GE(l.size(), 6u);
  EXPECT_EQ(l.substr(l.size() - 6), "ret;\r\n");
}
