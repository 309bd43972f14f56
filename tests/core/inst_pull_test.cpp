// Pulls through inputs with several links, and the conversions of outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/synth.h"
#include "inst_test_util.h"

using namespace coretest;

namespace {

// Builds small graphs of producers linked to one consumer input and pulls values through that
// input. With several links the input combines the answers: numbers are summed, booleans or-ed,
// strings joined and arrays merged, while other types come from the first link alone. When the
// types of the two ends differ, the producer's output converts its value to what was asked for,
// and the later tests go through those conversions one by one. The graphs must be linked before a
// pull, as link order decides the order of the answers.
class PullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibrary();
    InstallTestModuleHooks();
    // A setting shared by all tests and switched on by ToTextFormats, so each test starts from the
    // short float format.
    CoreSettings().displayExactFloats = false;
  }
  // n producers of type `type` into one consumer input of type `inType`.
  std::vector<ValueComp*> Producers(int n, int type, int inType) {
    // The consumer is left in the member sink. Producers are linked in the order they are made, so
    // element k of the result feeds link k.
    sink = mod.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {inType}, {})));
    std::vector<ValueComp*> v;
    for (int k = 0; k < n; ++k) {
      v.push_back(mod.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {type}))));
      mod.Connect(v.back(), 0, sink, 0);
    }
    return v;
  }
  // Holds the components that sink and the returned pointers refer to, so those are of use only
  // within one test.
  TestModule mod;
  ValueComp* sink = nullptr;
};

// With no producer at all, numbers are 0, texts are empty and the pointer types give null, so a
// caller has to check arrays, areas, colours and bitmaps before using them. The input answers this
// for types other than its own too.
TEST_F(PullTest, NoLinkAnswersNeutralValues) {
  Producers(0, ConnType::Float, ConnType::Float);
  CInstInput* in = sink->Input(0);
  EXPECT_EQ(in->GetFloat(1), 0.0f);
  EXPECT_EQ(in->GetInt(1), 0);
  EXPECT_FALSE(in->GetBoolean(1));
  EXPECT_EQ(in->GetString(1), "");
  EXPECT_EQ(in->GetStringFirst(1), "");
  EXPECT_EQ(in->GetFloatArray(1), nullptr);
  EXPECT_EQ(in->GetIntArray(1), nullptr);
  EXPECT_EQ(in->GetStringArray(1), nullptr);
  EXPECT_EQ(in->GetArea(1), nullptr);
  EXPECT_EQ(in->GetColour(1), nullptr);
  EXPECT_EQ(in->GetBitmap(1), nullptr);
}

TEST_F(PullTest, FloatAndIntAreSummed) {
  auto p = Producers(3, ConnType::Float, ConnType::Float);
  p[0]->f = 1; p[1]->f = 2; p[2]->f = 3;
  EXPECT_FLOAT_EQ(sink->Input(0)->GetFloat(1), 6.0f);

  // The sum is signed: 5 - 2 + 40 = 43.
  TestModule m2;
  auto* s2 = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Int}, {})));
  for (int v : {5, -2, 40}) {
    auto* q = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Int})));
    q->i = v;
    m2.Connect(q, 0, s2, 0);
  }
  EXPECT_EQ(s2->Input(0)->GetInt(1), 43);
}

TEST_F(PullTest, BooleanOrStopsAtFirstTrue) {
  auto p = Producers(3, ConnType::Boolean, ConnType::Boolean);
  p[0]->b = false; p[1]->b = true; p[2]->b = true;
  EXPECT_TRUE(sink->Input(0)->GetBoolean(1));
  // pulls counts how often a producer was asked; the two that were needed were asked once each.
  EXPECT_EQ(p[0]->pulls, 1);
  EXPECT_EQ(p[1]->pulls, 1);
  EXPECT_EQ(p[2]->pulls, 0);  // never asked
}

TEST_F(PullTest, StringsConcatenateInLinkOrderAndMoveLinkReorders) {
  auto p = Producers(3, ConnType::String, ConnType::String);
  p[0]->s = "a"; p[1]->s = "b"; p[2]->s = "c";
  CInstInput* in = sink->Input(0);
  EXPECT_EQ(in->GetString(1), "abc");
  // Takes the last link out and puts it in front, so abc becomes cab; the stored positions are
  // then numbered from 0 again.
  ASSERT_TRUE(in->MoveLink(2, 0));
  EXPECT_EQ(in->GetString(2), "cab");
  for (int k = 0; k < 3; ++k) EXPECT_EQ(in->GetLink(k)->m_inputPosition, k);
  // Refused moves change nothing.
  EXPECT_FALSE(in->MoveLink(3, 0));
  // With three links, sources 3 and -2 and target 4 lie outside the accepted range. A refused move
  // returns false before it touches the order.
  EXPECT_FALSE(in->MoveLink(0, 4));
  EXPECT_FALSE(in->MoveLink(-2, 0));
  EXPECT_EQ(in->GetString(3), "cab");
  // -1 is the last link.
  ASSERT_TRUE(in->MoveLink(-1, 0));
  // The last link of cab is b, and moving it to the front gives bca.
  EXPECT_EQ(in->GetString(4), "bca");
}

TEST_F(PullTest, ArraysMergeElementWiseToTheLongest) {
  auto p = Producers(3, ConnType::FloatArray, ConnType::FloatArray);
  p[0]->fa = std::make_unique<CFloatArray>(CFloatArray{1, 2});
  p[1]->fa = nullptr;  // skipped
  p[2]->fa = std::make_unique<CFloatArray>(CFloatArray{10, 20, 30});
  // Sums by position: 1 + 10, 2 + 20, and 30 alone because the first array has ended. The result
  // is as long as the longest array, and a null array adds nothing.
  CFloatArray* r = sink->Input(0)->GetFloatArray(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*r, (CFloatArray{11, 22, 30}));
  // The result belongs to the input and is reused.
  EXPECT_EQ(sink->Input(0)->GetFloatArray(2), r);

  TestModule m2;
  auto* si = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::IntArray}, {})));
  auto* ss = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::StringArray}, {})));
  auto* a = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::IntArray, ConnType::StringArray})));
  auto* b = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::IntArray, ConnType::StringArray})));
  a->ia = std::make_unique<CIntArray>(CIntArray{1, 2, 3});
  b->ia = std::make_unique<CIntArray>(CIntArray{5});
  a->sa = std::make_unique<CStringArray>(CStringArray{"a"});
  b->sa = std::make_unique<CStringArray>(CStringArray{"b", "c"});
  m2.Connect(a, 0, si, 0);
  m2.Connect(b, 0, si, 0);
  m2.Connect(a, 1, ss, 0);
  m2.Connect(b, 1, ss, 0);
  // The same rule for the other kinds: 1 + 5 = 6 with 2 and 3 unpaired, and for strings a joined
  // with b, then c alone.
  EXPECT_EQ(*si->Input(0)->GetIntArray(1), (CIntArray{6, 2, 3}));
  EXPECT_EQ(*ss->Input(0)->GetStringArray(1), (CStringArray{"ab", "c"}));
}

TEST_F(PullTest, SingleLinkArrayIsTheProducersOwn) {
  auto p = Producers(1, ConnType::FloatArray, ConnType::FloatArray);
  p[0]->fa = std::make_unique<CFloatArray>(CFloatArray{1, 2});
  // With one link there is nothing to merge, so the producer's array comes back uncopied. A caller
  // that wrote to it would change the producer, unlike with a merged result.
  EXPECT_EQ(sink->Input(0)->GetFloatArray(1), p[0]->fa.get());
}

TEST_F(PullTest, OtherTypesComeFromTheFirstLinkOnly) {
  auto p = Producers(2, ConnType::Colour, ConnType::Colour);
  p[0]->colour = 0x11111111u;
  p[1]->colour = 0x22222222u;
  EXPECT_EQ(*sink->Input(0)->GetColour(1), 0x11111111u);
  // The second producer is not even asked, so anything it would do on a pull does not happen.
  EXPECT_EQ(p[1]->pulls, 0);
  EXPECT_EQ(sink->Input(0)->GetArea(1), p[0]->area);
  EXPECT_EQ(sink->Input(0)->GetStringFirst(1), p[0]->Output(0)->GetString(1));
}

TEST_F(PullTest, FirstTextIsTheFirstLinksTextAlone) {
  // Strings: the first producer's text, not the concatenation; numbers converted as a text
  // pull converts them.
  auto p = Producers(2, ConnType::String, ConnType::String);
  p[0]->s = "first";
  p[1]->s = "second";
  EXPECT_EQ(sink->Input(0)->GetString(1), "firstsecond");
  EXPECT_EQ(sink->Input(0)->GetStringFirst(1), "first");
  TestModule m2;
  auto* s2 = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::String}, {})));
  auto* q = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Int})));
  q->i = 42;
  m2.Connect(q, 0, s2, 0);
  // For a single link the two kinds of text pull must agree, including on how a number is written.
  EXPECT_EQ(s2->Input(0)->GetStringFirst(1), s2->Input(0)->GetString(1));
  EXPECT_EQ(s2->Input(0)->GetStringFirst(1), "42");
}

TEST_F(PullTest, BusIntSumIsAccumulatedInAFloat) {
  // 2^24 + 1 and 0 give 2^24 through a 32-bit float.
  struct Bus : ValueComp {
    using ValueComp::ValueComp;
    int32_t R2L_BusGetInt(std::string, int, int) override { return i; }
  };
  sink = mod.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Bus}, {})));
  auto* a = mod.Add<Bus>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Bus})));
  auto* b = mod.Add<Bus>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Bus})));
  // 16777217 needs 25 significant bits and a 32-bit float has 24, so it becomes 16777216. The
  // other producer gives 0, so the lost 1 can come only from the summing.
  a->i = (1 << 24) + 1;
  b->i = 0;
  mod.Connect(a, 0, sink, 0);
  mod.Connect(b, 0, sink, 0);
  EXPECT_EQ(sink->Input(0)->BusGetInt("x", 1), 1 << 24);
}

// ---- Output conversions

struct FloatToIntCase { float f; int32_t expected; };
// Joins the fixture with a parameter, so each row of the table runs with a fresh module.
class FloatToInt : public PullTest, public ::testing::WithParamInterface<FloatToIntCase> {};

TEST_P(FloatToInt, RoundsWithTheSmallOffset) {
  auto p = Producers(1, ConnType::Float, ConnType::Int);
  p[0]->f = GetParam().f;
  EXPECT_EQ(sink->Input(0)->GetInt(1), GetParam().expected);
}

// Negative values mirror the positive ones. Values beyond the int range, of either sign, and NaN
// all give INT32_MIN, so a huge positive float turns into a negative number.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatToInt,
    ::testing::Values(FloatToIntCase{2.999995f, 3}, FloatToIntCase{-2.999995f, -3}, FloatToIntCase{2.99999f, 2},
                      FloatToIntCase{2.5f, 2}, FloatToIntCase{2.9999995f, 3}, FloatToIntCase{-0.5f, 0},
                      FloatToIntCase{0.0f, 0}, FloatToIntCase{1e10f, INT32_MIN}, FloatToIntCase{-1e10f, INT32_MIN},
                      FloatToIntCase{std::numeric_limits<float>::quiet_NaN(), INT32_MIN}));

// One text with the three answers expected from a Float, an Int and a Boolean input.
struct TextCase { const char* text; float asFloat; int32_t asInt; bool asBool; };
class TextConversion : public PullTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextConversion, KeywordsElseLeadingNumber) {
  TestModule m;
  auto* f = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Float, ConnType::Int, ConnType::Boolean}, {})));
  auto* p = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::String})));
  p->s = GetParam().text;
  // One String output feeds all three inputs, so each row compares conversions of the same text.
  for (int k = 0; k < 3; ++k) m.Connect(p, 0, f, k);
  EXPECT_FLOAT_EQ(f->Input(0)->GetFloat(1), GetParam().asFloat);
  EXPECT_EQ(f->Input(1)->GetInt(1), GetParam().asInt);
  EXPECT_EQ(f->Input(2)->GetBoolean(1), GetParam().asBool);
}

// Keywords count in any case but must match the whole text, so a leading space makes yes fail.
// Numbers do allow leading spaces and trailing letters. A Boolean is true for keywords alone: the
// text 3 gives 3 as a number and false as a Boolean.
INSTANTIATE_TEST_SUITE_P(Table, TextConversion,
                         ::testing::Values(TextCase{"TRUE", 1, 1, true}, TextCase{"yes", 1, 1, true},
                                           TextCase{"t", 1, 1, true}, TextCase{"Y", 1, 1, true},
                                           TextCase{"on", 1, 1, true}, TextCase{" yes", 0, 0, false},
                                           TextCase{"3.5abc", 3.5f, 3, false}, TextCase{"abc", 0, 0, false},
                                           TextCase{"3", 3, 3, false}, TextCase{"  -7x", -7, -7, false},
                                           TextCase{"off", 0, 0, false}));

TEST_F(PullTest, ToTextFormats) {
  TestModule m;
  auto* s = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::String}, {})));
  auto* p = m.Add<ValueComp>(KeepSymbol(MakeSymbol(
      501, {}, {ConnType::Float, ConnType::Int, ConnType::Boolean, ConnType::Trigger, ConnType::FloatArray,
                ConnType::IntArray, ConnType::StringArray, ConnType::Graph})));
  CLink* l = m.Connect(p, 0, s, 0);
  p->f = 1.0f / 3.0f;
  EXPECT_EQ(s->Input(0)->GetString(1), "0.333333");
  CoreSettings().displayExactFloats = true;
  EXPECT_EQ(s->Input(0)->GetString(1), "0.33333334");
  CoreSettings().displayExactFloats = false;

  // Moves the start of the one link to another output, so a single String input shows the text of
  // each type in turn.
  auto textOf = [&](int out) {
    l->SetStart(p->Output(out));
    return s->Input(0)->GetString(1);
  };
  p->i = -7;
  EXPECT_EQ(textOf(1), "-7");
  p->b = true;
  EXPECT_EQ(textOf(2), "True");
  p->b = false;
  EXPECT_EQ(textOf(2), "False");
  EXPECT_EQ(textOf(3), "");
  p->fa = std::make_unique<CFloatArray>(CFloatArray{1, 2.5f, -3});
  // Elements always carry six decimals, and each one, the last included, ends with a line break.
  EXPECT_EQ(textOf(4), "1.000000\r\n2.500000\r\n-3.000000\r\n");
  p->ia = std::make_unique<CIntArray>(CIntArray{4, 5});
  EXPECT_EQ(textOf(5), "4\r\n5\r\n");
  p->sa = std::make_unique<CStringArray>(CStringArray{"x", "yz"});
  EXPECT_EQ(textOf(6), "x\r\nyz\r\n");
  p->graph = std::make_unique<CFloatBuffer>();
  p->graph->Allocate(2);
  p->graph->m_pData[1] = 0.5f;
  EXPECT_EQ(textOf(7), "0.000000\r\n0.500000\r\n");
  p->sa = std::make_unique<CStringArray>();
  // An empty array gives no line at all, not an empty one.
  EXPECT_EQ(textOf(6), "");
}

// An array read as a number answers with its length, not its contents: 1, 2, 3 gives 3 and not the
// sum 6. An empty array and a null one both count as 0.
TEST_F(PullTest, ArraysAsCounts) {
  TestModule m;
  auto* s = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Float, ConnType::Int, ConnType::Boolean}, {})));
  auto* p = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::FloatArray, ConnType::IntArray, ConnType::Trigger})));
  p->fa = std::make_unique<CFloatArray>(CFloatArray{1, 2, 3});
  p->ia = std::make_unique<CIntArray>(CIntArray{1, 2, 3, 4});
  m.Connect(p, 0, s, 0);
  m.Connect(p, 1, s, 1);
  EXPECT_FLOAT_EQ(s->Input(0)->GetFloat(1), 3.0f);
  EXPECT_EQ(s->Input(1)->GetInt(1), 4);
  p->ia = std::make_unique<CIntArray>();
  EXPECT_EQ(s->Input(1)->GetInt(1), 0);
  p->ia = nullptr;
  EXPECT_EQ(s->Input(1)->GetInt(1), 0);
  // A Trigger output answers 0, 0 and false.
  m.Connect(p, 2, s, 2);
  // Set to true so that the false below can come only from the Trigger type, not from the
  // component's value.
  p->b = true;
  EXPECT_FALSE(s->Input(2)->GetBoolean(1));
  // Float truth: non-zero and NaN are true.
  auto* q = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Float})));
  TestModule m2;
  auto* s2 = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Boolean}, {})));
  auto* q2 = m2.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Float})));
  m2.Connect(q2, 0, s2, 0);
  q2->f = std::numeric_limits<float>::quiet_NaN();
  // NaN compares unequal to 0, and that comparison is what decides the truth of a float.
  EXPECT_TRUE(s2->Input(0)->GetBoolean(1));
  q2->f = 0.0f;
  EXPECT_FALSE(s2->Input(0)->GetBoolean(1));
  (void)q;
}

// Without an owner there is no component to ask, so the output must answer by itself: coordinates
// of 1, an owner position of 0, type 0, and the neutral value for each pull.
TEST_F(PullTest, OutputWithoutOwnerIsNeutral) {
  CInstOutput o(nullptr, 3, 4);
  EXPECT_EQ(o.GetX(), 1);
  EXPECT_EQ(o.GetY(), 1);
  EXPECT_EQ(o.GetOwnerX(), 0);
  EXPECT_EQ(o.GetFloat(1), 0.0f);
  EXPECT_EQ(o.GetString(1), "");
  EXPECT_EQ(o.GetType(), 0);
}

}  // namespace
