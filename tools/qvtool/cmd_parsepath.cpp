// qvtool parsepath [--join] [--args] [--base DIR] TEXT
// Splits TEXT with the path parser and prints its parts as one JSON line.
#include <cstdio>
#include <string>

#include "platform/pathparse.h"
#include "qvtool.h"

namespace {

std::string Str(const std::string& s) {
  std::string o = "\"";
  // Unsigned, because as negative chars the bytes from 0x80 up would pass the < 0x20 test.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

int Run(const std::vector<std::string>& args) {
  bool join = false, withArgs = false, haveText = false;
  std::string base, text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--join") join = true;
    else if (args[i] == "--args") withArgs = true;
    else if (args[i] == "--base" && i + 1 < args.size()) base = args[++i];
    else if (!haveText) {
      text = args[i];
      // A flag rather than text.empty(), so that an empty TEXT argument still counts as given.
      haveText = true;
    } else {
      return qvtool::Misuse("unexpected argument " + args[i]);
    }
  }
  if (!haveText) {
    return qvtool::Misuse("TEXT is missing");
  }
  qv::CParsePath p(text, join, withArgs);
  std::string o = "{\"drive\": " + Str(p.Drive()) + ", \"folder\": " + Str(p.FolderText()) + ", \"levels\": [";
  // The index is 0 only for the first level, so the comma goes between entries and no levels give
  // [].
  for (int i = 0; i < p.FolderLevelCount(); ++i) o += (i ? ", " : "") + Str(p.GetFolder(i));
  o += "], \"name\": " + Str(p.Name()) + ", \"ext\": " + Str(p.ExtensionText());
  o += std::string(", \"relative\": ") + (p.IsRelative() ? "true" : "false");
  o += ", \"absolute\": " + Str(p.GetAbsolutePath(base)) + ", \"arguments\": [";
  const auto& a = p.Arguments();
  for (size_t i = 0; i < a.size(); ++i) {
    o += (i ? ", " : "") + std::string("{\"switch\": ") + Str(std::string(1, a[i].m_switch)) +
         ", \"name\": " + Str(a[i].m_name) + ", \"value\": " + Str(a[i].m_value) + "}";
  }
  o += "]}";
  std::printf("%s\n", o.c_str());
  return 0;
}

// Constructed during static initialization; it passes on Run, which other source files cannot
// name.
qvtool::Command reg("parsepath", "[--join] [--args] [--base DIR] TEXT  split a path with the path parser",
                    "#1 --join --args --base=text", &Run);

}  // namespace
