// Replays the assembler fuzz corpus (fuzz/asm/corpus) in the normal build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "asm_fuzz_one.h"
#include "platform/msgbox.h"

TEST(AsmFuzzReplay, Corpus) {
  namespace fs = std::filesystem;
  int n = 0;
  for (auto& e : fs::directory_iterator(QV_ASM_CORPUS)) {
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(e.path().string());
    asmfuzz::FuzzOne(bytes.data(), bytes.size());
    qv::ClearRecordedMessageBoxes();
    ++n;
  }
  EXPECT_GE(n, 5);
}

TEST(AsmFuzzReplay, RandomStatementSequences) {
  // A deterministic sweep in the statement mode, so the equality of the size pass and the
  // assembler is checked on many sequences in every build.
  uint32_t state = 12345;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> b(1 + (round % 60));
    for (auto& x : b) {
      state = state * 214013u + 2531011u;
      x = uint8_t(state >> 16);
    }
    b[0] &= 0xFE;
    asmfuzz::FuzzOne(b.data(), b.size());
  }
  qv::ClearRecordedMessageBoxes();
}
