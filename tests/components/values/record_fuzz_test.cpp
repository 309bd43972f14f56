// The value fuzz target's record road over every registered component type: the record a fresh
// component saves, its cut forms and its damaged counts; then the fuzz corpus. With
// QV_WRITE_RECORD_CORPUS=DIR the first test also writes the corpus (DIR/record_<id>).
// Built as a program of its own (test_components_values_record_fuzz_test): it includes the fuzz
// target's sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../../fuzz/values/record_road.cpp"
#include "../../../fuzz/values/values_fuzz.cpp"

namespace {

// The 4-byte windows of a record that read as a small count: where a hostile count goes.
bool LooksLikeCount(const std::vector<uint8_t>& in, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, in.data() + at, 4);
  return v >= 0 && v <= 4096;
}

TEST(ValuesRecordFuzz, EveryRegisteredTypesRecordAndItsDamagedForms) {
  const char* dir = std::getenv("QV_WRITE_RECORD_CORPUS");
  size_t seeds = 0;
  for (int id : RecordFuzzTypeIds()) {
    const std::vector<uint8_t> seed = RecordFuzzSeed(id);
    if (seed.empty()) continue;
    ++seeds;
    SCOPED_TRACE("type " + std::to_string(id));
    RecordFuzzOneInput(seed.data(), seed.size());
    std::vector<uint8_t> owned = seed;
    owned[2] |= 0x80;  // the same record in a component of an engine
    RecordFuzzOneInput(owned.data(), owned.size());
    // Cut forms: every length of a short record, 64 spread lengths of a long one.
    const size_t step = seed.size() > 67 ? (seed.size() - 3) / 64 : 1;
    for (size_t n = 3; n < seed.size(); n += step) RecordFuzzOneInput(seed.data(), n);
    for (size_t at = 3; at + 4 <= seed.size(); ++at) {
      if (!LooksLikeCount(seed, at)) continue;
      for (uint32_t v : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 0x00100000u, 0x00000400u}) {
        std::vector<uint8_t> m = seed;
        std::memcpy(m.data() + at, &v, 4);
        RecordFuzzOneInput(m.data(), m.size());
        m[2] |= 0x80;
        RecordFuzzOneInput(m.data(), m.size());
      }
    }
    if (dir) {
      std::ofstream f(std::filesystem::path(dir) / ("record_" + std::to_string(id)), std::ios::binary);
      const char mode = 5;  // the record road of values_fuzz.cpp
      f.write(&mode, 1);
      f.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }
  }
  EXPECT_GT(seeds, 100u) << RecordFuzzTypeIds().size() << " registered types";
}

TEST(ValuesRecordFuzz, CorpusReplays) {
  size_t n = 0;
  for (const char* sub : {"corpus", "crashes"}) {
    const std::filesystem::path d = std::filesystem::path(QV_VALUES_FUZZ_DIR) / sub;
    if (!std::filesystem::exists(d)) continue;
    for (const auto& e : std::filesystem::directory_iterator(d)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
      SCOPED_TRACE(e.path().string());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++n;
    }
  }
  EXPECT_GT(n, 100u);
}

// A count beyond the record names the component, as the other load errors do.
TEST(ValuesRecordFuzz, ADamagedCountNamesTheComponent) {
  for (int id : RecordFuzzTypeIds()) {
    std::vector<uint8_t> seed = RecordFuzzSeed(id);
    if (seed.empty()) continue;
    for (size_t at = 3; at + 4 <= seed.size(); ++at) {
      if (!LooksLikeCount(seed, at)) continue;
      std::vector<uint8_t> m = seed;
      const uint32_t v = 0x00100000u;
      std::memcpy(m.data() + at, &v, 4);
      std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
      CInst* c = Make(root.get(), nullptr, id);
      ASSERT_NE(c, nullptr);
      try {
        qv::CMemFile f(m.data() + 3, m.size() - 3);
        qv::CArchive ar(&f, qv::CArchive::load);
        c->LoadBin(ar, 115);
      } catch (const std::exception& e) {
        const std::string what = e.what();
        if (what.find("element count") == std::string::npos) continue;
        EXPECT_EQ(what.rfind(c->GetTypeName() + ": ", 0), 0u) << what;
      }
    }
  }
}

}  // namespace
