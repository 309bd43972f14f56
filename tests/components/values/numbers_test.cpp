// Float functions, comparisons, Random Number, Counter, Slide and If Then Else.
#include <cmath>
#include <memory>
#include <string>

#include "components/values/values_fixture.h"
#include "compiler/crand.h"
#include "platform/archive.h"
#include "core/customtimer.h"
#include "platform/mainloop.h"

using namespace valuestest;
using ConnType::Float;
using ConnType::Int;
using ConnType::String;
using ConnType::StringArray;
using ConnType::Trigger;

namespace {
// Most inputs here are driven with Fire, which sets off one input and returns the change id it
// used. Several tests leave their Sink uncleared on purpose, so that a stray trigger from linking
// would spoil the count.
class Numbers : public Bench {};

// Saves the component's own record and loads it into `to` with a file version.
void CopyRecord(CInst* from, CInst* to, int version) {
  // The inner scope ends the storing archive before the file is rewound, so that its buffered
  // bytes are in the file by then. The version steers only the reading; the record itself is
  // written the same way for each version.
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    from->SaveProperties(ar);
  }
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  to->LoadProperties(ar, version);
}
}  // namespace

TEST_F(Numbers, FloatFunctions) {
  // Inputs without a usable answer give 0 instead of NaN or a huge number: tan at 1.5707964, next
  // to its pole, asin of 2 and acos of -1.5. The other results are computed in double and then
  // narrowed to float.
  struct Case { int type; float x; float want; } cases[] = {
      {410, 0.5f, static_cast<float>(std::sin(0.5))}, {411, 0.0f, 1.0f},   {412, 1.5707964f, 0.0f},
      {412, 0.5f, static_cast<float>(std::tan(0.5))}, {413, 2.0f, 0.0f},   {413, 1.0f, static_cast<float>(std::asin(1.0))},
      {414, -1.5f, 0.0f}, {415, 1.0f, static_cast<float>(std::atan(1.0))}, {416, 1.0f, static_cast<float>(std::sinh(1.0))},
      {417, 0.0f, 1.0f},  {418, 1.0f, static_cast<float>(std::tanh(1.0))}};
  for (const Case& c : cases) {
    CInst* f = Make(c.type);
    Source(Float, f, 0)->f = c.x;
    EXPECT_FLOAT_EQ(f->R2L_GetFloat(Id(), 0), c.want) << c.type << " " << c.x;
  }
  CInst* sin = Make(410);
  EXPECT_EQ(sin->GetTypeName(), "Sin");
  EXPECT_EQ(Make(414)->GetHelpText(), "Inverse cosine trigonometric function");
}

// Removing the last link of a Cos input makes its value cos 0 at once.
TEST_F(Numbers, CosWithoutLinkIsOne) {
  CInst* cos = Make(411);
  ValueComp* x = Source(Float, cos, 0);
  x->f = 3.14159265f;
  // The id is kept for both reads. A fresh id could bring a recalculation of its own and hide
  // whether the unlinking changed the stored result.
  int id = Fire(cos, 0);
  EXPECT_NEAR(cos->R2L_GetFloat(id, 0), -1.0f, 1e-6);
  Unlink(mod->m_links.back());
  EXPECT_FLOAT_EQ(cos->R2L_GetFloat(id, 0), 1.0f);  // the same id: the stored result
}

TEST_F(Numbers, Comparisons) {
  // Equal inputs are the edge: 316 rejects them, while 315 and 317 accept them. With 2 against 1,
  // 316 holds and 315 does not.
  struct Case { int type; float a, b; bool want; } cases[] = {
      {316, 1, 1, false}, {317, 1, 1, true}, {315, 1, 1, true}, {316, 2, 1, true}, {315, 2, 1, false}};
  for (const Case& c : cases) {
    CInst* op = Make(c.type);
    Source(Float, op, 0)->f = c.a;
    Source(Float, op, 1)->f = c.b;
    EXPECT_EQ(op->R2L_GetBoolean(Id(), 0), c.want) << c.type;
  }
  CInst* eq = Make(314);
  ValueComp* a = Source(String, eq, 0);
  ValueComp* b = Source(String, eq, 1);
  // The texts differ only in case, and that is enough to make them unequal.
  a->s = "abc", b->s = "ABC";
  EXPECT_FALSE(eq->R2L_GetBoolean(Id(), 0));
  b->s = "abc";
  EXPECT_TRUE(eq->R2L_GetBoolean(Id(), 0));
}

TEST_F(Numbers, RandomNumberAfterSeedOne) {
  CInst* r = Make(483);
  ValueComp* seed = Source(Int, r, 1);
  Sink* out = SinkOf(Int, r);
  // The seed must be sent before the first draw; the exact numbers below depend on it, and one
  // extra draw would shift them.
  seed->i = 1;
  Fire(r, 1);
  int got[3];
  for (int& g : got) {
    Fire(r, 0);
    g = r->R2L_GetInt(Id(), 0);
  }
  EXPECT_EQ(got[0], 41);
  EXPECT_EQ(got[1], 18467);
  EXPECT_EQ(got[2], 6334);
  // The sink was never cleared, so a trigger sent by linking or by the seed input would show up
  // here as a fourth.
  EXPECT_EQ(out->triggers.size(), 3u);
  r->L2R_TriggerId(out->triggers.back().first, 0);  // the id just passed on: nothing
  EXPECT_EQ(out->triggers.size(), 3u);
  // The last number drawn is part of the record, and a pull returns it without drawing again.
  CInst* copy = Make(483);
  CopyRecord(r, copy, 115);
  EXPECT_EQ(copy->R2L_GetInt(Id(), 0), 6334);
}

TEST_F(Numbers, Counter) {
  CInst* c = Make(326);
  Sink* out = SinkOf(Int, c);
  for (int i = 0; i < 3; ++i) Fire(c, 0);
  EXPECT_EQ(c->R2L_GetInt(Id(), 0), 3);
  Fire(c, 1);
  EXPECT_EQ(c->R2L_GetInt(Id(), 0), 0);
  // Three counts and one reset make four.
  EXPECT_EQ(out->triggers.size(), 4u);  // Reset still sends
  for (int i = 0; i < 7; ++i) Fire(c, 0);
  CInst* big = Make(326);
  {
    qv::CMemFile f;
    qv::CArchive ar(&f, qv::CArchive::store);
    // One 32-bit integer is the whole record that the counter reads.
    ar << int32_t{2147483647};
    // The storing archive is still alive here, so its buffer has to be written out by hand before
    // the file is read.
    ar.Flush();
    f.SeekToBegin();
    qv::CArchive in(&f, qv::CArchive::load);
    big->LoadProperties(in, 115);
  }
  EXPECT_EQ(big->R2L_GetInt(Id(), 0), 2147483647);
  // One step past the largest int starts again at 0 and does not turn negative.
  Fire(big, 0);
  EXPECT_EQ(big->R2L_GetInt(Id(), 0), 0);
  // A negative stored count: the step's result is negative, so it becomes 0 (then counts on).
  for (int32_t stored : {-5, -1, INT32_MIN}) {
    qv::CMemFile f;
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << stored;
    ar.Flush();
    f.SeekToBegin();
    qv::CArchive in(&f, qv::CArchive::load);
    big->LoadProperties(in, 115);
    Fire(big, 0);
    EXPECT_EQ(big->R2L_GetInt(Id(), 0), 0) << stored;
    Fire(big, 0);
    EXPECT_EQ(big->R2L_GetInt(Id(), 0), 1) << stored;
  }
  CInst* old = Make(326);
  CopyRecord(c, old, 74);  // version 74: no count read
  EXPECT_EQ(old->R2L_GetInt(Id(), 0), 0);
  // Version 75 does read the count. The 7 comes from the seven fires after the reset.
  CopyRecord(c, old, 75);
  EXPECT_EQ(old->R2L_GetInt(Id(), 0), 7);
  EXPECT_FALSE(c->WantsLinkChangeTrigger(0));
}

TEST_F(Numbers, SlideStepsToTheTargetAndStops) {
  qv::ScopedVirtualTimers timers;
  // The last step is cut short to land on the target: 3, 6, 9, then 10 and not 12. The sign of the
  // step does not matter, since the direction comes from the target, and a step of 0 never moves.
  struct Case { float step; std::vector<float> want; } cases[] = {
      {3.0f, {3, 6, 9, 10}}, {-3.0f, {3, 6, 9, 10}}, {0.0f, {}}};
  for (const Case& c : cases) {
    CInst* s = Make(328);
    ValueComp* target = Source(Float, s, 0);
    ValueComp* rate = Source(Int, s, 1);
    ValueComp* step = Source(Float, s, 2);
    Sink* out = SinkOf(Float, s);
    // Init takes in the zeros of the sources, so the 10 sent later is not the first target. A
    // first target is taken at once without sliding, as SlideFirstTargetJumps shows.
    s->Init();  // target 0, rate 0, step 0
    std::vector<float> seen;
    // Rate and step go in before the target, so both are known when the slide starts. The rate of
    // 20 matches the 20 by which the virtual clock advances per round.
    rate->i = 20;
    Fire(s, 1);
    step->f = c.step;
    Fire(s, 2);
    target->f = 10;
    out->triggers.clear();
    Fire(s, 0);
    // Four rounds reach the target; the remaining ones show that nothing more is sent after it.
    for (int t = 0; t < 10; ++t) {
      size_t before = out->triggers.size();
      timers->Advance(20);
      if (out->triggers.size() > before) seen.push_back(s->R2L_GetFloat(Id(), 0));
    }
    EXPECT_EQ(seen, c.want) << c.step;
    EXPECT_FALSE(static_cast<CInstCustomTimer*>(s)->m_running);
  }
}

TEST_F(Numbers, SlideFirstTargetJumps) {
  qv::ScopedVirtualTimers timers;
  CInst* s = Make(328);
  ValueComp* target = Source(Float, s, 0);
  Sink* out = SinkOf(Float, s);
  out->triggers.clear();
  target->f = 7;
  Fire(s, 0);
  EXPECT_FLOAT_EQ(s->R2L_GetFloat(Id(), 0), 7.0f);
  EXPECT_EQ(out->triggers.size(), 1u);
}

TEST_F(Numbers, IfThenElse) {
  // The value ifv is compared with each condition in turn, and the first hit picks the text at the
  // same index: 5 >= 10 fails, 5 >= 5 holds, so "b". Without a hit the else text is returned. The
  // type word ignores case, an empty one compares as text, and an empty or unknown operator means
  // equality. A condition that is no number counts as 0 for int, so "zz" equals 0.
  struct Case {
    std::string type, op, ifv;
    std::vector<std::string> conds, thens;
    std::string want;
  } cases[] = {
      {"INT", ">=", "5", {"10", "5", "1"}, {"a", "b", "c"}, "b"},
      {"int", "=", "7", {"10", "5", "1"}, {"a", "b", "c"}, "else"},
      {"int", "", "1", {"10", "5", "1", "1"}, {"a", "b", "c"}, "c"},
      {"int", "<", "1", {"10", "5", "1"}, {"a"}, "a"},
      {"int", ">", "1", {"10", "5", "1"}, {"a"}, "else"},  // extra conditions ignored
      {"float", "=", "0.5", {"0.5"}, {"half"}, "half"},
      {"float", "=", "0.1", {"0.1"}, {"tenth"}, "else"},  // float widened against a double
      {"", "<", "abc", {"abd"}, {"before"}, "before"},
      {"text", "?", "x", {"y", "x"}, {"1", "2"}, "2"},
      {"int", "=", "0", {"zz"}, {"nonnumber"}, "nonnumber"},
  };
  for (const Case& c : cases) {
    CInst* ite = Make(1006);
    Source(String, ite, 0)->s = c.type;
    // The link type of input 1 follows the type word, with String for the empty and the unknown
    // one.
    ValueComp* ifv = Source(c.type == "int" || c.type == "INT" ? Int : c.type == "float" ? Float : String, ite, 1);
    // The value goes into all three fields, so the one that the chosen link type reads is filled.
    ifv->s = c.ifv;
    ifv->i = std::atoi(c.ifv.c_str());
    ifv->f = static_cast<float>(std::atof(c.ifv.c_str()));
    Source(String, ite, 2)->s = c.op;
    ValueComp* conds = Source(StringArray, ite, 3);
    conds->sa = std::make_unique<CStringArray>(c.conds);
    ValueComp* thens = Source(StringArray, ite, 4);
    thens->sa = std::make_unique<CStringArray>(c.thens);
    Source(String, ite, 5)->s = "else";
    EXPECT_EQ(ite->R2L_GetString(Id(), 0), c.want) << c.type << c.op << c.ifv;
  }
  CInst* bare = Make(1006);
  Source(String, bare, 5)->s = "fallback";
  EXPECT_EQ(bare->R2L_GetString(Id(), 0), "fallback");  // no arrays
}
