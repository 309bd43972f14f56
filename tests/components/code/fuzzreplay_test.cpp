// Replays the corpus of the code family's fuzz targets (colourers and line runs, the code
// component's record) through their checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/code/road.h"
#include "platform/msgbox.h"

TEST(CodeFuzzReplay, Corpus) {
  namespace fs = std::filesystem;
  qv::SetMessageBoxesHeadless(true);
  int colours = 0, records = 0;
  for (const auto& e : fs::directory_iterator(QV_CODE_CORPUS)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (name.rfind("record", 0) == 0) {
      CodeRecordFuzzOne(bytes, data.size());
      ++records;
    } else {
      ColourFuzzOne(bytes, data.size());
      ++colours;
    }
  }
  EXPECT_GE(colours, 5);
  EXPECT_GE(records, 4);
}
