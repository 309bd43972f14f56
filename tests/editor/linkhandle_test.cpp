// Link handles: geometry, hit tests, bend-point edits and the hover pulse; and the hover
// rectangle and zoom-slider scale.
#include "editor/linkhandle.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include <cmath>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/hoverrect.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"

namespace {

struct Links : ::testing::Test {
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    root = s.m_pRootModule;
    a = root->CreateChildAtPoint(16, 16, 146, 8.0f);  // GUI objects: View in, View out
    b = root->CreateChildAtPoint(160, 16, 146, 8.0f);
    ASSERT_TRUE(a && b);
    link = root->AddLink(a, b, 0, 0);
    ASSERT_TRUE(link);
  }
  CSynth s;
  CInstCustom* root = nullptr;
  CInst* a = nullptr;
  CInst* b = nullptr;
  CLink* link = nullptr;
};

TEST(LinkHandleEmpty, NeutralAnswers) {
  LinkHandle h;
  EXPECT_FALSE(h.HasBendPoints());
  EXPECT_EQ(h.GetStartPoint(8).X, 0);
  EXPECT_TRUE(h.GetBendPoints(8).empty());
  EXPECT_TRUE(h.GetPathPoints(8).empty());
  EXPECT_EQ(h.GetStartOrder(), -1);
  EXPECT_EQ(h.GetEndType(), -1);
  EXPECT_FALSE(h.IsFrozen());
  EXPECT_EQ(h.HitTestPath(50, 50, 4, 8, nullptr, nullptr), -1);
  EXPECT_EQ(h.InsertBendPoint(0, 0, 8), -1);
  EXPECT_EQ(h.GetLinkRef().outputConnector, -1);
  h.MoveBendPoint(0, 1, 1, 8);
  h.DrawAt(nullptr, 0, 0, 8, false, 0, 0);
}

TEST_F(Links, StraightGeometryAndHits) {
  LinkHandle h(link);
  const qv::PointF s0 = h.GetStartPoint(8), e0 = h.GetEndPoint(8);
  EXPECT_FLOAT_EQ(s0.X, float(link->GetStart()->GetX()) * 8);
  ASSERT_EQ(h.GetDrawPath(8).size(), 2u);
  // On the line, at exactly the tolerance (miss), just inside (hit), beyond the end (miss).
  const float mx = (s0.X + e0.X) / 2, my = (s0.Y + e0.Y) / 2;
  qv::PointF foot;
  float t = 0;
  EXPECT_EQ(h.HitTestPath(mx, my + 3.0f, 3.0f, 8, &foot, &t), -1);
  EXPECT_EQ(h.HitTestPath(mx, my + 2.9f, 3.0f, 8, &foot, &t), 0);
  EXPECT_NEAR(t, 0.5f, 1e-4);
  EXPECT_NEAR(foot.Y, my, 1e-3);
  EXPECT_EQ(h.HitTestPath(e0.X + 5, e0.Y, 3.0f, 8, nullptr, &t), -1);
  // Inserting on a straight link appends at 0; the list exists while it holds points.
  EXPECT_EQ(h.InsertBendPoint(mx, my, 8), 0);
  EXPECT_TRUE(h.HasBendPoints());
  const qv::PointF bp = h.GetBendPoints(8)[0];
  // The bend point's square includes its left and top edges only.
  EXPECT_EQ(h.HitBendPoint(bp.X - 4, bp.Y - 4, 4, 8, nullptr), 0);
  EXPECT_EQ(h.HitBendPoint(bp.X + 4, bp.Y, 4, 8, nullptr), -1);
  // A second point before the first along the path takes index 0.
  EXPECT_EQ(h.InsertBendPoint(s0.X + 24, s0.Y, 8), 0);
  EXPECT_EQ(h.GetBendPoints(8).size(), 2u);
  // Clamped moves.
  h.MoveBendPoint(0, -40, 5000, 8);
  EXPECT_EQ(link->GetBendPoints()->GetX(0), 0);
  EXPECT_EQ(link->GetBendPoints()->GetY(0), 255);
  // Offsets wrap in bytes.
  h.OffsetBendPoints(-1, 1);
  EXPECT_EQ(link->GetBendPoints()->GetX(0), 255);
  EXPECT_EQ(link->GetBendPoints()->GetY(0), 0);
  h.RemoveBendPoint(0);
  h.RemoveBendPoint(0);
  EXPECT_FALSE(h.HasBendPoints());
  EXPECT_EQ(link->GetBendPoints(), nullptr);
  h.SetBendPoints({qv::PointF(80, 80)}, 8);
  EXPECT_EQ(link->GetBendPoints()->GetX(0), 10);
  h.SetBendPoints({}, 8);
  EXPECT_EQ(link->GetBendPoints(), nullptr);
  // References and orders.
  CLinkRef r = h.GetLinkRef();
  EXPECT_EQ(r.start.Get(), a);
  EXPECT_EQ(r.outputConnector, a->GetInputCount());
  EXPECT_EQ(r.inputIndex, 0);
  EXPECT_EQ(h.GetStartOrder(), 0);
  EXPECT_EQ(h.GetEndOrder(), 0);
  EXPECT_EQ(h.GetEndType(), link->GetEnd()->GetType());
}

TEST_F(Links, CurvedPathFollowsTheFlattenedCurve) {
  LinkHandle h(link);
  const qv::PointF s0 = h.GetStartPoint(8), e0 = h.GetEndPoint(8);
  h.SetBendPoints({qv::PointF((s0.X + e0.X) / 2, s0.Y + 80)}, 8);
  std::vector<qv::PointF> p = h.GetDrawPath(8);
  ASSERT_GT(p.size(), 3u);
  EXPECT_NEAR(p.front().X, s0.X, 1e-3);
  EXPECT_NEAR(p.back().X, e0.X, 1e-3);
  // The curve passes through the bend point; a point on it hits.
  const qv::PointF bp = h.GetBendPoints(8)[0];
  EXPECT_NE(h.HitTestPath(bp.X, bp.Y, 2.0f, 8, nullptr, nullptr), -1);
  qv::RectF bounds = h.GetBounds(8);
  EXPECT_GE(bounds.Y + bounds.Height, bp.Y - 0.5f);
}

TEST(LinkHandlePulse, ClimbsThenSwings) {
  LinkHandle h;
  std::vector<int> levels;
  for (int i = 0; i < 14; ++i) {
    h.StepHighlight();
    levels.push_back(h.HighlightLevel());
  }
  EXPECT_EQ(levels, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 90, 80, 70, 80}));
}

TEST(HoverRectTest, SameRectangleInvalidatesOnce) {
  HoverRect r;
  std::vector<std::array<int, 4>> got;
  r.m_onInvalidate = [&](int l, int t, int rr, int b) { got.push_back({l, t, rr, b}); };
  r.Set(true, 1.4f, 2.6f, 10, 10, true);
  r.Set(true, 1.4f, 2.6f, 10, 10, true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::array<int, 4>{1, 3, 11, 13}));
  r.Set(true, 20, 20, 5, 5, true);  // old and new
  EXPECT_EQ(got.size(), 3u);
  r.Set(false, 0, 0, 0, 0, true);  // clears: the held one
  EXPECT_EQ(got.size(), 4u);
  EXPECT_FALSE(r.IsValid());
  EXPECT_EQ(r.Width(), 0);
}

TEST(ZoomSlider, LogarithmicPositions) {
  ZoomSliderScale z;
  z.SetRange(200, 1, 0.01f);  // swapped
  EXPECT_FLOAT_EQ(z.Minimum(), 1);
  EXPECT_FLOAT_EQ(z.PositionOf(1), 0);
  EXPECT_FLOAT_EQ(z.PositionOf(200), 1);
  EXPECT_NEAR(z.PositionOf(8), std::log(1 + 99 * 7.0 / 199) / std::log(100.0), 1e-6);
  EXPECT_NEAR(z.PositionOf(8), 0.326, 0.001);
  z.SetValue(0.5f);  // below the minimum
  EXPECT_FLOAT_EQ(z.Position(), 0);
  z.SetValue(-1000);  // logarithm of a negative
  EXPECT_FLOAT_EQ(z.Position(), 0);
  ZoomSliderScale none;
  EXPECT_FLOAT_EQ(none.PositionOf(5), 0);
  int repaints = 0;
  z.m_repaint = [&] { ++repaints; };
  z.SetEnabled(true);
  z.SetEnabled(false);
  z.SetRangeAndValue(1, 200, 0.01f, 8);
  EXPECT_EQ(repaints, 2);
}

}  // namespace
