// Pixels of connector symbols, the standard box, outlines and element shadows.
#include <gtest/gtest.h>

#include <memory>

#include "catalogue/builders.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "platform/draw/draw.h"
#include "platform/draw/reference.h"
#include "platform/msgbox.h"

namespace {

class DrawTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
  }
  void SetUp() override {
    bmp = std::make_unique<qv::Bitmap>(200, 120, qv::PixelFormat32bppARGB);
    g = std::make_unique<qv::Graphics>(bmp.get());
    g->Clear(qv::Color(0, 0, 0, 0));
  }
  qv::Color Px(int x, int y) {
    qv::Color c;
    bmp->GetPixel(x, y, &c);
    return c;
  }
  bool Empty(int x, int y) { return Px(x, y).GetA() == 0; }
  std::unique_ptr<qv::Bitmap> bmp;
  std::unique_ptr<qv::Graphics> g;
};

TEST_F(DrawTest, ConnectorSymbolIntoARectangle) {
  // Index 0 has no symbol: nothing drawn, the table length answered.
  EXPECT_EQ(DrawConnectorTypeSymbol(*g, 0, 0, 0, 40, 20), 52);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_TRUE(Empty(x, y));
  // The disc of a symbol drawn into 40 x 20 at (0, 0): scale 10 around (20, 10), pixels 11-29.
  const CSymbolConnector* sym = GetConnectorSymbol(2);
  sym->GetElements()[0]->DrawScaled(*g, 10, 20, 10);
  for (int x = 11; x < 29; ++x) EXPECT_EQ(Px(x, 10).GetValue(), 0xFF004000u) << x;
  for (int y = 1; y < 19; ++y) EXPECT_EQ(Px(20, y).GetValue(), 0xFF004000u) << y;
  EXPECT_TRUE(Empty(10, 10));
  EXPECT_TRUE(Empty(29, 10));
  EXPECT_TRUE(Empty(20, 0));
  EXPECT_TRUE(Empty(20, 19));
  // The whole symbol: ring outside the disc, glyph inside, nothing beyond the ring.
  g->Clear(qv::Color(0, 0, 0, 0));
  EXPECT_EQ(DrawConnectorTypeSymbol(*g, 50, 0, 0, 40, 20), 0);
  EXPECT_EQ(Px(13, 10).GetValue(), 0xFF606060u);  // faded disc, no glyph
  EXPECT_EQ(Px(20, 10).GetValue(), 0xFF606060u);
  EXPECT_TRUE(Empty(7, 10));
  EXPECT_TRUE(Empty(32, 10));
  EXPECT_FALSE(Empty(10, 10));  // the ring
}

TEST_F(DrawTest, PolyInputAndOutputLookAlike) {
  auto draw = [&](int index) {
    g->Clear(qv::Color(0, 0, 0, 0));
    DrawConnectorTypeSymbol(*g, index, 0, 0, 40, 40);
    std::vector<uint32_t> px;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) px.push_back(Px(x, y).GetValue());
    return px;
  };
  EXPECT_EQ(draw(5), draw(6));
  EXPECT_EQ(GetConnectorSymbol(5)->GetLinkColour(), GetConnectorSymbol(6)->GetLinkColour());
  EXPECT_EQ(GetConnectorSymbol(37)->GetElements()[0]->GetKind(), CSymbElement::kFillRect);
  EXPECT_EQ(GetConnectorSymbol(51)->GetElements().size(), 2u);
}

TEST_F(DrawTest, StandardBoxOutline) {
  CSymbol s;
  AddStandardBox(2, &s, 6, "Counter");
  // At zoom 8 with the origin at grid (1, 1) the box is pixels 8..55 by 8..63.
  s.Draw(*g, 8, 1, 1, "");
  const uint32_t grey = 0xFF606060u, white = 0xFFFFFFFFu;
  EXPECT_EQ(Px(8, 40).GetValue(), grey);
  EXPECT_EQ(Px(55, 40).GetValue(), grey);
  EXPECT_TRUE(Empty(7, 40));
  EXPECT_TRUE(Empty(56, 40));
  EXPECT_EQ(Px(30, 63).GetValue(), grey);
  EXPECT_TRUE(Empty(30, 64));
  EXPECT_EQ(Px(9, 15).GetValue(), white);  // the title strip, 1.5 squares high
  EXPECT_EQ(Px(9, 21).GetValue(), grey);
  // Rounded corners: a quarter circle of one grid square diameter.
  EXPECT_TRUE(Empty(8, 8));
  EXPECT_TRUE(Empty(55, 63));
  EXPECT_FALSE(Empty(12, 8));
}

TEST_F(DrawTest, OutlineRectangle) {
  CSymbol s;
  s.SetArea(-1, 0, 6, 4);
  s.DrawOutline(*g, 8, 10, 5);
  const uint32_t green = 0xFF00FF00u;
  EXPECT_EQ(Px(96, 40).GetValue(), green);
  EXPECT_EQ(Px(96, 72).GetValue(), green);
  EXPECT_EQ(Px(72, 56).GetValue(), green);
  EXPECT_EQ(Px(120, 56).GetValue(), green);
  EXPECT_TRUE(Empty(96, 56));
  EXPECT_TRUE(Empty(96, 36));
}

TEST_F(DrawTest, ShadowsOffsetAndGrey) {
  // Filled rectangle (0, 0, 2, 2) at grid (1, 1), zoom 10: the shadow is pixels 14..33.
  CSymbFillRect r(0, 0, 2, 2, SymbColour(255, 255, 0, 0), 1);
  r.DrawShadow(*g, 10, 1, 1);
  qv::Color c = Px(14, 14);
  EXPECT_EQ(c.GetA(), 127);
  EXPECT_NEAR(c.GetR(), 128, 1);  // stored premultiplied: one step of rounding
  EXPECT_NEAR(c.GetG(), 128, 1);
  EXPECT_EQ(Px(33, 33).GetA(), 127);
  EXPECT_TRUE(Empty(13, 20));
  EXPECT_TRUE(Empty(20, 13));
  EXPECT_TRUE(Empty(34, 20));
  // Alpha 1 casts an invisible shadow; lines and arcs cast none.
  g->Clear(qv::Color(0, 0, 0, 0));
  CSymbFillRect faint(0, 0, 2, 2, SymbColour(1, 255, 0, 0), 1);
  faint.DrawShadow(*g, 10, 1, 1);
  CSymbLine line(0, 0, 2, 2, 0.5, SymbColour(255, 0, 0, 0));
  line.DrawShadow(*g, 10, 1, 1);
  CSymbArc arc(0, 360, 0, 0, 2, 2, 0.5, SymbColour(255, 0, 0, 0));
  arc.DrawShadow(*g, 10, 1, 1);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_TRUE(Empty(x, y)) << x << "," << y;
  // The text element's shadow is opaque grey whatever its alpha.
  CSymbText t("", "Arial", 1, 0, 0, 4, 2, SymbColour(100, 0, 0, 0), SymbColour(), false, true);
  t.DrawShadow(*g, 10, 1, 1);
  EXPECT_EQ(Px(30, 24).GetValue(), 0xFF808080u);
  EXPECT_TRUE(Empty(30, 13));
}

TEST_F(DrawTest, EllipseDashStylesByExactName) {
  auto draw = [&](const char* style) {
    g->Clear(qv::Color(0, 0, 0, 0));
    CSymbEllipse e(0, 0, 8, 8, 0.25, SymbColour(255, 0, 0, 0), 1, 0, style);
    e.Draw(*g, 10, 1, 1);
    std::vector<uint32_t> px;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) px.push_back(Px(x, y).GetValue());
    return px;
  };
  auto solid = draw("solid");
  EXPECT_EQ(draw("Dash"), solid);
  EXPECT_EQ(draw(""), solid);
  EXPECT_EQ(draw("dashStyleSolid"), solid);
  auto dash = draw("dash");
  auto dashdotdot = draw("dashdotdot");
  EXPECT_NE(dash, solid);
  EXPECT_NE(dashdotdot, solid);
  EXPECT_NE(dashdotdot, dash);
  // Scaled drawing always uses a solid pen.
  g->Clear(qv::Color(0, 0, 0, 0));
  CSymbEllipse d(0, 0, 8, 8, 0.25, SymbColour(255, 0, 0, 0), 1, 0, "dash");
  d.DrawScaled(*g, 10, 10, 10);
  std::vector<uint32_t> scaled;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) scaled.push_back(Px(x, y).GetValue());
  EXPECT_EQ(scaled, solid);
}

TEST_F(DrawTest, SymbolsDrawAtZoomAndGrid) {
  // The module symbol: a filled rectangle (0, 0, 7, 3) in translucent black.
  GetTypeSymbol(1)->Draw(*g, 4, 2, 3, "");
  EXPECT_EQ(Px(8, 12).GetA(), 128);
  EXPECT_EQ(Px(35, 23).GetA(), 128);
  EXPECT_TRUE(Empty(36, 12));
  EXPECT_TRUE(Empty(8, 24));
}

}  // namespace

namespace {

// A connector less than five pixels across (a zoomed-out level) is one small rectangle in the
// colour of its disc and casts no shadow; from five pixels on it is drawn element by element.
TEST_F(DrawTest, SmallConnectorsAreDotsWithoutShadows) {
  const CSymbolConnector* sym = GetConnectorSymbol(2);  // disc 0xFF004000, ring and glyph
  const size_t n = sym->GetElements().size();
  ASSERT_GT(n, 2u);
  const struct {
    float zoom;
    bool dot;
  } cases[] = {{1.0f, true}, {2.0f, true}, {2.5f, false}, {8.0f, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.zoom);
    g->Clear(qv::Color(0, 0, 0, 0));
    unsigned long long shapes = qv::PaintedShapes();
    sym->Draw(*g, k.zoom, 10, 10);
    shapes = qv::PaintedShapes() - shapes;
    unsigned long long shadows = qv::PaintedShapes();
    sym->DrawShadow(*g, k.zoom, 10, 10);
    shadows = qv::PaintedShapes() - shadows;
    if (k.dot) {
      EXPECT_EQ(shapes, 0u);  // no path: a solid rectangle goes straight to the painter
      EXPECT_EQ(shadows, 0u);
      const int c = int(10 * k.zoom);
      EXPECT_EQ(Px(c, c).GetValue(), 0xFF004000u);
    } else {
      EXPECT_EQ(shapes, n);
      EXPECT_GT(shadows, 0u);
    }
  }
}

}  // namespace
