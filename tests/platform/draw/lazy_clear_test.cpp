// A lazy clear is left undone only where the first drawing after it is an opaque fill of the
// whole surface; in every case the surface ends with the pixels a plain clear gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "draw_test_util.h"
#include "platform/draw/reference.h"

using namespace qv;

namespace {

// Draws the same thing on a bitmap cleared with ClearLazily and on one cleared with Clear, then
// compares the two pixel by pixel. A Case pairs a drawing with whether its lazy clear should be
// left undone. Both bitmaps start out filled with another colour, so a clear that is wrongly left
// out leaves that colour visible.
struct Case {
  const char* name;
  std::function<void(Graphics&)> draw;
  bool skipped;
};

}  // namespace

TEST(DrawLazyClear, UndoneOnlyUnderAnOpaqueFillOfTheWholeSurfaceWithThePlainPixels) {
  SolidBrush opaque(Color(0xFFE4E8DCu)), translucent(Color(0xC0203040u));
  Pen pen(Color(0xFF60E090u), 2.0f);
  const Case cases[] = {
      {"an opaque fill of the whole surface", [&](Graphics& g) { g.FillRectangle(&opaque, -3.0f, -2.5f, 90.0f, 70.0f); },
       true},
      {"the same, moved and scaled",
       [&](Graphics& g) {
         // The fill spans -10.5 to 109.5 across and -7.25 to 82.75 down, which still covers the 80
         // x 60 surface.
         g.TranslateTransform(-10.5f, -7.25f);
         g.ScaleTransform(2.0f, 1.5f);
         g.FillRectangle(&opaque, 0.0f, 0.0f, 60.0f, 60.0f);
       },
       true},
      {"a translucent fill of the whole surface", [&](Graphics& g) { g.FillRectangle(&translucent, -3.0f, -3.0f, 90.0f, 70.0f); },
       false},
      {"an opaque fill of a part", [&](Graphics& g) { g.FillRectangle(&opaque, 2.0f, 2.0f, 90.0f, 70.0f); }, false},
      {"an opaque fill a pixel short", [&](Graphics& g) { g.FillRectangle(&opaque, 0.0f, 0.0f, 80.0f, 59.5f); }, false},
      {"turned",
       [&](Graphics& g) {
         // Turned by one degree, this rectangle still covers the surface, so it is the rotation
         // and not the coverage that calls for the clear.
         g.RotateTransform(1.0f);
         g.FillRectangle(&opaque, -20.0f, -20.0f, 140.0f, 120.0f);
       },
       false},
      {"under a clip", [&](Graphics& g) {
         g.SetClip(RectF(10, 10, 30, 20));
         g.FillRectangle(&opaque, -3.0f, -3.0f, 90.0f, 70.0f);
       },
       false},
      {"a stroke first", [&](Graphics& g) {
         // The stroke comes first, so the clear must be done before it, although the fill then
         // hides both.
         g.DrawLine(&pen, 5.0f, 5.0f, 60.0f, 40.0f);
         g.FillRectangle(&opaque, -3.0f, -3.0f, 90.0f, 70.0f);
       },
       false},
      {"nothing drawn", [&](Graphics&) {}, false},
  };
  for (const bool smooth : {true, false})
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (smooth ? ", antialiased" : ""));
      Bitmap lazy(80, 60, PixelFormat32bppPARGB), plain(80, 60, PixelFormat32bppPARGB);
      unsigned long long skipped = 0;
      for (Bitmap* b : {&lazy, &plain}) {
        {
          Graphics old(b);
          old.Clear(Color(0xFF8000FFu));  // what the picture held before
        }
        Graphics g(b);
        // The counter is a running total, so only its growth during this drawing is added.
        const unsigned long long before = SkippedClears();
        if (b == &lazy) g.ClearLazily(Color(0));
        else g.Clear(Color(0));
        if (smooth) g.SetSmoothingMode(SmoothingModeHighQuality);
        k.draw(g);
        skipped += SkippedClears() - before;
      }
      EXPECT_EQ(skipped, k.skipped ? 1u : 0u);
      int differ = 0;
      for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) differ += drawtest::Px(lazy, x, y).GetValue() != drawtest::Px(plain, x, y).GetValue();
      EXPECT_EQ(differ, 0);
    }
}
