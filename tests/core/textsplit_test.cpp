// SplitStringToArray.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/textsplit.h"

// Runs SplitStringToArray over a table of texts, separators and flags, compares the pieces with
// the expected ones, and finally checks that existing entries are kept.
TEST(TextSplit, Cases) {
  struct Case {
    std::string text, sep;
    // With lineBreaks set, "\r\n" splits as well as sep, and directly after a separator it adds no
    // empty piece.
    bool trimFirst, lineBreaks;
    std::vector<std::string> want;
  } cases[] = {
      {"a, b,,c ", ",", false, false, {"a", "b", "", "c"}},
      {"a,b,", ",", false, false, {"a", "b", ""}},
      {"   ", ",", true, false, {}},
      {"", ",", false, false, {}},
      {"one", ",", false, false, {"one"}},
      {"a;\r\nb\r\nc", ";", false, true, {"a", "b", "c"}},
      {"a;\r\nb", ";", false, false, {"a", "b"}},  // without the flag "\r\n" is white space at a piece's start
      {"a\r\nb\r\n", "\r\n", true, true, {"a", "b"}},
      {"x--y", "--", false, false, {"x", "y"}},
      {" text ", "", false, false, {"text"}},
  };
  for (const Case& c : cases) {
    // Fresh for each row, since pieces left from the row before would stay in front.
    std::vector<std::string> got;
    SplitStringToArray(c.text, got, c.sep, c.trimFirst, c.lineBreaks);
    EXPECT_EQ(got, c.want) << "'" << c.text << "' at '" << c.sep << "'";
  }
  std::vector<std::string> keep = {"old"};
  SplitStringToArray("n", keep, ",", false, false);
  EXPECT_EQ(keep, (std::vector<std::string>{"old", "n"}));  // appends
}
