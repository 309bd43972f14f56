/*
 * Checks the text helpers: formatting and parsing numbers with a dot whatever the locale, the
 * limits of parsing, and case rules that touch ASCII letters only. The first test changes the
 * locale of the whole process and sets it back to "C" at its end.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "platform/mainloop.h"

using namespace qv;

TEST(Text, NumbersStayCAfterTheApplicationStarts) {
  // A comma-decimal locale for everything, as a user's desktop might set; then Qt starts.
  bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  ASSERT_TRUE(EnsureApplication());
  EXPECT_EQ(Format("%.2f|%g|%d|%s", 1.5, 0.25, -3, "x"), "1.50|0.25|-3|x");
  EXPECT_EQ(ParseDouble("2.5e1"), 25.0);
  // Without the German locale installed this falls back to "C", and the test then proves less.
  std::setlocale(LC_NUMERIC, german ? "de_DE.UTF-8" : "C");
  // Even with the thread's numeric locale switched away our helpers keep the dot.
  EXPECT_EQ(Format("%.1f", 0.5), "0.5");
  EXPECT_EQ(ParseDouble("0.75"), 0.75);
  std::setlocale(LC_ALL, "C");
  std::string longText = Format("%s-%d", std::string(2000, 'a').c_str(), 7);
  // 2000 letters, the dash and the 7 make 2002, so long output must not be cut.
  EXPECT_EQ(longText.size(), 2002u);
  std::string s = "a";
  AppendFormat(s, "%03d", 5);
  EXPECT_EQ(s, "a005");
}

TEST(Text, ParsingFollowsTheCLibraryRules) {
  size_t used = 99;
  EXPECT_EQ(ParseDouble("  -1.25xyz", &used), -1.25);
  // Two spaces and the five characters of -1.25 are used; a count of 0 below tells "no number"
  // from a real zero.
  EXPECT_EQ(used, 7u);
  EXPECT_EQ(ParseDouble("abc", &used), 0.0);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(ParseFloat("3.5"), 3.5f);
  EXPECT_EQ(ParseInt(" +42abc"), 42);
  EXPECT_EQ(ParseInt("99999999999"), INT32_MAX);
  EXPECT_EQ(ParseInt("-99999999999"), INT32_MIN);
  EXPECT_EQ(ParseInt64("ff", 16), 255);
  // Base 0 takes the base from the prefix, here 0x.
  EXPECT_EQ(ParseInt64("0x1A", 0), 26);
  double d;
  EXPECT_TRUE(TryParseDouble(" 1e3 ", &d));
  EXPECT_EQ(d, 1000.0);
  EXPECT_FALSE(TryParseDouble("1e3x", &d));
  EXPECT_FALSE(TryParseDouble("", &d));
  int32_t i;
  EXPECT_TRUE(TryParseInt("-7", &i));
  EXPECT_EQ(i, -7);
  // Above 2147483647, so it is refused, where ParseInt clamps.
  EXPECT_FALSE(TryParseInt("3000000000", &i));
}

TEST(Text, CaseRulesAreAsciiOnly) {
  EXPECT_EQ(ToUpper("abc\xE9z"), "ABC\xE9Z");  // e-acute stays
  EXPECT_EQ(ToLower("ABC\xC9"), "abc\xC9");
  EXPECT_EQ(CompareNoCase("Hello", "hELLO"), 0);
  EXPECT_LT(CompareNoCase("abc", "abd"), 0);
  EXPECT_LT(CompareNoCase("ab", "abc"), 0);
  // 0xE9 is 233 against 122 for z; as signed chars it would be -23 and sort first.
  EXPECT_GT(CompareNoCase("\xE9", "z"), 0);  // bytes compare unsigned
  EXPECT_FALSE(EqualsNoCase("\xE9", "\xC9"));
  EXPECT_EQ(FindNoCase("The Quick", "quick"), 4u);
  EXPECT_EQ(FindNoCase("abc", "x"), std::string::npos);
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  std::string s = "a.b.c";
  EXPECT_EQ(ReplaceAll(s, ".", "::"), 2);
  EXPECT_EQ(s, "a::b::c");
  // An empty pattern would match everywhere, so it replaces nothing.
  EXPECT_EQ(ReplaceAll(s, "", "x"), 0);
}
