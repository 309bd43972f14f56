// Graphics: the drawing surface object, on a bitmap or on a window's back buffer.
//
// A window only paints inside its paint event, so drawing "on the window" draws into the
// window's WindowBuffer, and each operation asks the window to repaint the pixels it
// touched (WindowBuffer's repaint handler gets the device rectangle).
//
// State that callers read back and restore: smoothing mode, text rendering hint, pixel
// offset mode, compositing mode and quality, interpolation mode, clip, world transform
// (Save/Restore keep all of them). Pixels follow the half-pixel model: pixel (i, j) covers
// [i, i+1) x [j, j+1), so FillRectangle(8, 8, 16, 16) fills exactly pixels 8..23.
// Transforms combine in the prepend/append orders. Clip: rectangle, path and region
// combined with replace, intersect, union, xor, exclude, complement; no clip is the whole
// (infinite) surface. Every call answers a Status and also keeps it as the last status.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/draw/brush.h"
#include "platform/draw/font.h"
#include "platform/draw/image.h"
#include "platform/draw/matrix.h"
#include "platform/draw/path.h"
#include "platform/draw/types.h"

namespace qv {

// A window's back buffer: a 32-bit premultiplied ARGB bitmap that the window copies to the
// screen in its paint event, at the screen's pixel ratio (sizes and rectangles in units, the
// window's own coordinates). Drawing through a Graphics on it reports every touched
// rectangle to the repaint handler (the window asks for a repaint of it).
class WindowBuffer {
 public:
  WindowBuffer();
  WindowBuffer(INT width, INT height);
  ~WindowBuffer();
  WindowBuffer(const WindowBuffer&) = delete;
  WindowBuffer& operator=(const WindowBuffer&) = delete;

  // New size (units); the content is kept where it overlaps.
  void Resize(INT width, INT height);
  // Pixels per unit of the picture (the screen's scale, 1 or more); a new ratio makes a new,
  // empty picture of the same size in units. True when the ratio changed.
  bool SetPixelRatio(REAL ratio);
  REAL PixelRatio() const { return m_ratio; }
  INT Width() const;
  INT Height() const;
  Bitmap* GetBitmap() { return m_bitmap.get(); }
  const Bitmap* GetBitmap() const { return m_bitmap.get(); }
  void SetRepaintHandler(std::function<void(const Rect&)> handler) { m_handler = std::move(handler); }
  // Called by Graphics for each touched rectangle (device pixels, clipped to the buffer).
  void Touch(const Rect& r);
  // Copies a rectangle of the source's pixels to the same place in the buffer as they stand
  // (no blending, no painter) and reports it touched; false when it meets neither picture.
  bool CopyFrom(const Bitmap& source, const Rect& r);
  // Whether the buffer holds the source's pixels in the rectangle already (both 32-bit
  // pictures of one format, the rectangle inside both).
  bool Holds(const Bitmap& source, const Rect& r) const;
  // Where the buffer's pixels differ from the source's (both of one size and format) by more
  // than `tolerance` in a channel: the bounding rectangle in pixels (empty when none) and how
  // many pixels differ; `faint` counts those that differ by no more than it.
  Rect Differences(const Bitmap& source, long long* pixels, int tolerance = 0, long long* faint = nullptr) const;
  // Union of the rectangles touched since the last call; empty when none.
  Rect TakeDirty();
  // How many Graphics have been made on the buffer so far.
  unsigned long long Painters() const { return m_painters; }

 private:
  friend class Graphics;
  std::unique_ptr<Bitmap> m_bitmap;
  unsigned long long m_painters = 0;
  REAL m_ratio = 1.0f;
  std::function<void(const Rect&)> m_handler;
  Rect m_dirty;
};

using GraphicsState = UINT;
using GraphicsContainer = UINT;

class Graphics {
 public:
  explicit Graphics(Image* image);
  explicit Graphics(WindowBuffer* buffer);
  static Graphics* FromImage(Image* image) { return new Graphics(image); }
  static Graphics* FromBuffer(WindowBuffer* buffer) { return new Graphics(buffer); }
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status GetLastStatus() const { return m_last; }
  Status Flush();
  // Size of the surface in its units (pixels, unless it is a bitmap made at a pixel ratio).
  INT SurfaceWidth() const;
  INT SurfaceHeight() const;
  // Pixels per unit of the surface (Image::PixelRatio): 1 but on a finer screen's picture.
  // Coordinates, clips and "device" rectangles are all in units.
  REAL PixelRatio() const;
  REAL GetDpiX() const { return 96.0f; }
  REAL GetDpiY() const { return 96.0f; }
  // The bitmap drawn on (the back buffer's bitmap for a window).
  Image* Target() const { return m_image; }
  // The window buffer drawn on, or nullptr for a bitmap.
  WindowBuffer* Buffer() const { return m_buffer; }

  // ---- Rendering state ----
  Status SetSmoothingMode(SmoothingMode m);
  SmoothingMode GetSmoothingMode() const;
  Status SetTextRenderingHint(TextRenderingHint h);
  TextRenderingHint GetTextRenderingHint() const;
  Status SetTextContrast(UINT c);
  UINT GetTextContrast() const;
  Status SetPixelOffsetMode(PixelOffsetMode m);
  PixelOffsetMode GetPixelOffsetMode() const;
  Status SetCompositingMode(CompositingMode m);
  CompositingMode GetCompositingMode() const;
  Status SetCompositingQuality(CompositingQuality q);
  CompositingQuality GetCompositingQuality() const;
  Status SetInterpolationMode(InterpolationMode m);
  InterpolationMode GetInterpolationMode() const;
  Status SetPageUnit(Unit u);
  Unit GetPageUnit() const;
  Status SetPageScale(REAL s);
  REAL GetPageScale() const;
  Status SetRenderingOrigin(INT x, INT y);

  // ---- World transform ----
  Status SetTransform(const Matrix* m);
  Status GetTransform(Matrix* m) const;
  Status ResetTransform();
  Status MultiplyTransform(const Matrix* m, MatrixOrder order = MatrixOrderPrepend);
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
  Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend);
  // Maps points between world and device (page = device here).
  Status TransformPoints(CoordinateSpace dest, CoordinateSpace src, PointF* pts, INT count);
  Status TransformPoints(CoordinateSpace dest, CoordinateSpace src, Point* pts, INT count);

  // ---- Clip (given in world units, kept in device units) ----
  Status SetClip(const Graphics* g, CombineMode mode = CombineModeReplace);
  Status SetClip(const RectF& r, CombineMode mode = CombineModeReplace);
  Status SetClip(const Rect& r, CombineMode mode = CombineModeReplace) { return SetClip(RectF(r), mode); }
  Status SetClip(const GraphicsPath* path, CombineMode mode = CombineModeReplace);
  Status SetClip(const Region* region, CombineMode mode = CombineModeReplace);
  Status IntersectClip(const RectF& r) { return SetClip(r, CombineModeIntersect); }
  Status IntersectClip(const Rect& r) { return SetClip(RectF(r), CombineModeIntersect); }
  Status IntersectClip(const Region* r) { return SetClip(r, CombineModeIntersect); }
  Status ExcludeClip(const RectF& r) { return SetClip(r, CombineModeExclude); }
  Status ExcludeClip(const Rect& r) { return SetClip(RectF(r), CombineModeExclude); }
  // The clip less each of the rectangles: the same as excluding them one by one, at the cost
  // of one exclusion (many labels cut from one item's clip).
  Status ExcludeClip(const RectF* rects, INT count);
  Status ExcludeClip(const Region* r) { return SetClip(r, CombineModeExclude); }
  Status ResetClip();
  Status TranslateClip(REAL dx, REAL dy);
  // The clip in world units (infinite when none is set).
  Status GetClip(Region* region) const;
  Status GetClipBounds(RectF* rect) const;
  Status GetClipBounds(Rect* rect) const;
  // Clip bounds intersected with the surface, in world units.
  Status GetVisibleClipBounds(RectF* rect) const;
  bool IsClipEmpty() const;
  bool IsVisibleClipEmpty() const;
  bool IsVisible(REAL x, REAL y) const;
  bool IsVisible(const PointF& p) const { return IsVisible(p.X, p.Y); }
  bool IsVisible(const RectF& r) const;
  // Whether a shape inside r grown by inflate (world units) may paint a pixel of the clip,
  // its antialiased edge counted: false lets a caller pass over building the shape.
  bool MayReach(const RectF& r, REAL inflate) const;

  // ---- State stack ----
  GraphicsState Save();
  Status Restore(GraphicsState state);
  GraphicsContainer BeginContainer();
  Status EndContainer(GraphicsContainer state);

  // ---- Lines and outlines ----
  Status Clear(const Color& c);
  // Clear of the whole surface, done before the next drawing unless that drawing is an opaque
  // fill of the whole surface (which leaves the same pixels); without a clip only (else a
  // plain Clear). The surface's pixels read while this Graphics lives may not show it yet.
  Status ClearLazily(const Color& c);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  Status DrawLine(const Pen* pen, const PointF& a, const PointF& b) { return DrawLine(pen, a.X, a.Y, b.X, b.Y); }
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) { return DrawLine(pen, REAL(x1), REAL(y1), REAL(x2), REAL(y2)); }
  Status DrawLines(const Pen* pen, const PointF* pts, INT count);
  Status DrawLines(const Pen* pen, const Point* pts, INT count);
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h);
  Status DrawRectangle(const Pen* pen, const RectF& r) { return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height); }
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT w, INT h) { return DrawRectangle(pen, REAL(x), REAL(y), REAL(w), REAL(h)); }
  Status DrawRectangle(const Pen* pen, const Rect& r) { return DrawRectangle(pen, RectF(r)); }
  Status DrawRectangles(const Pen* pen, const RectF* rects, INT count);
  Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL w, REAL h);
  Status DrawEllipse(const Pen* pen, const RectF& r) { return DrawEllipse(pen, r.X, r.Y, r.Width, r.Height); }
  Status DrawEllipse(const Pen* pen, INT x, INT y, INT w, INT h) { return DrawEllipse(pen, REAL(x), REAL(y), REAL(w), REAL(h)); }
  // Angles in degrees clockwise from +x.
  Status DrawArc(const Pen* pen, REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle);
  Status DrawArc(const Pen* pen, const RectF& r, REAL startAngle, REAL sweepAngle) {
    return DrawArc(pen, r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
  }
  Status DrawPie(const Pen* pen, REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle);
  Status DrawPie(const Pen* pen, const RectF& r, REAL startAngle, REAL sweepAngle) {
    return DrawPie(pen, r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
  }
  Status DrawPolygon(const Pen* pen, const PointF* pts, INT count);
  Status DrawPolygon(const Pen* pen, const Point* pts, INT count);
  Status DrawBezier(const Pen* pen, const PointF& p1, const PointF& c1, const PointF& c2, const PointF& p2);
  Status DrawBezier(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4) {
    return DrawBezier(pen, PointF(x1, y1), PointF(x2, y2), PointF(x3, y3), PointF(x4, y4));
  }
  Status DrawBeziers(const Pen* pen, const PointF* pts, INT count);
  // Cardinal splines through every point (tension 0.5 by default).
  Status DrawCurve(const Pen* pen, const PointF* pts, INT count, REAL tension = 0.5f);
  Status DrawCurve(const Pen* pen, const PointF* pts, INT count, INT offset, INT numberOfSegments,
                   REAL tension = 0.5f);
  Status DrawClosedCurve(const Pen* pen, const PointF* pts, INT count, REAL tension = 0.5f);
  Status DrawPath(const Pen* pen, const GraphicsPath* path);

  // ---- Fills ----
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h);
  Status FillRectangle(const Brush* brush, const RectF& r) { return FillRectangle(brush, r.X, r.Y, r.Width, r.Height); }
  Status FillRectangle(const Brush* brush, INT x, INT y, INT w, INT h) { return FillRectangle(brush, REAL(x), REAL(y), REAL(w), REAL(h)); }
  Status FillRectangle(const Brush* brush, const Rect& r) { return FillRectangle(brush, RectF(r)); }
  Status FillRectangles(const Brush* brush, const RectF* rects, INT count);
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL w, REAL h);
  Status FillEllipse(const Brush* brush, const RectF& r) { return FillEllipse(brush, r.X, r.Y, r.Width, r.Height); }
  Status FillEllipse(const Brush* brush, INT x, INT y, INT w, INT h) { return FillEllipse(brush, REAL(x), REAL(y), REAL(w), REAL(h)); }
  Status FillPie(const Brush* brush, REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle);
  Status FillPie(const Brush* brush, const RectF& r, REAL startAngle, REAL sweepAngle) {
    return FillPie(brush, r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
  }
  Status FillPolygon(const Brush* brush, const PointF* pts, INT count, FillMode mode = FillModeAlternate);
  Status FillPolygon(const Brush* brush, const Point* pts, INT count, FillMode mode = FillModeAlternate);
  Status FillClosedCurve(const Brush* brush, const PointF* pts, INT count,
                         FillMode mode = FillModeAlternate, REAL tension = 0.5f);
  Status FillPath(const Brush* brush, const GraphicsPath* path);
  Status FillRegion(const Brush* brush, const Region* region);

  // ---- Text (text in the 8-bit code page, or UTF-16) ----
  Status DrawString(const std::string& text1252, const Font* font, const RectF& layoutRect,
                    const StringFormat* format, const Brush* brush);
  Status DrawString(const std::string& text1252, const Font* font, const PointF& origin,
                    const StringFormat* format, const Brush* brush);
  Status DrawString(const std::string& text1252, const Font* font, const PointF& origin, const Brush* brush) {
    return DrawString(text1252, font, origin, nullptr, brush);
  }
  Status DrawString(const std::u16string& text, const Font* font, const RectF& layoutRect,
                    const StringFormat* format, const Brush* brush);
  // Box that DrawString with the same arguments uses (with padding), characters that fit
  // and lines filled.
  Status MeasureString(const std::string& text1252, const Font* font, const RectF& layoutRect,
                       const StringFormat* format, RectF* boundingBox,
                       INT* codepointsFitted = nullptr, INT* linesFilled = nullptr) const;
  Status MeasureString(const std::string& text1252, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* boundingBox) const;
  Status MeasureString(const std::string& text1252, const Font* font, const RectF& layoutRect,
                       RectF* boundingBox) const {
    return MeasureString(text1252, font, layoutRect, nullptr, boundingBox);
  }
  // Size of the box in a layout area at the origin.
  Status MeasureString(const std::string& text1252, const Font* font, const SizeF& layoutArea,
                       const StringFormat* format, SizeF* size, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const;
  Status MeasureString(const std::u16string& text, const Font* font, const RectF& layoutRect,
                       const StringFormat* format, RectF* boundingBox,
                       INT* codepointsFitted = nullptr, INT* linesFilled = nullptr) const;

  // ---- Images ----
  Status DrawImage(Image* image, REAL x, REAL y);
  Status DrawImage(Image* image, const PointF& p) { return DrawImage(image, p.X, p.Y); }
  Status DrawImage(Image* image, INT x, INT y) { return DrawImage(image, REAL(x), REAL(y)); }
  Status DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h);
  Status DrawImage(Image* image, const RectF& dst) { return DrawImage(image, dst.X, dst.Y, dst.Width, dst.Height); }
  Status DrawImage(Image* image, INT x, INT y, INT w, INT h) { return DrawImage(image, REAL(x), REAL(y), REAL(w), REAL(h)); }
  Status DrawImage(Image* image, const Rect& dst) { return DrawImage(image, RectF(dst)); }
  // Part of the image at its own size.
  Status DrawImage(Image* image, REAL x, REAL y, REAL srcx, REAL srcy, REAL srcw, REAL srch, Unit srcUnit);
  // Source rectangle into destination rectangle, optionally through image attributes.
  Status DrawImage(Image* image, const RectF& dst, REAL srcx, REAL srcy, REAL srcw, REAL srch,
                   Unit srcUnit, const ImageAttributes* attrs = nullptr);
  Status DrawImage(Image* image, const Rect& dst, INT srcx, INT srcy, INT srcw, INT srch,
                   Unit srcUnit, const ImageAttributes* attrs = nullptr) {
    return DrawImage(image, RectF(dst), REAL(srcx), REAL(srcy), REAL(srcw), REAL(srch), srcUnit, attrs);
  }
  Status DrawImage(Image* image, const RectF& dst, const RectF& src, Unit srcUnit,
                   const ImageAttributes* attrs = nullptr) {
    return DrawImage(image, dst, src.X, src.Y, src.Width, src.Height, srcUnit, attrs);
  }
  // Parallelogram destination: pts[0] top-left, pts[1] top-right, pts[2] bottom-left.
  Status DrawImage(Image* image, const PointF* pts, INT count);
  Status DrawCachedBitmap(CachedBitmap* cb, INT x, INT y);

  struct Impl;
  Impl* impl() const { return m_impl.get(); }

 private:
  Status Set(Status s) const { m_last = s; return s; }
  std::unique_ptr<Impl> m_impl;
  Image* m_image = nullptr;
  WindowBuffer* m_buffer = nullptr;
  mutable Status m_last = Ok;
};

}  // namespace qv
