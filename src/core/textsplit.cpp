/*
 * Cuts a working copy of the text into trimmed pieces and adds them after whatever dest already
 * holds.
 */
#include "core/textsplit.h"

namespace {
bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string TrimRight(std::string s) {
  while (!s.empty() && IsWhite(s.back())) s.pop_back();
  return s;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  // An empty pattern matches at every position without moving pos, so the loop below would never
  // end.
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos, std::string::npos);
  s.swap(out);
}
}  // namespace

std::string TrimWhiteC(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsWhite(s[b])) ++b;
  while (e > b && IsWhite(s[e - 1])) --e;
  return s.substr(b, e - b);
}

void SplitStringToArray(const std::string& input, std::vector<std::string>& dest, const std::string& sep,
                        bool trimFirst, bool lineBreaks) {
  std::string text = input;
  if (trimFirst) text = TrimRight(text);
  if (lineBreaks && sep != "\r\n") {
    // The longer pattern goes first: with "," the text "a,\r\nb" becomes "a,b", where the other
    // order would give "a,,b" and an extra empty item.
    ReplaceAll(text, sep + "\r\n", sep);
    ReplaceAll(text, "\r\n", sep);
  }
  // Separators that are white space go too at the ends: with a tab, "\ta\t" gives just "a".
  text = TrimWhiteC(text);
  if (text.empty()) return;
  if (sep.empty()) {
    dest.push_back(text);
    return;
  }
  size_t pos = 0;
  for (size_t hit; (hit = text.find(sep, pos)) != std::string::npos; pos = hit + sep.size())
    dest.push_back(TrimWhiteC(text.substr(pos, hit - pos)));
  dest.push_back(TrimWhiteC(text.substr(pos)));
}
