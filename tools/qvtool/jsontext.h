// JSON text of the qvtool reports.
#pragma once
#include <string>
#include <vector>

namespace qvtool {
// A quoted JSON string of UTF-8 text.
std::string JsonString(const std::string& utf8);
// The same of code-page text (captions, texts of schematics).
std::string JsonCodePageString(const std::string& codePage);
// A JSON array of code-page texts.
std::string JsonCodePageList(const std::vector<std::string>& texts);
}  // namespace qvtool
