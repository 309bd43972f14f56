// qvtool sfz FILE: the SFZ Parser's reading of a .sfz file.
// Output: {"result": 0|1|2, "lists": {NAME: [...]}} with the 39 list names in the bus's order.
// Exit 0 when the file was read (result 0 or 2); 1 when it could not be (result 1: missing,
// not a regular file, too large), with a message naming it; 2 bad argument.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "components/wave/sfz.h"
#include "jsontext.h"
#include "platform/textfile.h"
#include "qvtool.h"

namespace {

int RunSfz(const std::vector<std::string>& args) {
  sfz::Lists lists;
  const int result = sfz::LoadFile(args[0], &lists);
  // The parser names a file it found but could not take; a missing one is named here.
  struct stat st {};
  if (result == 1 && ::stat(qv::TextFileNativePath(args[0]).c_str(), &st) != 0)
    std::fprintf(stderr, "qvtool sfz: cannot read %s: %s\n", args[0].c_str(), std::strerror(errno));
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
  return result == 1 ? 1 : 0;
}

qvtool::Command regSfz("sfz", "FILE   the SFZ Parser's lists of a .sfz file, JSON out",
                    "#1", &RunSfz);

}  // namespace
