// SplitStringToArray: cuts a text at a separator into a string array.
//   1. trimFirst: trailing white space is removed first;
//   2. lineBreaks (separator other than "\r\n"): separator + "\r\n" and then every "\r\n"
//      become the separator;
//   3. the text is trimmed at both ends; an empty text adds nothing;
//   4. every piece between separators, trimmed at both ends, is appended (empty pieces
//      included, a separator at the end gives a last empty item).
// White space is that of the "C" locale (blank, \t \n \v \f \r). An empty separator appends
// the trimmed text as one item.
#pragma once
#include <string>
#include <vector>

void SplitStringToArray(const std::string& text, std::vector<std::string>& dest, const std::string& separator,
                        bool trimFirst, bool lineBreaks);
// The white-space trim used by the splitter.
std::string TrimWhiteC(const std::string& s);
