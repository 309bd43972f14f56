// String components and the checked number formatter of Format String.
#include <memory>
#include <string>

#include "components/values/safeformat.h"
#include "components/values/values_fixture.h"
#include "core/engine_fixture.h"

using namespace valuestest;
using ConnType::Boolean;
using ConnType::Float;
using ConnType::Int;
using ConnType::String;

namespace {
// Both helpers build a new component for each call, set its sources and then read an output
// directly without firing a trigger, so no case inherits state from the one before.
class Strings : public Bench {
 protected:
  // A component of the type with sources on its first inputs: texts, then ints or booleans.
  std::string Str(int type, const std::string& text, std::vector<int> ints = {}, int out = 0,
                  const std::string& text2 = "") {
    CInst* c = Make(type);
    Source(String, c, 0)->s = text;
    for (size_t i = 0; i < ints.size(); ++i) {
      // The input's own type decides the kind of source. Both the int and the boolean field are
      // set, so one list of numbers serves either kind.
      int conn = c->Input(static_cast<int>(i) + 1)->GetType();
      ValueComp* v = Source(conn, c, static_cast<int>(i) + 1);
      v->i = ints[i];
      v->b = ints[i] != 0;
    }
    // The second text goes on the input after the numbers: with {6} it lands on input 2. An empty
    // one leaves that input unlinked.
    if (!text2.empty()) Source(String, c, static_cast<int>(ints.size()) + 1)->s = text2;
    return c->R2L_GetString(Id(), out);
  }
  // Inputs past the first are linked only where the component has them, so the same helper serves
  // components with one input and with four.
  int32_t IntOf(int type, const std::string& text, const std::string& sub = "", bool matchCase = true, bool rev = false) {
    CInst* c = Make(type);
    Source(String, c, 0)->s = text;
    if (c->Input(1)) Source(String, c, 1)->s = sub;
    if (c->Input(2)) Source(Boolean, c, 2)->b = matchCase;
    if (c->Input(3)) Source(Boolean, c, 3)->b = rev;
    return c->R2L_GetInt(Id(), 0);
  }
};
}  // namespace

TEST_F(Strings, ExtractSplitReplace) {
  // The numbers are a start and a count: 1 and 3 take "ell". A count past the end is cut short,
  // while a negative start or count gives an empty text.
  EXPECT_EQ(Str(433, "Hello", {1, 3}), "ell");
  EXPECT_EQ(Str(433, "Hello", {5, 3}), "");
  EXPECT_EQ(Str(433, "Hello", {1, 100}), "ello");
  EXPECT_EQ(Str(433, "Hello", {-1, 2}), "");
  EXPECT_EQ(Str(433, "Hello", {1, -2}), "");
  // Output 0 is the part before the position and output 1 the rest. Positions outside the text act
  // as its nearest end: 10 as 6, -3 as 0.
  EXPECT_EQ(Str(436, "abcdef", {2}, 0), "ab");
  EXPECT_EQ(Str(436, "abcdef", {2}, 1), "cdef");
  EXPECT_EQ(Str(436, "abcdef", {0}, 0), "");
  EXPECT_EQ(Str(436, "abcdef", {0}, 1), "abcdef");
  EXPECT_EQ(Str(436, "abcdef", {10}, 0), "abcdef");
  EXPECT_EQ(Str(436, "abcdef", {10}, 1), "");
  EXPECT_EQ(Str(436, "abcdef", {-3}, 1), "abcdef");
  EXPECT_EQ(Str(437, "Hello World", {6}, 0, "There"), "Hello There");
  // The new text overwrites and never lengthens: from position 9 of 11 characters only "XY" fits.
  // A position at the end or below zero changes nothing.
  EXPECT_EQ(Str(437, "Hello World", {9}, 0, "XYZ"), "Hello WorXY");
  EXPECT_EQ(Str(437, "Hello World", {11}, 0, "XYZ"), "Hello World");
  EXPECT_EQ(Str(437, "Hello World", {-1}, 0, "XYZ"), "Hello World");
  EXPECT_EQ(Str(437, "abcdef", {1}, 0, "X"), "aXcdef");
}

TEST_F(Strings, FindLengthAscii) {
  EXPECT_EQ(IntOf(435, "Hello World", "o"), 4);
  EXPECT_EQ(IntOf(435, "Hello World", "o", true, true), 7);
  EXPECT_EQ(IntOf(435, "Hello World", "xyz"), -1);
  // A backward search must compare the whole text sought: "a" matches at 0, but "x" does not
  // follow.
  EXPECT_EQ(IntOf(435, "abc", "ax", true, true), -1);
  EXPECT_EQ(IntOf(435, "Hello World", "WORLD", false), 6);
  EXPECT_EQ(IntOf(435, "Hello World", "WORLD", true), -1);
  EXPECT_EQ(IntOf(435, "Hello", ""), -1);
  EXPECT_EQ(IntOf(435, "abcabc", "bc", true, true), 4);
  EXPECT_EQ(IntOf(434, "Hello"), 5);
  // Where char is signed this byte is -56, yet the result must be 200.
  EXPECT_EQ(IntOf(432, std::string(1, static_cast<char>(200))), 200);
  EXPECT_EQ(IntOf(432, ""), 0);
  CInst* a2s = Make(431);
  // Only the low byte counts: 321 - 256 = 65, the code of "A".
  Source(Int, a2s, 0)->i = 65 + 256;
  EXPECT_EQ(a2s->R2L_GetString(Id(), 0), "A");
}

TEST_F(Strings, HexAndBinary) {
  EXPECT_EQ(Str(592, "abc"), "616263");
  EXPECT_EQ(Str(592, "\n"), "0A");
  EXPECT_EQ(Str(593, "616263"), "abc");
  EXPECT_EQ(Str(593, "6162F"), "ab");  // a last odd character is ignored
  EXPECT_EQ(Str(1001, "4F"), "01001111");
  EXPECT_EQ(Str(1001, "4F1"), "01001111");
  // Nine digits are padded on the left to whole bytes: 00000001 11111111 gives 01FF.
  EXPECT_EQ(Str(1000, "111111111"), "01FF");
  EXPECT_EQ(Str(1000, "1010"), "0A");
  EXPECT_EQ(Str(1000, ""), "");
  CInst* s2a = Make(438);
  Source(String, s2a, 0)->s = "xyz";
  CStringArray* arr = s2a->R2L_GetStringArray(Id(), 0);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(*arr, (CStringArray{"x", "y", "z"}));
}

TEST_F(Strings, FormatString) {
  CInst* fmt = Make(407);
  ValueComp* value = Source(Float, fmt, 0);
  ValueComp* format = Source(String, fmt, 1);
  Sink* out = SinkOf(String, fmt);
  value->f = 3.14159f;
  format->s = "%.2f";
  int id = Fire(fmt, 1);
  EXPECT_EQ(fmt->R2L_GetString(id, 0), "3.14");
  EXPECT_EQ(out->triggers.back().first, id);
  // Each of these asks for something other than one int or double: a string, a pointer, a second
  // argument, a wider integer, or a width or precision above 100. The last good result must not
  // remain either.
  for (const char* refused : {"%S", "%*d", "%d%d", "%lld", "%n", "%s", "%p", "%", "%101d", "%.101f", "%lld", "%hld", "%jd"}) {
    format->s = refused;
    Fire(fmt, 1);
    EXPECT_EQ(fmt->R2L_GetString(Id(), 0), "") << refused;
  }
  format->s = "v=%05d%%";
  Fire(fmt, 1);
  // The value is still 3.14159: %d cuts it to 3, 05 pads it with zeros to five places, and %%
  // prints one percent sign.
  EXPECT_EQ(fmt->R2L_GetString(Id(), 0), "v=00003%");
  // No link at Value: the text stays empty.
  CInst* bare = Make(407);
  Source(String, bare, 1)->s = "%d";
  EXPECT_EQ(bare->R2L_GetString(Id(), 0), "");
}

TEST(SafeFormat, Conversions) {
  // Integer conversions cut the fraction, and short lengths keep the low bits: 70000 - 65536 =
  // 4464, 200 - 256 = -56. A value beyond the int range, such as 1e30, gives the lowest int.
  struct { const char* f; double v; const char* want; } cases[] = {
      {"%.2f", 3.14159, "3.14"}, {"%d", 3.9, "3"}, {"%x", 255, "ff"}, {"%X", -1, "FFFFFFFF"},
      {"%+.1e", 1234.5, "+1.2e+03"}, {"%g", 0.5, "0.5"}, {"%c", 65, "A"}, {"text only", 1, "text only"},
      {"%-4i|", 7, "7   |"}, {"%d", 1e30, "-2147483648"}, {"%o", 8, "10"}, {"100%% %u", 5, "100% 5"},
      // Length modifiers of a 32-bit int or a double.
      {"%ld items", 42, "42 items"}, {"%lu", -1, "4294967295"}, {"%hd", 70000, "4464"}, {"%hu", -1, "65535"},
      {"%hhx", 511, "ff"}, {"%hhd", 200, "-56"}, {"%lf", 1.5, "1.500000"}, {"%Lg", 0.25, "0.25"}};
  for (auto c : cases) EXPECT_EQ(values::SafeFormatNumber(c.f, c.v), c.want) << c.f;
  // The longest case must come out whole: 301 digits before the point, the point and 100 decimals
  // make 402 characters.
  EXPECT_EQ(values::SafeFormatNumber("%100.100f", 1e300).size(), 402u);
}

TEST_F(Strings, MeasureTextNeedsAView) {
  CInst* m = Make(1015);
  Source(String, m, 0)->s = "Hello";
  ValueComp* area = Source(ConnType::Area, m, 1);
  area->area[0] = 0, area->area[1] = 0, area->area[2] = 20, area->area[3] = 4;
  float* a = m->R2L_GetArea(Id(), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[2], 0.0f);  // no view: unchanged
  enginetest::RecordingView view;
  synth->m_pView = &view;
  a = m->R2L_GetArea(Id(), 0);
  EXPECT_GT(a[2], 0.0f);
  EXPECT_LE(a[2], 20.0f);
  EXPECT_GT(a[3], 0.0f);
  const float w = a[2];
  int id = Id();
  // A second read under the same id must give the same width.
  m->R2L_GetArea(id, 0);
  EXPECT_EQ(m->R2L_GetArea(id, 0)[2], w);
  // The view is a local variable, so the engine must drop its pointer before the view is destroyed
  // at the end of the test.
  synth->m_pView = nullptr;
}
