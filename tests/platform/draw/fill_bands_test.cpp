// Antialiased fills drawn in bands of rows give the very bytes of the same fills drawn
// whole, over a table of shapes (slivers to most of the bitmap), brushes, transforms, clips and
// pixel formats drawn from a fixed seed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "draw_test_util.h"
#include "platform/draw/reference.h"

using namespace qv;
using drawtest::Pixels;
using drawtest::Rng;

namespace {

// Two fills of one case on a fresh bitmap (the second over the first, so that blending
// over painted pixels counts too).
std::vector<BYTE> DrawCase(unsigned seed, bool bands) {
  Rng rng(seed);
  Bitmap texture(7, 5, PixelFormat32bppARGB);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) texture.SetPixel(x, y, Color(rng.Colour()));
  const PixelFormat fmt = rng.Int(0, 1) ? PixelFormat32bppARGB : PixelFormat32bppPARGB;
  Bitmap bmp(260, 230, fmt);
  Graphics g(&bmp);
  g.Clear(Color(rng.Int(0, 1) ? 0xFFFFFFFFu : 0u));
  g.SetSmoothingMode(rng.Int(0, 5) ? SmoothingModeHighQuality : SmoothingModeNone);
  switch (rng.Int(0, 5)) {
    case 0: g.SetClip(RectF(float(rng.Int(-5, 100)), float(rng.Int(-5, 100)), float(rng.Int(0, 200)), float(rng.Int(0, 200)))); break;
    case 1: g.SetClip(RectF(rng.Real(-5, 100), rng.Real(-5, 100), rng.Real(1, 200), rng.Real(1, 200))); break;
    case 2: {
      GraphicsPath clip;
      clip.AddEllipse(RectF(rng.Real(-5, 60), rng.Real(-5, 60), rng.Real(20, 250), rng.Real(20, 250)));
      g.SetClip(&clip);
      break;
    }
    default: break;
  }
  switch (rng.Int(0, 4)) {
    case 0: g.ScaleTransform(float(rng.Int(2, 8)), float(rng.Int(2, 8))); break;
    case 1: g.TranslateTransform(rng.Real(-3, 3), rng.Real(-3, 3)); g.ScaleTransform(0.5f, 1.75f); break;
    case 2: g.RotateTransform(rng.Real(-40, 40)); break;
    default: break;
  }
  FillInBands(bands);
  for (int fill = 0; fill < 2; ++fill) {
    // Mostly panel sizes; at times a sliver or a shape past the bitmap.
    const float h = rng.Int(0, 3) ? rng.Real(1, 210) : rng.Real(0.2f, 3);
    const RectF r(rng.Real(-20, 150), rng.Real(-20, 120), rng.Real(0.5f, 200), h);
    std::unique_ptr<Brush> brush;
    switch (rng.Int(0, 3)) {
      case 0: brush = std::make_unique<SolidBrush>(Color(rng.Colour())); break;
      case 1: brush = std::make_unique<LinearGradientBrush>(r, Color(rng.Colour()), Color(rng.Colour()), rng.Real(0, 360), false); break;
      case 2: brush = std::make_unique<TextureBrush>(&texture, WrapModeTile); break;
      default: brush = std::make_unique<SolidBrush>(Color(0xFF203040u)); break;
    }
    switch (rng.Int(0, 4)) {
      case 0: case 1: g.FillEllipse(brush.get(), r); break;
      case 2: g.FillPie(brush.get(), r, rng.Real(0, 360), rng.Real(10, 350)); break;
      case 3: {
        PointF pts[6];
        for (auto& p : pts) p = PointF(r.X + rng.Real(0, r.Width), r.Y + rng.Real(0, r.Height));
        if (rng.Int(0, 1)) g.FillPolygon(brush.get(), pts, 6, rng.Int(0, 1) ? FillModeWinding : FillModeAlternate);
        else g.FillClosedCurve(brush.get(), pts, 6, FillModeAlternate, 0.5f);
        break;
      }
      default: g.FillRectangle(brush.get(), r); break;
    }
  }
  FillInBands(true);
  return Pixels(bmp, fmt);
}

TEST(DrawFillBands, FillsEqualWholeFillsByteForByte) {
  int painted = 0;
  for (unsigned seed = 1; seed <= 700; ++seed) {
    const std::vector<BYTE> whole = DrawCase(seed, false), banded = DrawCase(seed, true);
    ASSERT_FALSE(whole.empty()) << "case " << seed;
    const size_t i = drawtest::SameBytes(whole, banded);
    EXPECT_EQ(i, whole.size()) << "case " << seed << ": first difference at byte " << i;
    for (BYTE b : whole) painted += b != 0 && b != 0xFF;
  }
  EXPECT_GT(painted, 100000);
}

}  // namespace
