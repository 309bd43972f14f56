// Brushes and pens.
//
// Brushes: SolidBrush; LinearGradientBrush (two points, or a rectangle with a mode or an
// angle in degrees clockwise from +x: 0 start colour left, 90 top, 270 bottom; tiles beyond
// the rectangle); PathGradientBrush ("sunburst": centre colour at the centre point, surround
// colours on the path, focus scales; paints only inside its path); TextureBrush (an image,
// tiled, with its own transform; the wrap mode is kept and read back, but every mode tiles:
// the drawing code only uses tiled textures).
//
// Pen: ARGB colour or a brush, float width in world units, dash styles with patterns in pen
// widths (dash 3-1, dot 1-1, dash-dot 3-1-1-1, dash-dot-dot 3-1-1-1-1-1, or a custom
// pattern), start/end caps including the anchors (the arrow anchor draws a head whose tip
// is the line's end), line joins, miter limit and centre or inset alignment.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/matrix.h"
#include "platform/draw/types.h"

namespace qv {

class GraphicsPath;
class Image;

class Brush {
 public:
  virtual ~Brush();
  virtual Brush* Clone() const = 0;
  BrushType GetType() const { return m_type; }
  Status GetLastStatus() const { return m_status; }

 protected:
  explicit Brush(BrushType t) : m_type(t) {}
  BrushType m_type;
  mutable Status m_status = Ok;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& c) : Brush(BrushTypeSolidColor), m_color(c) {}
  Brush* Clone() const override { return new SolidBrush(*this); }
  Status GetColor(Color* c) const { *c = m_color; return Ok; }
  Status SetColor(const Color& c) { m_color = c; return Ok; }
  Color GetColorValue() const { return m_color; }

 private:
  Color m_color;
};

class LinearGradientBrush : public Brush {
 public:
  LinearGradientBrush(const PointF& p1, const PointF& p2, const Color& c1, const Color& c2);
  LinearGradientBrush(const Point& p1, const Point& p2, const Color& c1, const Color& c2);
  LinearGradientBrush(const RectF& rect, const Color& c1, const Color& c2, LinearGradientMode mode);
  LinearGradientBrush(const Rect& rect, const Color& c1, const Color& c2, LinearGradientMode mode);
  LinearGradientBrush(const RectF& rect, const Color& c1, const Color& c2, REAL angle,
                      bool isAngleScalable = false);
  LinearGradientBrush(const Rect& rect, const Color& c1, const Color& c2, REAL angle,
                      bool isAngleScalable = false);
  Brush* Clone() const override { return new LinearGradientBrush(*this); }

  Status GetLinearColors(Color* colors) const;
  Status SetLinearColors(const Color& c1, const Color& c2);
  Status GetRectangle(RectF* r) const { *r = m_rect; return Ok; }
  // Positions 0..1 along the gradient; factors 0 (start colour) .. 1 (end colour).
  Status SetBlend(const REAL* factors, const REAL* positions, INT count);
  Status SetBlendBellShape(REAL focus, REAL scale = 1.0f);
  Status SetBlendTriangularShape(REAL focus, REAL scale = 1.0f);
  Status SetInterpolationColors(const Color* colors, const REAL* positions, INT count);
  Status SetGammaCorrection(bool on) { m_gamma = on; return Ok; }
  bool GetGammaCorrection() const { return m_gamma; }
  Status SetWrapMode(WrapMode m) { m_wrap = m; return Ok; }
  WrapMode GetWrapMode() const { return m_wrap; }
  Status SetTransform(const Matrix* m) { m_xform = *m; return Ok; }
  Status GetTransform(Matrix* m) const { *m = m_xform; return Ok; }
  Status ResetTransform() { m_xform.Reset(); return Ok; }
  Status MultiplyTransform(const Matrix* m, MatrixOrder o = MatrixOrderPrepend) { return m_xform.Multiply(m, o); }
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder o = MatrixOrderPrepend) { return m_xform.Translate(dx, dy, o); }
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder o = MatrixOrderPrepend) { return m_xform.Scale(sx, sy, o); }
  Status RotateTransform(REAL a, MatrixOrder o = MatrixOrderPrepend) { return m_xform.Rotate(a, o); }

  // Rendering data: the gradient runs from Start() (position 0) to End() (position 1) in
  // brush space; Stops() are (position, ARGB) pairs sorted by position.
  PointF Start() const { return m_start; }
  PointF End() const { return m_end; }
  std::vector<std::pair<REAL, ARGB>> Stops() const;
  const Matrix& BrushTransform() const { return m_xform; }

 private:
  void InitFromAngle(const RectF& rect, REAL angle);
  RectF m_rect;
  PointF m_start, m_end;
  Color m_c1, m_c2;
  std::vector<REAL> m_blendFactors, m_blendPositions;
  std::vector<Color> m_presetColors;
  std::vector<REAL> m_presetPositions;
  WrapMode m_wrap = WrapModeTile;
  bool m_gamma = false;
  Matrix m_xform;
};

class PathGradientBrush : public Brush {
 public:
  explicit PathGradientBrush(const GraphicsPath* path);
  PathGradientBrush(const PointF* pts, INT count, WrapMode wrap = WrapModeClamp);
  PathGradientBrush(const PathGradientBrush& o);
  PathGradientBrush& operator=(const PathGradientBrush& o);
  ~PathGradientBrush() override;
  Brush* Clone() const override { return new PathGradientBrush(*this); }

  Status GetCenterColor(Color* c) const { *c = m_center; return Ok; }
  Status SetCenterColor(const Color& c) { m_center = c; return Ok; }
  Status GetCenterPoint(PointF* p) const { *p = m_centerPoint; return Ok; }
  Status SetCenterPoint(const PointF& p) { m_centerPoint = p; m_dist.clear(); return Ok; }
  INT GetPointCount() const;
  INT GetSurroundColorCount() const { return INT(m_surround.size()); }
  // count is in/out: at most the path's point count; one colour is used for every point.
  Status SetSurroundColors(const Color* colors, INT* count);
  Status GetSurroundColors(Color* colors, INT* count) const;
  Status SetFocusScales(REAL xScale, REAL yScale) { m_focusX = xScale; m_focusY = yScale; m_dist.clear(); return Ok; }
  Status GetFocusScales(REAL* x, REAL* y) const { *x = m_focusX; *y = m_focusY; return Ok; }
  Status SetBlend(const REAL* factors, const REAL* positions, INT count);
  Status SetBlendBellShape(REAL focus, REAL scale = 1.0f);
  Status SetBlendTriangularShape(REAL focus, REAL scale = 1.0f);
  Status GetRectangle(RectF* r) const;
  Status SetWrapMode(WrapMode m) { m_wrap = m; return Ok; }
  WrapMode GetWrapMode() const { return m_wrap; }
  Status SetTransform(const Matrix* m) { m_xform = *m; return Ok; }
  Status GetTransform(Matrix* m) const { *m = m_xform; return Ok; }
  Status ResetTransform() { m_xform.Reset(); return Ok; }
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder o = MatrixOrderPrepend) { return m_xform.Translate(dx, dy, o); }
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder o = MatrixOrderPrepend) { return m_xform.Scale(sx, sy, o); }

  // Colour of the brush at a point of brush space (points outside the path get the colour
  // of the boundary in their direction); answers whether the point is inside the path.
  bool ColorAt(const PointF& p, ARGB* out) const;
  // ColorAt's colours of n points along a row: point x is (REAL(x0 + sx * x), REAL(y0 + sy * x)).
  void ColorRow(double x0, double y0, double sx, double sy, int n, ARGB* out) const;
  const GraphicsPath& Path() const { return *m_path; }
  const Matrix& BrushTransform() const { return m_xform; }
  // Appends the bytes of every value that decides the brush's colours and its path (a key
  // for pictures of the brush kept between fills).
  void AppendState(std::string* key) const;
  // The tables ColorAt reads, per angle bin around the centre point: the boundary's
  // distance and colour, and the focus boundary's distance.
  void Tables(std::vector<float>* dist, std::vector<ARGB>* colors, std::vector<float>* innerDist) const {
    Prepare();
    *dist = m_dist;
    *colors = m_distColors;
    *innerDist = m_innerDist;
  }

 private:
  void Prepare() const;
  double Blended(double b) const;  // the blend's factor for 0 (focus) .. 1 (boundary)
  std::unique_ptr<GraphicsPath> m_path;
  Color m_center = Color(0xFFFFFFFFu);
  PointF m_centerPoint;
  std::vector<Color> m_surround;
  REAL m_focusX = 0, m_focusY = 0;
  std::vector<REAL> m_blendFactors, m_blendPositions;
  WrapMode m_wrap = WrapModeClamp;
  Matrix m_xform;
  // Boundary seen from the centre point: per angle bin the distance of the outermost
  // boundary point and its colour (built on first use).
  mutable std::vector<float> m_dist, m_innerDist;  // inner: the boundary scaled by the focus scales
  mutable std::vector<ARGB> m_distColors;
};

class TextureBrush : public Brush {
 public:
  explicit TextureBrush(const Image* image, WrapMode wrap = WrapModeTile);
  TextureBrush(const Image* image, WrapMode wrap, const RectF& srcRect);
  TextureBrush(const Image* image, const RectF& srcRect);
  TextureBrush(const TextureBrush& o);
  TextureBrush& operator=(const TextureBrush& o);
  ~TextureBrush() override;
  Brush* Clone() const override { return new TextureBrush(*this); }

  Image* GetImage() const;  // a copy owned by the caller
  Status SetWrapMode(WrapMode m) { m_wrap = m; return Ok; }
  WrapMode GetWrapMode() const { return m_wrap; }
  Status SetTransform(const Matrix* m) { m_xform = *m; return Ok; }
  Status GetTransform(Matrix* m) const { *m = m_xform; return Ok; }
  Status ResetTransform() { m_xform.Reset(); return Ok; }
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder o = MatrixOrderPrepend) { return m_xform.Translate(dx, dy, o); }
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder o = MatrixOrderPrepend) { return m_xform.Scale(sx, sy, o); }
  Status RotateTransform(REAL a, MatrixOrder o = MatrixOrderPrepend) { return m_xform.Rotate(a, o); }
  const Matrix& BrushTransform() const { return m_xform; }
  const Image* Texture() const { return m_image.get(); }

 private:
  std::unique_ptr<Image> m_image;
  WrapMode m_wrap;
  Matrix m_xform;
};

class Pen {
 public:
  explicit Pen(const Color& color, REAL width = 1.0f);
  explicit Pen(const Brush* brush, REAL width = 1.0f);
  Pen(const Pen& o);
  Pen& operator=(const Pen& o);
  ~Pen();
  Pen* Clone() const { return new Pen(*this); }

  Status SetColor(const Color& c);
  Status GetColor(Color* c) const;
  Color GetColorValue() const { return m_color; }
  Status SetBrush(const Brush* brush);
  Brush* GetBrush() const;  // a copy owned by the caller (the colour as a solid brush)
  const Brush* BrushRef() const { return m_brush.get(); }
  PenType GetPenType() const;
  Status SetWidth(REAL w) { m_width = w; return Ok; }
  REAL GetWidth() const { return m_width; }

  Status SetDashStyle(DashStyle s);
  DashStyle GetDashStyle() const { return m_dashStyle; }
  // Lengths of dashes and gaps in pen widths (dash, gap, dash, gap, ...). Sets the custom style.
  Status SetDashPattern(const REAL* pattern, INT count);
  INT GetDashPatternCount() const { return INT(DashPattern().size()); }
  Status GetDashPattern(REAL* pattern, INT count) const;
  std::vector<REAL> DashPattern() const;  // pattern of the current style; empty when solid
  Status SetDashOffset(REAL off) { m_dashOffset = off; return Ok; }
  REAL GetDashOffset() const { return m_dashOffset; }
  Status SetDashCap(DashCap c) { m_dashCap = c; return Ok; }
  DashCap GetDashCap() const { return m_dashCap; }

  Status SetStartCap(LineCap c) { m_startCap = c; return Ok; }
  Status SetEndCap(LineCap c) { m_endCap = c; return Ok; }
  Status SetLineCap(LineCap start, LineCap end, DashCap dash) {
    m_startCap = start; m_endCap = end; m_dashCap = dash; return Ok;
  }
  LineCap GetStartCap() const { return m_startCap; }
  LineCap GetEndCap() const { return m_endCap; }
  Status SetLineJoin(LineJoin j) { m_join = j; return Ok; }
  LineJoin GetLineJoin() const { return m_join; }
  Status SetMiterLimit(REAL l) { m_miterLimit = l; return Ok; }
  REAL GetMiterLimit() const { return m_miterLimit; }
  Status SetAlignment(PenAlignment a) { m_alignment = a; return Ok; }
  PenAlignment GetAlignment() const { return m_alignment; }
  Status SetTransform(const Matrix* m) { m_xform = *m; return Ok; }
  Status GetTransform(Matrix* m) const { *m = m_xform; return Ok; }
  Status ResetTransform() { m_xform.Reset(); return Ok; }
  Status GetLastStatus() const { return Ok; }

 private:
  Color m_color;
  std::unique_ptr<Brush> m_brush;  // null: solid colour
  REAL m_width;
  DashStyle m_dashStyle = DashStyleSolid;
  std::vector<REAL> m_custom;
  REAL m_dashOffset = 0;
  DashCap m_dashCap = DashCapFlat;
  LineCap m_startCap = LineCapFlat, m_endCap = LineCapFlat;
  LineJoin m_join = LineJoinMiter;
  REAL m_miterLimit = 10.0f;
  PenAlignment m_alignment = PenAlignmentCenter;
  Matrix m_xform;
};

}  // namespace qv
