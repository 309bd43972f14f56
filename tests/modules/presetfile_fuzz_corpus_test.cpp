// Replays the preset text file fuzz corpus and every input the fuzzer once crashed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../fuzz/presetfile/road.cpp"

TEST(PresetFileFuzzCorpus, EveryInputIsHandled) {
  size_t n = 0;
  for (const char* sub : {"corpus", "crashes"}) {
    const std::filesystem::path dir = std::filesystem::path(QV_PRESETFILE_FUZZ_DIR) / sub;
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
      SCOPED_TRACE(e.path().string());
      PresetFileOneInput(bytes.data(), bytes.size());
      ++n;
    }
  }
  EXPECT_GT(n, 0u);
}
