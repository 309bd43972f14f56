// Stacks and queues, and the HSV conversions.
#include <memory>
#include <string>

#include "components/values/values_fixture.h"
#include "platform/archive.h"

using namespace valuestest;
using ConnType::Colour;
using ConnType::Float;
using ConnType::Int;
using ConnType::String;

namespace {
// Both container kinds share one layout: input 0 holds the value, 1 pushes it, 2 pops and 3
// clears, while the outputs give the next element, the count and the whole array.
class Stacks : public Bench {};
}  // namespace

TEST_F(Stacks, StringStackAndQueue) {
  // Type 590 lists the newest element first and 589 the oldest. Pop removes the front of that
  // list, so "c, b, a" becomes "b, a" and "a, b, c" becomes "b, c".
  struct { int type; const char* top; CStringArray all; const char* topAfterPop; CStringArray allAfterPop; } cases[] = {
      {590, "c", {"c", "b", "a"}, "b", {"b", "a"}},
      {589, "a", {"a", "b", "c"}, "b", {"b", "c"}}};
  for (auto& c : cases) {
    CInst* st = Make(c.type);
    ValueComp* in = Source(String, st, 0);
    Sink* top = SinkOf(String, st, 0);
    for (const char* v : {"a", "b", "c"}) {
      in->s = v;
      Fire(st, 0);  // a change of In alone does not push
      Fire(st, 1);
    }
    EXPECT_EQ(st->R2L_GetString(Id(), 0), c.top);
    EXPECT_EQ(st->R2L_GetInt(Id(), 1), 3);
    EXPECT_EQ(*st->R2L_GetStringArray(Id(), 2), c.all);
    // Save and load into a new one: the order comes back.
    CInst* copy = Make(c.type);
    qv::CMemFile f;
    {
      qv::CArchive ar(&f, qv::CArchive::store);
      st->SaveProperties(ar);
    }
    f.SeekToBegin();
    {
      qv::CArchive ar(&f, qv::CArchive::load);
      copy->LoadProperties(ar, 115);
    }
    EXPECT_EQ(*copy->R2L_GetStringArray(Id(), 2), c.all);
    Fire(st, 2);
    EXPECT_EQ(st->R2L_GetString(Id(), 0), c.topAfterPop);
    EXPECT_EQ(*st->R2L_GetStringArray(Id(), 2), c.allAfterPop);
    Fire(st, 3);
    EXPECT_EQ(st->R2L_GetInt(Id(), 1), 0);
    EXPECT_TRUE(st->R2L_GetStringArray(Id(), 2)->empty());
    // Three pushes, one pop and one clear make five. The sink was not cleared, so linking and the
    // changes of In must have added none.
    EXPECT_EQ(top->triggers.size(), 5u);
    EXPECT_FALSE(st->WantsLinkChangeTrigger(1));
  }
}

TEST_F(Stacks, PopOnEmptyStillSendsThreeTriggers) {
  CInst* st = Make(588);
  Sink* a = SinkOf(Int, st, 0);
  Sink* b = SinkOf(Int, st, 1);
  Sink* c = SinkOf(ConnType::IntArray, st, 2);
  a->triggers.clear(), b->triggers.clear(), c->triggers.clear();
  Fire(st, 2);
  // An empty container still announces all three outputs, and its top reads as 0.
  EXPECT_EQ(a->triggers.size() + b->triggers.size() + c->triggers.size(), 3u);
  EXPECT_EQ(st->R2L_GetInt(Id(), 0), 0);
  EXPECT_EQ(st->R2L_GetInt(Id(), 1), 0);
  EXPECT_EQ(st->GetTypeName(), "int Stack");
  CInst* fq = Make(559);
  ValueComp* v = Source(Float, fq, 0);
  v->f = 1.5f;
  Fire(fq, 1);
  v->f = 2.5f;
  Fire(fq, 1);
  // Type 559 is a queue, so the first value stays in front after the second push.
  EXPECT_FLOAT_EQ(fq->R2L_GetFloat(Id(), 0), 1.5f);
  EXPECT_EQ(*fq->R2L_GetFloatArray(Id(), 2), (CFloatArray{1.5f, 2.5f}));
}

TEST_F(Stacks, DamagedCountGivesTheLoadersError) {
  CInst* st = Make(590);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    // The count promises a million strings but only one follows, so the loader has to fail with
    // its own exception and leave the stack empty.
    ar << int32_t{1000000} << std::string("only one");
  }
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  EXPECT_THROW(st->LoadProperties(ar, 115), qv::CArchiveException);
  EXPECT_EQ(st->R2L_GetInt(Id(), 1), 0);
}

TEST_F(Stacks, HsvToColour) {
  // The hue wraps around the circle: -120 becomes 240, blue, and 480 becomes 120, green. The text
  // wins over the three numbers only with exactly three parts, so "1,2" and "1,2,3,4" fall back to
  // them. A saturation of 0 gives grey, with v in each channel.
  struct { const char* text; int h, s, v; uint32_t want; } cases[] = {
      {"", 0, 255, 255, 0xFFFF0000u},      {"", 120, 255, 255, 0xFF00FF00u}, {"", 240, 255, 255, 0xFF0000FFu},
      {"", 60, 255, 255, 0xFFFFFF00u},     {"", 0, 0, 128, 0xFF808080u},     {"", -120, 255, 255, 0xFF0000FFu},
      {"", 480, 255, 255, 0xFF00FF00u},    {"0, 255, 255", 120, 0, 0, 0xFFFF0000u},
      {"1,2", 120, 255, 255, 0xFF00FF00u}, {"1,2,3,4", 240, 255, 255, 0xFF0000FFu},
      {"", 0, 255, 511, 0xFFFF0000u},      {"", 2147483647, 255, 255, 0}};
  for (auto& c : cases) {
    CInst* hsv = Make(1003);
    Source(String, hsv, 0)->s = c.text;
    Source(Int, hsv, 1)->i = c.h;
    Source(Int, hsv, 2)->i = c.s;
    Source(Int, hsv, 3)->i = c.v;
    uint32_t* col = hsv->R2L_GetColor(Id(), 0);
    ASSERT_NE(col, nullptr);
    // A want of 0 marks the row with the huge hue, where only a non-null result is required.
    if (c.want) { EXPECT_EQ(*col, c.want) << c.text << " " << c.h << "," << c.s << "," << c.v; }
  }
}

TEST_F(Stacks, ColourToHsv) {
  struct { uint32_t colour; const char* want; } cases[] = {
      {0xFFFF0000u, "0,255,255"}, {0xFF00FFFFu, "180,255,255"}, {0xFFFFFFFFu, "0,0,255"}, {0xFFFF00FFu, "300,255,255"}};
  for (auto& c : cases) {
    CInst* conv = Make(1002);
    Source(Colour, conv, 0)->colour = c.colour;
    EXPECT_EQ(conv->R2L_GetString(Id(), 0), c.want);
    // Output 3 carries the v part, which is 255 for each colour in the table.
    EXPECT_EQ(conv->R2L_GetInt(Id(), 3), 255);
  }
  // With nothing linked there is no colour to convert, so the text is empty and the numbers are 0.
  CInst* bare = Make(1002);
  EXPECT_EQ(bare->R2L_GetString(Id(), 0), "");
  EXPECT_EQ(bare->R2L_GetInt(Id(), 1), 0);
}
