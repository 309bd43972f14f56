// qvtool settings --json
// The application's settings as the program reads them: every field by its value name,
// plus "windowPlacementValid".
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/appsettings.h"
#include "platform/codepage.h"
#include "qvtool.h"
#include "jsontext.h"

namespace {

// Converts code page text to UTF-8 before quoting it. The loop reads unsigned bytes, so UTF-8
// bytes from 0x80 up don't fall under the control test and pass through unchanged.
std::string Str(const std::string& cp) {
  const std::string s = qv::CodePageToUtf8(cp);
  std::string o = "\"";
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
  if (args.size() != 1 || args[0] != "--json") {
    return qvtool::Misuse("--json is needed");
  }
  const qv::AppSettings& a = qv::GetAppSettings();
  std::string o = "{";
  bool first = true;
  // A non-null text decides first; the number counts only without one, and isBool then chooses
  // between true/false and a JSON number. The callback runs per value, so first, held outside it,
  // puts the commas between entries.
  a.ForEachValue([&](const char* name, const std::string* text, double number, bool isBool) {
    o += first ? "" : ", ";
    first = false;
    o += Str(name) + ": ";
    if (text) {
      o += Str(*text);
    } else if (isBool) {
      o += number != 0 ? "true" : "false";
    } else {
      o += qvtool::JsonNumber(number);
    }
  });
  o += std::string(", \"windowPlacementValid\": ") + (a.windowPlacementValid ? "true" : "false") + "}";
  std::printf("%s\n", o.c_str());
  return 0;
}

qvtool::Command reg("settings", "--json  the application's settings as the program reads them",
                    "--json!", &Run);

}  // namespace
