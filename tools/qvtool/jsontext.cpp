/*
 * Turns strings and doubles into JSON tokens for the reports; code-page text becomes UTF-8 before
 * it is quoted.
 */
#include "jsontext.h"

#include <cmath>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/text.h"

namespace qvtool {

std::string JsonString(const std::string& utf8) { return qv::JsonQuote(utf8); }

std::string JsonCodePageString(const std::string& codePage) { return JsonString(qv::CodePageToUtf8(codePage)); }

std::string JsonNumber(double v, int digits) {
  if (std::isnan(v)) return "\"nan\"";
  if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
  char b[48];
  // The decimal point follows LC_NUMERIC, which main sets to "C"; a locale with a decimal comma
  // would break the JSON.
  std::snprintf(b, sizeof b, "%.*g", digits, v);
  return b;
}

std::string JsonCodePageList(const std::vector<std::string>& texts) {
  std::string o = "[";
  for (size_t i = 0; i < texts.size(); ++i) o += (i ? ", " : "") + JsonCodePageString(texts[i]);
  return o + "]";
}

}  // namespace qvtool
