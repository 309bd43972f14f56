/*
 * Works out the colours of brushes and pens and translates them to Qt's own types. A linear
 * gradient is reduced to two points and a sorted list of stops, which Qt paints. A path gradient
 * is computed here: Prepare builds tables of the boundary's distance and colour by direction from
 * the centre, and ColorAt and ColorRow look pixels up in them. An empty m_dist means the tables
 * must be built, so a change to anything they depend on has to clear it. The scalar and SSE2 forms
 * of a step must stay equal in operations and order. Constructors report bad arguments through
 * m_status.
 */
#include <QLinearGradient>
#include <cmath>
#include <emmintrin.h>

#include "platform/draw/internal.h"

namespace qv {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Blends each of the four bytes on its own, with t held to 0..1. Bytes 0 and 255 at t = 0.5 give
// 127.5 + 0.5 = 128.
ARGB Lerp(ARGB a, ARGB b, double t) {
  if (a == b) return a;
  t = std::clamp(t, 0.0, 1.0);
  ARGB out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    double ca = (a >> sh) & 0xFF, cb = (b >> sh) & 0xFF;
    // Round half up: the value is never negative (a fast form of lround).
    out |= ARGB(ca + (cb - ca) * t + 0.5) << sh;
  }
  return out;
}

// Lerp with the four channels in SSE2 lanes: the same double operations in the same order,
// so the same bytes (every channel ends in 0..255, so packing never saturates).
inline ARGB LerpWide(ARGB a, ARGB b, double t) {
  if (a == b) return a;
  // True only when t is not a number. The scalar and packed conversions to integer need not agree
  // on that, so Lerp decides.
  if (!(t == t)) return Lerp(a, b, t);
  t = std::clamp(t, 0.0, 1.0);
  const __m128i zero = _mm_setzero_si128();
  // Unpacking with zero twice widens each byte to 32 bits. The 0x4E shuffle below swaps the
  // register's halves, so alo and blo hold the two low channels, ahi and bhi the two high ones.
  const __m128i a32 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(a)), zero), zero);
  const __m128i b32 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(b)), zero), zero);
  const __m128d alo = _mm_cvtepi32_pd(a32), ahi = _mm_cvtepi32_pd(_mm_shuffle_epi32(a32, 0x4E));
  const __m128d blo = _mm_cvtepi32_pd(b32), bhi = _mm_cvtepi32_pd(_mm_shuffle_epi32(b32, 0x4E));
  const __m128d tv = _mm_set1_pd(t), half = _mm_set1_pd(0.5);
  const __m128d rlo = _mm_add_pd(_mm_add_pd(alo, _mm_mul_pd(_mm_sub_pd(blo, alo), tv)), half);
  const __m128d rhi = _mm_add_pd(_mm_add_pd(ahi, _mm_mul_pd(_mm_sub_pd(bhi, ahi), tv)), half);
  // Truncation after adding one half matches the cast in Lerp.
  const __m128i c = _mm_unpacklo_epi64(_mm_cvttpd_epi32(rlo), _mm_cvttpd_epi32(rhi));
  const __m128i c16 = _mm_packs_epi32(c, zero);
  return ARGB(_mm_cvtsi128_si32(_mm_packus_epi16(c16, zero)));
}

// Samples a raised cosine at 33 even positions: it climbs from 0 to scale at focus and falls back
// to 0 at 1. With focus 0.5 and scale 1 the factor at 0.25 is (1 - cos(pi / 2)) / 2 = 0.5. The
// tests on focus avoid a division by zero when the peak lies at an end; the value there is simply
// the peak.
void BellShape(REAL focus, REAL scale, std::vector<REAL>* f, std::vector<REAL>* p) {
  f->clear();
  p->clear();
  const int n = 33;
  for (int i = 0; i < n; ++i) {
    double x = double(i) / (n - 1);
    double v;
    if (x <= focus) v = focus > 0 ? (1 - std::cos(kPi * x / focus)) / 2 : 1;
    else v = focus < 1 ? (1 + std::cos(kPi * (x - focus) / (1 - focus))) / 2 : 1;
    p->push_back(REAL(x));
    f->push_back(REAL(v * scale));
  }
}

void TriangleShape(REAL focus, REAL scale, std::vector<REAL>* f, std::vector<REAL>* p) {
  *p = {0.0f, focus, 1.0f};
  *f = {0.0f, scale, 0.0f};
  // With the peak at an end, three points would put two different factors at one position; a
  // single ramp replaces them.
  if (focus <= 0) { *p = {0.0f, 1.0f}; *f = {scale, 0.0f}; }
  if (focus >= 1) { *p = {0.0f, 1.0f}; *f = {0.0f, scale}; }
}

}  // namespace

Brush::~Brush() = default;

// ---- LinearGradientBrush ----

LinearGradientBrush::LinearGradientBrush(const PointF& p1, const PointF& p2, const Color& c1, const Color& c2)
    : Brush(BrushTypeLinearGradient), m_start(p1), m_end(p2), m_c1(c1), m_c2(c2) {
  // The box around both points; its width or height is 0 for an upright or level gradient.
  m_rect = RectF(std::min(p1.X, p2.X), std::min(p1.Y, p2.Y), std::fabs(p2.X - p1.X), std::fabs(p2.Y - p1.Y));
  if (p1 == p2) m_status = OutOfMemory;  // no direction, as the classic API answers
}

LinearGradientBrush::LinearGradientBrush(const Point& p1, const Point& p2, const Color& c1, const Color& c2)
    : LinearGradientBrush(PointF(p1), PointF(p2), c1, c2) {}

LinearGradientBrush::LinearGradientBrush(const RectF& rect, const Color& c1, const Color& c2, LinearGradientMode mode)
    : Brush(BrushTypeLinearGradient), m_rect(rect), m_c1(c1), m_c2(c2) {
  switch (mode) {
    case LinearGradientModeVertical: InitFromAngle(rect, 90); break;
    case LinearGradientModeForwardDiagonal: {
      // Start at the top-left corner, end at the bottom-right one, isolines along the other diagonal.
      PointF c(rect.X + rect.Width / 2, rect.Y + rect.Height / 2);
      // (Height, Width) is at right angles to the diagonal from bottom left to top right, which
      // makes that diagonal a line of equal colour. For 40 x 30 the length is 50 and half is 2400
      // / 100 = 24, so the start point is (5.6, -4.2): outside the rectangle, yet on the colour
      // line through its top-left corner.
      double nx = rect.Height, ny = rect.Width, len = std::hypot(nx, ny);
      double half = len > 0 ? (rect.Width * nx + rect.Height * ny) / (2 * len) : 0;
      if (len > 0) { nx /= len; ny /= len; }
      m_start = PointF(REAL(c.X - nx * half), REAL(c.Y - ny * half));
      m_end = PointF(REAL(c.X + nx * half), REAL(c.Y + ny * half));
      break;
    }
    case LinearGradientModeBackwardDiagonal: {
      PointF c(rect.X + rect.Width / 2, rect.Y + rect.Height / 2);
      // The mirror image of the case above: the gradient runs from the top-right corner to the
      // bottom-left one, with half worked out from the same products.
      double nx = -rect.Height, ny = rect.Width, len = std::hypot(nx, ny);
      double half = len > 0 ? (rect.Width * -nx + rect.Height * ny) / (2 * len) : 0;
      if (len > 0) { nx /= len; ny /= len; }
      m_start = PointF(REAL(c.X - nx * half), REAL(c.Y - ny * half));
      m_end = PointF(REAL(c.X + nx * half), REAL(c.Y + ny * half));
      break;
    }
    default: InitFromAngle(rect, 0); break;
  }
  // The points are set even for an empty rectangle; only the status tells that the brush is not
  // usable.
  if (rect.Width <= 0 || rect.Height <= 0) m_status = OutOfMemory;
}

LinearGradientBrush::LinearGradientBrush(const Rect& rect, const Color& c1, const Color& c2, LinearGradientMode mode)
    : LinearGradientBrush(RectF(rect), c1, c2, mode) {}

LinearGradientBrush::LinearGradientBrush(const RectF& rect, const Color& c1, const Color& c2, REAL angle,
                                         bool isAngleScalable)
    : Brush(BrushTypeLinearGradient), m_rect(rect), m_c1(c1), m_c2(c2) {
  if (isAngleScalable && rect.Width > 0 && rect.Height > 0) {
    double a = angle * kPi / 180.0;
    // Gradient direction of the angle in the unit square, stretched to the rectangle.
    double dx = rect.Height * std::cos(a), dy = rect.Width * std::sin(a);
    // Example: 45 degrees on a 200 x 100 rectangle becomes atan2(2, 1), about 63.4 degrees, the
    // same direction as the forward diagonal mode.
    InitFromAngle(rect, REAL(std::atan2(dy, dx) * 180.0 / kPi));
  } else {
    InitFromAngle(rect, angle);
  }
  if (rect.Width <= 0 || rect.Height <= 0) m_status = OutOfMemory;
}

LinearGradientBrush::LinearGradientBrush(const Rect& rect, const Color& c1, const Color& c2, REAL angle,
                                         bool isAngleScalable)
    : LinearGradientBrush(RectF(rect), c1, c2, angle, isAngleScalable) {}

void LinearGradientBrush::InitFromAngle(const RectF& r, REAL angle) {
  // The start colour lies on the side of the rectangle the direction points away from:
  // 0 degrees left, 90 top, 180 right, 270 bottom.
  double a = double(angle) * kPi / 180.0;
  double dx = std::cos(a), dy = std::sin(a);
  // The cosine of 90 degrees comes out as a tiny number instead of 0; clearing it keeps upright
  // and level gradients exactly so.
  if (std::fabs(dx) < 1e-12) dx = 0;
  if (std::fabs(dy) < 1e-12) dy = 0;
  // Half the rectangle's extent measured along the direction, so the end colours fall on its
  // outermost corners. For 100 x 50 at the origin and 90 degrees, half is 25 and the line runs
  // from (50, 0) to (50, 50).
  double half = (std::fabs(r.Width * dx) + std::fabs(r.Height * dy)) / 2;
  double cx = r.X + r.Width / 2.0, cy = r.Y + r.Height / 2.0;
  m_start = PointF(REAL(cx - dx * half), REAL(cy - dy * half));
  m_end = PointF(REAL(cx + dx * half), REAL(cy + dy * half));
}

Status LinearGradientBrush::GetLinearColors(Color* colors) const {
  if (!colors) return InvalidParameter;
  colors[0] = m_c1;
  colors[1] = m_c2;
  return Ok;
}

Status LinearGradientBrush::SetLinearColors(const Color& c1, const Color& c2) {
  m_c1 = c1;
  m_c2 = c2;
  return Ok;
}

Status LinearGradientBrush::SetBlend(const REAL* factors, const REAL* positions, INT count) {
  if (!factors || !positions || count < 1) return InvalidParameter;
  // Two or more positions must start at exactly 0 and end at exactly 1; a single entry may have
  // any position.
  if (count >= 2 && (positions[0] != 0 || positions[count - 1] != 1)) return InvalidParameter;
  m_blendFactors.assign(factors, factors + count);
  m_blendPositions.assign(positions, positions + count);
  // Stops prefers preset colours to blend factors, so the factors would have no effect if the
  // presets stayed. The two shape setters clear them for the same reason.
  m_presetColors.clear();
  return Ok;
}

Status LinearGradientBrush::SetBlendBellShape(REAL focus, REAL scale) {
  if (focus < 0 || focus > 1 || scale < 0 || scale > 1) return InvalidParameter;
  BellShape(focus, scale, &m_blendFactors, &m_blendPositions);
  m_presetColors.clear();
  return Ok;
}

Status LinearGradientBrush::SetBlendTriangularShape(REAL focus, REAL scale) {
  if (focus < 0 || focus > 1 || scale < 0 || scale > 1) return InvalidParameter;
  TriangleShape(focus, scale, &m_blendFactors, &m_blendPositions);
  m_presetColors.clear();
  return Ok;
}

Status LinearGradientBrush::SetInterpolationColors(const Color* colors, const REAL* positions, INT count) {
  if (!colors || !positions || count < 2) return InvalidParameter;
  // The positions are stored as given; Stops clamps and sorts them when the gradient is used.
  m_presetColors.assign(colors, colors + count);
  m_presetPositions.assign(positions, positions + count);
  // Empty factors mark the blend as unset, so its leftover positions do no harm.
  m_blendFactors.clear();
  return Ok;
}

// Picks one source of colours: the presets if set, else the two colours mixed by the blend
// factors, else the two colours alone. A factor of 0.5 between 0xFF000000 and 0xFFFFFFFF gives the
// stop 0xFF808080.
std::vector<std::pair<REAL, ARGB>> LinearGradientBrush::Stops() const {
  std::vector<std::pair<REAL, ARGB>> s;
  if (!m_presetColors.empty()) {
    for (size_t i = 0; i < m_presetColors.size(); ++i)
      s.push_back({std::clamp(m_presetPositions[i], 0.0f, 1.0f), m_presetColors[i].GetValue()});
  } else if (!m_blendFactors.empty()) {
    for (size_t i = 0; i < m_blendFactors.size(); ++i)
      s.push_back({std::clamp(m_blendPositions[i], 0.0f, 1.0f),
                   Lerp(m_c1.GetValue(), m_c2.GetValue(), m_blendFactors[i])});
  } else {
    s.push_back({0.0f, m_c1.GetValue()});
    s.push_back({1.0f, m_c2.GetValue()});
  }
  // The stable sort keeps stops at equal positions in the order they were given.
  std::stable_sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return s;
}

// ---- PathGradientBrush ----

PathGradientBrush::PathGradientBrush(const GraphicsPath* path)
    : Brush(BrushTypePathGradient), m_path(path ? new GraphicsPath(*path) : new GraphicsPath) {
  // The centre starts as the middle of the path's bounding box. A null path was replaced by an
  // empty one above, so the methods can use m_path without a test.
  RectF b;
  m_path->GetBounds(&b);
  m_centerPoint = PointF(b.X + b.Width / 2, b.Y + b.Height / 2);
  if (!path || path->GetPointCount() < 2) m_status = OutOfMemory;
}

PathGradientBrush::PathGradientBrush(const PointF* pts, INT count, WrapMode wrap)
    : Brush(BrushTypePathGradient), m_path(new GraphicsPath), m_wrap(wrap) {
  if (pts && count >= 2) {
    m_path->AddLines(pts, count);
    m_path->CloseFigure();
    // Here the centre is the average of the points, not the middle of their box: (0,0), (6,0),
    // (0,6) give (2,2), where the box would give (3,3).
    double sx = 0, sy = 0;
    for (INT i = 0; i < count; ++i) { sx += pts[i].X; sy += pts[i].Y; }
    m_centerPoint = PointF(REAL(sx / count), REAL(sy / count));
  } else {
    m_status = OutOfMemory;
  }
}

// The path is copied in depth. The tables are left out, so the copy builds its own at its first
// look-up.
PathGradientBrush::PathGradientBrush(const PathGradientBrush& o)
    : Brush(o), m_path(new GraphicsPath(*o.m_path)), m_center(o.m_center), m_centerPoint(o.m_centerPoint),
      m_surround(o.m_surround), m_focusX(o.m_focusX), m_focusY(o.m_focusY), m_blendFactors(o.m_blendFactors),
      m_blendPositions(o.m_blendPositions), m_wrap(o.m_wrap), m_xform(o.m_xform) {}

PathGradientBrush& PathGradientBrush::operator=(const PathGradientBrush& o) {
  if (this != &o) {
    // The path is copied before anything changes, so a failed allocation leaves this brush as it
    // was. The old path goes away with tmp.
    PathGradientBrush tmp(o);
    std::swap(m_path, tmp.m_path);
    m_center = o.m_center; m_centerPoint = o.m_centerPoint; m_surround = o.m_surround;
    m_focusX = o.m_focusX; m_focusY = o.m_focusY; m_blendFactors = o.m_blendFactors;
    m_blendPositions = o.m_blendPositions; m_wrap = o.m_wrap; m_xform = o.m_xform;
    // The old tables belong to the old path and colours.
    m_dist.clear();
  }
  return *this;
}

PathGradientBrush::~PathGradientBrush() = default;

INT PathGradientBrush::GetPointCount() const { return m_path->GetPointCount(); }

Status PathGradientBrush::SetSurroundColors(const Color* colors, INT* count) {
  // There may be fewer colours than path points, but not more; Prepare repeats the last one for
  // the points left over.
  if (!colors || !count || *count < 1 || *count > GetPointCount()) return InvalidParameter;
  m_surround.assign(colors, colors + *count);
  m_dist.clear();
  return Ok;
}

Status PathGradientBrush::GetSurroundColors(Color* colors, INT* count) const {
  if (!colors || !count) return InvalidParameter;
  // The caller's count limits how many are written and then receives the number really written,
  // which is 0 when no colours were set.
  INT n = std::min<INT>(*count, INT(m_surround.size()));
  for (INT i = 0; i < n; ++i) colors[i] = m_surround[i];
  *count = n;
  return Ok;
}

Status PathGradientBrush::SetBlend(const REAL* factors, const REAL* positions, INT count) {
  if (!factors || !positions || count < 1) return InvalidParameter;
  // The tables stay valid, because the blend is applied at look-up, in Blended, and is not part of
  // them.
  m_blendFactors.assign(factors, factors + count);
  m_blendPositions.assign(positions, positions + count);
  return Ok;
}

Status PathGradientBrush::SetBlendBellShape(REAL focus, REAL scale) {
  if (focus < 0 || focus > 1 || scale < 0 || scale > 1) return InvalidParameter;
  BellShape(focus, scale, &m_blendFactors, &m_blendPositions);
  return Ok;
}

Status PathGradientBrush::SetBlendTriangularShape(REAL focus, REAL scale) {
  if (focus < 0 || focus > 1 || scale < 0 || scale > 1) return InvalidParameter;
  TriangleShape(focus, scale, &m_blendFactors, &m_blendPositions);
  return Ok;
}

Status PathGradientBrush::GetRectangle(RectF* r) const { return m_path->GetBounds(r); }

// The first figure of the path as a polygon, its curves cut into short lines. Points equal to the
// one before are dropped, and so is a last point equal to the first: the users of the polygon add
// the closing edge themselves, and a repeated point would give an edge of no length.
std::vector<PointF> FlattenedFigure(const GraphicsPath& path) {
  GraphicsPath f(path);
  f.Flatten(nullptr, 0.25f);
  std::vector<PointF> out;
  const auto& pts = f.Points();
  const auto& ty = f.Types();
  for (size_t i = 0; i < pts.size(); ++i) {
    // A second start point begins another figure, which is ignored.
    if (i > 0 && (ty[i] & PathPointTypePathTypeMask) == PathPointTypeStart) break;
    if (out.empty() || !(out.back() == pts[i])) out.push_back(pts[i]);
  }
  if (out.size() > 1 && out.front() == out.back()) out.pop_back();
  return out;
}

namespace {
// Must stay a power of two: ColorRow wraps bin numbers with a bit mask.
constexpr int kAngleBins = 2048;
// Makes AngleTable hand over to AngleTablePlain. Tables a brush has already built are kept.
bool g_plainTables = false;
}  // namespace

void SetPlainBrushTables(bool on) { g_plainTables = on; }

namespace {
// The direction of each angle bin's middle ray, computed once.
struct BinDirections {
  double dx[kAngleBins], dy[kAngleBins];
  BinDirections() {
    const double binAngle = 2 * kPi / kAngleBins;
    for (int k = 0; k < kAngleBins; ++k) {
      // Bin k covers the angles from k to k + 1 bin widths above -pi, hence the half. The look-ups
      // subtract the same half when they turn an angle into a position.
      const double phi = (k + 0.5) * binAngle - kPi;
      dx[k] = std::cos(phi);
      dy[k] = std::sin(phi);
    }
  }
};
const BinDirections& Directions() {
  static const BinDirections d;
  return d;
}

// For each angle bin around c: the largest distance at which the ray leaves the polygon,
// and the colour of the boundary there. The plain road, one bin at a time.
void AngleTablePlain(const std::vector<PointF>& poly, const std::vector<ARGB>* colors, double cx, double cy,
                std::vector<float>* dist, std::vector<ARGB>* cols) {
  dist->assign(kAngleBins, 0.0f);
  if (cols) cols->assign(kAngleBins, 0);
  size_t n = poly.size();
  const double binAngle = 2 * kPi / kAngleBins;
  for (size_t i = 0; i < n && n >= 2; ++i) {
    const PointF& a = poly[i];
    const PointF& b = poly[(i + 1) % n];
    double ta = std::atan2(a.Y - cy, a.X - cx), tb = std::atan2(b.Y - cy, b.X - cx);
    // The loops below bring the difference into -pi..pi, so an edge across the seam is followed
    // the short way: from 3.0 to -3.0 the difference -6.0 becomes about 0.28.
    double d = tb - ta;
    while (d > kPi) d -= 2 * kPi;
    while (d < -kPi) d += 2 * kPi;
    double ex = b.X - a.X, ey = b.Y - a.Y;
    double lo = std::min(ta, ta + d), hi = std::max(ta, ta + d);
    // Rounded outwards, so bins at both ends are tried even if the edge just misses them; the test
    // on sp sorts those out. The numbers may fall below 0 or past the last bin, which is why each
    // is wrapped before use.
    int k0 = int(std::floor((lo + kPi) / binAngle - 0.5)), k1 = int(std::ceil((hi + kPi) / binAngle - 0.5));
    const BinDirections& dirs = Directions();
    for (int k = k0; k <= k1; ++k) {
      const int kb = ((k % kAngleBins) + kAngleBins) % kAngleBins;
      double dx = dirs.dx[kb], dy = dirs.dy[kb];
      // Cross product of the ray and the edge; near 0 they are parallel and do not meet in one
      // point.
      double den = dx * ey - dy * ex;
      if (std::fabs(den) < 1e-12) continue;
      double wx = a.X - cx, wy = a.Y - cy;
      // The ray's direction has length 1, so t is the distance from the centre to the crossing; sp
      // is the crossing's place along the edge, 0 at a and 1 at b.
      double t = (wx * ey - wy * ex) / den;
      double sp = (wx * dy - wy * dx) / den;
      // The small margin keeps a ray through a vertex from slipping between its two edges.
      // Crossings behind or at the centre are dropped.
      if (sp < -1e-9 || sp > 1 + 1e-9 || t <= 1e-9) continue;
      size_t bin = size_t(((k % kAngleBins) + kAngleBins) % kAngleBins);
      // The farthest crossing wins, so a dented outline counts by its outer side. A bin no edge
      // reaches keeps distance 0, which the look-ups take as no boundary.
      if (t > (*dist)[bin]) {
        (*dist)[bin] = float(t);
        if (cols) (*cols)[bin] = Lerp((*colors)[i], (*colors)[(i + 1) % n], std::clamp(sp, 0.0, 1.0));
      }
    }
  }
}

// AngleTablePlain's steps and values: each vertex's angle worked out once (an edge's end is
// the next edge's start), and the crossings of two bins at a time in SSE2 lanes.
void AngleTable(const std::vector<PointF>& poly, const std::vector<ARGB>* colors, double cx, double cy,
                std::vector<float>* dist, std::vector<ARGB>* cols) {
  if (g_plainTables) return AngleTablePlain(poly, colors, cx, cy, dist, cols);
  dist->assign(kAngleBins, 0.0f);
  if (cols) cols->assign(kAngleBins, 0);
  const size_t n = poly.size();
  if (n < 2) return;
  std::vector<double> angle(n);
  for (size_t i = 0; i < n; ++i) angle[i] = std::atan2(poly[i].Y - cy, poly[i].X - cx);
  const double binAngle = 2 * kPi / kAngleBins;
  const BinDirections& dirs = Directions();
  float* dv = dist->data();
  ARGB* cv = cols ? cols->data() : nullptr;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    const PointF& a = poly[i];
    const PointF& b = poly[j];
    const double ta = angle[i], tb = angle[j];
    double d = tb - ta;
    while (d > kPi) d -= 2 * kPi;
    while (d < -kPi) d += 2 * kPi;
    const double ex = b.X - a.X, ey = b.Y - a.Y;
    const double lo = std::min(ta, ta + d), hi = std::max(ta, ta + d);
    const int k0 = int(std::floor((lo + kPi) / binAngle - 0.5)), k1 = int(std::ceil((hi + kPi) / binAngle - 0.5));
    const double wx = a.X - cx, wy = a.Y - cy;
    const __m128d vex = _mm_set1_pd(ex), vey = _mm_set1_pd(ey), vwx = _mm_set1_pd(wx), vwy = _mm_set1_pd(wy);
    // The numerator of t does not depend on the ray, so it is worked out once per edge.
    const __m128d num = _mm_sub_pd(_mm_mul_pd(vwx, vey), _mm_mul_pd(vwy, vex));
    // One crossing with the same tests as AngleTablePlain. den is tested first, because t and sp
    // were already divided by it and mean nothing when it is near 0.
    auto update = [&](int kb, double den, double t, double sp) {
      if (std::fabs(den) < 1e-12) return;
      if (sp < -1e-9 || sp > 1 + 1e-9 || t <= 1e-9) return;
      if (t > dv[kb]) {
        dv[kb] = float(t);
        if (cv) cv[kb] = Lerp((*colors)[i], (*colors)[j], std::clamp(sp, 0.0, 1.0));
      }
    };
    int k = k0;
    // Both k and k + 1 are at most k1 here, so a pair stays within the edge's bins. The lanes are
    // stored in rising order, as the plain loop does.
    for (; k < k1; k += 2) {
      const int kb0 = ((k % kAngleBins) + kAngleBins) % kAngleBins;
      const int kb1 = (((k + 1) % kAngleBins) + kAngleBins) % kAngleBins;
      const __m128d dx = _mm_set_pd(dirs.dx[kb1], dirs.dx[kb0]), dy = _mm_set_pd(dirs.dy[kb1], dirs.dy[kb0]);
      const __m128d den = _mm_sub_pd(_mm_mul_pd(dx, vey), _mm_mul_pd(dy, vex));
      const __m128d t = _mm_div_pd(num, den);
      const __m128d sp = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(vwx, dy), _mm_mul_pd(vwy, dx)), den);
      alignas(16) double dn[2], tv[2], sv[2];
      _mm_store_pd(dn, den);
      _mm_store_pd(tv, t);
      _mm_store_pd(sv, sp);
      update(kb0, dn[0], tv[0], sv[0]);
      update(kb1, dn[1], tv[1], sv[1]);
    }
    // An odd number of bins leaves the last one over; it takes the same formulas in scalar form.
    if (k == k1) {
      const int kb = ((k % kAngleBins) + kAngleBins) % kAngleBins;
      const double dx = dirs.dx[kb], dy = dirs.dy[kb];
      const double den = dx * ey - dy * ex;
      update(kb, den, (wx * ey - wy * ex) / den, (wx * dy - wy * dx) / den);
    }
  }
}

// atan2 to within about 1e-5 rad (a bin is 1.5e-3 rad wide): the per-pixel angle look-up.
double FastAtan2(double y, double x) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  const double mx = std::max(ax, ay);
  if (mx == 0) return 0;
  const double a = std::min(ax, ay) / mx, a2 = a * a;
  double r = a * (0.99997726 + a2 * (-0.33262347 + a2 * (0.19354346 + a2 * (-0.11643287 + a2 * (0.05265332 +
                                                                                               a2 * -0.01172120)))));
  if (ay > ax) r = kPi / 2 - r;
  if (x < 0) r = kPi - r;
  return y < 0 ? -r : r;
}

// Reads a table between two bins. A position of -0.5 lies halfway between bin 2047 and bin 0, as
// the table is a ring. Where one bin is empty the other's value is used whole, since mixing with 0
// would pull the boundary inwards.
double BinValue(const std::vector<float>& t, double pos) {
  double fl = std::floor(pos);
  int i0 = ((int(fl) % kAngleBins) + kAngleBins) % kAngleBins, i1 = (i0 + 1) % kAngleBins;
  double d0 = t[size_t(i0)], d1 = t[size_t(i1)];
  if (d0 <= 0 || d1 <= 0) return std::max(d0, d1);
  return d0 + (d1 - d0) * (pos - fl);
}
}  // namespace

void PathGradientBrush::Prepare() const {
  // AngleTable sizes the table even for a path without edges, so a non-empty m_dist is proof that
  // Prepare has run.
  if (!m_dist.empty()) return;
  std::vector<PointF> poly = FlattenedFigure(*m_path);
  size_t n = poly.size();
  // Without surround colours the boundary is opaque white; a single one colours all of it.
  std::vector<ARGB> colors(n, m_surround.empty() ? 0xFFFFFFFFu : m_surround[0].GetValue());
  if (m_surround.size() > 1 && n > 0) {
    // One colour per path point: spread them over the flattened points in proportion.
    INT np = GetPointCount();
    for (size_t j = 0; j < n; ++j) {
      // Example: 4 path points flattened to 8 put point 3 at position 1.5, halfway between colours
      // 1 and 2. Without curves or dropped points the position is the point's own number.
      double pos = double(j) * np / n;
      INT i0 = INT(pos);
      auto col = [&](INT i) {
        // The last stretch blends back to the first colour; points beyond the given colours take
        // the last one.
        i %= np;
        return i < INT(m_surround.size()) ? m_surround[size_t(i)].GetValue() : m_surround.back().GetValue();
      };
      colors[j] = Lerp(col(i0), col(i0 + 1), pos - i0);
    }
  }
  double cx = m_centerPoint.X, cy = m_centerPoint.Y;
  AngleTable(poly, &colors, cx, cy, &m_dist, &m_distColors);
  m_innerDist.assign(kAngleBins, 0.0f);
  if (m_focusX != 0 || m_focusY != 0) {
    // The focus: the boundary scaled towards the centre point; inside it, the centre colour.
    std::vector<PointF> inner(poly);
    for (auto& q : inner) q = PointF(REAL(cx + (q.X - cx) * m_focusX), REAL(cy + (q.Y - cy) * m_focusY));
    // No colours are needed: everything inside the focus has the centre colour.
    AngleTable(inner, nullptr, cx, cy, &m_innerDist, nullptr);
  }
}

// Puts the brush's blend curve over b, which is 0 at the centre and 1 on the boundary, and returns
// a value in the same sense. With positions 0, 0.5, 1 and factors 0, 1, 1, b = 0.75 becomes
// position 0.25, factor 0.5 and result 0.5. The factors must not be empty; beyond the last
// position the last factor holds.
double PathGradientBrush::Blended(double b) const {
  // Positions run from the boundary (0) to the centre (1).
  double bpos = 1 - b, fac = m_blendFactors.back();
  for (size_t i = 1; i < m_blendPositions.size(); ++i) {
    if (bpos <= m_blendPositions[i]) {
      double p0 = m_blendPositions[i - 1], p1 = m_blendPositions[i];
      double t = p1 > p0 ? (bpos - p0) / (p1 - p0) : 0;
      fac = m_blendFactors[i - 1] + (m_blendFactors[i] - m_blendFactors[i - 1]) * t;
      break;
    }
  }
  return 1 - fac;
}

// Gives the colour of one point and tells whether it lies within the boundary. The colour is set
// outside as well, where it is the boundary's colour put through the blend if there is one.
bool PathGradientBrush::ColorAt(const PointF& p, ARGB* out) const {
  Prepare();
  double dx = p.X - m_centerPoint.X, dy = p.Y - m_centerPoint.Y;
  double r = std::sqrt(dx * dx + dy * dy);
  // The centre itself has no direction to look up.
  if (r == 0) {
    *out = m_center.GetValue();
    return true;
  }
  // Turns the angle into a position counted in bin middles: angle 0 gives 1024 - 0.5 = 1023.5,
  // halfway between bins 1023 and 1024.
  double pos = (FastAtan2(dy, dx) + kPi) / (2 * kPi) * kAngleBins - 0.5;
  double dist = BinValue(m_dist, pos);
  double fl = std::floor(pos);
  int i0 = ((int(fl) % kAngleBins) + kAngleBins) % kAngleBins, i1 = (i0 + 1) % kAngleBins;
  ARGB boundary = m_dist[size_t(i0)] <= 0 ? m_distColors[size_t(i1)]
                  : m_dist[size_t(i1)] <= 0 ? m_distColors[size_t(i0)]
                                            : Lerp(m_distColors[size_t(i0)], m_distColors[size_t(i1)], pos - fl);
  // Neither neighbouring bin has a boundary, so there is nothing to blend towards.
  if (dist <= 0) {
    *out = m_center.GetValue();
    return false;
  }
  // Held to at most dist. The division below is reached only with r strictly between the two, so
  // its divisor is above 0.
  double inner = std::min(BinValue(m_innerDist, pos), dist);
  // 0 inside the focus, 1 on the boundary.
  double b = r <= inner ? 0 : r >= dist ? 1 : (r - inner) / (dist - inner);
  if (!m_blendFactors.empty()) b = Blended(b);
  *out = Lerp(m_center.GetValue(), boundary, b);
  // The tiny allowance counts points on the outline as inside despite rounding.
  return r <= dist * (1 + 1e-6);
}

namespace {
// floor for values well inside the int range (the angle positions): no library call.
inline double FloorSmall(double v) {
  // The cast cuts towards 0, so a negative value with a fraction comes out one too high: -0.5
  // gives 0, corrected to -1.
  const double t = double(int(v));
  return t > v ? t - 1 : t;
}
// Lanes of a where the mask is set, else of b.
inline __m128d Select(__m128d mask, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
}  // namespace

void PathGradientBrush::ColorRow(double x0, double y0, double sx, double sy, int n, ARGB* out) const {
  // The steps of ColorAt for each pixel, with the per-brush work done once: the tables'
  // data, the centre, and (without focus scales) an inner distance that is always 0. The
  // point, its distance and its angle position are worked out two pixels at a time in SSE2
  // lanes: the same IEEE operations in the same order as the scalar steps, so the same values.
  Prepare();
  const float* dist = m_dist.data();
  const float* innerDist = m_innerDist.data();
  const ARGB* colors = m_distColors.data();
  const ARGB centre = m_center.GetValue();
  const bool focus = m_focusX != 0 || m_focusY != 0;
  const bool blend = !m_blendFactors.empty();
  // Masking wraps like the double remainder in ColorAt, for negative numbers too: -1 & 2047 is
  // 2047.
  constexpr int kMask = kAngleBins - 1;
  // The colour from a pixel's distance r and angle position (floor fl, fraction frac).
  auto finish = [&](double r, double fl, double frac) {
    const int i0 = int(fl) & kMask, i1 = (i0 + 1) & kMask;
    const double d0 = dist[i0], d1 = dist[i1];
    const double dd = d0 <= 0 || d1 <= 0 ? std::max(d0, d1) : d0 + (d1 - d0) * frac;
    if (dd <= 0) return centre;
    const ARGB boundary = d0 <= 0 ? colors[i1] : d1 <= 0 ? colors[i0] : LerpWide(colors[i0], colors[i1], frac);
    double inner = 0;
    if (focus) {
      const double e0 = innerDist[i0], e1 = innerDist[i1];
      inner = std::min(e0 <= 0 || e1 <= 0 ? std::max(e0, e1) : e0 + (e1 - e0) * frac, dd);
    }
    double b = r <= inner ? 0 : r >= dd ? 1 : (r - inner) / (dd - inner);
    if (blend) b = Blended(b);
    return LerpWide(centre, boundary, b);
  };
  // One pixel from start to end in scalar steps, for those that do not fit a pair or have no
  // usable angle. The point is narrowed to floats first, because the pair steps do the same.
  auto one = [&](int x) {
    const PointF p(REAL(x0 + sx * x), REAL(y0 + sy * x));
    double dx = p.X - m_centerPoint.X, dy = p.Y - m_centerPoint.Y;
    double r = std::sqrt(dx * dx + dy * dy);
    if (r == 0) {
      out[x] = centre;
      return;
    }
    double pos = (FastAtan2(dy, dx) + kPi) / (2 * kPi) * kAngleBins - 0.5;
    // Written as a negated range test so that a value that is not a number, which fails both
    // comparisons, ends up here.
    if (!(pos > -2 && pos < kAngleBins + 1)) {
      ColorAt(p, &out[x]);  // not a number: the general road
      return;
    }
    const double fl = FloorSmall(pos);
    out[x] = finish(r, fl, pos - fl);
  };
  const __m128d vx0 = _mm_set1_pd(x0), vy0 = _mm_set1_pd(y0), vsx = _mm_set1_pd(sx), vsy = _mm_set1_pd(sy);
  const __m128 cx = _mm_set1_ps(m_centerPoint.X), cy = _mm_set1_ps(m_centerPoint.Y);
  // -0.0 has just its sign bit set: clearing that bit gives the absolute value, and flipping it
  // negates.
  const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd(), one1 = _mm_set1_pd(1.0);
  const __m128d halfPi = _mm_set1_pd(kPi / 2), pi = _mm_set1_pd(kPi), twoPi = _mm_set1_pd(2 * kPi);
  const __m128d bins = _mm_set1_pd(kAngleBins), half = _mm_set1_pd(0.5);
  const __m128d lo = _mm_set1_pd(-2), hi = _mm_set1_pd(kAngleBins + 1);
  // Stages over chunks of pixels, each a tight loop: the point, its distance and angle
  // position; the tables and the blend factor; the colours.
  constexpr int kChunk = 64;
  // Carry each pixel's distance, bin number, fraction and blend value from one stage to the next;
  // they are filled anew for each chunk.
  alignas(16) double rv[kChunk], flv[kChunk], fracv[kChunk], bv[kChunk];
  // 0: blend; 1: the centre colour; 2: alone, by the scalar steps; 3: the scalar steps from
  // the distance and angle position.
  alignas(16) unsigned char kind[kChunk];
  for (int c0 = 0; c0 < n; c0 += kChunk) {
    // Rounded down to an even count for the pairs. For n = 131 the chunks hold 64, 64 and 3
    // pixels; the last handles 2 in pairs and leaves pixel 130 to the line after the loops.
    const int m = std::min(kChunk, n - c0) & ~1;
    for (int i = 0; i < m; i += 2) {
      const int x = c0 + i;
      const __m128d xs = _mm_set_pd(double(x + 1), double(x));
      // The point in floats, its offset from the centre in floats, then widened.
      const __m128 px = _mm_cvtpd_ps(_mm_add_pd(vx0, _mm_mul_pd(vsx, xs)));
      const __m128 py = _mm_cvtpd_ps(_mm_add_pd(vy0, _mm_mul_pd(vsy, xs)));
      const __m128d dx = _mm_cvtps_pd(_mm_sub_ps(px, cx)), dy = _mm_cvtps_pd(_mm_sub_ps(py, cy));
      const __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)));
      // FastAtan2(dy, dx).
      const __m128d ax = _mm_andnot_pd(sign, dx), ay = _mm_andnot_pd(sign, dy);
      // At the centre this is 0 / 0. The result is not a number, and the tests at the end of the
      // stage send that lane to the scalar steps.
      const __m128d a = _mm_div_pd(_mm_min_pd(ax, ay), _mm_max_pd(ax, ay)), a2 = _mm_mul_pd(a, a);
      __m128d t = _mm_mul_pd(a2, _mm_set1_pd(-0.01172120));
      t = _mm_mul_pd(a2, _mm_add_pd(_mm_set1_pd(0.05265332), t));
      t = _mm_mul_pd(a2, _mm_add_pd(_mm_set1_pd(-0.11643287), t));
      t = _mm_mul_pd(a2, _mm_add_pd(_mm_set1_pd(0.19354346), t));
      t = _mm_mul_pd(a2, _mm_add_pd(_mm_set1_pd(-0.33262347), t));
      t = _mm_mul_pd(a, _mm_add_pd(_mm_set1_pd(0.99997726), t));
      // Both outcomes are computed and the mask picks one per lane, in the order of FastAtan2's
      // tests.
      __m128d mk = _mm_cmpgt_pd(ay, ax);
      t = Select(mk, _mm_sub_pd(halfPi, t), t);
      mk = _mm_cmplt_pd(dx, zero);
      t = Select(mk, _mm_sub_pd(pi, t), t);
      t = _mm_xor_pd(t, _mm_and_pd(_mm_cmplt_pd(dy, zero), sign));
      const __m128d pos = _mm_sub_pd(_mm_mul_pd(_mm_div_pd(_mm_add_pd(t, pi), twoPi), bins), half);
      // FloorSmall(pos).
      const __m128d tr = _mm_cvtepi32_pd(_mm_cvttpd_epi32(pos));
      const __m128d fl = _mm_sub_pd(tr, _mm_and_pd(_mm_cmpgt_pd(tr, pos), one1));
      _mm_store_pd(rv + i, r);
      _mm_store_pd(flv + i, fl);
      _mm_store_pd(fracv + i, _mm_sub_pd(pos, fl));
      // Lanes at the centre or with no angle go alone, by the scalar steps.
      const int inRange = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(pos, lo), _mm_cmplt_pd(pos, hi)));
      // One bit per lane. The range test is inverted after the comparison, so lanes that are not a
      // number count as out of range.
      const int plain = _mm_movemask_pd(_mm_cmpeq_pd(r, zero)) | (~inRange & 3);
      kind[i] = plain & 1 ? 2 : 0;
      kind[i + 1] = plain & 2 ? 2 : 0;
    }
    for (int i = 0; i < m; i += 2) {
      if (kind[i] | kind[i + 1]) {
        // A pixel beside one that goes alone takes the scalar steps too.
        if (!kind[i]) kind[i] = 3;
        if (!kind[i + 1]) kind[i + 1] = 3;
        continue;
      }
      const __m128d fl = _mm_load_pd(flv + i), frac = _mm_load_pd(fracv + i), r = _mm_load_pd(rv + i);
      const __m128i i0v = _mm_and_si128(_mm_cvttpd_epi32(fl), _mm_set1_epi32(kMask));
      // Shuffle 1 brings the second lane's bin number to the front to be read out.
      const int i0a = _mm_cvtsi128_si32(i0v), i0b = _mm_cvtsi128_si32(_mm_shuffle_epi32(i0v, 1));
      const int i1a = (i0a + 1) & kMask, i1b = (i0b + 1) & kMask;
      const __m128d d0 = _mm_set_pd(dist[i0b], dist[i0a]), d1 = _mm_set_pd(dist[i1b], dist[i1a]);
      const __m128d edge0 = _mm_or_pd(_mm_cmple_pd(d0, zero), _mm_cmple_pd(d1, zero));
      // The operands of the maximum are swapped because the instruction returns its second one on
      // a tie, while std::max returns its first.
      const __m128d dd = Select(edge0, _mm_max_pd(d1, d0), _mm_add_pd(d0, _mm_mul_pd(_mm_sub_pd(d1, d0), frac)));
      const int none = _mm_movemask_pd(_mm_cmple_pd(dd, zero));
      __m128d inner = zero;
      if (focus) {
        const __m128d e0 = _mm_set_pd(innerDist[i0b], innerDist[i0a]);
        const __m128d e1 = _mm_set_pd(innerDist[i1b], innerDist[i1a]);
        const __m128d eEdge = _mm_or_pd(_mm_cmple_pd(e0, zero), _mm_cmple_pd(e1, zero));
        inner = _mm_min_pd(dd, Select(eEdge, _mm_max_pd(e1, e0), _mm_add_pd(e0, _mm_mul_pd(_mm_sub_pd(e1, e0), frac))));
      }
      // 0 at or inside the focus, 1 at or beyond the boundary.
      __m128d b = _mm_div_pd(_mm_sub_pd(r, inner), _mm_sub_pd(dd, inner));
      // The division above ran in both lanes, even where dd equals inner, and these lines
      // overwrite the unusable results. The focus comes last because the scalar code tests it
      // first, so a pixel that meets both conditions gets 0.
      b = Select(_mm_cmpge_pd(r, dd), one1, b);
      b = _mm_andnot_pd(_mm_cmple_pd(r, inner), b);
      _mm_store_pd(bv + i, b);
      // Lanes without a boundary become kind 1, the centre colour; the others stay 0.
      kind[i] = none & 1;
      kind[i + 1] = none >> 1 & 1;
    }
    for (int i = 0; i < m; ++i) {
      const int x = c0 + i;
      if (kind[i] == 2 || kind[i] == 3) {
        if (kind[i] == 2) one(x);
        else out[x] = finish(rv[i], flv[i], fracv[i]);
        continue;
      }
      if (kind[i] == 1) {
        out[x] = centre;
        continue;
      }
      const int i0 = int(flv[i]) & kMask, i1 = (i0 + 1) & kMask;
      const ARGB k0 = colors[i0], k1 = colors[i1];
      // Equal colours need no look at the distances, as each branch would give the same one.
      const ARGB boundary = k0 == k1 ? k0 : dist[i0] <= 0 ? k1 : dist[i1] <= 0 ? k0 : LerpWide(k0, k1, fracv[i]);
      out[x] = LerpWide(centre, boundary, blend ? Blended(bv[i]) : bv[i]);
    }
    // The odd pixel left over by the rounding, which can occur only in the last chunk.
    if (c0 + m < std::min(n, c0 + kChunk)) one(c0 + m);
  }
}

namespace {
// Appends the value's raw bytes, so it suits only plain values without pointers or padding: either
// would make equal values differ.
template <class T>
void PutBytes(std::string* key, const T& v) {
  key->append(reinterpret_cast<const char*>(&v), sizeof v);
}
// The size goes first, so that two lists in a row cannot run together into the same bytes as a
// different split of them.
template <class T>
void PutAll(std::string* key, const std::vector<T>& v) {
  PutBytes(key, v.size());
  for (const T& e : v) PutBytes(key, e);
}
}  // namespace

// Appends what determines the brush's colours, so that brushes in the same state add the same
// bytes. The tables are left out because they follow from the rest. A new member that affects
// painting must be added here as well.
void PathGradientBrush::AppendState(std::string* key) const {
  PutAll(key, m_path->Points());
  PutAll(key, m_path->Types());
  PutBytes(key, m_path->GetFillMode());
  PutBytes(key, m_center.GetValue());
  PutBytes(key, m_centerPoint);
  PutBytes(key, m_surround.size());
  for (const Color& c : m_surround) PutBytes(key, c.GetValue());
  PutBytes(key, m_focusX);
  PutBytes(key, m_focusY);
  PutAll(key, m_blendFactors);
  PutAll(key, m_blendPositions);
  PutBytes(key, m_wrap);
  for (int i = 0; i < 6; ++i) PutBytes(key, m_xform.Data()[i]);
}

// ---- TextureBrush ----

TextureBrush::TextureBrush(const Image* image, WrapMode wrap)
    : Brush(BrushTypeTextureFill), m_image(image ? image->Clone() : nullptr), m_wrap(wrap) {
  // image is the caller's and may be null; the brush keeps a clone and does not depend on it
  // afterwards.
  if (!image || !image->IsValid()) m_status = InvalidParameter;
}

TextureBrush::TextureBrush(const Image* image, WrapMode wrap, const RectF& src)
    : Brush(BrushTypeTextureFill), m_wrap(wrap) {
  if (!image || !image->IsValid()) {
    m_status = InvalidParameter;
    return;
  }
  // Grows the rectangle outwards to whole pixels, then cuts it to the image: x = 0.5 with width 2
  // covers pixels 0 to 2. A rectangle that misses the image leaves the brush without a texture.
  QRect r = QRectF(src.X, src.Y, src.Width, src.Height).toAlignedRect().intersected(image->impl()->img.rect());
  if (r.isEmpty()) {
    m_status = OutOfMemory;
    return;
  }
  // copy takes the pixels of the part alone, in the source's format.
  m_image.reset(BitmapFromQImage(image->impl()->img.copy(r), image->impl()->format));
}

TextureBrush::TextureBrush(const Image* image, const RectF& src) : TextureBrush(image, WrapModeTile, src) {}

TextureBrush::TextureBrush(const TextureBrush& o)
    : Brush(o), m_image(o.m_image ? o.m_image->Clone() : nullptr), m_wrap(o.m_wrap), m_xform(o.m_xform) {}

TextureBrush& TextureBrush::operator=(const TextureBrush& o) {
  if (this != &o) {
    // Each brush owns its picture, so the other one may be changed or destroyed freely.
    m_image.reset(o.m_image ? o.m_image->Clone() : nullptr);
    m_wrap = o.m_wrap;
    m_xform = o.m_xform;
    m_status = o.m_status;
  }
  return *this;
}

TextureBrush::~TextureBrush() = default;

// The caller receives a clone of its own and has to delete it.
Image* TextureBrush::GetImage() const { return m_image ? m_image->Clone() : nullptr; }

// ---- Qt brushes ----

QBrush ToQtBrush(const Brush& brush) {
  switch (brush.GetType()) {
    case BrushTypeSolidColor:
      return QBrush(ToQt(static_cast<const SolidBrush&>(brush).GetColorValue()));
    case BrushTypeLinearGradient: {
      auto& lg = static_cast<const LinearGradientBrush&>(brush);
      QLinearGradient g(ToQt(lg.Start()), ToQt(lg.End()));
      for (auto& s : lg.Stops()) g.setColorAt(s.first, QColor::fromRgba(s.second));
      switch (lg.GetWrapMode()) {
        case WrapModeClamp: g.setSpread(QGradient::PadSpread); break;
        // Qt has a single spread along the gradient line, not one for each axis, so the three flip
        // modes come out the same.
        case WrapModeTileFlipX:
        case WrapModeTileFlipY:
        case WrapModeTileFlipXY: g.setSpread(QGradient::ReflectSpread); break;
        default: g.setSpread(QGradient::RepeatSpread); break;
      }
      QBrush b(g);
      b.setTransform(ToQt(lg.BrushTransform()));
      return b;
    }
    case BrushTypeTextureFill: {
      auto& tb = static_cast<const TextureBrush&>(brush);
      // A texture brush whose constructor refused its image has no picture, and then paints
      // nothing.
      if (!tb.Texture()) return QBrush(Qt::NoBrush);
      QBrush b(tb.Texture()->impl()->img);
      b.setTransform(ToQt(tb.BrushTransform()));
      return b;
    }
    case BrushTypePathGradient: {
      // QBrush has no gradient that follows a path, so the centre colour stands in. The true
      // colours come from ColorAt and ColorRow.
      Color c;
      static_cast<const PathGradientBrush&>(brush).GetCenterColor(&c);
      return QBrush(ToQt(c));
    }
    default:
      return QBrush(Qt::black);
  }
}

// ---- Pen ----

Pen::Pen(const Color& color, REAL width) : m_color(color), m_width(width) {}

Pen::Pen(const Brush* brush, REAL width) : m_width(width) {
  // A null brush leaves the pen with its default colour.
  if (brush) SetBrush(brush);
}

Pen::Pen(const Pen& o)
    : m_color(o.m_color), m_brush(o.m_brush ? o.m_brush->Clone() : nullptr), m_width(o.m_width),
      m_dashStyle(o.m_dashStyle), m_custom(o.m_custom), m_dashOffset(o.m_dashOffset), m_dashCap(o.m_dashCap),
      m_startCap(o.m_startCap), m_endCap(o.m_endCap), m_join(o.m_join), m_miterLimit(o.m_miterLimit),
      m_alignment(o.m_alignment), m_xform(o.m_xform) {}

Pen& Pen::operator=(const Pen& o) {
  if (this != &o) {
    // Clones the brush before this pen changes, and takes the old brush away when tmp ends.
    Pen tmp(o);
    std::swap(m_brush, tmp.m_brush);
    m_color = o.m_color; m_width = o.m_width; m_dashStyle = o.m_dashStyle; m_custom = o.m_custom;
    m_dashOffset = o.m_dashOffset; m_dashCap = o.m_dashCap; m_startCap = o.m_startCap; m_endCap = o.m_endCap;
    m_join = o.m_join; m_miterLimit = o.m_miterLimit; m_alignment = o.m_alignment; m_xform = o.m_xform;
  }
  return *this;
}

Pen::~Pen() = default;

Status Pen::SetColor(const Color& c) {
  m_color = c;
  // While a brush is set it decides how the pen paints, so it has to go for the colour to show.
  m_brush.reset();
  return Ok;
}

Status Pen::GetColor(Color* c) const {
  if (!c) return InvalidParameter;
  if (m_brush) return InvalidParameter;  // a brush pen has no single colour
  *c = m_color;
  return Ok;
}

Status Pen::SetBrush(const Brush* brush) {
  if (!brush) return InvalidParameter;
  // A solid brush is reduced to its colour, so m_brush holds only other kinds and GetColor works
  // for a pen made from a solid brush.
  if (brush->GetType() == BrushTypeSolidColor) {
    m_color = static_cast<const SolidBrush*>(brush)->GetColorValue();
    m_brush.reset();
  } else {
    m_brush.reset(brush->Clone());
  }
  return Ok;
}

// The result is a new brush in both cases and belongs to the caller.
Brush* Pen::GetBrush() const { return m_brush ? m_brush->Clone() : new SolidBrush(m_color); }

PenType Pen::GetPenType() const {
  if (!m_brush) return PenTypeSolidColor;
  switch (m_brush->GetType()) {
    case BrushTypeTextureFill: return PenTypeTextureFill;
    case BrushTypePathGradient: return PenTypePathGradient;
    case BrushTypeLinearGradient: return PenTypeLinearGradient;
    case BrushTypeHatchFill: return PenTypeHatchFill;
    default: return PenTypeSolidColor;
  }
}

Status Pen::SetDashStyle(DashStyle s) {
  if (s < DashStyleSolid || s > DashStyleCustom) return InvalidParameter;
  m_dashStyle = s;
  // The custom style needs a pattern; until one is set, dashes and gaps are one pen width long.
  if (s == DashStyleCustom && m_custom.empty()) m_custom = {1.0f};
  return Ok;
}

Status Pen::SetDashPattern(const REAL* pattern, INT count) {
  if (!pattern || count < 1) return InvalidParameter;
  // Written as a negation so that values that are not numbers are refused along with zero and
  // negatives.
  for (INT i = 0; i < count; ++i)
    if (!(pattern[i] > 0)) return InvalidParameter;
  m_custom.assign(pattern, pattern + count);
  m_dashStyle = DashStyleCustom;
  return Ok;
}

Status Pen::GetDashPattern(REAL* pattern, INT count) const {
  auto p = DashPattern();
  // The buffer must hold the whole pattern; nothing is copied in part. A solid pen has an empty
  // pattern and succeeds with the buffer untouched.
  if (!pattern || count < INT(p.size())) return InvalidParameter;
  std::copy(p.begin(), p.end(), pattern);
  return Ok;
}

// Lengths of dash and gap in turn, in units of the pen's width. An empty list means a solid line.
std::vector<REAL> Pen::DashPattern() const {
  switch (m_dashStyle) {
    case DashStyleDash: return {3, 1};
    case DashStyleDot: return {1, 1};
    case DashStyleDashDot: return {3, 1, 1, 1};
    case DashStyleDashDotDot: return {3, 1, 1, 1, 1, 1};
    case DashStyleCustom: return m_custom;
    default: return {};
  }
}

QPen ToQtPenBasic(const Pen& pen) {
  QPen q;
  if (const Brush* b = pen.BrushRef()) q.setBrush(ToQtBrush(*b));
  else q.setColor(ToQt(pen.GetColorValue()));
  q.setWidthF(std::max<REAL>(pen.GetWidth(), 0));
  // A pen without width becomes cosmetic: Qt draws it one pixel wide whatever the scaling.
  if (pen.GetWidth() <= 0) q.setCosmetic(true);
  auto cap = [](LineCap c) {
    switch (c) {
      case LineCapSquare: return Qt::SquareCap;
      case LineCapRound: return Qt::RoundCap;
      default: return Qt::FlatCap;
    }
  };
  // QPen has one cap for both ends, and the start cap provides it.
  q.setCapStyle(cap(pen.GetStartCap()));
  switch (pen.GetLineJoin()) {
    case LineJoinBevel: q.setJoinStyle(Qt::BevelJoin); break;
    case LineJoinRound: q.setJoinStyle(Qt::RoundJoin); break;
    case LineJoinMiterClipped: q.setJoinStyle(Qt::MiterJoin); break;
    // The two miter joins differ past the limit: Qt cuts MiterJoin off there, while SvgMiterJoin
    // turns into a bevel.
    default: q.setJoinStyle(Qt::SvgMiterJoin); break;
  }
  q.setMiterLimit(pen.GetMiterLimit());
  auto pat = pen.DashPattern();
  if (!pat.empty()) {
    QList<qreal> d;
    for (REAL v : pat) d.push_back(std::max<qreal>(v, 0.001));
    // Qt wants dashes and gaps in pairs. Doubling an odd list keeps its rhythm: 1, 2, 3 becomes 1,
    // 2, 3, 1, 2, 3, with dash and gap swapped the second time round.
    if (d.size() % 2) {
      QList<qreal> twice = d;
      twice.append(d);
      d = twice;
    }
    q.setDashPattern(d);
    q.setDashOffset(pen.GetDashOffset());
    // Qt puts the pen's cap on every dash, so on a dashed line the dash cap replaces the start cap
    // set above.
    q.setCapStyle(pen.GetDashCap() == DashCapRound ? Qt::RoundCap : Qt::FlatCap);
  }
  return q;
}

}  // namespace qv
