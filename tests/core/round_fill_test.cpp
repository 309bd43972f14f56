// A filled round rectangle under a clip that lies wholly in its straight middle (a scope's
// repaint inside a panel's round background) is filled as a rectangle, with the same pixels
// as its outline gives: the outline is not built and handed to the painter.
#include <gtest/gtest.h>

#include <string>

#include "core/drawhelpers.h"
#include "platform/draw/draw.h"
#include "platform/draw/reference.h"

using namespace qv;

namespace {

// The figure FillRoundRect fills: four arcs joined by the edges.
void FillOutline(Graphics& g, const Brush& brush, float x, float y, float w, float h, float c) {
  GraphicsPath p;
  p.AddArc(x, y, c, c, 180, 90);
  p.AddArc(x + w - c, y, c, c, 270, 90);
  p.AddArc(x + w - c, y + h - c, c, c, 0, 90);
  p.AddArc(x, y + h - c, c, c, 90, 90);
  p.CloseFigure();
  g.FillPath(&brush, &p);
}

struct Case {
  const char* name;
  RectF clip;       // device pixels
  float dx, dy;     // the world's offset
  float scale;
  bool rectangle;   // whether the clip lies in the straight middle
};

}  // namespace

TEST(RoundFill, InsideTheStraightMiddleTheSamePixelsWithoutTheOutline) {
  const float x = 12.5f, y = 10.25f, w = 300.0f, h = 160.0f, c = 24.0f;
  const Case cases[] = {
      {"a band across the middle", RectF(20, 60, 280, 40), 0, 0, 1, true},
      {"a band down the middle", RectF(60, 14, 150, 150), 0, 0, 1, true},
      {"fractional offset", RectF(40, 40, 200, 90), 0.375f, -0.625f, 1, true},
      {"scaled", RectF(50, 50, 120, 60), -3.0f, 2.0f, 1.25f, true},
      {"across a corner", RectF(5, 5, 60, 40), 0, 0, 1, false},
      {"across the edge", RectF(0, 60, 100, 20), 0, 0, 1, false},
      {"the whole figure", RectF(0, 0, 340, 200), 0, 0, 1, false},
  };
  const ARGB colours[] = {0xFFE4E8DCu, 0xC0203040u, 0x80FF8000u, 0x1E00FF00u};
  for (const Case& k : cases)
    for (const ARGB colour : colours) {
      SCOPED_TRACE(std::string(k.name) + ", colour " + std::to_string(colour));
      Bitmap fast(360, 220, PixelFormat32bppPARGB), outline(360, 220, PixelFormat32bppPARGB);
      SolidBrush brush{Color(colour)};
      unsigned long long handed = 0;
      for (Bitmap* b : {&fast, &outline}) {
        Graphics g(b);
        g.Clear(Color(0xFF406080u));
        g.SetSmoothingMode(SmoothingModeHighQuality);
        g.SetClip(k.clip);
        g.TranslateTransform(k.dx, k.dy);
        g.ScaleTransform(k.scale, k.scale);
        if (b == &fast) {
          const unsigned long long before = PaintedShapes();
          FillRoundRect(&g, &brush, x, y, w, h, c);
          handed = PaintedShapes() - before;
        } else {
          FillOutline(g, brush, x, y, w, h, c);
        }
      }
      EXPECT_EQ(handed, k.rectangle ? 0u : 1u) << "the outline handed to the painter";
      int differ = 0;
      for (int py = 0; py < 220; ++py)
        for (int px = 0; px < 360; ++px) {
          Color a, b;
          fast.GetPixel(px, py, &a);
          outline.GetPixel(px, py, &b);
          differ += a.GetValue() != b.GetValue();
        }
      EXPECT_EQ(differ, 0);
    }
}
