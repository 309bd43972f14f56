// Matrices, paths (arcs, cardinal splines, flattening, bounds) and regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/draw/draw.h"
#include "platform/draw/reference.h"

using namespace qv;

TEST(DrawMatrix, PrependAndAppendOrders) {
  // Prepend: the new operation applies first. Rotate 90 then translate (10, 0) appended:
  // (1, 0) -> (0, 1) -> (10, 1).
  Matrix a;
  a.Rotate(90);
  a.Translate(10, 0, MatrixOrderAppend);
  PointF p(1, 0);
  a.TransformPoints(&p);
  EXPECT_NEAR(p.X, 10, 1e-5);
  EXPECT_NEAR(p.Y, 1, 1e-5);
  // Same calls with prepend: translate first, then rotate: (1, 0) -> (11, 0) -> (0, 11).
  Matrix b;
  b.Rotate(90);
  b.Translate(10, 0, MatrixOrderPrepend);
  p = PointF(1, 0);
  b.TransformPoints(&p);
  EXPECT_NEAR(p.X, 0, 1e-5);
  EXPECT_NEAR(p.Y, 11, 1e-5);
  // Vectors ignore the translation.
  PointF v(1, 0);
  b.TransformVectors(&v);
  EXPECT_NEAR(v.X, 0, 1e-5);
  EXPECT_NEAR(v.Y, 1, 1e-5);
  // Invert round trip; a singular matrix refuses.
  Matrix c(2, 0, 0, 4, 5, 6);
  ASSERT_EQ(c.Invert(), Ok);
  PointF q(7, 10);
  c.TransformPoints(&q);
  EXPECT_NEAR(q.X, 1, 1e-5);
  EXPECT_NEAR(q.Y, 1, 1e-5);
  Matrix s(0, 0, 0, 0, 1, 1);
  EXPECT_EQ(s.Invert(), InvalidParameter);
  // Scale and shear orders; RotateAt keeps the centre.
  Matrix r;
  r.RotateAt(180, PointF(5, 5));
  PointF z(5, 5), o(6, 5);
  r.TransformPoints(&z);
  r.TransformPoints(&o);
  EXPECT_NEAR(z.X, 5, 1e-5);
  EXPECT_NEAR(o.X, 4, 1e-5);
}

TEST(DrawPath, ArcsFollowTheClockwiseAngleConvention) {
  struct Case {
    float start, sweep;
    float ex, ey;  // expected end point on the circle of radius 10 around (10, 10)
  } cases[] = {
      {0, 90, 10, 20},    // clockwise on a y-down surface: ends at the bottom
      {0, -90, 10, 0},    // counter-clockwise: ends at the top
      {90, 90, 0, 10},
      {-20, 110, 10 + 10 * std::cos(90 * M_PI / 180), 10 + 10 * std::sin(90 * M_PI / 180)},
      {0, 360, 20, 10},
  };
  for (auto& c : cases) {
    GraphicsPath p;
    ASSERT_EQ(p.AddArc(0, 0, 20, 20, c.start, c.sweep), Ok);
    PointF first = p.Points().front(), last;
    p.GetLastPoint(&last);
    EXPECT_NEAR(first.X, 10 + 10 * std::cos(c.start * M_PI / 180), 1e-3) << c.start;
    EXPECT_NEAR(first.Y, 10 + 10 * std::sin(c.start * M_PI / 180), 1e-3) << c.start;
    EXPECT_NEAR(last.X, c.ex, 1e-3) << c.start << " " << c.sweep;
    EXPECT_NEAR(last.Y, c.ey, 1e-3) << c.start << " " << c.sweep;
  }
  // On a non-circular ellipse the angle is that of the actual point: 45 degrees on a
  // 200 x 100 ellipse ends where dx == dy.
  GraphicsPath e;
  e.AddArc(0, 0, 200, 100, 0, 45);
  PointF last;
  e.GetLastPoint(&last);
  double d = 100.0 * 50.0 / std::sqrt(100.0 * 100.0 + 50.0 * 50.0);
  EXPECT_NEAR(last.X, 100 + d, 1e-2);
  EXPECT_NEAR(last.Y, 50 + d, 1e-2);
  // Bézier approximation stays on the ellipse.
  GraphicsPath f(e);
  f.Flatten(nullptr, 0.05f);
  for (const PointF& q : f.Points()) {
    double u = (q.X - 100) / 100, v = (q.Y - 50) / 50;
    EXPECT_NEAR(u * u + v * v, 1.0, 0.01);
  }
  // A pie is a closed figure from the centre.
  GraphicsPath pie;
  pie.AddPie(0, 0, 20, 20, 0, 90);
  EXPECT_EQ(pie.Points().front(), PointF(10, 10));
  EXPECT_TRUE(pie.Types().back() & PathPointTypeCloseSubpath);
  EXPECT_TRUE(pie.IsVisible(15, 15));
  EXPECT_FALSE(pie.IsVisible(5, 15));
  EXPECT_FALSE(pie.IsVisible(15, 5));
}

TEST(DrawPath, CardinalSplinePassesThroughEveryPoint) {
  PointF pts[] = {{0, 0}, {10, 20}, {30, 5}, {45, 30}, {60, 0}};
  for (float tension : {0.0f, 0.5f, 1.0f}) {
    GraphicsPath p;
    ASSERT_EQ(p.AddCurve(pts, 5, tension), Ok);
    ASSERT_EQ(p.GetPointCount(), 13);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.Points()[size_t(3 * i)], pts[i]);
  }
  // Tension 0 gives straight segments: control points on the chord.
  auto bz = CardinalSplineBeziers(pts, 5, 0.0f, false);
  EXPECT_EQ(bz[1], pts[0]);
  EXPECT_EQ(bz[2], pts[1]);
  // Default tension 0.5: tangent at an inner point is (next - previous) / 6 per control.
  auto b5 = CardinalSplineBeziers(pts, 5, 0.5f, false);
  EXPECT_NEAR(b5[4].X, pts[1].X + (pts[2].X - pts[0].X) / 6.0f, 1e-5);
  EXPECT_NEAR(b5[4].Y, pts[1].Y + (pts[2].Y - pts[0].Y) / 6.0f, 1e-5);
  // Closed curve returns to the first point and is closed.
  GraphicsPath c;
  ASSERT_EQ(c.AddClosedCurve(pts, 5), Ok);
  EXPECT_EQ(c.GetPointCount(), 16);
  EXPECT_EQ(c.Points().back(), pts[0]);
  EXPECT_TRUE(c.Types().back() & PathPointTypeCloseSubpath);
  // Offset and segment count draw part of the same curve.
  GraphicsPath part;
  ASSERT_EQ(part.AddCurve(pts, 5, 1, 2, 0.5f), Ok);
  EXPECT_EQ(part.GetPointCount(), 7);
  EXPECT_EQ(part.Points().front(), pts[1]);
  EXPECT_EQ(part.Points().back(), pts[3]);
  EXPECT_EQ(part.AddCurve(pts, 5, 3, 2, 0.5f), InvalidParameter);
  EXPECT_EQ(part.AddCurve(pts, 1, 0.5f), InvalidParameter);
}

TEST(DrawPath, FlattenBoundsAndWiden) {
  PointF pts[] = {{0, 0}, {10, 10}, {20, 0}};
  GraphicsPath p;
  p.AddCurve(pts, 3, 0.5f);
  GraphicsPath flat(p);
  ASSERT_EQ(flat.Flatten(nullptr, 1.0f), Ok);
  for (BYTE t : flat.Types()) EXPECT_NE(t & PathPointTypePathTypeMask, PathPointTypeBezier);
  EXPECT_EQ(flat.Points().front(), pts[0]);
  EXPECT_EQ(flat.Points().back(), pts[2]);
  GraphicsPath fine(p);
  fine.Flatten(nullptr, 0.01f);
  EXPECT_GT(fine.GetPointCount(), flat.GetPointCount());
  // Flattening through a matrix works in the transformed space.
  GraphicsPath scaled(p);
  Matrix m(8, 0, 0, 8, 0, 0);
  scaled.Flatten(&m, 1.0f);
  EXPECT_EQ(scaled.Points().back(), PointF(160, 0));

  RectF b;
  p.GetBounds(&b);
  EXPECT_NEAR(b.X, 0, 1e-4);
  EXPECT_NEAR(b.Width, 20, 1e-4);
  EXPECT_GT(b.Height, 9.9f);  // the curve bulges through (10, 10)
  EXPECT_LT(b.Height, 11.5f);
  Pen pen(Color(Color::Black), 4);
  RectF bp;
  p.GetBounds(&bp, nullptr, &pen);
  EXPECT_NEAR(bp.X, -2, 1e-4);

  GraphicsPath line;
  line.AddLine(0, 0, 100, 0);
  EXPECT_TRUE(line.IsOutlineVisible(50, 1.5f, &pen));
  EXPECT_FALSE(line.IsOutlineVisible(50, 3, &pen));
  line.Widen(&pen);
  EXPECT_TRUE(line.IsVisible(50, 1.5f));
  EXPECT_FALSE(line.IsVisible(50, 2.5f));

  GraphicsPath r;
  r.AddRectangle(RectF(1, 2, 3, 4));
  ASSERT_EQ(r.GetPointCount(), 4);
  BYTE types[4];
  r.GetPathTypes(types, 4);
  EXPECT_EQ(types[0], PathPointTypeStart);
  EXPECT_EQ(types[3], PathPointTypeLine | PathPointTypeCloseSubpath);
  EXPECT_EQ(r.GetPathTypes(types, 2), InsufficientBuffer);
}

TEST(DrawRegion, CombineModesTransformsAndBounds) {
  Region inf;
  EXPECT_TRUE(inf.IsInfinite());
  RectF b;
  inf.GetBounds(&b);
  EXPECT_EQ(b, RectF(-4194304, -4194304, 8388608, 8388608));

  struct Case {
    CombineMode mode;
    bool in00, in15, in25;  // points (0.5,0.5) only in A, (1.5,1.5) in both, (2.5,2.5) only in B
  } cases[] = {
      {CombineModeReplace, false, true, true},   {CombineModeIntersect, false, true, false},
      {CombineModeUnion, true, true, true},      {CombineModeXor, true, false, true},
      {CombineModeExclude, true, false, false},  {CombineModeComplement, false, false, true},
  };
  for (auto& c : cases) {
    Region a(RectF(0, 0, 2, 2));
    Region bb(RectF(1, 1, 2, 2));
    a.Combine(&bb, c.mode);
    EXPECT_EQ(a.IsVisible(0.5f, 0.5f), c.in00) << c.mode;
    EXPECT_EQ(a.IsVisible(1.5f, 1.5f), c.in15) << c.mode;
    EXPECT_EQ(a.IsVisible(2.5f, 2.5f), c.in25) << c.mode;
  }
  // Float units, translate, scale, rotate.
  Region r(RectF(0.25f, 0.5f, 1.5f, 2.0f));
  r.Translate(1, 1);
  r.GetBounds(&b);
  EXPECT_EQ(b, RectF(1.25f, 1.5f, 1.5f, 2.0f));
  r.Scale(2, 2);
  r.GetBounds(&b);
  EXPECT_EQ(b, RectF(2.5f, 3, 3, 4));
  r.Scale(0.5f, 0.5f);
  r.Rotate(90, PointF(0, 0));
  r.GetBounds(&b);
  EXPECT_NEAR(b.X, -3.5f, 1e-4);
  EXPECT_NEAR(b.Y, 1.25f, 1e-4);
  EXPECT_NEAR(b.Width, 2.0f, 1e-4);
  EXPECT_NEAR(b.Height, 1.5f, 1e-4);
  r.Rotate(-90, PointF(0, 0));
  r.GetBounds(&b);
  EXPECT_NEAR(b.X, 1.25f, 1e-4);

  // Exclude from the infinite region leaves a hole; intersect with empty is empty.
  Region hole;
  hole.Exclude(RectF(0, 0, 10, 10));
  EXPECT_FALSE(hole.IsInfinite());
  EXPECT_FALSE(hole.IsVisible(5, 5));
  EXPECT_TRUE(hole.IsVisible(50, 50));
  Region e(RectF(0, 0, 1, 1));
  e.Intersect(RectF(5, 5, 1, 1));
  EXPECT_TRUE(e.IsEmpty());
  Region u(RectF(0, 0, 1, 1));
  u.Union(RectF(1, 0, 1, 1));
  Region v(RectF(0, 0, 2, 1));
  EXPECT_TRUE(u.Equals(&v));
  GraphicsPath circle;
  circle.AddEllipse(0, 0, 10, 10);
  Region c(&circle);
  EXPECT_TRUE(c.IsVisible(5, 5));
  EXPECT_FALSE(c.IsVisible(0.5f, 0.5f));
  EXPECT_EQ(c.Intersect(static_cast<const GraphicsPath*>(nullptr)), InvalidParameter);
}

// Rectangles combine with rectangles exactly, by their edges, without path clipping, in every
// mode and through transforms that keep them rectangles; a shape combines only with the pieces
// it reaches; a clip of many pieces fills as one shape (no seam where two pieces meet).
TEST(DrawRegion, RectanglesCombineExactlyAndShapesOnlyWithThePiecesTheyReach) {
  // Sample points between the quarter-unit edges of the rectangles.
  const int N = 120;
  auto at = [](int i) { return 0.125f + 0.25f * float(i); };
  unsigned seed = 12345;
  auto next = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) % unsigned(n));
  };
  const RectF base(2.25f, 3.5f, 20, 18);
  Region region(base);
  std::vector<char> model(N * N);
  auto apply = [&](const RectF& r, CombineMode mode) {
    Region other(r);
    region.Combine(&other, mode);
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        char& in = model[size_t(y * N + x)];
        const bool inB = r.Contains(at(x), at(y));
        switch (mode) {
          case CombineModeIntersect: in = in && inB; break;
          case CombineModeUnion: in = in || inB; break;
          case CombineModeXor: in = (in != 0) != inB; break;
          case CombineModeExclude: in = in && !inB; break;
          default: in = inB && !in; break;
        }
      }
  };
  auto same = [&](const Region& g, float scale, float dx, float dy) {
    int wrong = 0;
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x)
        wrong += g.IsVisible(scale * at(x) + dx, scale * at(y) + dy) != (model[size_t(y * N + x)] != 0);
    return wrong;
  };
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) model[size_t(y * N + x)] = base.Contains(at(x), at(y));
  const CombineMode modes[] = {CombineModeIntersect, CombineModeUnion, CombineModeXor, CombineModeExclude,
                               CombineModeComplement};
  const unsigned long long shaped = ShapedClips();
  for (int step = 0; step < 80; ++step) {
    const RectF r(0.25f * float(next(100)), 0.25f * float(next(100)), 0.25f * float(1 + next(30)),
                  0.25f * float(1 + next(30)));
    apply(r, step % 4 == 3 ? modes[next(5)] : CombineModeExclude);
    if (region.IsEmpty()) apply(base, CombineModeUnion);
    ASSERT_EQ(same(region, 1, 0, 0), 0) << "step " << step;
  }
  EXPECT_EQ(ShapedClips(), shaped) << "rectangles with rectangles: no path clipping";
  Region moved(region);
  Matrix m(2, 0, 0, 2, 3, -2);
  moved.Transform(&m);
  EXPECT_EQ(same(moved, 2, 3, -2), 0);
  moved.Translate(-3, 2);
  EXPECT_EQ(same(moved, 2, 0, 0), 0);
  EXPECT_EQ(ShapedClips(), shaped);

  // A shape reaching a corner of many pieces: one path clipping of the pieces it reaches.
  apply(RectF(0, 0, 29, 29), CombineModeUnion);
  for (int i = 0; i < 12; ++i) apply(RectF(4.0f + 2 * float(i), 5.25f, 0.5f, 22), CombineModeExclude);
  for (int i = 0; i < 5; ++i) apply(RectF(2.0f, 10.0f + 3 * float(i), 26, 0.5f), CombineModeExclude);
  GraphicsPath disc;
  disc.AddEllipse(1.0f, 1.0f, 6.0f, 6.0f);
  unsigned long long before = ShapedClipElements();
  Region all(&disc);
  all.Union(&region);  // the whole region and the disc as shapes, for the size of their paths
  const unsigned long long whole = ShapedClipElements() - before;
  before = ShapedClipElements();
  Region cut(region);
  cut.Exclude(&disc);
  EXPECT_EQ(ShapedClips(), shaped + 2);
  const unsigned long long used = ShapedClipElements() - before;
  EXPECT_LT(used, whole / 4) << "elements of the pieces the disc reaches and the disc";
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const float dx = at(x) - 4, dy = at(y) - 4, d = std::sqrt(dx * dx + dy * dy);
      if (std::fabs(d - 3) < 0.2f) continue;  // the disc's outline is flattened
      ASSERT_EQ(cut.IsVisible(at(x), at(y)), model[size_t(y * N + x)] && d > 3) << x << "," << y;
    }

  // Filled through a clip of pieces meeting at quarter pixels: a pixel across two pieces is
  // covered whole, and the picture is the one of the same clip made as one shape.
  auto fill = [](bool pieces) {
    Bitmap b(40, 40, PixelFormat32bppARGB);
    Graphics g(&b);
    g.Clear(Color(0xFF000000u));
    g.SetClip(RectF(5.5f, 5.5f, 30, 30));
    if (pieces) {
      g.SetClip(RectF(15.25f, 15.25f, 10.5f, 10.5f), CombineModeExclude);
    } else {
      GraphicsPath hole(FillModeAlternate);
      hole.AddRectangle(RectF(15.25f, 15.25f, 10.5f, 10.5f));
      hole.AddEllipse(100.0f, 100.0f, 2.0f, 2.0f);  // not a rectangle: path clipping
      g.SetClip(&hole, CombineModeExclude);
    }
    SolidBrush white(Color(0xFFFFFFFFu));
    g.FillRectangle(&white, 0.0f, 0.0f, 40.0f, 40.0f);
    std::vector<ARGB> px;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        Color c;
        b.GetPixel(x, y, &c);
        px.push_back(c.GetValue());
      }
    return px;
  };
  const std::vector<ARGB> pieces = fill(true), shape = fill(false);
  EXPECT_EQ(pieces[15 * 40 + 10], 0xFFFFFFFFu) << "the row where the band above the hole meets the piece left of it";
  EXPECT_EQ(pieces[25 * 40 + 30], 0xFFFFFFFFu);
  EXPECT_EQ(pieces, shape);
}

// Many rectangles cut from a clip at once (a selected item's clip less the name labels near
// it) give the picture of cutting them one by one, under a scale and offset, under a turn,
// and from a clip that holds a shape; the cut of rectangles from rectangles takes no path
// clipping.
TEST(DrawRegion, ManyRectanglesExcludedAtOnceAsOneByOne) {
  unsigned seed = 777;
  auto next = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) % unsigned(n));
  };
  std::vector<RectF> cuts;
  for (int i = 0; i < 60; ++i)
    cuts.emplace_back(0.25f * float(next(240)), 0.25f * float(next(240)), 0.25f * float(1 + next(60)),
                      0.25f * float(1 + next(14)));
  cuts.emplace_back(10.0f, 10.0f, 0.0f, 5.0f);  // empty: cuts nothing
  cuts.emplace_back(40.0f, 12.0f, -6.0f, 4.0f);  // given the other way round
  struct Case {
    const char* what;
    float scale, turn;
    bool shape;
  };
  const Case cases[] = {{"plain", 1, 0, false}, {"scaled", 1.5f, 0, false}, {"turned", 1, 20, false},
                        {"with a shape", 1, 0, true}};
  for (const Case& k : cases) {
    auto paint = [&](bool atOnce, unsigned long long* shaped) {
      Bitmap b(90, 90, PixelFormat32bppARGB);
      Graphics g(&b);
      g.Clear(Color(0xFF000000u));
      g.TranslateTransform(3.5f, 2.25f);
      g.ScaleTransform(k.scale, k.scale);
      g.RotateTransform(k.turn);
      g.SetClip(RectF(1.5f, 2.5f, 55, 50));
      if (k.shape) {
        GraphicsPath disc;
        disc.AddEllipse(30.0f, 30.0f, 20.0f, 20.0f);
        g.SetClip(&disc, CombineModeUnion);
      }
      const unsigned long long before = ShapedClips();
      if (atOnce) {
        EXPECT_EQ(g.ExcludeClip(cuts.data(), INT(cuts.size())), Ok);
      } else {
        for (const RectF& r : cuts) g.SetClip(r, CombineModeExclude);
      }
      *shaped = ShapedClips() - before;
      SolidBrush white(Color(0xFFFFFFFFu));
      g.FillRectangle(&white, -20.0f, -20.0f, 120.0f, 120.0f);
      std::vector<ARGB> px;
      for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 90; ++x) {
          Color c;
          b.GetPixel(x, y, &c);
          px.push_back(c.GetValue());
        }
      return px;
    };
    unsigned long long shapedAtOnce = 0, shapedOneByOne = 0;
    const std::vector<ARGB> atOnce = paint(true, &shapedAtOnce), oneByOne = paint(false, &shapedOneByOne);
    EXPECT_EQ(atOnce, oneByOne) << k.what;
    EXPECT_GT(std::count(atOnce.begin(), atOnce.end(), 0xFF000000u), 100) << k.what << ": something is cut";
    if (!k.shape && k.turn == 0) EXPECT_EQ(shapedAtOnce, 0u) << k.what;
  }
  Bitmap b(4, 4, PixelFormat32bppARGB);
  Graphics g(&b);
  EXPECT_EQ(g.ExcludeClip(nullptr, 0), Ok);
  EXPECT_EQ(g.ExcludeClip(nullptr, 2), InvalidParameter);
  EXPECT_EQ(g.ExcludeClip(cuts.data(), -1), InvalidParameter);
}

TEST(DrawTypes, ColoursAndRectangles) {
  Color c(0x80102030u);
  EXPECT_EQ(c.GetA(), 0x80);
  EXPECT_EQ(c.ToCOLORREF(), 0x302010u);
  Color d;
  d.SetFromCOLORREF(0x302010u);
  EXPECT_EQ(d.GetValue(), 0xFF102030u);
  RectF a(0, 0, 2, 2), b(1, 1, 2, 2), u, i;
  RectF::Union(u, a, b);
  EXPECT_EQ(u, RectF(0, 0, 3, 3));
  EXPECT_TRUE(RectF::Intersect(i, a, b));
  EXPECT_EQ(i, RectF(1, 1, 1, 1));
  EXPECT_FALSE(RectF::Intersect(i, a, RectF(5, 5, 1, 1)));
  EXPECT_TRUE(a.Contains(1.9f, 0));
  EXPECT_FALSE(a.Contains(2, 0));
  Rect r(1, 2, 3, 4);
  r.Inflate(1, 1);
  EXPECT_EQ(r, Rect(0, 1, 5, 6));
}
