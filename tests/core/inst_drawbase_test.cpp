// Drawing and display bases: View forwarding, display record and plot points, drag shapes.
#include <gtest/gtest.h>

#include <cmath>

#include "core/drawbase.h"
#include "core/mousemsg.h"
#include "inst_test_util.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"

using namespace coretest;

namespace {

// Checks the bases that drawing components build on, with the library and module hooks set up
// before each test. A display keeps its panel size and samples, turns samples into plot points and
// paints them, calling its scale hook on the way. A draw base sits in the middle of a View chain
// and passes requests to the component on its input side and drawing and mouse calls to the one on
// its output side. Drag shapes turn mouse positions into values within a range, written straight
// into the caller's variables.
class DrawBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibrary();
    InstallTestModuleHooks();
  }
};

class Disp : public CInstDispBase {
 public:
  Disp(CInstCustom* parent, CSymbol* s) : CInstDispBase(nullptr, parent, s, 0, 0) {}
};

TEST_F(DrawBaseTest, DisplayRecordRoundTrips) {
  TestModule m;
  CSymbol* s = KeepSymbol(MakeSymbol(300, {ConnType::FloatArray}, {}));
  auto* d = m.Add<Disp>(s);
  d->SetPanelSize(33.5f, 12.25f);
  qv::CMemFile f;
  {
    // The archive ends with this scope, before the length is read, so nothing it may still hold
    // back is missed.
    qv::CArchive ar(&f, qv::CArchive::store);
    d->SaveProperties(ar);
  }
  // Two 4-byte floats, the panel's width and height.
  EXPECT_EQ(f.GetLength(), 8u);
  auto* e = m.Add<Disp>(s);
  // Writing left the position at the end, so loading without this would find nothing.
  f.SeekToBegin();
  qv::CArchive in(&f, qv::CArchive::load);
  e->LoadProperties(in, 115);
  EXPECT_FLOAT_EQ(e->m_panelWidth, 33.5f);
  EXPECT_FLOAT_EQ(e->m_panelHeight, 12.25f);
  int l, t, w, h;
  e->MoveTo(2, 3, 8);
  // Grid units times the zoom of 8: left 2 * 8 = 16, width 33.5 * 8 = 268, height 12.25 * 8 = 98.
  e->GetRect(l, t, w, h, 8);
  EXPECT_EQ(l, 16);
  EXPECT_EQ(w, 268);
  EXPECT_EQ(h, 98);
  EXPECT_TRUE(e->HasPanel());
}

// On the log scale a point's fraction f = i / (count - 1) lands at left + width * (log2(f) * 0.1 +
// 1). Point 2 of 4 has f = 2/3, so x is about 104.15. Point 0 has f = 0, whose logarithm is minus
// infinity, so it has to be pinned to the left edge.
TEST_F(DrawBaseTest, PlotPointsStayFiniteOnTheLogScaleAndForOnePoint) {
  TestModule m;
  auto* d = m.Add<Disp>(KeepSymbol(MakeSymbol(300, {}, {})));
  d->AllocateSamples(4);
  d->m_pointCount = 4;
  for (int i = 0; i < 4; ++i) d->m_pSamples[i] = 0.5f;
  d->m_logScale = 1;
  auto pts = d->ComputePoints(10, 0, 100, 40);
  ASSERT_EQ(pts.size(), 4u);
  for (auto& p : pts) {
    EXPECT_TRUE(std::isfinite(p.x));
    EXPECT_TRUE(std::isfinite(p.y));
  }
  EXPECT_FLOAT_EQ(pts[0].x, 10.0f);     // point 0 at the left edge
  EXPECT_FLOAT_EQ(pts[3].x, 110.0f);    // f = 1: right edge
  EXPECT_NEAR(pts[2].x, 10 + 100 * (std::log2(2.0f / 3.0f) * 0.1f + 1), 1e-3);
  EXPECT_FLOAT_EQ(pts[1].y, 20 - 0.5f * 20);  // bipolar: middle - v * h / 2
  d->m_logScale = 0;
  // Without bipolar the value is measured from the bottom over the full height: 40 - 0.5 * 40 =
  // 20, where bipolar gave 10.
  d->m_bipolar = 0;
  d->m_pointCount = 1;
  pts = d->ComputePoints(10, 0, 100, 40);
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_FLOAT_EQ(pts[0].x, 10.0f);  // one point: no division by zero
  EXPECT_FLOAT_EQ(pts[0].y, 40 - 0.5f * 40);
  // A point count beyond the allocated samples reads only those.
  d->m_pointCount = 100;
  EXPECT_EQ(d->ComputePoints(0, 0, 1, 1).size(), 4u);
  d->m_pointCount = 0;
  EXPECT_TRUE(d->ComputePoints(0, 0, 1, 1).empty());
}

TEST_F(DrawBaseTest, DisplayFaceDrawsOnABitmap) {
  QV_SKIP_PAINTING_UNDER_TSAN();
  TestModule m;
  auto* d = m.Add<Disp>(KeepSymbol(MakeSymbol(300, {}, {})));
  d->AllocateSamples(256);
  // 256 samples at a step of 1/20 cover about two periods, so the curve goes both above and below
  // the middle.
  for (int i = 0; i < 256; ++i) d->m_pSamples[i] = std::sin(i / 20.0f);
  d->m_logScale = 1;
  qv::Bitmap bmp(400, 200, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  d->DrawOverlay(&g, 0, 0, 8);
  d->m_pointCount = 1;
  d->Draw(&g, 8);
  qv::Color c;
  bmp.GetPixel(2, 2, &c);
  // Opaque black is distinct from an unpainted pixel, whose alpha is 0.
  EXPECT_EQ(c.GetValue(), 0xFF000000u);  // the black frame
}

// R2L calls have to come out at the component on the input, L2R calls at the one on the output.
// Each View method leaves a trace or returns a value of its own, so an answer shows which end was
// reached.
TEST_F(DrawBaseTest, DrawBaseForwardsTheViewProtocol) {
  TestModule m;
  struct View : ValueComp {
    using ValueComp::ValueComp;
    void R2L_Redraw(QvWord arg, int) override { redraws.push_back(arg); }
    void R2L_AttachView(int, CLink* l, int) override { attached = l; }
    bool R2L_GetWndArea(int, float& x, float&, float&, float&, int) override {
      x = 42;
      return true;
    }
    void L2R_Draw(int, qv::Graphics*, float ox, float, float, int, CInst*, const float*) override { drawnAt = ox; }
    void L2R_Mouse(int, CMouseMsg* msg, int) override { msg->SetHandled(); }
    int L2R_GetMouseCursor(int, int, float, float) override { return 7; }
    std::vector<QvWord> redraws;
    CLink* attached = nullptr;
    float drawnAt = -1;
  };
  CSymbol* vs = KeepSymbol(MakeSymbol(310, {ConnType::View}, {ConnType::View}));
  auto* up = m.Add<View>(vs);
  auto* db = new CInstDrawBase(nullptr, AsHandle(&m), vs, 0, 0);
  m.AddChild(db);
  auto* down = m.Add<View>(vs);
  CLink* in = m.Connect(up, 0, db, 0);
  m.Connect(db, 0, down, 0);
  db->R2L_Redraw(5, 0);
  EXPECT_EQ(up->redraws, std::vector<QvWord>{5});
  db->R2L_AttachView(1, nullptr, 0);
  // The draw base attaches its own input link, not the null it was given, and marks that link with
  // kCapturePath.
  EXPECT_EQ(up->attached, in);
  EXPECT_TRUE(in->m_flags & CLink::kCapturePath);
  float x = 0, y = 0, w = 0, h = 0;
  EXPECT_TRUE(db->R2L_GetWndArea(1, x, y, w, h, 0));
  EXPECT_EQ(x, 42);
  db->L2R_Draw(1, nullptr, 3.5f, 0, 8, 0, nullptr, nullptr);
  EXPECT_EQ(down->drawnAt, 3.5f);
  CMouseMsg msg(CMouseMsg::LeftDown, 0, 0, 8);
  db->L2R_Mouse(1, &msg, 0);
  EXPECT_TRUE(msg.IsHandled());
  EXPECT_EQ(db->L2R_GetMouseCursor(1, 0, 0, 0), 7);
}

// A drag position is divided by the area's size and clamped to the range from minimum to minimum +
// range: 500 / 100 = 5 becomes 1, and 50 / 100 stays 0.5. With the minimum at 0.25 and a range of
// 0.5, 0.1 is raised to 0.25 and 0.9 lowered to 0.75.
TEST_F(DrawBaseTest, DragShapesClampToTheirRanges) {
  float bx = 0.3f, by = 0.4f;
  CDragShapeFRRect r(1, 0, 0, 0.1f, 0.2f, &bx, &by);
  EXPECT_FLOAT_EQ(r.m_x, 0.3f);
  r.DragTo(500, 50, 100, 100);
  EXPECT_FLOAT_EQ(bx, 1.0f);  // beyond the right edge: minimum + range
  EXPECT_FLOAT_EQ(by, 0.5f);
  r.DragTo(-20, -5, 100, 100);
  EXPECT_FLOAT_EQ(bx, 0.0f);
  float minVar = 0.25f;
  r.SetXMinVariable(&minVar, 0.5f);
  r.DragTo(10, 10, 100, 100);
  EXPECT_FLOAT_EQ(bx, 0.25f);
  r.DragTo(90, 10, 100, 100);
  EXPECT_FLOAT_EQ(bx, 0.75f);
  // Hit test with relative and absolute sizes.
  bx = 0.5f;
  // The variable was changed directly, not by a drag, so the shape is drawn once before the hit
  // test; no graphics object is needed for that.
  r.Draw(nullptr, 8, 100, 100);
  // The shape is centred on its value: 0.5 of 100 is 50, and a width of 0.1 reaches from 45 to 55,
  // so 56 misses.
  EXPECT_TRUE(r.HitTest(55, 10, 100, 100));
  EXPECT_FALSE(r.HitTest(56, 10, 100, 100));
  // With the relative flag off the width is taken as it stands, whatever the size of the area.
  r.m_relWidth = 0;
  EXPECT_FLOAT_EQ(r.EffectiveWidth(1000), 0.1f);
  EXPECT_FLOAT_EQ(r.EffectiveWidth(10), 0.1f);
  CRefVarString v("abc");
  std::string out;
  v.GetValue(out);
  EXPECT_EQ(out, "abc");
  v.SetValue("x");
  v.GetValue(out);
  EXPECT_EQ(out, "x");
}

}  // namespace

namespace {

TEST_F(DrawBaseTest, ScaleLinesDrawnFromTheScaleHook) {
  QV_SKIP_PAINTING_UNDER_TSAN();
  struct Scaled : Disp {
    using Disp::Disp;
    void DrawScale(qv::Graphics* g, float, float, float, float, float zoom) override {
      // Asks for a highlighted line at value 0.5. On the bipolar plot that lies half of the half
      // height above the middle, a quarter of the way down, which is where the pixel is read
      // below.
      DrawGrid(g, zoom, 0.5f, "", true);
      ++calls;
    }
    int calls = 0;
  };
  TestModule m;
  auto* d = m.Add<Scaled>(KeepSymbol(MakeSymbol(300, {}, {})));
  d->AllocateSamples(8);
  qv::Bitmap bmp(400, 200, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  d->DrawOverlay(&g, 0, 0, 8);
  EXPECT_EQ(d->calls, 1);
  float l, t, w, h;
  d->GetPlotArea(0, 0, 8, l, t, w, h);
  EXPECT_FLOAT_EQ(d->m_plotLeft, l);
  qv::Color c;
  bmp.GetPixel(static_cast<int>(l + w / 2), static_cast<int>(t + h / 4), &c);
  EXPECT_GT(c.GetR(), c.GetG());  // the highlighted scale line over the black face
}

}  // namespace
