// Path-gradient fills: the fast road (row evaluation, kept tables) gives the very bytes of
// the plain road (every pixel through PathGradientBrush::ColorAt, nothing kept), over a
// table of brushes, fills, transforms, clips, sizes and colours drawn from a fixed seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draw_test_util.h"
#include "platform/draw/reference.h"

using namespace qv;
using drawtest::Pixels;
using drawtest::Rng;

namespace {

// The brush's own path: the kinds the components build, and arbitrary polygons and curves.
std::unique_ptr<GraphicsPath> BrushPath(Rng& rng, const RectF& box) {
  auto path = std::make_unique<GraphicsPath>();
  switch (rng.Int(0, 4)) {
    case 0: path->AddEllipse(box); break;
    case 1: path->AddRectangle(box); break;
    case 2: path->AddPie(box, rng.Real(0, 360), rng.Real(20, 340)); break;
    default: {
      std::vector<PointF> pts(size_t(rng.Int(3, 8)));
      for (auto& p : pts) p = PointF(box.X + rng.Real(0, box.Width), box.Y + rng.Real(0, box.Height));
      if (rng.Int(0, 1)) path->AddPolygon(pts.data(), INT(pts.size()));
      else path->AddClosedCurve(pts.data(), INT(pts.size()));
    }
  }
  return path;
}

// One case drawn on a fresh bitmap; answers the raw pixel bytes.
std::vector<BYTE> DrawCase(unsigned seed, bool reference) {
  Rng rng(seed);
  const int w = seed % 17 == 0 ? 1 : rng.Int(1, 97), h = seed % 17 == 0 ? 1 : rng.Int(1, 71);
  const PixelFormat fmt = rng.Int(0, 1) ? PixelFormat32bppARGB : PixelFormat32bppPARGB;
  Bitmap bmp(w, h, fmt);
  Graphics g(&bmp);
  g.Clear(Color(rng.Int(0, 1) ? 0xFFFFFFFFu : 0u));
  g.SetSmoothingMode(rng.Int(0, 3) ? SmoothingModeHighQuality : SmoothingModeNone);
  switch (rng.Int(0, 3)) {
    case 0: break;
    case 1: g.ScaleTransform(float(rng.Int(1, 8)), float(rng.Int(1, 8))); break;
    case 2: g.TranslateTransform(rng.Real(-3, 3), rng.Real(-3, 3)); g.ScaleTransform(0.5f, 0.75f); break;
    default: g.RotateTransform(rng.Real(-40, 40)); break;
  }
  switch (rng.Int(0, 3)) {
    case 0: g.SetClip(RectF(rng.Real(0, w / 2.0f), rng.Real(0, h / 2.0f), rng.Real(1, w), rng.Real(1, h))); break;
    case 1: {
      GraphicsPath clip;
      clip.AddEllipse(RectF(rng.Real(-5, 5), rng.Real(-5, 5), rng.Real(2, w), rng.Real(2, h)));
      g.SetClip(&clip);
      break;
    }
    default: break;
  }
  // The fill: odd and tiny sizes, partly off the bitmap at times.
  RectF r(rng.Real(-4, w * 0.6f), rng.Real(-4, h * 0.6f), rng.Real(0.3f, w * 0.9f + 1), rng.Real(0.3f, h * 0.9f + 1));
  if (seed % 11 == 0) r = RectF(float(rng.Int(0, w - 1)), float(rng.Int(0, h - 1)), 1, 1);
  // The brush path: the fill grown by one (as the components make it) or any box nearby.
  RectF box = rng.Int(0, 2) ? RectF(r.X - 1, r.Y - 1, r.Width + 2, r.Height + 2)
                            : RectF(rng.Real(-6, w * 0.5f), rng.Real(-6, h * 0.5f), rng.Real(1, w), rng.Real(1, h));
  std::unique_ptr<GraphicsPath> path = BrushPath(rng, box);
  PathGradientBrush brush(path.get());
  brush.SetCenterColor(Color(rng.Colour()));
  std::vector<Color> surround(static_cast<size_t>(std::min<INT>(brush.GetPointCount(), rng.Int(0, 2) ? 1 : rng.Int(2, 6))));
  for (auto& c : surround) c = Color(rng.Colour());
  INT count = INT(surround.size());
  brush.SetSurroundColors(surround.data(), &count);
  switch (rng.Int(0, 4)) {
    case 0: brush.SetFocusScales(rng.Real(0, 1), rng.Real(0, 1)); break;
    case 1: brush.SetFocusScales(1.0f, 0.2f); break;
    default: break;
  }
  switch (rng.Int(0, 5)) {
    case 0: brush.SetBlendBellShape(rng.Real(0, 1), rng.Real(0, 1)); break;
    case 1: brush.SetBlendTriangularShape(rng.Real(0, 1), rng.Real(0, 1)); break;
    case 2: {
      const REAL f[] = {0, 0.7f, 0.2f, 1}, p[] = {0, 0.3f, 0.6f, 1};
      brush.SetBlend(f, p, 4);
      break;
    }
    default: break;
  }
  switch (rng.Int(0, 3)) {
    case 0: brush.SetCenterPoint(PointF(rng.Real(-10, w + 10.0f), rng.Real(-10, h + 10.0f))); break;
    case 1: brush.SetCenterPoint(PointF(box.X, box.Y + box.Height)); break;  // on the boundary
    default: break;
  }
  if (rng.Int(0, 4) == 0) brush.SetWrapMode(WrapModeTile);
  if (rng.Int(0, 5) == 0) brush.TranslateTransform(rng.Real(-2, 2), rng.Real(-2, 2));
  if (rng.Int(0, 7) == 0) brush.ScaleTransform(rng.Real(0.5f, 2), rng.Real(0.5f, 2));
  SetPathGradientReferenceRoad(reference);
  switch (rng.Int(0, 3)) {
    case 0: g.FillEllipse(&brush, r); break;
    case 1: g.FillPath(&brush, path.get()); break;
    case 2: g.FillPie(&brush, r, rng.Real(0, 360), rng.Real(10, 350)); break;
    default: g.FillRectangle(&brush, r); break;
  }
  SetPathGradientReferenceRoad(false);
  return Pixels(bmp, fmt);
}

TEST(DrawGradientRoad, FillsEqualThePlainRoadByteForByte) {
  int painted = 0;
  for (unsigned seed = 1; seed <= 600; ++seed) {
    const std::vector<BYTE> plain = DrawCase(seed, true), fast = DrawCase(seed, false);
    ASSERT_FALSE(plain.empty()) << "case " << seed;
    ASSERT_EQ(plain.size(), fast.size()) << "case " << seed;
    const size_t i = drawtest::SameBytes(plain, fast);
    EXPECT_EQ(i, plain.size()) << "case " << seed << ": first difference at byte " << i;
    const std::vector<BYTE> again = DrawCase(seed, false);  // with whatever the first fill kept
    EXPECT_EQ(again, plain) << "case " << seed << " drawn again";
    for (BYTE b : plain) painted += b != 0 && b != 0xFF;
  }
  EXPECT_GT(painted, 10000);  // the table paints gradients, not only blanks
}

// A radial fill as the panel components draw it: the brush path is the fill grown by one
// pixel, no clip, at a zoom.
std::vector<BYTE> DrawPanelFill(float zoom, float w, float h, float ox, bool ellipse, bool antialias, PixelFormat fmt,
                                bool reference) {
  Bitmap bmp(220, 160, fmt);
  Graphics g(&bmp);
  g.Clear(Color(0xFFFFFFFFu));
  g.SetSmoothingMode(antialias ? SmoothingModeHighQuality : SmoothingModeNone);
  const RectF r(3 * zoom - ox, 2 * zoom, w * zoom, h * zoom);
  const RectF grown(r.X - 1, r.Y - 1, r.Width + 2, r.Height + 2);
  GraphicsPath outline;
  if (ellipse) outline.AddEllipse(grown);
  else outline.AddRectangle(grown);
  PathGradientBrush brush(&outline);
  brush.SetCenterColor(Color(0xC0FF8000u));
  Color surround(0x8000A0FFu);
  INT one = 1;
  brush.SetSurroundColors(&surround, &one);
  SetPathGradientReferenceRoad(reference);
  if (ellipse) g.FillEllipse(&brush, r);
  else g.FillRectangle(&brush, r);
  SetPathGradientReferenceRoad(false);
  return Pixels(bmp, fmt);
}

TEST(DrawGradientRoad, PanelFillsEqualThePlainRoadByteForByte) {
  const float zooms[] = {1, 2, 3, 5, 8, 12};
  const float sizes[][2] = {{0.125f, 0.125f}, {1, 1}, {3, 2}, {6, 4}, {7, 5}, {10, 9}, {17, 3}};
  for (float zoom : zooms)
    for (const auto& s : sizes)
      for (float ox : {0.0f, 0.25f, 0.5f})
        for (int kind = 0; kind < 4; ++kind) {
          const bool ellipse = kind & 1, aa = kind < 2;
          const PixelFormat fmt = (kind + int(ox * 4)) % 2 ? PixelFormat32bppARGB : PixelFormat32bppPARGB;
          const auto plain = DrawPanelFill(zoom, s[0], s[1], ox, ellipse, aa, fmt, true);
          const auto fast = DrawPanelFill(zoom, s[0], s[1], ox, ellipse, aa, fmt, false);
          ASSERT_FALSE(plain.empty());
          EXPECT_TRUE(plain == fast) << "zoom " << zoom << " size " << s[0] << "x" << s[1] << " offset " << ox
                                     << " kind " << kind;
        }
}

TEST(DrawGradientRoad, RowsEqualColorAtAtEveryPoint) {
  // Rows in every direction, through the centre point (at any pixel of a row, so at either
  // lane of a pair and in any chunk), far outside and at huge coordinates.
  for (unsigned seed = 1; seed <= 600; ++seed) {
    Rng rng(seed * 7919u);
    const RectF box(rng.Real(-50, 50), rng.Real(-50, 50), rng.Real(0.5f, 300), rng.Real(0.5f, 300));
    std::unique_ptr<GraphicsPath> path = BrushPath(rng, box);
    PathGradientBrush brush(path.get());
    brush.SetCenterColor(Color(rng.Colour()));
    Color s[3] = {Color(rng.Colour()), Color(rng.Colour()), Color(rng.Colour())};
    INT count = rng.Int(0, 1) ? 1 : std::min<INT>(3, brush.GetPointCount());
    brush.SetSurroundColors(s, &count);
    if (rng.Int(0, 1)) brush.SetFocusScales(rng.Real(0, 1), rng.Real(0, 1));
    if (rng.Int(0, 2) == 0) brush.SetBlendBellShape(rng.Real(0, 1), rng.Real(0, 1));
    PointF c;
    brush.GetCenterPoint(&c);
    const double far = seed % 10 == 0 ? 1e7 : 1;
    const double x0 = (seed % 3 == 0 ? c.X - 0.5 * (seed % 151) : rng.Real(-400, 400)) * far;
    const double y0 = seed % 3 == 0 ? double(c.Y) : rng.Real(-400, 400) * far;
    const double sx = seed % 3 == 0 ? 0.5 : rng.Real(-3, 3), sy = seed % 3 == 0 ? 0 : rng.Real(-3, 3);
    const int n = rng.Int(1, 400);
    std::vector<ARGB> row(static_cast<size_t>(n));
    brush.ColorRow(x0, y0, sx, sy, n, row.data());
    for (int x = 0; x < n; ++x) {
      ARGB want = 0;
      brush.ColorAt(PointF(REAL(x0 + sx * x), REAL(y0 + sy * x)), &want);
      ASSERT_EQ(row[size_t(x)], want) << "seed " << seed << " point " << x;
    }
  }
}

// A radial fill whose every input a test can change between frames.
struct Scene {
  RectF fill{10.25f, 7.5f, 37, 23};
  RectF box{9.25f, 6.5f, 39, 25};  // the brush path's bounds
  bool ellipseBrush = true, ellipseFill = true;
  ARGB centre = 0xC0FF8000u, surround = 0x8000A0FFu, second = 0;  // second: a second surround colour
  bool movedCentre = false;
  PointF centrePoint{20, 15};
  REAL focusX = 0, focusY = 0;
  bool bell = false;
  WrapMode wrap = WrapModeClamp;
  PointF brushShift{0, 0};
  PointF worldShift{0, 0};
  REAL worldScale = 1;
  bool clip = false;
  PixelFormat format = PixelFormat32bppARGB;
};

std::vector<BYTE> DrawScene(const Scene& s, bool reference) {
  Bitmap bmp(61, 43, s.format);
  Graphics g(&bmp);
  g.Clear(Color(0xFFFFFFFFu));
  g.SetSmoothingMode(SmoothingModeHighQuality);
  g.TranslateTransform(s.worldShift.X, s.worldShift.Y);
  g.ScaleTransform(s.worldScale, s.worldScale);
  if (s.clip) g.SetClip(RectF(12, 3, 20, 30));
  GraphicsPath outline;
  if (s.ellipseBrush) outline.AddEllipse(s.box);
  else outline.AddRectangle(s.box);
  PathGradientBrush brush(&outline);
  brush.SetCenterColor(Color(s.centre));
  Color around[2] = {Color(s.surround), Color(s.second)};
  INT count = s.second ? 2 : 1;
  brush.SetSurroundColors(around, &count);
  if (s.movedCentre) brush.SetCenterPoint(s.centrePoint);
  if (s.focusX != 0 || s.focusY != 0) brush.SetFocusScales(s.focusX, s.focusY);
  if (s.bell) brush.SetBlendBellShape(0.4f, 0.9f);
  brush.SetWrapMode(s.wrap);
  if (s.brushShift.X != 0 || s.brushShift.Y != 0) brush.TranslateTransform(s.brushShift.X, s.brushShift.Y);
  SetPathGradientReferenceRoad(reference);
  if (s.ellipseFill) g.FillEllipse(&brush, s.fill);
  else g.FillRectangle(&brush, s.fill);
  SetPathGradientReferenceRoad(false);
  return Pixels(bmp, s.format);
}

TEST(DrawGradientRoad, KeptPicturesFollowEveryChangeBetweenFrames) {
  // Each change, made after the unchanged scene was drawn (and kept), must give the very
  // bytes of a fresh plain render of the changed scene; the unchanged scene drawn again
  // afterwards must give its own.
  const std::vector<std::pair<const char*, std::function<void(Scene&)>>> changes = {
      {"centre colour", [](Scene& s) { s.centre = 0xFF102030u; }},
      {"centre alpha", [](Scene& s) { s.centre = 0x40FF8000u; }},
      {"surround colour", [](Scene& s) { s.surround = 0x80A000FFu; }},
      {"second surround colour", [](Scene& s) { s.second = 0xFF00FF00u; }},
      {"centre point", [](Scene& s) { s.movedCentre = true; }},
      {"centre point a little", [](Scene& s) { s.movedCentre = true, s.centrePoint = PointF(28.75f, 18.5f); }},
      {"focus scales", [](Scene& s) { s.focusX = 0.5f, s.focusY = 0.25f; }},
      {"blend", [](Scene& s) { s.bell = true; }},
      {"wrap mode of a fill wider than the brush",
       [](Scene& s) { s.fill = RectF(5, 4, 50, 30), s.ellipseFill = false, s.wrap = WrapModeTile; }},
      {"brush transform", [](Scene& s) { s.brushShift = PointF(0.5f, -0.25f); }},
      {"brush path", [](Scene& s) { s.ellipseBrush = false; }},
      {"brush path size", [](Scene& s) { s.box.Width -= 0.125f; }},
      {"fill moved by a fraction", [](Scene& s) { s.fill.X += 0.25f; }},
      {"fill moved a pixel", [](Scene& s) { s.fill.Y += 1; }},
      {"fill shape, same bounds", [](Scene& s) { s.ellipseFill = false; }},
      {"fill wider than the brush", [](Scene& s) { s.fill = RectF(5, 4, 50, 30), s.ellipseFill = false; }},
      {"world translation", [](Scene& s) { s.worldShift = PointF(0.5f, 0.375f); }},
      {"world scale", [](Scene& s) { s.worldScale = 1.25f; }},
      {"clip", [](Scene& s) { s.clip = true; }},
      {"bitmap format", [](Scene& s) { s.format = PixelFormat32bppPARGB; }},
  };
  ClearKeptPictures();
  const Scene base;
  const std::vector<BYTE> basePlain = DrawScene(base, true);
  ASSERT_FALSE(basePlain.empty());
  ASSERT_EQ(DrawScene(base, false), basePlain);
  for (const auto& [name, change] : changes) {
    Scene changed = base;
    change(changed);
    const std::vector<BYTE> plain = DrawScene(changed, true);
    EXPECT_NE(plain, basePlain) << name << ": the change shows";
    EXPECT_EQ(DrawScene(changed, false), plain) << name;
    EXPECT_EQ(DrawScene(changed, false), plain) << name << ", drawn again";
    EXPECT_EQ(DrawScene(base, false), basePlain) << "unchanged after " << name;
  }
  // The wrap mode alone, after the clamped fill was kept.
  Scene wide = base;
  wide.fill = RectF(5, 4, 50, 30);
  wide.ellipseFill = false;
  Scene tiled = wide;
  tiled.wrap = WrapModeTile;
  const std::vector<BYTE> widePlain = DrawScene(wide, true), tiledPlain = DrawScene(tiled, true);
  EXPECT_NE(widePlain, tiledPlain);
  EXPECT_EQ(DrawScene(wide, false), widePlain);
  EXPECT_EQ(DrawScene(tiled, false), tiledPlain);
  EXPECT_EQ(DrawScene(wide, false), widePlain);
  ClearKeptPictures();
  EXPECT_EQ(DrawScene(base, false), basePlain) << "after the pictures were dropped";
}

TEST(DrawGradientRoad, AngleTablesEqualThePlainRoadByteForByte) {
  // The boundary tables built two bins at a time against one bin at a time, over the shapes
  // the components make, polygons, curves and pies of every size, centre points inside, on
  // and outside the boundary, focus scales and several surround colours.
  for (unsigned seed = 1; seed <= 400; ++seed) {
    Rng rng(seed * 104729u);
    const float scale = seed % 7 == 0 ? 0.01f : seed % 7 == 1 ? 1000.0f : 1.0f;
    const RectF box(rng.Real(-50, 50) * scale, rng.Real(-50, 50) * scale, rng.Real(0.1f, 300) * scale,
                    rng.Real(0.1f, 300) * scale);
    std::unique_ptr<GraphicsPath> path = BrushPath(rng, box);
    auto tables = [&](bool plain) {
      PathGradientBrush brush(path.get());
      Color s[4] = {Color(0xFF0000FFu), Color(0x8000FF00u), Color(0x40FF0000u), Color(0xFFFFFFFFu)};
      INT count = seed % 3 == 0 ? 1 : std::min<INT>(4, brush.GetPointCount());
      brush.SetSurroundColors(s, &count);
      Rng pick(seed);
      if (seed % 4 == 0) brush.SetFocusScales(pick.Real(0, 1), pick.Real(0, 1));
      if (seed % 5 == 0) brush.SetCenterPoint(PointF(box.X + pick.Real(-1, 2) * box.Width, box.Y + pick.Real(-1, 2) * box.Height));
      if (seed % 5 == 1) brush.SetCenterPoint(PointF(box.X, box.Y + box.Height / 2));  // on the boundary
      std::vector<float> dist, inner;
      std::vector<ARGB> colours;
      SetPathGradientReferenceRoad(plain);
      brush.Tables(&dist, &colours, &inner);
      SetPathGradientReferenceRoad(false);
      std::vector<BYTE> bytes(dist.size() * 4 + colours.size() * 4 + inner.size() * 4);
      std::memcpy(bytes.data(), dist.data(), dist.size() * 4);
      std::memcpy(bytes.data() + dist.size() * 4, colours.data(), colours.size() * 4);
      std::memcpy(bytes.data() + dist.size() * 8, inner.data(), inner.size() * 4);
      return bytes;
    };
    const std::vector<BYTE> plain = tables(true);
    ASSERT_EQ(plain.size(), 2048u * 12) << "seed " << seed;
    EXPECT_TRUE(tables(false) == plain) << "seed " << seed;
  }
}

}  // namespace

namespace {
// Every pixel of a bitmap (all of its pixels, whatever its pixel ratio), premultiplied.
std::vector<BYTE> AllPixels(Bitmap& bmp) {
  BitmapData d;
  std::vector<BYTE> out;
  if (bmp.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &d) != Ok) return out;
  for (UINT y = 0; y < d.Height; ++y) {
    const BYTE* row = static_cast<const BYTE*>(d.Scan0) + size_t(y) * size_t(d.Stride);
    out.insert(out.end(), row, row + 4 * size_t(d.Width));
  }
  bmp.UnlockBits(&d);
  return out;
}

// A panel's radial fill (as DrawPanelFill) on a graphics whose pixels are to be compared.
void PanelFill(Graphics& g, bool ellipse, bool antialias) {
  g.Clear(Color(0xFFFFFFFFu));
  g.SetSmoothingMode(antialias ? SmoothingModeHighQuality : SmoothingModeNone);
  const RectF r(12.25f, 8.0f, 60.0f, 41.5f);
  const RectF grown(r.X - 1, r.Y - 1, r.Width + 2, r.Height + 2);
  GraphicsPath outline;
  if (ellipse) outline.AddEllipse(grown);
  else outline.AddRectangle(grown);
  PathGradientBrush brush(&outline);
  brush.SetCenterColor(Color(0xC0FF8000u));
  Color surround(0x8000A0FFu);
  INT one = 1;
  brush.SetSurroundColors(&surround, &one);
  if (ellipse) g.FillEllipse(&brush, r);
  else g.FillRectangle(&brush, r);
}
}  // namespace

// On a picture of two pixels a unit (a screen's scale) the colours are taken at its own
// pixels: the very pixels of the fill on a bitmap of twice the size under a transform of 2.
TEST(DrawGradientRoad, APictureOfTwoPixelsAUnitTakesTheColoursAtItsOwnPixels) {
  for (int kind = 0; kind < 4; ++kind) {
    const bool ellipse = kind & 1, aa = kind < 2;
    for (int kept = 0; kept < 2; ++kept) {
      SetPathGradientReferenceRoad(kept == 0);
      Bitmap fine(110, 80, PixelFormat32bppPARGB, 2.0f);
      {
        Graphics g(&fine);
        PanelFill(g, ellipse, aa);
      }
      Bitmap twice(220, 160, PixelFormat32bppPARGB);
      {
        Graphics g(&twice);
        g.ScaleTransform(2.0f, 2.0f);
        PanelFill(g, ellipse, aa);
      }
      SetPathGradientReferenceRoad(false);
      const auto a = AllPixels(fine), b = AllPixels(twice);
      ASSERT_EQ(a.size(), size_t(220 * 160 * 4));
      EXPECT_TRUE(a == b) << "kind " << kind << " kept " << kept << ": " << drawtest::SameBytes(a, b) / 4
                          << " pixels alike first";
    }
  }
}
