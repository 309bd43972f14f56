// Timer and Ticker 100 as factory-made components (virtual timers, and one run on real
// 10 ms timers in the Qt loop), Graph Dots on an offscreen bitmap, Float Array Draw.
#include <chrono>
#include <memory>
#include <string>

#include "components/values/values_fixture.h"
#include "core/customtimer.h"
#include "core/ticker100.h"
#include "platform/draw/draw.h"
#include "platform/mainloop.h"

using namespace valuestest;
using ConnType::Area;
using ConnType::Boolean;
using ConnType::Colour;
using ConnType::Float;
using ConnType::FloatArray;
using ConnType::Int;
using ConnType::Trigger;
using ConnType::View;

namespace {
class Timers : public Bench {};
}  // namespace

// Start with Dur 100 runs; Dur 0 stops but stays started; Dur 50 runs again at 50 ms.
TEST_F(Timers, DurationChangesWhileStarted) {
  qv::ScopedVirtualTimers timers;
  auto* t = MakeAs<CInstCustomTimer>(327);
  ValueComp* dur = Source(Int, t, 0);
  Sink* out = SinkOf(Trigger, t);
  dur->i = 0;
  Fire(t, 1);  // Dur 0 at Start: does not run, not started
  EXPECT_FALSE(t->m_running);
  EXPECT_FALSE(t->m_started);
  dur->i = 100;
  Fire(t, 0);  // nor does a later Dur
  EXPECT_FALSE(t->m_running);
  Fire(t, 1);
  EXPECT_TRUE(t->m_running);
  timers->Advance(200);
  EXPECT_EQ(out->triggers.size(), 2u);
  dur->i = 0;
  Fire(t, 0);
  EXPECT_FALSE(t->m_running);
  EXPECT_TRUE(t->m_started);
  dur->i = 50;
  Fire(t, 0);
  EXPECT_TRUE(t->m_running);
  out->triggers.clear();
  timers->Advance(200);
  EXPECT_EQ(out->triggers.size(), 4u);
  Fire(t, 2);  // Stop, then a Dur change leaves it stopped
  Fire(t, 0);
  EXPECT_FALSE(t->m_running);
}

TEST_F(Timers, Ticker100FromTheFactoryOnRealTimers) {
  ASSERT_TRUE(qv::EnsureApplication());
  CInst* a = Make(460);
  CInst* b = Make(460);
  Sink* sa = SinkOf(Trigger, a);
  Sink* sb = SinkOf(Trigger, b);
  const auto start = std::chrono::steady_clock::now();
  while ((sa->triggers.size() < 5 || sb->triggers.size() < 5) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    qv::ProcessEvents(20);
  EXPECT_GE(sa->triggers.size(), 5u);
  EXPECT_GE(sb->triggers.size(), 5u);
  EXPECT_NE(CInstTicker100::Driver(), nullptr);
  mod.reset();  // both leave: the driver goes
  EXPECT_EQ(CInstTicker100::Driver(), nullptr);
}

namespace {
class Graph : public Bench {
 protected:
  // Draws Graph Dots on a 40 x 40 bitmap; answers the row of the red dot found in column x.
  int DotRowAt(CInst* dots, int x, qv::Bitmap& bmp) {
    for (int y = 0; y < int(bmp.GetHeight()); ++y) {
      qv::Color c;
      bmp.GetPixel(x, y, &c);
      if (c.GetR() > 200 && c.GetG() < 50) return y;
    }
    return -1;
  }
};
}  // namespace

TEST_F(Graph, DotsSitOnBottomMiddleTop) {
  QV_SKIP_PAINTING_UNDER_TSAN();
  for (int centreLinked = 0; centreLinked < 2; ++centreLinked) {
    CInst* dots = Make(618);
    ValueComp* arr = Source(FloatArray, dots, 1);
    arr->fa = std::make_unique<CFloatArray>(centreLinked ? CFloatArray{0, 0.5f, 1} : CFloatArray{-1, 0, 1});
    ValueComp* area = Source(Area, dots, 2);
    area->area[0] = 1, area->area[1] = 1, area->area[2] = 2, area->area[3] = 1;  // 10 px per square: 20 x 10 px
    Source(Colour, dots, 3)->colour = 0xFFFF0000u;
    Source(Float, dots, 4)->f = 0.1f;
    if (centreLinked) Source(Boolean, dots, 5)->b = false;
    Sink* next = SinkOf(View, dots);
    (void)next;
    qv::Bitmap bmp(40, 40);
    qv::Graphics g(&bmp);
    dots->L2R_Draw(Id(), &g, 0, 0, 10.0f, 0, nullptr, nullptr);
    // Columns 10, 20, 30; the area spans rows 10 (top) to 20 (bottom).
    EXPECT_NEAR(DotRowAt(dots, 10, bmp), 19, 1.5) << centreLinked;
    EXPECT_NEAR(DotRowAt(dots, 20, bmp), 14, 1.5) << centreLinked;
    EXPECT_NEAR(DotRowAt(dots, 30, bmp), 9, 1.5) << centreLinked;
  }
}

TEST_F(Graph, NothingDrawnWithoutColourAreaOrTwoValues) {
  QV_SKIP_PAINTING_UNDER_TSAN();
  CInst* dots = Make(618);
  ValueComp* arr = Source(FloatArray, dots, 1);
  arr->fa = std::make_unique<CFloatArray>(CFloatArray{0.5f});
  ValueComp* area = Source(Area, dots, 2);
  area->area[0] = 0, area->area[1] = 0, area->area[2] = 4, area->area[3] = 4;
  Source(Colour, dots, 3)->colour = 0xFFFF0000u;
  Source(Float, dots, 4)->f = 1.0f;
  qv::Bitmap bmp(40, 40);
  qv::Graphics g(&bmp);
  dots->L2R_Draw(Id(), &g, 0, 0, 10.0f, 0, nullptr, nullptr);
  for (int x = 0; x < 40; x += 5) EXPECT_EQ(DotRowAt(dots, x, bmp), -1);
}

TEST_F(Graph, FloatArrayDrawDrag) {
  CInst* d = Make(613);
  ValueComp* n = Source(Int, d, 0);
  ValueComp* index = Source(Int, d, 1);
  ValueComp* value = Source(Float, d, 2);
  ValueComp* drag = Source(Boolean, d, 3);
  Sink* out = SinkOf(FloatArray, d);
  n->i = 10;
  Fire(d, 0);
  drag->b = true, index->i = 2, value->f = 1;
  Fire(d, 4);
  CFloatArray& a = *d->R2L_GetFloatArray(Id(), 0);
  EXPECT_EQ(a[2], 1.0f);
  index->i = 5, value->f = 4;
  Fire(d, 4);
  EXPECT_EQ(a[2], 1.0f);
  EXPECT_EQ(a[3], 2.0f);
  EXPECT_EQ(a[4], 3.0f);
  EXPECT_EQ(a[5], 0.0f);
  index->i = 50, value->f = 9;  // clamped to the last position
  Fire(d, 4);
  EXPECT_EQ(a[8], 7.75f);  // from (5, 4) towards (9, 9)
  drag->b = false;
  const CFloatArray before = a;
  Fire(d, 4);
  EXPECT_EQ(a, before);  // releasing writes nothing
  out->triggers.clear();
  n->i = 5;
  Fire(d, 0);
  ValueComp* rep = Source(FloatArray, d, 5);
  rep->fa = std::make_unique<CFloatArray>(CFloatArray{7, 8, 9});
  Fire(d, 5);
  EXPECT_EQ(a, (CFloatArray{7, 8, 9, 0, 0}));
  EXPECT_EQ(out->triggers.size(), 1u);  // the size change only
  n->i = 0;
  Fire(d, 0);
  Fire(d, 0);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(out->triggers.size(), 2u);
}
