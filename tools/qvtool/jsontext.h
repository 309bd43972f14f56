// JSON text of the qvtool reports.
#pragma once
#include <string>
#include <vector>

namespace qvtool {
// A quoted JSON string of UTF-8 text.
std::string JsonString(const std::string& utf8);
// The same of code-page text (captions, texts of schematics).
std::string JsonCodePageString(const std::string& codePage);
// A JSON number of v with `digits` significant digits. JSON has no infinities or NaN: those
// are written as the strings "inf", "-inf" and "nan", on every command alike.
std::string JsonNumber(double v, int digits = 9);
// A JSON array of code-page texts.
std::string JsonCodePageList(const std::vector<std::string>& texts);
}  // namespace qvtool
