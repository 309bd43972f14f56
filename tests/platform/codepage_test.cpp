// Multi-line texts cross to widgets with LF ends and come back with CR LF ends, code page
// bytes kept; a lone CR is text, not a line end.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace {

TEST(CodePageLines, CrLfRoundTrip) {
  struct Case {
    std::string cp, utf8, back;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
      {"a\nb", "a\nb", "a\r\nb"},                // a bare LF comes back with its CR
      {"a\rb\r", "a\rb\r", "a\rb\r"},            // lone CRs stay as they are
      {"\xE9t\xE9\r\n", "\xC3\xA9t\xC3\xA9\n", "\xE9t\xE9\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::CrLfCodePageToUtf8(c.cp), c.utf8) << c.cp;
    EXPECT_EQ(qv::Utf8ToCrLfCodePage(c.utf8), c.back) << c.cp;
  }
}

}  // namespace
