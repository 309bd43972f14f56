/*
 * Builds GraphicsPath outlines as parallel arrays of points and type bytes, and gives Region its
 * set operations. Line and curve segments are appended through Continue and AddPoint, arcs through
 * AppendArc, and m_newFigure carries from one call to the next whether a joining segment must
 * begin a new figure. Bounds, hit tests and widening convert the arrays with ToQt, and FromQtPath
 * brings Qt outlines back. Region holds its shape in an Impl, turns rectangles and paths into
 * temporary Impls and combines those with its own. Computed arc terms are kept per thread, so
 * threads don't share them.
 */
#include <QPainterPathStroker>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/draw/internal.h"
#include "platform/draw/reference.h"

namespace qv {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool Finite(REAL v) { return std::isfinite(v); }

// Appends line ends that approximate the curve, leaving out p0, which the caller already has. A
// curve that strays too far from its chord is cut in half and each half is handled in turn, first
// half first, so the points come out in order. The last point pushed is p3 itself, unrounded, so
// the next segment starts exactly there.
void FlattenBezier(const PointF& p0, const PointF& p1, const PointF& p2, const PointF& p3, REAL tol,
                   int depth, std::vector<PointF>* out) {
  // Distance of the control points from the chord.
  double dx = p3.X - p0.X, dy = p3.Y - p0.Y;
  double len = std::hypot(dx, dy);
  double d1, d2;
  // With both ends at the same place there is no chord direction to divide by, so the distance
  // from p0 is used; a loop is still subdivided this way.
  if (len < 1e-9) {
    d1 = std::hypot(p1.X - p0.X, p1.Y - p0.Y);
    d2 = std::hypot(p2.X - p0.X, p2.Y - p0.Y);
  } else {
    d1 = std::fabs((p1.X - p0.X) * dy - (p1.Y - p0.Y) * dx) / len;
    d2 = std::fabs((p2.X - p0.X) * dy - (p2.Y - p0.Y) * dx) / len;
  }
  // The depth limit ends the recursion even when the tolerance can't be met, for instance with NaN
  // coordinates, and caps one curve at 2^16 lines.
  if (depth >= 16 || std::max(d1, d2) <= tol) {
    out->push_back(p3);
    return;
  }
  auto mid = [](const PointF& a, const PointF& b) { return PointF((a.X + b.X) / 2, (a.Y + b.Y) / 2); };
  // Halving by repeated midpoints: for (0,0), (0,4), (8,4), (8,0), a is (0,2), b (4,4), c (8,2),
  // ab (2,3), bc (6,3), and the curve is split at m = (4,3).
  PointF a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
  PointF ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
  FlattenBezier(p0, a, ab, m, tol, depth + 1, out);
  FlattenBezier(m, bc, c, p3, tol, depth + 1, out);
}

}  // namespace

// ---- Conversion ----

QPainterPath ToQt(const GraphicsPath& path) {
  QPainterPath qp;
  qp.setFillRule(path.GetFillMode() == FillModeWinding ? Qt::WindingFill : Qt::OddEvenFill);
  const auto& pts = path.Points();
  const auto& ty = path.Types();
  size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    BYTE t = ty[i] & PathPointTypePathTypeMask;
    if (t == PathPointTypeStart) {
      // Point types say how a point is reached, so a Start point only moves the pen.
      qp.moveTo(pts[i].X, pts[i].Y);
    } else if (t == PathPointTypeBezier && i + 2 < n) {
      qp.cubicTo(pts[i].X, pts[i].Y, pts[i + 1].X, pts[i + 1].Y, pts[i + 2].X, pts[i + 2].Y);
      // Skips the two points just used, leaving i on the curve's end point, which is where the
      // close flag is looked up below.
      i += 2;
    } else {
      qp.lineTo(pts[i].X, pts[i].Y);
    }
    if (ty[i] & PathPointTypeCloseSubpath) qp.closeSubpath();
  }
  return qp;
}

// Qt stores no close flag, so a figure counts as closed when it has at least three points and its
// last equals its first. That repeated point is kept: a four-point closed rectangle sent through
// ToQt comes back with five points, the fifth one flagged.
GraphicsPath FromQtPath(const QPainterPath& qp) {
  std::vector<PointF> pts;
  std::vector<BYTE> types;
  int n = qp.elementCount();
  size_t figStart = 0;
  auto closeFig = [&]() {
    size_t last = pts.size();
    if (last > figStart + 2 && pts[last - 1] == pts[figStart]) types[last - 1] |= PathPointTypeCloseSubpath;
  };
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element& e = qp.elementAt(i);
    PointF p(REAL(e.x), REAL(e.y));
    switch (e.type) {
      case QPainterPath::MoveToElement:
        // The previous figure must be finished before figStart moves on. On the very first element
        // the arrays are empty and closeFig does nothing.
        closeFig();
        figStart = pts.size();
        pts.push_back(p);
        types.push_back(PathPointTypeStart);
        break;
      case QPainterPath::LineToElement:
        pts.push_back(p);
        types.push_back(PathPointTypeLine);
        break;
      // Covers a curve's first control point and the two data elements after it, so each cubic
      // yields three Bezier points.
      default:
        pts.push_back(p);
        types.push_back(PathPointTypeBezier);
        break;
    }
  }
  closeFig();
  // The constructor copies both arrays and derives from the last flag whether the next segment
  // starts a new figure.
  GraphicsPath out(pts.data(), types.data(), INT(pts.size()),
                   qp.fillRule() == Qt::WindingFill ? FillModeWinding : FillModeAlternate);
  return out;
}

// ---- Cardinal splines ----

std::vector<PointF> CardinalSplineBeziers(const PointF* p, INT n, REAL tension, bool closed) {
  std::vector<PointF> out;
  if (!p || n < 2) return out;
  REAL k = tension / 3.0f;
  // Closed curves wrap the index, with the extra + n needed because -1 % n is negative in C++.
  // Open curves repeat the end points, so an end handle uses one neighbour only.
  auto at = [&](INT i) -> const PointF& {
    if (closed) return p[((i % n) + n) % n];
    return p[std::clamp(i, 0, n - 1)];
  };
  INT segs = closed ? n : n - 1;
  out.push_back(p[0]);
  for (INT i = 0; i < segs; ++i) {
    const PointF& p0 = at(i);
    const PointF& p1 = at(i + 1);
    const PointF& pm = at(i - 1);
    const PointF& p2 = at(i + 2);
    out.push_back(PointF(p0.X + k * (p1.X - pm.X), p0.Y + k * (p1.Y - pm.Y)));
    out.push_back(PointF(p1.X - k * (p2.X - p0.X), p1.Y - k * (p2.Y - p0.Y)));
    out.push_back(p1);
  }
  return out;
}

// ---- GraphicsPath ----

GraphicsPath::GraphicsPath(FillMode fillMode) : m_fillMode(fillMode) {}

// If the given data ends with a closed figure, the next joining segment must not continue it, so
// m_newFigure follows the last close flag. Null arrays or a count below 1 give an empty path.
GraphicsPath::GraphicsPath(const PointF* pts, const BYTE* types, INT count, FillMode fillMode)
    : m_fillMode(fillMode) {
  if (pts && types && count > 0) {
    m_pts.assign(pts, pts + count);
    m_types.assign(types, types + count);
    m_newFigure = (m_types.back() & PathPointTypeCloseSubpath) != 0;
  }
}

// Also puts the fill mode back to alternate, whatever the constructor was given.
Status GraphicsPath::Reset() {
  m_pts.clear();
  m_types.clear();
  m_newFigure = true;
  m_fillMode = FillModeAlternate;
  return Ok;
}

Status GraphicsPath::SetFillMode(FillMode mode) {
  m_fillMode = mode;
  return Ok;
}

Status GraphicsPath::StartFigure() {
  m_newFigure = true;
  return Ok;
}

// Only the last point is flagged; no point is added for the closing line. Calling it twice has no
// further effect.
Status GraphicsPath::CloseFigure() {
  if (!m_types.empty()) m_types.back() |= PathPointTypeCloseSubpath;
  m_newFigure = true;
  return Ok;
}

Status GraphicsPath::CloseAllFigures() {
  for (size_t i = 0; i < m_types.size(); ++i) {
    // A figure ends at the end of the array or just before the next Start point.
    bool lastOfFigure = i + 1 == m_types.size() || (m_types[i + 1] & PathPointTypePathTypeMask) == PathPointTypeStart;
    if (lastOfFigure) m_types[i] |= PathPointTypeCloseSubpath;
  }
  m_newFigure = true;
  return Ok;
}

// Points and types must stay the same length, since other methods index both with one counter.
void GraphicsPath::AddPoint(const PointF& p, BYTE type) {
  m_pts.push_back(p);
  m_types.push_back(type);
}

// Prepares the first point of a segment: it begins a figure if one is due, otherwise draws a
// joining line from the current end. When the current end is already that point nothing is added,
// so AddLine (0,0)-(5,0) followed by (5,0)-(5,5) stores three points rather than four.
void GraphicsPath::Continue(const PointF& first) {
  if (m_newFigure || m_pts.empty()) {
    AddPoint(first, PathPointTypeStart);
    m_newFigure = false;
  } else if (!(m_pts.back() == first)) {
    AddPoint(first, PathPointTypeLine);
  }
}

Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2)) return InvalidParameter;
  Continue(PointF(x1, y1));
  AddPoint(PointF(x2, y2), PathPointTypeLine);
  return Ok;
}

// A single point is accepted and only goes through Continue, which starts a figure or draws a line
// to it.
Status GraphicsPath::AddLines(const PointF* pts, INT count) {
  if (!pts || count < 1) return InvalidParameter;
  Continue(pts[0]);
  for (INT i = 1; i < count; ++i) AddPoint(pts[i], PathPointTypeLine);
  return Ok;
}

namespace {

// An arc's parameters and the cosines and sines at its segment ends depend only on its size
// and angles, not on where it lies: the round rectangles of a picture are many of a few
// sizes, so each thread keeps the last ones it worked out (the same values, so the same points).
struct ArcTerms {
  // A width of -1 marks an unused slot. The callers of AppendArc pass positive sizes only, so such
  // a slot never matches a lookup.
  REAL w = -1, h = -1, start = 0, sweep = 0;
  double t0 = 0, k = 0;
  int nseg = 0;
  // An arc has at most four segments and therefore at most five segment ends.
  double c[5] = {}, s[5] = {};
};

void WorkOutArc(ArcTerms* e, REAL w, REAL h, REAL start, REAL sweep) {
  const double a = w / 2.0, b = h / 2.0;
  // Turns an angle seen from the centre into the ellipse's own parameter, which differ unless
  // width equals height. For 200 by 100 and 45 degrees the parameter is about 63.4 degrees, giving
  // the offset (44.7, 44.7), which does lie on the 45 degree ray.
  auto param = [&](double deg) {
    double th = deg * kPi / 180.0;
    return std::atan2(a * std::sin(th), b * std::cos(th));
  };
  double t0 = param(start);
  double ps;
  // A full turn needs its own case because both ends give the same parameter, and their difference
  // would read as no sweep.
  if (std::fabs(sweep) >= 360.0f) {
    ps = sweep > 0 ? 2 * kPi : -2 * kPi;
  } else {
    double t1 = param(double(start) + sweep);
    // The parametric sweep turns the same way as the geometric one, by less than a turn.
    ps = t1 - t0;
    // atan2 returns values from -pi to pi, so the difference may be off by a turn. On a circle,
    // start 90 and sweep 180 give pi/2 and -pi/2; the difference -pi plus 2 pi is the wanted pi.
    if (sweep > 0) {
      while (ps < 0) ps += 2 * kPi;
    } else if (sweep < 0) {
      while (ps > 0) ps -= 2 * kPi;
    } else {
      ps = 0;
    }
  }
  // One segment per quarter turn or part of one. The small subtraction keeps rounding noise on an
  // exact quarter from adding a segment, and the lower limit gives a zero sweep one segment, so
  // the division below is valid.
  int nseg = std::clamp(int(std::ceil(std::fabs(ps) / (kPi / 2) - 1e-9)), 1, 4);
  double d = ps / nseg;
  e->w = w;
  e->h = h;
  e->start = start;
  e->sweep = sweep;
  e->t0 = t0;
  e->nseg = nseg;
  // Handle length as a share of the radius, about 0.5523 for a quarter turn. It takes the sign of
  // the sweep, which points the handles the right way for backward arcs.
  e->k = 4.0 / 3.0 * std::tan(d / 4);
  double t = t0;
  for (int i = 0; i <= nseg; ++i) {
    e->c[i] = std::cos(t);
    e->s[i] = std::sin(t);
    t += d;
  }
}

// Looks the four values up in this thread's table and works them out on a miss. The reference
// points into that table and a later call on the same thread may overwrite it, so callers must
// finish with it before asking for another arc.
const ArcTerms& TermsOfArc(REAL w, REAL h, REAL start, REAL sweep) {
  // Two ways of 64 sets, the older way given up on a miss.
  thread_local ArcTerms kept[64][2];
  thread_local uint8_t older[64];
  uint32_t bits[4];
  // The hash works on the raw float bits and only chooses the set; the match below compares the
  // values themselves, so a collision costs a recomputation and never returns another arc's terms.
  std::memcpy(&bits[0], &w, 4);
  std::memcpy(&bits[1], &h, 4);
  std::memcpy(&bits[2], &start, 4);
  std::memcpy(&bits[3], &sweep, 4);
  uint32_t hash = 0x9E3779B9u;
  for (uint32_t v : bits) {
    hash ^= v * 0xCC9E2D51u;
    hash = ((hash << 13) | (hash >> 19)) * 5u + 0xE6546B64u;
  }
  hash ^= hash >> 16;
  hash *= 0x85EBCA6Bu;
  hash ^= hash >> 13;
  const uint32_t set = hash & 63;
  for (int way = 0; way < 2; ++way) {
    const ArcTerms& e = kept[set][way];
    if (e.w == w && e.h == h && e.start == start && e.sweep == sweep) {
      // A hit makes the other way the next one to be replaced.
      older[set] = uint8_t(1 - way);
      return e;
    }
  }
  // Within a fresh set the first miss fills way 0 and marks way 1 as older, the second fills way
  // 1, and a third replaces way 0 unless a hit in between has changed the mark.
  const int way = older[set];
  older[set] = uint8_t(1 - way);
  WorkOutArc(&kept[set][way], w, h, start, sweep);
  return kept[set][way];
}

}  // namespace

// Appends the arc as cubic segments. With joinLine the first point goes through Continue,
// otherwise it starts a figure. It doesn't check sizes or update m_newFigure when joinLine is
// false, so callers do both.
void GraphicsPath::AppendArc(REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep, bool joinLine) {
  const double a = w / 2.0, b = h / 2.0, cx = x + a, cy = y + b;
  // Clamped before the lookup, so sweeps of 360 and 720 share one table entry.
  sweep = std::clamp(sweep, -360.0f, 360.0f);
  const ArcTerms& e = TermsOfArc(w, h, start, sweep);
  auto pt = [&](int i) { return PointF(REAL(cx + a * e.c[i]), REAL(cy + b * e.s[i])); };
  PointF first = pt(0);
  if (joinLine)
    Continue(first);
  else
    AddPoint(first, PathPointTypeStart);
  const double k = e.k;
  for (int i = 0; i < e.nseg; ++i) {
    PointF p0 = pt(i), p3 = pt(i + 1);
    // The tangent at parameter t is (-a sin t, b cos t). The first handle follows it from the
    // segment's start and the second runs against it from the end. For a circle of radius 50, a
    // quarter turn has handles about 27.6 long.
    PointF c1(REAL(p0.X - k * a * e.s[i]), REAL(p0.Y + k * b * e.c[i]));
    PointF c2(REAL(p3.X + k * a * e.s[i + 1]), REAL(p3.Y - k * b * e.c[i + 1]));
    AddPoint(c1, PathPointTypeBezier);
    AddPoint(c2, PathPointTypeBezier);
    AddPoint(p3, PathPointTypeBezier);
  }
}

Status GraphicsPath::AddArc(REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle) {
  if (!Finite(x) || !Finite(y) || !Finite(w) || !Finite(h) || !Finite(startAngle) || !Finite(sweepAngle))
    return InvalidParameter;
  if (w <= 0 || h <= 0) return InvalidParameter;
  // Decided before AppendArc adds points, because afterwards m_pts is no longer empty.
  bool newFig = m_newFigure || m_pts.empty();
  AppendArc(x, y, w, h, startAngle, sweepAngle, !newFig);
  m_newFigure = false;
  return Ok;
}

Status GraphicsPath::AddBezier(const PointF& p1, const PointF& c1, const PointF& c2, const PointF& p2) {
  Continue(p1);
  AddPoint(c1, PathPointTypeBezier);
  AddPoint(c2, PathPointTypeBezier);
  AddPoint(p2, PathPointTypeBezier);
  return Ok;
}

Status GraphicsPath::AddBezier(REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4) {
  return AddBezier(PointF(x1, y1), PointF(x2, y2), PointF(x3, y3), PointF(x4, y4));
}

Status GraphicsPath::AddBeziers(const PointF* pts, INT count) {
  // One start point plus three per curve: counts of 4, 7 and 10 are accepted, 5 and 6 are not.
  if (!pts || count < 4 || (count - 1) % 3 != 0) return InvalidParameter;
  Continue(pts[0]);
  for (INT i = 1; i < count; ++i) AddPoint(pts[i], PathPointTypeBezier);
  return Ok;
}

Status GraphicsPath::AddCurve(const PointF* pts, INT count, REAL tension) {
  if (!pts || count < 2 || !Finite(tension)) return InvalidParameter;
  // The temporary vector lives until the whole return expression is done, and AddBeziers has
  // copied its points by then.
  return AddBeziers(CardinalSplineBeziers(pts, count, tension, false).data(), 3 * (count - 1) + 1);
}

Status GraphicsPath::AddCurve(const PointF* pts, INT count, INT offset, INT segs, REAL tension) {
  if (!pts || count < 2 || offset < 0 || segs < 1 || offset + segs > count - 1) return InvalidParameter;
  auto bz = CardinalSplineBeziers(pts, count, tension, false);
  // Handles are computed from the whole point list before cutting, so the part has the same shape
  // as in the full curve. With offset 1 and segs 2 it takes 7 points from index 3, which is where
  // segment 1 starts.
  return AddBeziers(bz.data() + 3 * offset, 3 * segs + 1);
}

Status GraphicsPath::AddClosedCurve(const PointF* pts, INT count, REAL tension) {
  if (!pts || count < 3 || !Finite(tension)) return InvalidParameter;
  auto bz = CardinalSplineBeziers(pts, count, tension, true);
  // A closed curve is its own figure, so it must not be joined by a line to an open one. The last
  // spline point repeats pts[0], and CloseFigure flags it.
  m_newFigure = true;
  Continue(bz[0]);
  for (size_t i = 1; i < bz.size(); ++i) AddPoint(bz[i], PathPointTypeBezier);
  return CloseFigure();
}

Status GraphicsPath::AddRectangle(const RectF& r) {
  if (!Finite(r.X) || !Finite(r.Y) || !Finite(r.Width) || !Finite(r.Height)) return InvalidParameter;
  // An empty rectangle counts as success and adds nothing, which also leaves any open figure open.
  if (r.Width == 0 || r.Height == 0) return Ok;
  // Starting with AddPoint instead of Continue keeps the rectangle apart from an open figure.
  AddPoint(PointF(r.X, r.Y), PathPointTypeStart);
  AddPoint(PointF(r.X + r.Width, r.Y), PathPointTypeLine);
  AddPoint(PointF(r.X + r.Width, r.Y + r.Height), PathPointTypeLine);
  AddPoint(PointF(r.X, r.Y + r.Height), PathPointTypeLine | PathPointTypeCloseSubpath);
  m_newFigure = true;
  return Ok;
}

// Stops at the first refused rectangle; the ones before it stay in the path.
Status GraphicsPath::AddRectangles(const RectF* r, INT count) {
  if (!r || count < 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    Status s = AddRectangle(r[i]);
    if (s != Ok) return s;
  }
  return Ok;
}

Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL w, REAL h) {
  if (!Finite(x) || !Finite(y) || !Finite(w) || !Finite(h)) return InvalidParameter;
  if (w == 0 || h == 0) return Ok;
  // Negative sizes are turned round to the same box: x = 10, w = -4 becomes x = 6, w = 4.
  // AppendArc relies on positive sizes.
  if (w < 0) { x += w; w = -w; }
  if (h < 0) { y += h; h = -h; }
  AppendArc(x, y, w, h, 0, 360, false);
  m_types.back() |= PathPointTypeCloseSubpath;
  m_newFigure = true;
  return Ok;
}

Status GraphicsPath::AddPie(REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle) {
  if (!Finite(x) || !Finite(y) || !Finite(w) || !Finite(h) || !Finite(startAngle) || !Finite(sweepAngle))
    return InvalidParameter;
  if (w <= 0 || h <= 0) return InvalidParameter;
  AddPoint(PointF(x + w / 2, y + h / 2), PathPointTypeStart);
  // Without this, a pending new figure would make the arc begin with a Start point and lose the
  // line from the centre. CloseFigure then supplies the line back to it.
  m_newFigure = false;
  AppendArc(x, y, w, h, startAngle, sweepAngle, true);
  return CloseFigure();
}

Status GraphicsPath::AddPolygon(const PointF* pts, INT count) {
  if (!pts || count < 3) return InvalidParameter;
  AddPoint(pts[0], PathPointTypeStart);
  for (INT i = 1; i < count; ++i) AddPoint(pts[i], PathPointTypeLine);
  return CloseFigure();
}

// Copies points and types only; this path keeps its own fill mode. Joining needs an open figure
// here, and then the other path's first Start becomes a Line.
Status GraphicsPath::AddPath(const GraphicsPath* other, bool connect) {
  if (!other) return InvalidParameter;
  if (other->m_pts.empty()) return Ok;
  // Remembers where the copied points begin, as the joined type byte is patched after the insert.
  size_t base = m_pts.size();
  bool join = connect && !m_newFigure && !m_pts.empty() && !(m_types.back() & PathPointTypeCloseSubpath);
  m_pts.insert(m_pts.end(), other->m_pts.begin(), other->m_pts.end());
  m_types.insert(m_types.end(), other->m_types.begin(), other->m_types.end());
  if (join) m_types[base] = PathPointTypeLine | (m_types[base] & PathPointTypeCloseSubpath);
  // The end of this path is now the other's end, so its figure state is taken over as well.
  m_newFigure = other->m_newFigure;
  return Ok;
}

Status GraphicsPath::AddString(const std::string& text1252, const FontFamily* family, INT style,
                               REAL emSize, const RectF& layoutRect, const StringFormat* format) {
  if (!family) return InvalidParameter;
  return AddString(TextToQt(text1252).toStdU16String(), family, style, emSize, layoutRect, format);
}

Status GraphicsPath::AddString(const std::u16string& text, const FontFamily* family, INT style,
                               REAL emSize, const RectF& layoutRect, const StringFormat* format) {
  // Written as !(emSize > 0) so that NaN is refused too.
  if (!family || !(emSize > 0) || !std::isfinite(emSize)) return InvalidParameter;
  // Qt's font classes need a running GUI application, so this comes before the Font is built.
  if (!EnsureGuiApp()) return GenericError;
  Font font(family, emSize, style, UnitWorld);
  if (!font.IsAvailable()) return FontFamilyNotFound;
  QString s = QString::fromStdU16String(text);
  if (font.impl()->symbol) s = MapSymbolText(s);
  TextLayoutResult lay = LayoutText(s, font, layoutRect, format);
  QPainterPath qp;
  for (const TextLine& l : lay.lines) qp.addText(QPointF(l.x, l.baseline), font.impl()->qfont, l.text);
  if (lay.vertical) {
    // The transform made last acts first on the points: the text is turned by 90 degrees about the
    // layout's origin and then moved to verticalOrigin.
    QTransform t;
    t.translate(lay.verticalOrigin.x(), lay.verticalOrigin.y());
    t.rotate(90);
    qp = t.map(qp);
  }
  qp.setFillRule(Qt::WindingFill);
  GraphicsPath add = FromQtPath(qp);
  // Set before and after, so the glyph outlines neither join an open figure nor get continued by
  // the next segment, even if the text yields no outline.
  m_newFigure = true;
  AddPath(&add, false);
  m_newFigure = true;
  return Ok;
}

// A null matrix means no change and is not an error. Mapping the control points is enough, since
// an affine map of a Bezier is the Bezier of the mapped points.
Status GraphicsPath::Transform(const Matrix* matrix) {
  if (!matrix) return Ok;
  for (auto& p : m_pts) p = matrix->Map(p);
  return Ok;
}

// Replaces the curves by lines in place. The matrix goes first, so flatness is measured in
// transformed units; zero or less selects 0.25.
Status GraphicsPath::Flatten(const Matrix* matrix, REAL flatness) {
  if (matrix) Transform(matrix);
  if (flatness <= 0) flatness = 0.25f;
  std::vector<PointF> pts;
  std::vector<BYTE> types;
  size_t n = m_pts.size();
  for (size_t i = 0; i < n; ++i) {
    BYTE t = m_types[i] & PathPointTypePathTypeMask;
    BYTE close = m_types[i] & PathPointTypeCloseSubpath;
    // The curve starts at the last point already written, so at least one output point must exist.
    // Curves lacking their three points are copied as line points.
    if (t == PathPointTypeBezier && i + 2 < n && !pts.empty()) {
      std::vector<PointF> seg;
      FlattenBezier(pts.back(), m_pts[i], m_pts[i + 1], m_pts[i + 2], flatness, 0, &seg);
      BYTE lastClose = m_types[i + 2] & PathPointTypeCloseSubpath;
      for (size_t j = 0; j < seg.size(); ++j) {
        // Only the last line of the curve takes over its close flag; on an earlier one it would
        // end the figure midway.
        pts.push_back(seg[j]);
        types.push_back(PathPointTypeLine | (j + 1 == seg.size() ? lastClose : 0));
      }
      i += 2;
    } else {
      pts.push_back(m_pts[i]);
      types.push_back(BYTE((t == PathPointTypeStart ? PathPointTypeStart : PathPointTypeLine) | close));
    }
  }
  m_pts.swap(pts);
  m_types.swap(types);
  return Ok;
}

// The path becomes the outline of its own stroke and the old points are discarded. A pen width of
// zero or less is stroked as 1. Winding fill keeps places solid where the outline overlaps itself.
Status GraphicsPath::Widen(const Pen* pen, const Matrix* matrix, REAL flatness) {
  if (!pen) return InvalidParameter;
  if (matrix) Transform(matrix);
  QPainterPathStroker st(ToQtPenBasic(*pen));
  if (pen->GetWidth() <= 0) st.setWidth(1);
  QPainterPath out = st.createStroke(ToQt(*this));
  out.setFillRule(Qt::WindingFill);
  GraphicsPath g = FromQtPath(out);
  m_pts.swap(g.m_pts);
  m_types.swap(g.m_types);
  m_fillMode = FillModeWinding;
  m_newFigure = true;
  (void)flatness;
  return Ok;
}

Status GraphicsPath::Reverse() {
  // Reverse each figure's order of points, keeping figure structure.
  std::vector<PointF> pts;
  std::vector<BYTE> types;
  size_t n = m_pts.size(), i = 0;
  std::vector<std::pair<size_t, size_t>> figs;
  // Splits the points into half-open ranges [i, j), each running up to the next Start.
  while (i < n) {
    size_t j = i + 1;
    while (j < n && (m_types[j] & PathPointTypePathTypeMask) != PathPointTypeStart) ++j;
    figs.push_back({i, j});
    i = j;
  }
  // The figures are also written last to first, so the whole path runs backwards.
  for (auto it = figs.rbegin(); it != figs.rend(); ++it) {
    size_t a = it->first, b = it->second;
    bool closed = m_types[b - 1] & PathPointTypeCloseSubpath;
    // Types move by one place: Start, Line, Bezier, Bezier, Bezier becomes Start, Bezier, Bezier,
    // Bezier, Line. The close flag is masked off here and put on the new last point afterwards.
    for (size_t k = b; k-- > a;) {
      pts.push_back(m_pts[k]);
      // The segment type of the point after k (in the old order) describes the segment
      // k -> k+1, which now runs k+1 -> k and ends at k.
      BYTE t = k == b - 1 ? BYTE(PathPointTypeStart) : BYTE(m_types[k + 1] & PathPointTypePathTypeMask);
      types.push_back(t);
    }
    if (closed) types.back() |= PathPointTypeCloseSubpath;
  }
  m_pts.swap(pts);
  m_types.swap(types);
  return Ok;
}

Status GraphicsPath::GetBounds(RectF* bounds, const Matrix* matrix, const Pen* pen) const {
  if (!bounds) return InvalidParameter;
  if (m_pts.empty()) {
    *bounds = RectF();
    return Ok;
  }
  QPainterPath qp = ToQt(*this);
  if (matrix) qp = ToQt(*matrix).map(qp);
  QRectF r = qp.boundingRect();
  if (pen) {
    // Half the line width lies on each side of the path, so the box grows by that much all round.
    qreal hw = pen->GetWidth() / 2;
    r.adjust(-hw, -hw, hw, hw);
  }
  *bounds = FromQt(r);
  return Ok;
}

Status GraphicsPath::GetBounds(Rect* bounds, const Matrix* matrix, const Pen* pen) const {
  RectF r;
  Status s = GetBounds(&r, matrix, pen);
  if (s != Ok) return s;
  // Rounds outwards so the integer box covers the exact one: left 1.2 and right 4.1 give x = 1 and
  // width 4.
  INT x0 = INT(std::floor(r.X)), y0 = INT(std::floor(r.Y));
  INT x1 = INT(std::ceil(r.GetRight())), y1 = INT(std::ceil(r.GetBottom()));
  *bounds = Rect(x0, y0, x1 - x0, y1 - y0);
  return Ok;
}

// A null buffer is reported the same way as one that is too small, and nothing is copied in either
// case.
Status GraphicsPath::GetPathPoints(PointF* pts, INT count) const {
  if (!pts || count < GetPointCount()) return InsufficientBuffer;
  std::copy(m_pts.begin(), m_pts.end(), pts);
  return Ok;
}

Status GraphicsPath::GetPathTypes(BYTE* types, INT count) const {
  if (!types || count < GetPointCount()) return InsufficientBuffer;
  std::copy(m_types.begin(), m_types.end(), types);
  return Ok;
}

Status GraphicsPath::GetLastPoint(PointF* p) const {
  if (!p || m_pts.empty()) return InvalidParameter;
  *p = m_pts.back();
  return Ok;
}

// ToQt carries the fill mode across, so a point in a hole of an alternate path is outside.
bool GraphicsPath::IsVisible(REAL x, REAL y, const Graphics*) const {
  return ToQt(*this).contains(QPointF(x, y));
}

bool GraphicsPath::IsOutlineVisible(REAL x, REAL y, const Pen* pen, const Graphics*) const {
  if (!pen) return false;
  QPainterPathStroker st(ToQtPenBasic(*pen));
  // Thin pens are tested as if one unit wide, so that hairlines can still be hit.
  st.setWidth(std::max<qreal>(pen->GetWidth(), 1.0));
  QPainterPath s = st.createStroke(ToQt(*this));
  s.setFillRule(Qt::WindingFill);
  return s.contains(QPointF(x, y));
}

// ---- Region ----

Region::Region() : m_impl(new Impl) {}
Region::Region(const RectF& r) : m_impl(new Impl) { m_impl->SetRect(ToQt(r)); }
Region::Region(const Rect& r) : m_impl(new Impl) { m_impl->SetRect(ToQt(RectF(r))); }
Region::Region(const GraphicsPath* path) : m_impl(new Impl) {
  // A null path gives the region of an empty path, not the default state.
  if (path) m_impl->SetPath(ToQt(*path));
  else m_impl->SetPath(QPainterPath());
}
// Copies the Impl itself, so later changes to one region don't reach the other.
Region::Region(const Region& o) : m_impl(new Impl(*o.m_impl)) {}
Region& Region::operator=(const Region& o) {
  *m_impl = *o.m_impl;
  return *this;
}
Region::~Region() = default;

// Infinite is the state of a default-constructed Impl, the same one Region() starts with.
Status Region::MakeInfinite() { *m_impl = Impl(); return Ok; }
Status Region::MakeEmpty() { m_impl->SetRect(QRectF()); return Ok; }

namespace {
Region::Impl RectImpl(const RectF& r) { Region::Impl i; i.SetRect(ToQt(r)); return i; }
// Turns null into an empty path, so the set operations below refuse null beforehand; otherwise
// intersecting with a null path would act like intersecting with an empty one.
Region::Impl PathImpl(const GraphicsPath* p) { Region::Impl i; i.SetPath(p ? ToQt(*p) : QPainterPath()); return i; }
}  // namespace

// The Region overloads below rely on this null check and have none of their own.
Status Region::Combine(const Region* region, CombineMode mode) {
  if (!region) return InvalidParameter;
  m_impl->Combine(*region->m_impl, mode);
  return Ok;
}
Status Region::Intersect(const RectF& r) { m_impl->Combine(RectImpl(r), CombineModeIntersect); return Ok; }
Status Region::Intersect(const GraphicsPath* p) { if (!p) return InvalidParameter; m_impl->Combine(PathImpl(p), CombineModeIntersect); return Ok; }
Status Region::Intersect(const Region* r) { return Combine(r, CombineModeIntersect); }
Status Region::Union(const RectF& r) { m_impl->Combine(RectImpl(r), CombineModeUnion); return Ok; }
Status Region::Union(const GraphicsPath* p) { if (!p) return InvalidParameter; m_impl->Combine(PathImpl(p), CombineModeUnion); return Ok; }
Status Region::Union(const Region* r) { return Combine(r, CombineModeUnion); }
Status Region::Xor(const RectF& r) { m_impl->Combine(RectImpl(r), CombineModeXor); return Ok; }
Status Region::Xor(const GraphicsPath* p) { if (!p) return InvalidParameter; m_impl->Combine(PathImpl(p), CombineModeXor); return Ok; }
Status Region::Xor(const Region* r) { return Combine(r, CombineModeXor); }
Status Region::Exclude(const RectF& r) { m_impl->Combine(RectImpl(r), CombineModeExclude); return Ok; }
Status Region::Exclude(const GraphicsPath* p) { if (!p) return InvalidParameter; m_impl->Combine(PathImpl(p), CombineModeExclude); return Ok; }
Status Region::Exclude(const Region* r) { return Combine(r, CombineModeExclude); }
Status Region::Complement(const RectF& r) { m_impl->Combine(RectImpl(r), CombineModeComplement); return Ok; }
Status Region::Complement(const GraphicsPath* p) { if (!p) return InvalidParameter; m_impl->Combine(PathImpl(p), CombineModeComplement); return Ok; }
Status Region::Complement(const Region* r) { return Combine(r, CombineModeComplement); }

Status Region::Translate(REAL dx, REAL dy) {
  // Moving an unbounded region changes nothing, so its Impl is left alone.
  if (m_impl->infinite) return Ok;
  m_impl->Transform(QTransform::fromTranslate(dx, dy));
  return Ok;
}

Status Region::Transform(const Matrix* matrix) {
  if (!matrix) return InvalidParameter;
  m_impl->Transform(ToQt(*matrix));
  return Ok;
}

Status Region::Rotate(REAL angle, const PointF& c) {
  Matrix m;
  // The matrix is still the identity here, so the default prepend order gives the same result as
  // append.
  m.RotateAt(angle, c);
  return Transform(&m);
}

// Scales about the origin, so a region away from it moves as well: with sx = 2, a left edge at 10
// goes to 20.
Status Region::Scale(REAL sx, REAL sy) {
  Matrix m(sx, 0, 0, sy, 0, 0);
  return Transform(&m);
}

Status Region::GetBounds(RectF* rect, const Graphics*) const {
  if (!rect) return InvalidParameter;
  // An infinite region reports a fixed large rectangle, and this is tested first because it has no
  // bounds of its own to convert.
  if (m_impl->infinite) *rect = RectF(kInfiniteOrigin, kInfiniteOrigin, kInfiniteSize, kInfiniteSize);
  else if (m_impl->IsEmpty()) *rect = RectF();
  else *rect = FromQt(m_impl->Bounds());
  return Ok;
}

Status Region::GetBounds(Rect* rect, const Graphics* g) const {
  RectF r;
  Status s = GetBounds(&r, g);
  if (s != Ok) return s;
  INT x0 = INT(std::floor(r.X)), y0 = INT(std::floor(r.Y));
  *rect = Rect(x0, y0, INT(std::ceil(r.GetRight())) - x0, INT(std::ceil(r.GetBottom())) - y0);
  return Ok;
}

bool Region::IsEmpty(const Graphics*) const { return m_impl->IsEmpty(); }
bool Region::IsInfinite(const Graphics*) const { return m_impl->infinite; }

bool Region::IsVisible(REAL x, REAL y, const Graphics*) const {
  return m_impl->Contains(QPointF(x, y));
}

bool Region::IsVisible(const RectF& r, const Graphics*) const {
  return m_impl->Intersects(ToQt(r));
}

bool Region::Equals(const Region* o, const Graphics*) const {
  if (!o) return false;
  const Impl &a = *m_impl, &b = *o->m_impl;
  // The cheap cases go first. Two infinite regions are equal, and so are two empty ones however
  // they came about.
  if (a.infinite || b.infinite) return a.infinite == b.infinite;
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
  if (a.isRect && b.isRect) return a.rect == b.rect;
  // Regions cover the same area when their exclusive-or is empty. It is taken on a copy because
  // Combine changes the Impl it is called on.
  Impl x = a;
  x.Combine(b, CombineModeXor);
  return x.IsEmpty();
}

}  // namespace qv
