// Shapes and texts wholly outside the clip are passed over before they reach Qt's painter
// (a repaint of a small area then costs that area), and passing over never loses a pixel:
// shapes and texts around the clip's edges draw inside it what they draw without a clip,
// lines of a pixel or less among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw_test_util.h"
#include "platform/draw/reference.h"

using namespace qv;
using drawtest::Pixels;

namespace {

// A table of strokes, fills and texts placed round the rectangle (60, 50, 80, 40): wholly
// outside it by a little or a lot, across its edges, inside it; the text in several sizes.
void DrawTable(Graphics& g) {
  g.SetSmoothingMode(SmoothingModeHighQuality);
  g.SetTextRenderingHint(TextRenderingHintAntiAlias);
  SolidBrush fill(Color(0xC0FF6020u));
  Pen thick(Color(0xFF2040A0u), 5.0f);
  thick.SetLineJoin(LineJoinMiter);
  Pen arrow(Color(0xFF208020u), 3.0f);
  arrow.SetEndCap(LineCapArrowAnchor);
  SolidBrush ink(Color(0xFF101010u));
  const float places[][2] = {{-30, -20}, {10, 10}, {40, 30}, {52, 44}, {135, 85}, {142, 92}, {150, 20},
                             {90, 60},   {20, 95}, {70, 92}, {60, 8},  {146, 60}, {200, 150}};
  int i = 0;
  for (const auto& p : places) {
    const float x = p[0], y = p[1];
    g.FillEllipse(&fill, x, y, 6.0f + float(i % 3) * 4, 5.0f + float(i % 2) * 6);
    g.DrawEllipse(&thick, x + 3, y - 7, 9.0f, 4.0f + float(i % 3) * 3);
    const PointF zig[] = {{x - 8, y + 9}, {x + 2, y - 3}, {x + 6, y + 12}};
    g.DrawLines(&thick, zig, 3);
    g.DrawLine(&arrow, x - 14, y - 2, x - 4, y - 1);
    const PointF curve[] = {{x, y + 14}, {x + 9, y + 20}, {x + 18, y + 13}};
    g.DrawCurve(&thick, curve, 3, 0.5f);
    // Lines of a pixel or less (a tag's rim, a grid line, a hairline) take Qt's own stepper.
    const float thin = i % 3 == 0 ? 0.0f : i % 3 == 1 ? 0.3f : 0.8f;
    Pen fine(Color(0xFFC0C0C0u), thin);
    g.DrawEllipse(&fine, x - 6, y + 3, 11.3f, 7.7f);
    const PointF rim[] = {{x - 3, y - 9}, {x + 17.5f, y - 5.2f}, {x + 9, y + 6.6f}};
    g.DrawLines(&fine, rim, 3);
    Font font("DejaVu Sans", 7.0f + float(i % 4) * 5, (i % 2) ? FontStyleItalic : FontStyleRegular, UnitPixel);
    g.DrawString("Wgjy\xC5", &font, PointF(x - 10, y - 6), &ink);
    StringFormat centred;
    centred.SetAlignment(StringAlignmentCenter);
    g.DrawString("Mid Mid", &font, RectF(x - 30, y + 4, 40, 12), &centred, &ink);
    ++i;
  }
}

}  // namespace

TEST(DrawClipCulling, OutsideTheClipNothingReachesThePainter) {
  Bitmap bmp(240, 180, PixelFormat32bppPARGB);
  Graphics g(&bmp);
  g.SetSmoothingMode(SmoothingModeHighQuality);
  g.SetClip(RectF(60, 50, 80, 40));
  SolidBrush fill(Color(0xFF000000u));
  Pen pen(Color(0xFF000000u), 2.0f);
  Font font("DejaVu Sans", 10.0f, FontStyleRegular, UnitPixel);
  const unsigned long long before = PaintedShapes();
  for (int k = 0; k < 50; ++k) {
    const float x = 150.0f + float(k % 5) * 12, y = 100.0f + float(k / 5) * 7;
    g.FillEllipse(&fill, x, y, 9.0f, 6.0f);
    g.DrawLine(&pen, x, y, x + 20, y + 3);
    g.DrawString("far away", &font, PointF(x - 100, y + 20), &fill);  // below the clip
  }
  EXPECT_EQ(PaintedShapes(), before);
  // Across the clip: each one is painted.
  g.FillEllipse(&fill, 130.0f, 80.0f, 20.0f, 20.0f);
  g.DrawLine(&pen, 0.0f, 0.0f, 100.0f, 70.0f);
  g.DrawString("near", &font, PointF(62, 40), &fill);
  EXPECT_EQ(PaintedShapes(), before + 3);
}

TEST(DrawClipCulling, InsideTheClipTheSamePixelsAsWithoutAClip) {
  const RectF area(60, 50, 80, 40);
  for (const bool world : {false, true}) {
    SCOPED_TRACE(world ? "scaled and moved" : "plain");
    Bitmap whole(240, 180, PixelFormat32bppPARGB), clipped(240, 180, PixelFormat32bppPARGB);
    {
      Graphics g(&whole);
      if (world) {
        g.TranslateTransform(-20.0f, 10.0f);
        g.ScaleTransform(1.5f, 1.25f);
      }
      DrawTable(g);
    }
    {
      Graphics g(&clipped);
      g.SetClip(area);  // device pixels: the clip is set before the transform
      if (world) {
        g.TranslateTransform(-20.0f, 10.0f);
        g.ScaleTransform(1.5f, 1.25f);
      }
      DrawTable(g);
    }
    int differ = 0, painted = 0;
    for (int y = int(area.Y); y < int(area.GetBottom()); ++y)
      for (int x = int(area.X); x < int(area.GetRight()); ++x) {
        const Color a = drawtest::Px(whole, x, y), b = drawtest::Px(clipped, x, y);
        differ += a.GetValue() != b.GetValue();
        painted += a.GetA() != 0;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(painted, 400);
  }
}

// A rectangle's outline that passes wholly around the clip (a level's frame about a small
// repaint inside it) reaches no pixel of it and is passed over; outlines whose line or
// antialiased rim comes into the clip draw there what they draw without a clip: centred and
// inset lines, mitred corners, plain and scaled.
TEST(DrawClipCulling, AnOutlineAroundTheClipIsPassedOverAndOneAcrossItKeepsItsPixels) {
  const RectF area(60, 50, 80, 40);
  struct Case {
    float inflate, width;  // the outline's rectangle: the clip grown by inflate on each side
    bool inset, passedOver;
  };
  const Case cases[] = {{40, 6, false, true},  {40, 16, true, true},   {14, 6, false, true},
                        {5, 6, false, false},  {9, 6, true, false},    {3, 0, false, false},
                        {1.5f, 3, false, false}, {-10, 4, false, false}};
  for (const bool world : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (world ? "scaled " : "plain ") << c.inflate << " " << c.width
                                      << (c.inset ? " inset" : " centred"));
      Bitmap whole(240, 180, PixelFormat32bppPARGB), clipped(240, 180, PixelFormat32bppPARGB);
      unsigned long long painted = 0;
      for (Bitmap* b : {&whole, &clipped}) {
        Graphics g(b);
        g.SetSmoothingMode(SmoothingModeHighQuality);
        if (b == &clipped) g.SetClip(area);
        RectF r(area.X - c.inflate, area.Y - c.inflate, area.Width + 2 * c.inflate, area.Height + 2 * c.inflate);
        if (world) {
          // The same device rectangle through a scale and a move.
          g.TranslateTransform(-20.0f, 10.0f);
          g.ScaleTransform(1.5f, 1.25f);
          r = RectF((r.X + 20.0f) / 1.5f, (r.Y - 10.0f) / 1.25f, r.Width / 1.5f, r.Height / 1.25f);
        }
        Pen pen(Color(0xC02040A0u), world ? c.width / 1.5f : c.width);
        pen.SetLineJoin(LineJoinMiter);
        if (c.inset) pen.SetAlignment(PenAlignmentInset);
        const unsigned long long before = PaintedShapes();
        g.DrawRectangle(&pen, r);
        if (b == &clipped) painted = PaintedShapes() - before;
      }
      EXPECT_EQ(painted == 0, c.passedOver);
      int differ = 0;
      for (int y = int(area.Y); y < int(area.GetBottom()); ++y)
        for (int x = int(area.X); x < int(area.GetRight()); ++x)
          differ += drawtest::Px(whole, x, y).GetValue() != drawtest::Px(clipped, x, y).GetValue();
      EXPECT_EQ(differ, 0);
    }
  }
}
