#include "jsontext.h"

#include <cmath>
#include <cstdio>

#include "platform/codepage.h"

namespace qvtool {

std::string JsonString(const std::string& utf8) {
  std::string o = "\"";
  for (unsigned char ch : utf8) {
    if (ch == '"' || ch == '\\') {
      o += '\\';
      o += char(ch);
    } else if (ch < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", ch);
      o += b;
    } else {
      o += char(ch);
    }
  }
  return o + "\"";
}

std::string JsonCodePageString(const std::string& codePage) { return JsonString(qv::CodePageToUtf8(codePage)); }

std::string JsonNumber(double v, int digits) {
  if (std::isnan(v)) return "\"nan\"";
  if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
  char b[48];
  std::snprintf(b, sizeof b, "%.*g", digits, v);
  return b;
}

std::string JsonCodePageList(const std::vector<std::string>& texts) {
  std::string o = "[";
  for (size_t i = 0; i < texts.size(); ++i) o += (i ? ", " : "") + JsonCodePageString(texts[i]);
  return o + "]";
}

}  // namespace qvtool
