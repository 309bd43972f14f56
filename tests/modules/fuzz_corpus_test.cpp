// Replays the fuzz corpus and every input the fuzzer once crashed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../fuzz/modules/road.cpp"

TEST(ModulesFuzzCorpus, EveryInputIsHandled) {
  size_t n = 0;
  for (const char* sub : {"corpus", "crashes"}) {
    const std::filesystem::path dir = std::filesystem::path(QV_MODULES_FUZZ_DIR) / sub;
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
      SCOPED_TRACE(e.path().string());
      ModulesRoadOneInput(bytes.data(), bytes.size());
      ++n;
    }
  }
  EXPECT_GT(n, 0u);
  // The target removes its scratch file after every input, a refused one included.
  EXPECT_FALSE(std::filesystem::exists(TempPath()));
}
