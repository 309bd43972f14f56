/*
 * Cuts a text into trimmed pieces and appends them to the array, leaving what it already holds.
 * Line breaks first become separators where asked, then one scan cuts the text.
 */
#include "modules/textsplit.h"

#include <cctype>

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsSpace(s[a])) ++a;
  while (b > a && IsSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::string r;
  size_t pos = 0;
  for (size_t f; (f = s.find(from, pos)) != std::string::npos; pos = f + from.size()) r += s.substr(pos, f - pos) + to;
  s = r + s.substr(pos);
}

}  // namespace

void SplitStringToArray(const std::string& text, CStringArray& out, const std::string& sep, bool trimFirst,
                        bool lineBreaks) {
  std::string s = text;
  if (trimFirst)
    while (!s.empty() && IsSpace(s.back())) s.pop_back();
  if (lineBreaks && sep != "\r\n") {
    // The longer pattern goes first: with ";" the text "a;\r\nb" becomes "a;b". The other order
    // would give "a;;b" and an empty piece in the middle.
    ReplaceAll(s, sep + "\r\n", sep);
    ReplaceAll(s, "\r\n", sep);
  }
  s = Trim(s);
  if (s.empty()) return;
  if (sep.empty()) {
    out.push_back(s);
    return;
  }
  size_t pos = 0;
  for (size_t f; (f = s.find(sep, pos)) != std::string::npos; pos = f + sep.size()) out.push_back(Trim(s.substr(pos, f - pos)));
  out.push_back(Trim(s.substr(pos)));
}
