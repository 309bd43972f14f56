// Link drawing: colours, fading, dash styles, order ticks; and painting on a bitmap.
#include <gtest/gtest.h>

#include <cmath>

#include "inst_test_util.h"
#include "platform/draw/draw.h"

using namespace coretest;

namespace {

class LinkDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibrary();
    InstallTestModuleHooks();
    src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Float})), 2, 2);
    for (int k = 0; k < 3; ++k) dst.push_back(m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Float}, {})), 20, 2 + 6 * k));
    for (int k = 0; k < 3; ++k) links.push_back(m.Connect(src, 0, dst[k], 0));
  }
  TestModule m;
  ValueComp* src = nullptr;
  std::vector<ValueComp*> dst;
  std::vector<CLink*> links;
};

TEST_F(LinkDrawTest, FadeRules) {
  EXPECT_EQ(FadeLinkColour(0x80000000u, 0), 0x80000000u);
  EXPECT_EQ(FadeLinkColour(0x80000000u, 100), 0xFF000000u);
  EXPECT_EQ(FadeLinkColour(0xFFFFFFFFu, 100), 0xFFFFFFFFu);
  EXPECT_EQ(FadeLinkColour(0x80FFFF80u, 100), 0xFFFFFFFFu);
  // f = 0.75: alpha kept, colours scaled.
  EXPECT_EQ(FadeLinkColour(0x80804020u, 25), 0x80603018u);
  // f = 0.25: alpha moves half way to 255.
  EXPECT_EQ(FadeLinkColour(0x80FF0000u, 75), 0xBF3F0000u);
}

TEST_F(LinkDrawTest, FrozenAndDraggedStyles) {
  CLink* l = links[0];
  LinkDrawPlan p = l->PlanDraw(8, false, 0, 0, 0);
  ASSERT_TRUE(p.visible);
  EXPECT_EQ(p.dashStyle, 0);
  EXPECT_FLOAT_EQ(p.lineWidth, 2.4f);
  l->m_flags |= CLink::kFrozenOnPush;
  p = l->PlanDraw(8, false, 0, 0, 0);
  EXPECT_EQ(p.dashStyle, 1);
  EXPECT_EQ(p.lineColour, 0x80FF0000u);
  l->m_flags |= CLink::kFrozenOnPull;
  EXPECT_EQ(l->PlanDraw(8, false, 0, 0, 0).dashStyle, 3);
  l->m_flags &= ~CLink::kFrozenOnPush;
  EXPECT_EQ(l->PlanDraw(8, false, 0, 0, 0).dashStyle, 2);
  p = l->PlanDraw(8, true, 300, 200, 0);
  EXPECT_EQ(p.dashStyle, 1);
  EXPECT_EQ(p.lineColour, 0x64000000u);
  EXPECT_FLOAT_EQ(p.lineWidth, 2.0f);
  EXPECT_FLOAT_EQ(p.ex, 300);
  EXPECT_EQ(p.arrowColour, 0x64000000u);
}

TEST_F(LinkDrawTest, OrderTicks) {
  // The third link of the output shows two ticks beside its start.
  LinkDrawPlan p = links[2]->PlanDraw(8, false, 0, 0, 0);
  ASSERT_EQ(p.ticks.size(), 8u);  // two ticks at the start, none at the end (first link of its input)
  float d = std::hypot(p.ticks[0] - p.sx, p.ticks[1] - p.sy);
  EXPECT_NEAR(d, 1.2f * 8 + 1, 1e-4);
  EXPECT_TRUE(links[0]->PlanDraw(8, false, 0, 0, 0).ticks.empty());
  // A second link into the same input gets one tick at the end.
  CLink* extra = m.Connect(src, 0, dst[0], 0);
  p = extra->PlanDraw(8, false, 0, 0, 0);
  EXPECT_EQ(p.ticks.size(), 4u * (3 + 1));
  float de = std::hypot(p.ticks[12] - p.ex, p.ticks[13] - p.ey);
  EXPECT_NEAR(de, 2.2f * 8 + 1, 1e-4);
}

// A link far down a long list shows only the ticks that lie along it: the n-th link of an
// output with thousands of links on a short link plans no more ticks than fit on its length,
// and none outside what is shown.
TEST_F(LinkDrawTest, TicksOfALongListStayOnTheLink) {
  CLink* last = nullptr;
  for (int k = 0; k < 3000; ++k) last = m.Connect(src, 0, dst[1], 0);
  const LinkDrawPlan p = last->PlanDraw(8, false, 0, 0, 0);
  ASSERT_TRUE(p.visible);
  const float length = std::hypot(p.ex - p.sx, p.ey - p.sy), step = 8.0f / 10 + 8.0f / 3;
  const size_t fit = size_t(length / step) + 4;
  EXPECT_GT(p.ticks.size() / 4, fit / 2);     // the ticks along the way are there
  EXPECT_LE(p.ticks.size() / 4, 2 * fit);     // at both ends, and no more
  size_t beyond = 0;
  for (size_t i = 0; i + 3 < p.ticks.size(); i += 4) {
    const float a = std::hypot(p.ticks[i] - p.sx, p.ticks[i + 1] - p.sy);
    const float b = std::hypot(p.ticks[i] - p.ex, p.ticks[i + 1] - p.ey);
    beyond += std::min(a, b) > length + 2 * step;
  }
  EXPECT_EQ(beyond, 0u);
  // Shown: a square away from the link plans none; one round its start plans only those there.
  const float away[4] = {p.sx + 40, p.sy + 40, 20, 20};
  EXPECT_TRUE(last->PlanDraw(8, false, 0, 0, 0, away).ticks.empty());
  const float start[4] = {p.sx - 20, p.sy - 20, 40, 40};
  const LinkDrawPlan near = last->PlanDraw(8, false, 0, 0, 0, start);
  EXPECT_FALSE(near.ticks.empty());
  EXPECT_LE(near.ticks.size() / 4, size_t(80 / step) + 4);
}

// The places in the lists follow every change of them (links added, taken out, put in order).
TEST_F(LinkDrawTest, TickCountsFollowTheLists) {
  auto count = [](CLink* l) { return l->PlanDraw(8, false, 0, 0, 0).ticks.size() / 4; };
  EXPECT_EQ(count(links[2]), 2u);
  src->Output(0)->RemoveLink(links[0]);
  EXPECT_EQ(count(links[2]), 1u);
  EXPECT_EQ(count(links[1]), 0u);
  src->Output(0)->ReinsertLink(links[0]);
  EXPECT_EQ(count(links[0]), 0u);
  EXPECT_EQ(count(links[2]), 2u);
  links[2]->m_outputPosition = 0;
  links[0]->m_outputPosition = 2;
  src->Output(0)->SortLinks();
  EXPECT_EQ(count(links[2]), 0u);
  EXPECT_EQ(count(links[0]), 2u);
  EXPECT_EQ(count(links[1]), 1u);
}

TEST_F(LinkDrawTest, NothingWithoutEndsOrLength) {
  CLink loose(AsHandle(&m));
  EXPECT_FALSE(loose.PlanDraw(8, false, 0, 0, 0).visible);
  // Start and end at the same point.
  auto* a = m.Add<ValueComp>(KeepSymbol(MakeSymbol(502, {ConnType::Float}, {ConnType::Float})), 5, 5);
  CSymbol* s = KeepSymbol(MakeSymbol(503, {}, {ConnType::Float}));
  s->m_outputs[0]->m_x = 0;
  auto* b = m.Add<ValueComp>(s, 5, 5);
  CLink* same = m.Connect(b, 0, a, 0);
  EXPECT_FALSE(same->PlanDraw(8, false, 0, 0, 0).visible);
}

TEST_F(LinkDrawTest, PaintsOnABitmap) {
  QV_SKIP_PAINTING_UNDER_TSAN();
  links[1]->EnsureBendPoints()->Append(10, 20);
  links[1]->EnsureBendPoints()->Append(12, 6);
  LinkDrawPlan p = links[1]->PlanDraw(8, false, 0, 0, 0);
  EXPECT_EQ(p.curve.size(), 8u);
  qv::Bitmap bmp(300, 300, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  for (CLink* l : links) l->Draw(&g, 8, false, 0, 0, 0);
  // The straight first link crosses the middle of its way.
  float mx = (p.sx + links[0]->PlanDraw(8, false, 0, 0, 0).ex) / 2;
  qv::Color c;
  bmp.GetPixel(static_cast<int>(mx), static_cast<int>(p.sy), &c);
  EXPECT_GT(c.GetA(), 0);
}

}  // namespace
