// Pixels of small scenes: clips, arcs, splines, dashes, caps, gradients, colour matrices,
// rendering state and window back buffers.
#include <gtest/gtest.h>

#include <cmath>

#include "draw_test_util.h"
#include "platform/draw/scenes.h"

using namespace qv;
using drawtest::Near;
using drawtest::Painted;
using drawtest::Px;

namespace {
// Draws small shapes into bitmaps in memory and checks chosen pixels whose colour follows from the
// geometry. The tests share only these colours, given as alpha, red, green, blue, and otherwise
// build their own bitmaps, Graphics, pens and brushes. Bitmaps are mostly drawn on without a
// clear, so a pixel that no drawing reached stays transparent. Where one test draws several times
// through one Graphics, its clip, transform and modes carry over, so the order of steps matters
// there.
const Color kRed(255, 255, 0, 0), kBlue(255, 0, 0, 255), kGreen(255, 0, 255, 0), kWhite(255, 255, 255, 255);
}

TEST(DrawRender, RectangleClippedToItselfFillsExactlyItsPixels) {
  for (SmoothingMode sm : {SmoothingModeNone, SmoothingModeAntiAlias, SmoothingModeHighQuality}) {
    Bitmap bmp(40, 40, PixelFormat32bppPARGB);
    Graphics g(&bmp);
    g.SetSmoothingMode(sm);
    // Grid rectangle (1, 1, 2, 2) at zoom 8.
    g.ScaleTransform(8, 8);
    // Clip and fill share their edges. At zoom 8 these run from 8 to 24, on whole pixels, so
    // pixels 8 to 23 must be fully red in every smoothing mode, with no edge thinned by being cut
    // twice.
    g.SetClip(RectF(1, 1, 2, 2));
    SolidBrush b(kRed);
    ASSERT_EQ(g.FillRectangle(&b, RectF(1, 1, 2, 2)), Ok);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        bool inside = x >= 8 && x <= 23 && y >= 8 && y <= 23;
        ASSERT_EQ(Px(bmp, x, y).GetValue(), inside ? kRed.GetValue() : 0u) << x << "," << y << " mode " << sm;
      }
  }
}

TEST(DrawRender, ArcAndPieFollowTheAngleConvention) {
  Bitmap bmp(100, 100, PixelFormat32bppARGB);
  Graphics g(&bmp);
  Pen pen(kBlue, 3);
  // Angles start at the positive x axis and grow towards positive y, which is down on the bitmap,
  // so 0 to 90 is the lower-right quarter. The centre is (50, 50) and the pen reaches 1.5 to each
  // side, hence the limit of 48 below.
  ASSERT_EQ(g.DrawArc(&pen, 10, 10, 80, 80, 0, 90), Ok);
  // Only the lower-right quarter is drawn.
  int painted = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (Painted(bmp, x, y)) {
        ++painted;
        EXPECT_GE(x, 48);
        EXPECT_GE(y, 48);
      }
  // A quarter of a circle of radius 40 is about 63 long, and 3 wide that makes some 188 pixels, so
  // 100 leaves ample room.
  EXPECT_GT(painted, 100);
  EXPECT_TRUE(Painted(bmp, 78, 78));  // 45 degrees
  EXPECT_FALSE(Painted(bmp, 78, 21));
  EXPECT_FALSE(Painted(bmp, 21, 78));

  Bitmap pie(100, 100, PixelFormat32bppARGB);
  Graphics gp(&pie);
  SolidBrush br(kGreen);
  gp.FillPie(&br, 10, 10, 80, 80, 0, 90);
  EXPECT_TRUE(Painted(pie, 70, 70));
  EXPECT_FALSE(Painted(pie, 30, 70));
  EXPECT_FALSE(Painted(pie, 70, 30));
  // A non-circular ellipse: start 0 sweep 45 ends on the diagonal through the centre.
  Bitmap el(220, 120, PixelFormat32bppARGB);
  Graphics ge(&el);
  // The centre is (110, 60). Pixel (170, 63) lies 60 across and 3 down, well within 45 degrees.
  // Pixel (130, 85) lies 20 across and 25 down, about 51 degrees, and is inside the ellipse, so
  // only the sweep leaves it out.
  ge.FillPie(&br, 10, 10, 200, 100, 0, 45);
  EXPECT_TRUE(Painted(el, 170, 63));   // below the x axis, above the diagonal
  EXPECT_FALSE(Painted(el, 130, 85));  // below the diagonal
}

TEST(DrawRender, CardinalSplineGoesThroughEachPoint) {
  Bitmap bmp(120, 80, PixelFormat32bppARGB);
  Graphics g(&bmp);
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  PointF pts[] = {{10, 40}, {30, 10}, {60, 60}, {90, 20}, {110, 50}};
  Pen pen(kBlue, 2);
  ASSERT_EQ(g.DrawCurve(&pen, pts, 5, 0.5f), Ok);
  for (auto& p : pts) {
    bool hit = false;
    // A point with whole coordinates sits on the corner where four pixels meet, so any of the four
    // counts as a hit. For (30, 10) these are columns 29 and 30 in rows 9 and 10.
    for (int dy = -1; dy <= 0; ++dy)
      for (int dx = -1; dx <= 0; ++dx) hit = hit || Painted(bmp, int(p.X) + dx, int(p.Y) + dy);
    EXPECT_TRUE(hit) << p.X << "," << p.Y;
  }
  EXPECT_FALSE(Painted(bmp, 60, 30));
}

TEST(DrawRender, DashPatternsAreInPenWidths) {
  struct Case {
    DashStyle style;
    std::vector<int> runs;  // alternating on/off pixel runs from x = 0 for a width-2 pen
  } cases[] = {
      {DashStyleDash, {6, 2, 6, 2}},
      {DashStyleDot, {2, 2, 2, 2}},
      {DashStyleDashDot, {6, 2, 2, 2, 6}},
      {DashStyleDashDotDot, {6, 2, 2, 2, 2, 2, 6}},
  };
  for (auto& c : cases) {
    Bitmap bmp(100, 20, PixelFormat32bppARGB);
    Graphics g(&bmp);
    Pen pen(kRed, 2);
    pen.SetDashStyle(c.style);
    g.DrawLine(&pen, 0.0f, 10.0f, 100.0f, 10.0f);
    int x = 0;
    bool on = true;
    // x runs on across the runs while on flips after each. For the dash style, pixels 0 to 5 are
    // on, 6 and 7 off, 8 to 13 on, 14 and 15 off.
    for (int run : c.runs) {
      for (int i = 0; i < run; ++i, ++x) EXPECT_EQ(Painted(bmp, x, 10), on) << "style " << c.style << " x " << x;
      on = !on;
    }
    // A pen 2 wide centred on y = 10 covers rows 9 and 10, so row 8 stays empty.
    EXPECT_TRUE(Painted(bmp, 0, 9));
    EXPECT_FALSE(Painted(bmp, 0, 8));
  }
  // A custom pattern.
  Bitmap bmp(60, 20, PixelFormat32bppARGB);
  Graphics g(&bmp);
  Pen pen(kRed, 2);
  // Pattern lengths are multiplied by the pen width of 2: 10 pixels on, then 4 off. So 9 is the
  // last pixel of the first dash and 14 the first of the second.
  REAL pat[] = {5, 2};
  ASSERT_EQ(pen.SetDashPattern(pat, 2), Ok);
  EXPECT_EQ(pen.GetDashStyle(), DashStyleCustom);
  g.DrawLine(&pen, 0.0f, 10.0f, 60.0f, 10.0f);
  EXPECT_TRUE(Painted(bmp, 9, 10));
  EXPECT_FALSE(Painted(bmp, 10, 10));
  EXPECT_FALSE(Painted(bmp, 13, 10));
  EXPECT_TRUE(Painted(bmp, 14, 10));
}

TEST(DrawRender, CapsJoinsAndArrowHeads) {
  Bitmap bmp(100, 100, PixelFormat32bppARGB);
  Graphics g(&bmp);
  Pen pen(kBlue, 4);
  pen.SetEndCap(LineCapArrowAnchor);
  g.DrawLine(&pen, 10.0f, 50.0f, 80.0f, 50.0f);
  // The tip is at the line's end; the head is wider than the line.
  EXPECT_TRUE(Painted(bmp, 78, 50));
  EXPECT_FALSE(Painted(bmp, 80, 50));
  EXPECT_FALSE(Painted(bmp, 81, 50));
  EXPECT_TRUE(Painted(bmp, 73, 46));
  // The line itself covers rows 48 to 51, so row 46 is painted near the tip by the head alone.
  EXPECT_FALSE(Painted(bmp, 50, 46));
  // Round caps reach half a width beyond the ends; flat caps do not.
  Bitmap caps(100, 40, PixelFormat32bppARGB);
  Graphics gc(&caps);
  Pen round(kRed, 8), flat(kRed, 8);
  // With a width of 8 the round caps add 4 at each end, so the line from 20 to 40 reaches from 16
  // to 44. The flat one stops at 20 and 40.
  round.SetLineCap(LineCapRound, LineCapRound, DashCapFlat);
  gc.DrawLine(&round, 20.0f, 10.0f, 40.0f, 10.0f);
  gc.DrawLine(&flat, 20.0f, 30.0f, 40.0f, 30.0f);
  EXPECT_TRUE(Painted(caps, 17, 10));
  EXPECT_TRUE(Painted(caps, 42, 10));
  EXPECT_FALSE(Painted(caps, 18, 30));
  EXPECT_FALSE(Painted(caps, 41, 30));
  // Mixed caps: round start, flat end.
  Bitmap mixed(60, 20, PixelFormat32bppARGB);
  Graphics gm(&mixed);
  Pen mp(kRed, 8);
  mp.SetStartCap(LineCapRound);
  gm.DrawLine(&mp, 20.0f, 10.0f, 40.0f, 10.0f);
  EXPECT_TRUE(Painted(mixed, 17, 10));
  EXPECT_FALSE(Painted(mixed, 41, 10));
  // Joins: a miter corner fills the outer corner, a bevel does not.
  for (LineJoin j : {LineJoinMiter, LineJoinBevel, LineJoinRound}) {
    Bitmap jb(60, 60, PixelFormat32bppARGB);
    Graphics gj(&jb);
    Pen jp(kRed, 10);
    jp.SetLineJoin(j);
    // The path turns at (30, 30) and the pen reaches 5 to each side, so the outer corner is at
    // (35, 25). The middle of pixel (34, 26) is about 5.7 from the turn, beyond the round join and
    // the bevel, and only a miter covers it. Pixel (33, 29) is within all three.
    PointF pts[] = {{10, 30}, {30, 30}, {30, 50}};
    gj.DrawLines(&jp, pts, 3);
    EXPECT_EQ(Painted(jb, 34, 26), j == LineJoinMiter) << j;
    EXPECT_TRUE(Painted(jb, 33, 29));
  }
}

TEST(DrawRender, InsetAlignmentAndTexturePens) {
  Bitmap bmp(60, 60, PixelFormat32bppARGB);
  Graphics g(&bmp);
  Pen pen(kRed, 6);
  pen.SetAlignment(PenAlignmentInset);
  g.DrawRectangle(&pen, 10.0f, 10.0f, 40.0f, 40.0f);
  // Inside the rectangle only: pixels 10..15 painted, 9 and 16 not.
  EXPECT_FALSE(Painted(bmp, 9, 30));
  EXPECT_TRUE(Painted(bmp, 10, 30));
  EXPECT_TRUE(Painted(bmp, 15, 30));
  EXPECT_FALSE(Painted(bmp, 16, 30));
  Bitmap centre(60, 60, PixelFormat32bppARGB);
  Graphics gc(&centre);
  Pen cp(kRed, 6);
  // Without the inset the pen is centred on the edge at 10 and covers 7 to 12, so pixel 13 is
  // clear here but painted above.
  gc.DrawRectangle(&cp, 10.0f, 10.0f, 40.0f, 40.0f);
  EXPECT_TRUE(Painted(centre, 7, 30));
  EXPECT_FALSE(Painted(centre, 13, 30));

  // Texture pen: a 2x2 checker of red and blue.
  Bitmap tex(2, 2, PixelFormat32bppARGB);
  tex.SetPixel(0, 0, kRed);
  tex.SetPixel(1, 1, kRed);
  tex.SetPixel(1, 0, kBlue);
  tex.SetPixel(0, 1, kBlue);
  TextureBrush tb(&tex);
  Pen tp(&tb, 4);
  EXPECT_EQ(tp.GetPenType(), PenTypeTextureFill);
  Bitmap out(20, 20, PixelFormat32bppARGB);
  Graphics go(&out);
  // The texture is laid out from the bitmap's origin and repeats every 2 pixels. Pixel (4, 10)
  // therefore takes texel (0, 0), red, and (5, 10) takes texel (1, 0), blue.
  go.DrawLine(&tp, 0.0f, 10.0f, 20.0f, 10.0f);
  EXPECT_EQ(Px(out, 4, 10).GetValue(), kRed.GetValue());
  EXPECT_EQ(Px(out, 5, 10).GetValue(), kBlue.GetValue());
}

TEST(DrawRender, ClipCombineModesSaveAndRestore) {
  Bitmap bmp(60, 60, PixelFormat32bppARGB);
  Graphics g(&bmp);
  EXPECT_FALSE(g.IsClipEmpty());
  Region r;
  g.GetClip(&r);
  EXPECT_TRUE(r.IsInfinite());
  // The state saved here has the infinite clip, so Restore must bring that back and let the blue
  // fill reach the hole.
  GraphicsState s = g.Save();
  g.SetClip(RectF(20, 20, 20, 20), CombineModeExclude);
  SolidBrush b(kRed);
  g.FillRectangle(&b, 0, 0, 60, 60);
  EXPECT_FALSE(Painted(bmp, 30, 30));  // the hole
  EXPECT_TRUE(Painted(bmp, 10, 10));
  EXPECT_TRUE(Painted(bmp, 45, 45));
  g.Restore(s);
  g.GetClip(&r);
  EXPECT_TRUE(r.IsInfinite());
  SolidBrush blue(kBlue);
  g.FillRectangle(&blue, 25, 25, 10, 10);
  EXPECT_EQ(Px(bmp, 30, 30).GetValue(), kBlue.GetValue());

  // Each mode on a fresh bitmap: start with clip A = (0,0,30,30), combine B = (20,20,30,30).
  struct Case {
    CombineMode mode;
    bool a, both, b, none;  // (10,10), (25,25), (40,40), (55,5)
  } cases[] = {
      {CombineModeReplace, false, true, true, false}, {CombineModeIntersect, false, true, false, false},
      {CombineModeUnion, true, true, true, false},    {CombineModeXor, true, false, true, false},
      {CombineModeExclude, true, false, false, false}, {CombineModeComplement, false, false, true, false},
  };
  // The fill covers the whole bitmap, so what is painted is exactly the combined clip. Exclude
  // keeps A without B, and Complement keeps B without A.
  for (auto& c : cases) {
    Bitmap cb(60, 60, PixelFormat32bppARGB);
    Graphics gc(&cb);
    gc.SetClip(RectF(0, 0, 30, 30));
    GraphicsPath path;
    path.AddRectangle(RectF(20, 20, 30, 30));
    gc.SetClip(&path, c.mode);
    gc.FillRectangle(&b, 0, 0, 60, 60);
    EXPECT_EQ(Painted(cb, 10, 10), c.a) << c.mode;
    EXPECT_EQ(Painted(cb, 25, 25), c.both) << c.mode;
    EXPECT_EQ(Painted(cb, 40, 40), c.b) << c.mode;
    EXPECT_EQ(Painted(cb, 55, 5), c.none) << c.mode;
  }
  // Clips are given in world units and read back in world units.
  Bitmap tb(60, 60, PixelFormat32bppARGB);
  Graphics gt(&tb);
  gt.ScaleTransform(8, 8);
  gt.SetClip(RectF(1, 1, 2, 2));
  RectF cbounds;
  gt.GetClipBounds(&cbounds);
  EXPECT_EQ(cbounds, RectF(1, 1, 2, 2));
  // The clip stays where it was on the device when the transform goes, so the same area now reads
  // as 1 * 8 = 8 for its corner and 2 * 8 = 16 for its size.
  gt.ResetTransform();
  gt.GetClipBounds(&cbounds);
  EXPECT_EQ(cbounds, RectF(8, 8, 16, 16));
  EXPECT_TRUE(gt.IsVisible(8.5f, 8.5f));
  EXPECT_FALSE(gt.IsVisible(7.5f, 8.5f));
  // A region clip in float grid units.
  Region gr(RectF(0.5f, 0.5f, 1.0f, 1.0f));
  gt.ScaleTransform(10, 10);
  gt.SetClip(&gr, CombineModeReplace);
  gt.FillRectangle(&b, 0, 0, 6, 6);
  EXPECT_TRUE(Painted(tb, 5, 5));
  EXPECT_TRUE(Painted(tb, 14, 14));
  EXPECT_FALSE(Painted(tb, 4, 10));
  EXPECT_FALSE(Painted(tb, 15, 10));
}

TEST(DrawRender, RenderingStateReadsBackAndRestores) {
  Bitmap bmp(10, 10);
  Graphics g(&bmp);
  EXPECT_EQ(g.GetSmoothingMode(), SmoothingModeNone);
  EXPECT_EQ(g.GetTextRenderingHint(), TextRenderingHintSystemDefault);
  EXPECT_EQ(g.GetInterpolationMode(), InterpolationModeBilinear);
  GraphicsState s = g.Save();
  g.SetSmoothingMode(SmoothingModeHighQuality);
  g.SetTextRenderingHint(TextRenderingHintAntiAlias);
  g.SetPixelOffsetMode(PixelOffsetModeHalf);
  g.SetCompositingMode(CompositingModeSourceCopy);
  g.SetCompositingQuality(CompositingQualityHighQuality);
  g.SetInterpolationMode(InterpolationModeNearestNeighbor);
  g.TranslateTransform(5, 5);
  // The rotation applies to world points before the translation, so the world origin stays put
  // under it and lands on (5, 5), as checked below.
  g.RotateTransform(30);
  EXPECT_EQ(g.GetSmoothingMode(), SmoothingModeHighQuality);
  EXPECT_EQ(g.GetTextRenderingHint(), TextRenderingHintAntiAlias);
  EXPECT_EQ(g.GetPixelOffsetMode(), PixelOffsetModeHalf);
  EXPECT_EQ(g.GetCompositingMode(), CompositingModeSourceCopy);
  EXPECT_EQ(g.GetCompositingQuality(), CompositingQualityHighQuality);
  EXPECT_EQ(g.GetInterpolationMode(), InterpolationModeNearestNeighbor);
  Matrix m;
  g.GetTransform(&m);
  EXPECT_FALSE(m.IsIdentity());
  // Mapping world points to the device.
  PointF p(0, 0);
  g.TransformPoints(CoordinateSpaceDevice, CoordinateSpaceWorld, &p, 1);
  EXPECT_NEAR(p.X, 5, 1e-4);
  g.TransformPoints(CoordinateSpaceWorld, CoordinateSpaceDevice, &p, 1);
  EXPECT_NEAR(p.X, 0, 1e-4);
  ASSERT_EQ(g.Restore(s), Ok);
  EXPECT_EQ(g.GetSmoothingMode(), SmoothingModeNone);
  EXPECT_EQ(g.GetCompositingMode(), CompositingModeSourceOver);
  g.GetTransform(&m);
  EXPECT_TRUE(m.IsIdentity());
  // Source copy replaces alpha instead of blending.
  g.SetCompositingMode(CompositingModeSourceCopy);
  SolidBrush half(Color(128, 255, 0, 0));
  g.FillRectangle(&half, 0, 0, 10, 10);
  g.FillRectangle(&half, 0, 0, 10, 10);
  EXPECT_NEAR(Px(bmp, 5, 5).GetA(), 128, 1);
  EXPECT_EQ(g.GetLastStatus(), Ok);
  // A missing brush is answered with an error, which the Graphics also keeps as its last status.
  EXPECT_EQ(g.FillRectangle(nullptr, 0, 0, 1, 1), InvalidParameter);
  EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
  // A graphics on nothing answers errors and does not crash.
  Graphics none(static_cast<Image*>(nullptr));
  EXPECT_EQ(none.FillRectangle(&half, 0, 0, 1, 1), InvalidParameter);
}

TEST(DrawRender, LinearGradientsStartOnTheStatedEdge) {
  struct Case {
    float angle;
    int sx, sy, ex, ey;  // pixel nearest the start colour, pixel nearest the end colour
  } cases[] = {
      {0, 0, 50, 99, 50}, {90, 50, 0, 50, 99}, {180, 99, 50, 0, 50}, {270, 50, 99, 50, 0},
  };
  for (auto& c : cases) {
    Bitmap bmp(100, 100, PixelFormat32bppARGB);
    Graphics g(&bmp);
    LinearGradientBrush lg(RectF(0, 0, 100, 100), kRed, kBlue, c.angle);
    g.FillRectangle(&lg, 0, 0, 100, 100);
    EXPECT_TRUE(Near(Px(bmp, c.sx, c.sy), kRed, 4)) << c.angle << " " << drawtest::Hex(Px(bmp, c.sx, c.sy));
    EXPECT_TRUE(Near(Px(bmp, c.ex, c.ey), kBlue, 4)) << c.angle << " " << drawtest::Hex(Px(bmp, c.ex, c.ey));
    // The middle pixel is an even mix in all four directions, so its red is about half of 255.
    Color mid = Px(bmp, 50, 50);
    EXPECT_NEAR(mid.GetR(), 128, 6) << c.angle;
  }
  // Beyond the rectangle the gradient tiles.
  Bitmap t(40, 10, PixelFormat32bppARGB);
  Graphics gt(&t);
  // The rectangle is 20 wide on a bitmap of 40, so a second tile starts with red at pixel 20 and
  // ends with blue at pixel 39.
  LinearGradientBrush lg(RectF(0, 0, 20, 10), kRed, kBlue, LinearGradientModeHorizontal);
  gt.FillRectangle(&lg, 0, 0, 40, 10);
  EXPECT_TRUE(Near(Px(t, 20, 5), kRed, 16));
  EXPECT_TRUE(Near(Px(t, 39, 5), kBlue, 16));
  // Two-point form and interpolation colours.
  Bitmap p(100, 10, PixelFormat32bppARGB);
  Graphics gp(&p);
  LinearGradientBrush two(PointF(0, 0), PointF(100, 0), kRed, kBlue);
  Color cols[] = {kRed, kGreen, kBlue};
  REAL pos[] = {0, 0.5f, 1};
  // These three stops take the place of the plain red to blue, with green at half the length,
  // which is x = 50.
  two.SetInterpolationColors(cols, pos, 3);
  gp.FillRectangle(&two, 0, 0, 100, 10);
  EXPECT_TRUE(Near(Px(p, 50, 5), kGreen, 8));
}

TEST(DrawRender, PathGradientHasTheCentreColourAtItsCentre) {
  Bitmap bmp(100, 100, PixelFormat32bppARGB);
  Graphics g(&bmp);
  GraphicsPath path;
  path.AddEllipse(0, 0, 100, 100);
  PathGradientBrush pg(&path);
  pg.SetCenterColor(kGreen);
  INT n = 1;
  // The count is passed by pointer. One colour serves the whole boundary.
  pg.SetSurroundColors(&kRed, &n);
  // The half units put the centre in the middle of pixel (30, 40), so that pixel shows the centre
  // colour almost unmixed.
  pg.SetCenterPoint(PointF(30.5f, 40.5f));
  ASSERT_EQ(g.FillEllipse(&pg, 0, 0, 100, 100), Ok);
  EXPECT_TRUE(Near(Px(bmp, 30, 40), kGreen, 3)) << drawtest::Hex(Px(bmp, 30, 40));
  EXPECT_TRUE(Near(Px(bmp, 98, 50), kRed, 24)) << drawtest::Hex(Px(bmp, 98, 50));
  EXPECT_FALSE(Painted(bmp, 2, 2));  // outside the ellipse
  // Focus scales widen the centre-coloured area.
  PathGradientBrush focus(&path);
  focus.SetCenterColor(kGreen);
  focus.SetSurroundColors(&kRed, &n);
  // Half the ellipse's size around its centre keeps the centre colour, from 25 to 75 across. Pixel
  // 60 is inside that, while pixel 85 is some 40 percent of the way to the boundary and already
  // mixed with red.
  focus.SetFocusScales(0.5f, 0.5f);
  Bitmap fb(100, 100, PixelFormat32bppARGB);
  Graphics gf(&fb);
  gf.FillRectangle(&focus, 0, 0, 100, 100);
  EXPECT_TRUE(Near(Px(fb, 60, 50), kGreen, 3));
  EXPECT_FALSE(Near(Px(fb, 85, 50), kGreen, 30));
  // A rectangle path.
  GraphicsPath rect;
  rect.AddRectangle(RectF(0, 0, 100, 50));
  PathGradientBrush rg(&rect);
  rg.SetCenterColor(kWhite);
  rg.SetSurroundColors(&kBlue, &n);
  Bitmap rb(100, 50, PixelFormat32bppARGB);
  Graphics gr(&rb);
  gr.FillRectangle(&rg, 0, 0, 100, 50);
  EXPECT_TRUE(Near(Px(rb, 50, 25), kWhite, 8));
  EXPECT_TRUE(Near(Px(rb, 99, 25), kBlue, 12));
}

TEST(DrawRender, ColourMatrixMapsColours) {
  ColorMatrix id = ColorMatrix::Identity();
  ColorMatrix grey{};
  for (int i = 0; i < 3; ++i) {
    // The row is the source channel and the column the result channel. Each result channel gets
    // the same weighted sum, which makes the colour grey.
    grey.m[0][i] = 0.299f;
    grey.m[1][i] = 0.587f;
    grey.m[2][i] = 0.114f;
  }
  grey.m[3][3] = 1;
  grey.m[4][4] = 1;
  ColorMatrix alpha = ColorMatrix::Identity();
  alpha.m[3][3] = 0.5f;
  ColorMatrix over = ColorMatrix::Identity();
  // Row 4 is added as an offset, where 1 stands for a full channel. Red would pass its maximum and
  // stops at 255.
  over.m[4][0] = 2.0f;  // clamped
  const ARGB src = 0xFF4080C0;
  struct Case {
    const ColorMatrix* m;
    ARGB expected;
  } cases[] = {
      {&id, src},
      {&grey, 0xFF747474u},  // 0.299*64 + 0.587*128 + 0.114*192 = 116.2
      {&alpha, 0x804080C0},
      {&over, 0xFFFF80C0},
  };
  for (auto& c : cases) {
    Color got(ApplyColorMatrix(*c.m, src));
    EXPECT_TRUE(Near(got, Color(c.expected), 1)) << drawtest::Hex(got);
    // Drawn through image attributes onto a transparent ARGB bitmap.
    Bitmap in(4, 4, PixelFormat32bppARGB);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) in.SetPixel(x, y, Color(src));
    Bitmap out(4, 4, PixelFormat32bppARGB);
    Graphics g(&out);
    ImageAttributes ia;
    ia.SetColorMatrix(c.m, ColorMatrixFlagsDefault, ColorAdjustTypeBitmap);
    // The same matrix must give the same colour through DrawImage as through the direct call
    // above, with one more step of rounding allowed.
    ASSERT_EQ(g.DrawImage(&in, RectF(0, 0, 4, 4), 0, 0, 4, 4, UnitPixel, &ia), Ok);
    EXPECT_TRUE(Near(Px(out, 2, 2), Color(c.expected), 2)) << drawtest::Hex(Px(out, 2, 2));
  }
}

TEST(DrawRender, WindowBufferReportsTouchedRectangles) {
  WindowBuffer buf(100, 80);
  std::vector<Rect> asked;
  buf.SetRepaintHandler([&](const Rect& r) { asked.push_back(r); });
  {
    Graphics g(&buf);
    SolidBrush b(kRed);
    g.FillRectangle(&b, 10, 20, 5, 6);
    // The handler is called during the fill, while the Graphics is still open. The checks allow a
    // small margin around the rectangle, but no more than 12 in width for a fill 5 wide.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_LE(asked[0].X, 10);
    EXPECT_LE(asked[0].Y, 20);
    EXPECT_GE(asked[0].GetRight(), 15);
    EXPECT_GE(asked[0].GetBottom(), 26);
    EXPECT_LE(asked[0].Width, 12);
    // Clipped to the buffer and to the clip.
    g.SetClip(RectF(0, 0, 50, 50));
    g.FillRectangle(&b, 40, 40, 100, 100);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].GetRight(), 50);
    EXPECT_EQ(asked[1].GetBottom(), 50);
    // Drawing fully outside the clip asks for nothing.
    g.FillRectangle(&b, 60, 60, 10, 10);
    EXPECT_EQ(asked.size(), 2u);
  }
  // TakeDirty answers one rectangle around both fills, hence a left edge from the first and a
  // right edge from the second. It also resets the record, so the next call finds nothing.
  Rect d = buf.TakeDirty();
  EXPECT_LE(d.X, 10);
  EXPECT_GE(d.GetRight(), 50);
  EXPECT_TRUE(buf.TakeDirty().IsEmptyArea());
  EXPECT_TRUE(Painted(*buf.GetBitmap(), 12, 22));
  // Resizing keeps the picture.
  buf.Resize(120, 90);
  EXPECT_TRUE(Painted(*buf.GetBitmap(), 12, 22));
  EXPECT_EQ(buf.Width(), 120);
}

TEST(DrawRender, SampleScenesRenderAndAreWrittenAsPng) {
  ASSERT_TRUE(DrawStartup());
  auto scenes = RenderSampleScenes();
  ASSERT_EQ(scenes.size(), 7u);
  for (auto& s : scenes) {
    ASSERT_TRUE(s.bitmap->IsValid()) << s.name;
    // Something besides the background was drawn.
    Color bg = Px(*s.bitmap, 0, int(s.bitmap->GetHeight()) - 1);
    int differ = 0;
    for (UINT y = 0; y < s.bitmap->GetHeight(); y += 3)
      for (UINT x = 0; x < s.bitmap->GetWidth(); x += 3) differ += Px(*s.bitmap, int(x), int(y)) != bg;
    EXPECT_GT(differ, 50) << s.name;
  }
  const char* bin = std::getenv("QV_BINARY_DIR");
  std::string dir = std::string(bin ? bin : ".") + "/drawscenes";
  EXPECT_EQ(WriteSampleScenes(dir), 7);
  // Loading one of the files again shows that a readable picture was written, not just that a
  // count came back.
  Bitmap back(dir + "/text.png");
  EXPECT_EQ(back.GetLastStatus(), Ok);
}

TEST(DrawRender, TextureBrushTilesWithItsTransform) {
  Bitmap tex(2, 1, PixelFormat32bppARGB);
  tex.SetPixel(0, 0, kRed);
  tex.SetPixel(1, 0, kBlue);
  TextureBrush tb(&tex);
  Bitmap out(8, 4, PixelFormat32bppARGB);
  Graphics g(&out);
  g.FillRectangle(&tb, 0, 0, 8, 4);
  EXPECT_EQ(Px(out, 0, 3).GetValue(), kRed.GetValue());
  EXPECT_EQ(Px(out, 3, 0).GetValue(), kBlue.GetValue());
  // Scaled by 2 and moved by one pixel: pixels 1-2 red, 3-4 blue (unfiltered).
  g.SetInterpolationMode(InterpolationModeNearestNeighbor);
  tb.ScaleTransform(2, 2);
  // Appending puts the move after the scaling, so it is one pixel of the output. Before the
  // scaling it would be doubled to two.
  tb.TranslateTransform(1, 0, MatrixOrderAppend);
  g.FillRectangle(&tb, 0, 0, 8, 4);
  EXPECT_EQ(Px(out, 1, 0).GetValue(), kRed.GetValue());
  EXPECT_EQ(Px(out, 2, 0).GetValue(), kRed.GetValue());
  EXPECT_EQ(Px(out, 3, 0).GetValue(), kBlue.GetValue());
  // A part of the image as the texture.
  TextureBrush part(&tex, WrapModeTile, RectF(1, 0, 1, 1));
  g.FillRectangle(&part, 0, 0, 8, 4);
  EXPECT_EQ(Px(out, 0, 0).GetValue(), kBlue.GetValue());
  EXPECT_EQ(Px(out, 7, 3).GetValue(), kBlue.GetValue());
}

TEST(DrawRender, PathGradientUnderAGraphCurve) {
  // The fill under a graph: centre at the bottom-left corner (on the boundary), focus
  // scales 1.0 and 0.2, surround colour on the curve.
  const int w = 400, h = 200, n = 400;
  std::vector<PointF> pts;
  pts.push_back(PointF(0, h));
  // Dividing by n - 1 puts the last point at x = w exactly, above the closing corner. The curve
  // stays between y = 30 and y = 90, so pixel (200, 20) is outside the path.
  for (int i = 0; i < n; ++i) pts.push_back(PointF(i * float(w) / (n - 1), 60 + 30 * std::sin(i * 0.05f)));
  pts.push_back(PointF(w, h));
  GraphicsPath path;
  path.AddPolygon(pts.data(), INT(pts.size()));
  PathGradientBrush pg(&path);
  pg.SetCenterPoint(PointF(0, h));
  pg.SetCenterColor(Color(255, 0, 0, 255));
  INT one = 1;
  pg.SetSurroundColors(&kRed, &one);
  // The centre colour fills the full width but only a fifth of the height, measured from the
  // centre on the bottom edge. Row 198 lies in that band, while row 75 is close to the curve and
  // must be mostly red.
  pg.SetFocusScales(1.0f, 0.2f);
  Bitmap bmp(w, h, PixelFormat32bppARGB);
  Graphics g(&bmp);
  ASSERT_EQ(g.FillPath(&pg, &path), Ok);
  EXPECT_TRUE(Near(Px(bmp, 200, h - 2), Color(255, 0, 0, 255), 8)) << drawtest::Hex(Px(bmp, 200, h - 2));
  EXPECT_GT(Px(bmp, 200, 75).GetR(), 200) << drawtest::Hex(Px(bmp, 200, 75));
  EXPECT_FALSE(Painted(bmp, 200, 20));  // above the curve
}
