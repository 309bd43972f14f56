// Draws 1,000 mixed primitives (rectangles, ellipses, dashed lines, arcs, splines,
// polygons, gradients, text and a scaled image) into a 1000x800 bitmap, anti-aliased, and
// prints the time per 1,000 primitives. Usage: bench_draw_mixed [rounds] [out.png | kinds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/draw/draw.h"

using namespace qv;

namespace {

// With only below 0 the kind is i % 10, which gives 100 of each; from 0 up, only fixes one kind
// for all 1,000. Positions and colours follow from i and round alone, so a round draws the same
// picture each time. For i = 10 and round 0, x is 970 % 940 = 30 and y is 610; each further round
// moves x by 13, wrapping at 940, and leaves y as it was.
void DrawThousand(Graphics& g, Bitmap& image, int round, int only = -1) {
  Font font("Arial", 13, FontStyleRegular, UnitPixel);
  StringFormat sf;
  sf.SetAlignment(StringAlignmentCenter);
  sf.SetLineAlignment(StringAlignmentCenter);
  for (int i = 0; i < 1000; ++i) {
    float x = float((i * 97 + round * 13) % 940), y = float((i * 61) % 740);
    // BYTE keeps the low eight bits, so i = 10 gives red 370 - 256 = 114. Alpha 200 makes these
    // shapes blend with what lies below them.
    Color c(200, BYTE(i * 37), BYTE(i * 91), BYTE(i * 53));
    switch (only >= 0 ? only : i % 10) {
      case 0: {
        SolidBrush b(c);
        g.FillRectangle(&b, x, y, 50.0f, 30.0f);
        break;
      }
      case 1: {
        SolidBrush b(c);
        g.FillEllipse(&b, x, y, 40.0f, 28.0f);
        break;
      }
      case 2: {
        Pen p(c, 2);
        p.SetDashStyle(DashStyleDash);
        g.DrawLine(&p, x, y, x + 60, y + 25);
        break;
      }
      case 3: {
        Pen p(c, 3);
        g.DrawArc(&p, x, y, 50.0f, 40.0f, 30.0f, 240.0f);
        break;
      }
      case 4: {
        Pen p(c, 2);
        PointF pts[] = {{x, y + 20}, {x + 15, y}, {x + 30, y + 30}, {x + 45, y + 5}, {x + 60, y + 20}};
        g.DrawCurve(&p, pts, 5);
        break;
      }
      case 5: {
        SolidBrush b(c);
        PointF pts[] = {{x, y}, {x + 40, y + 10}, {x + 30, y + 40}, {x + 5, y + 30}};
        g.FillPolygon(&b, pts, 4);
        break;
      }
      case 6: {
        // The brush has the same rectangle as the fill, so the blend runs once, from c at the top
        // to white at the bottom.
        LinearGradientBrush lg(RectF(x, y, 60, 30), c, Color(255, 255, 255, 255), 90.0f);
        g.FillRectangle(&lg, x, y, 60.0f, 30.0f);
        break;
      }
      case 7: {
        SolidBrush b(Color(255, 20, 20, 20));
        g.DrawString("Label 42", &font, RectF(x, y, 70, 20), &sf, &b);
        break;
      }
      case 8: {
        g.DrawImage(&image, RectF(x, y, 48, 48));
        break;
      }
      // Kind 9 makes two draw calls but counts as one primitive. The arrow shows on the line only,
      // since a rectangle's outline has no open end.
      default: {
        Pen p(c, 1.5f);
        p.SetEndCap(LineCapArrowAnchor);
        g.DrawRectangle(&p, x, y, 45.0f, 25.0f);
        g.DrawLine(&p, x, y, x + 45, y + 25);
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so ms below holds at least one time.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (!DrawStartup()) {
    std::fprintf(stderr, "no application object\n");
    return 1;
  }
  Bitmap target(1000, 800, PixelFormat32bppPARGB);
  Bitmap image(64, 64, PixelFormat32bppARGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) image.SetPixel(x, y, Color(255, BYTE(x * 4), BYTE(y * 4), 128));
  Graphics g(&target);
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  g.SetTextRenderingHint(TextRenderingHintAntiAlias);
  DrawThousand(g, image, 0);  // warm-up: fonts, glyph caches
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    // Cleared before the clock starts, so the clearing is not counted and translucent shapes don't
    // build up from round to round.
    g.Clear(Color(255, 255, 255, 255));
    auto t0 = std::chrono::steady_clock::now();
    DrawThousand(g, image, r);
    auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("1000 mixed primitives into 1000x800: median %.2f ms, best %.2f ms (%d rounds)\n",
              ms[ms.size() / 2], ms.front(), rounds);
  // Per kind: 1,000 of one kind each (with a third argument "kinds").
  if (argc > 2 && std::string(argv[2]) == "kinds") {
    const char* names[] = {"rect", "ellipse", "dashed line", "arc", "spline", "polygon", "gradient", "text", "image", "rect+arrow line"};
    // k is passed as the case number, so names must keep the order of the cases in DrawThousand.
    // The target is not cleared here; each kind draws over what is already there, and the fastest
    // of five rounds counts.
    for (int k = 0; k < 10; ++k) {
      double best = 1e9;
      for (int r = 0; r < 5; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        DrawThousand(g, image, r, k);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      std::printf("  %-16s %8.2f ms per 1000\n", names[k], best);
    }
    return 0;
  }
  // The word kinds has already returned above, so any other second argument is taken as the path
  // for the picture of the last timed round.
  if (argc > 2) {
    CLSID png;
    FindImageEncoder("image/png", &png);
    target.Save(argv[2], &png);
  }
  return 0;
}
