// qvtool sfz FILE: the SFZ Parser's reading of a .sfz file.
// Output: {"result": 0|1|2, "lists": {NAME: [...]}} with the 39 list names in the bus's order.
// Exit 0; 2 bad argument.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "components/wave/sfz.h"
#include "jsontext.h"
#include "qvtool.h"

namespace {

int RunSfz(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "sfz: FILE\n");
    return 2;
  }
  sfz::Lists lists;
  const int result = sfz::LoadFile(args[0], &lists);
  std::string out = "{\"result\": " + std::to_string(result) + ", \"lists\": {\"sample\": [";
  for (size_t i = 0; i < lists.sample.size(); ++i) out += (i ? ", " : "") + qvtool::JsonCodePageString(lists.sample[i]);
  out += "]";
  for (int n = 0; n < 14; ++n) {
    out += std::string(", \"") + sfz::kIntNames[n] + "\": [";
    for (size_t i = 0; i < lists.ints[n].size(); ++i) out += (i ? ", " : "") + std::to_string(lists.ints[n][i]);
    out += "]";
  }
  for (int n = 0; n < 24; ++n) {
    out += std::string(", \"") + sfz::kFloatNames[n] + "\": [";
    for (size_t i = 0; i < lists.floats[n].size(); ++i) {
      out += (i ? ", " : "") + qvtool::JsonNumber(lists.floats[n][i]);
    }
    out += "]";
  }
  out += "}}";
  std::printf("%s\n", out.c_str());
  return 0;
}

qvtool::Command regSfz("sfz", "FILE   the SFZ Parser's lists of a .sfz file, JSON out", &RunSfz);

}  // namespace
