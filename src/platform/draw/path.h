// Graphics paths and regions.
//
// GraphicsPath keeps its figures as points with point types (Start, Line, Bezier,
// CloseSubpath), as the classic API exposes them; curves and arcs become cubic Béziers.
// Angles of arcs and pies are degrees clockwise from +x on a y-down surface, measured to the
// actual point on the ellipse (also on non-circular ellipses). Cardinal splines (AddCurve,
// AddClosedCurve) pass through every point; tension 0.5 by default.
//
// Region is an area in float world units made of rectangles and paths combined with the
// combine modes; it may be infinite (no limit) or empty.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/matrix.h"
#include "platform/draw/types.h"

namespace qv {

class Pen;
class Graphics;
class Font;
class FontFamily;
class StringFormat;

class GraphicsPath {
 public:
  explicit GraphicsPath(FillMode fillMode = FillModeAlternate);
  GraphicsPath(const PointF* pts, const BYTE* types, INT count, FillMode fillMode = FillModeAlternate);
  GraphicsPath* Clone() const { return new GraphicsPath(*this); }

  Status Reset();
  FillMode GetFillMode() const { return m_fillMode; }
  Status SetFillMode(FillMode mode);
  Status StartFigure();  // the next point starts a new figure
  Status CloseFigure();
  Status CloseAllFigures();

  Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
  Status AddLine(const PointF& a, const PointF& b) { return AddLine(a.X, a.Y, b.X, b.Y); }
  Status AddLines(const PointF* pts, INT count);
  Status AddArc(REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle);
  Status AddArc(const RectF& r, REAL startAngle, REAL sweepAngle) {
    return AddArc(r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
  }
  Status AddBezier(const PointF& p1, const PointF& c1, const PointF& c2, const PointF& p2);
  Status AddBezier(REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4);
  Status AddBeziers(const PointF* pts, INT count);  // 1 + 3n points
  Status AddCurve(const PointF* pts, INT count, REAL tension = 0.5f);
  // Curve through all points, drawn only from point offset for numberOfSegments segments.
  Status AddCurve(const PointF* pts, INT count, INT offset, INT numberOfSegments, REAL tension);
  Status AddClosedCurve(const PointF* pts, INT count, REAL tension = 0.5f);
  Status AddRectangle(const RectF& r);
  Status AddRectangles(const RectF* r, INT count);
  Status AddEllipse(REAL x, REAL y, REAL w, REAL h);
  Status AddEllipse(const RectF& r) { return AddEllipse(r.X, r.Y, r.Width, r.Height); }
  Status AddPie(REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle);
  Status AddPie(const RectF& r, REAL startAngle, REAL sweepAngle) {
    return AddPie(r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
  }
  Status AddPolygon(const PointF* pts, INT count);
  // connect: join the first figure of other to the current open figure.
  Status AddPath(const GraphicsPath* other, bool connect);
  // Glyph outlines of a text laid out in the layout rectangle (emSize in world units).
  Status AddString(const std::string& text1252, const FontFamily* family, INT style, REAL emSize,
                   const RectF& layoutRect, const StringFormat* format);
  Status AddString(const std::u16string& text, const FontFamily* family, INT style, REAL emSize,
                   const RectF& layoutRect, const StringFormat* format);
  Status AddString(const std::string& text1252, const FontFamily* family, INT style, REAL emSize,
                   const PointF& origin, const StringFormat* format) {
    return AddString(text1252, family, style, emSize, RectF(origin.X, origin.Y, 0, 0), format);
  }

  Status Transform(const Matrix* matrix);
  // Replaces curves by line segments that stay within flatness of them.
  Status Flatten(const Matrix* matrix = nullptr, REAL flatness = 0.25f);
  // Replaces the path by the outline of its stroke with the pen.
  Status Widen(const Pen* pen, const Matrix* matrix = nullptr, REAL flatness = 0.25f);
  Status Reverse();

  // Bounds of the path (after matrix), grown by half the pen width when a pen is given.
  Status GetBounds(RectF* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const;
  Status GetBounds(Rect* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const;
  INT GetPointCount() const { return INT(m_pts.size()); }
  Status GetPathPoints(PointF* pts, INT count) const;
  Status GetPathTypes(BYTE* types, INT count) const;
  Status GetLastPoint(PointF* p) const;
  const std::vector<PointF>& Points() const { return m_pts; }
  const std::vector<BYTE>& Types() const { return m_types; }
  // Point inside the filled path (fill mode applies).
  bool IsVisible(REAL x, REAL y, const Graphics* g = nullptr) const;
  bool IsVisible(const PointF& p, const Graphics* g = nullptr) const { return IsVisible(p.X, p.Y, g); }
  // Point on the stroke of the path drawn with the pen.
  bool IsOutlineVisible(REAL x, REAL y, const Pen* pen, const Graphics* g = nullptr) const;
  Status GetLastStatus() const { return Ok; }

 private:
  void AddPoint(const PointF& p, BYTE type);
  // Appends a polyline/bezier continuation: starts a figure when needed.
  void Continue(const PointF& first);
  void AppendArc(REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep, bool joinLine);

  std::vector<PointF> m_pts;
  std::vector<BYTE> m_types;
  FillMode m_fillMode;
  bool m_newFigure = true;
};

// Cubic Bézier control points of a cardinal spline through pts (3*(n-1)+1 points, or
// 3*n+1 closed). Exposed for the drawing of curves and for tests.
std::vector<PointF> CardinalSplineBeziers(const PointF* pts, INT count, REAL tension, bool closed);

class Region {
 public:
  Region();  // infinite
  explicit Region(const RectF& rect);
  explicit Region(const Rect& rect);
  explicit Region(const GraphicsPath* path);
  Region(const Region& other);
  Region& operator=(const Region& other);
  ~Region();
  Region* Clone() const { return new Region(*this); }

  Status MakeInfinite();
  Status MakeEmpty();
  Status Intersect(const RectF& r);
  Status Intersect(const Rect& r) { return Intersect(RectF(r)); }
  Status Intersect(const GraphicsPath* path);
  Status Intersect(const Region* region);
  Status Union(const RectF& r);
  Status Union(const Rect& r) { return Union(RectF(r)); }
  Status Union(const GraphicsPath* path);
  Status Union(const Region* region);
  Status Xor(const RectF& r);
  Status Xor(const GraphicsPath* path);
  Status Xor(const Region* region);
  Status Exclude(const RectF& r);
  Status Exclude(const Rect& r) { return Exclude(RectF(r)); }
  Status Exclude(const GraphicsPath* path);
  Status Exclude(const Region* region);
  Status Complement(const RectF& r);
  Status Complement(const GraphicsPath* path);
  Status Complement(const Region* region);
  Status Combine(const Region* region, CombineMode mode);
  Status Translate(REAL dx, REAL dy);
  Status Transform(const Matrix* matrix);
  // Rotation (degrees, clockwise) about a point and scaling about the origin.
  Status Rotate(REAL angle, const PointF& center = PointF());
  Status Scale(REAL sx, REAL sy);

  // Bounds in world units; an infinite region answers the very large rectangle
  // (-4194304, -4194304, 8388608, 8388608). The graphics argument is accepted for
  // compatibility and not used.
  Status GetBounds(RectF* rect, const Graphics* g = nullptr) const;
  Status GetBounds(Rect* rect, const Graphics* g = nullptr) const;
  bool IsEmpty(const Graphics* g = nullptr) const;
  bool IsInfinite(const Graphics* g = nullptr) const;
  bool IsVisible(REAL x, REAL y, const Graphics* g = nullptr) const;
  bool IsVisible(const PointF& p, const Graphics* g = nullptr) const { return IsVisible(p.X, p.Y, g); }
  bool IsVisible(const RectF& r, const Graphics* g = nullptr) const;  // any part inside
  bool Equals(const Region* other, const Graphics* g = nullptr) const;
  Status GetLastStatus() const { return Ok; }

  struct Impl;
  Impl* impl() const { return m_impl.get(); }

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace qv
