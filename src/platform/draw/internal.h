// Private helpers of the drawing layer (Qt types). Included only by the layer's .cpp files
// and by platform code that hands drawing results to Qt widgets.
#pragma once
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QTransform>
#include <string>
#include <vector>

#include "platform/draw/draw.h"

namespace qv {

inline QTransform ToQt(const Matrix& m) {
  const REAL* d = m.Data();
  return QTransform(d[0], d[1], d[2], d[3], d[4], d[5]);
}
inline Matrix FromQt(const QTransform& t) {
  return Matrix(REAL(t.m11()), REAL(t.m12()), REAL(t.m21()), REAL(t.m22()), REAL(t.dx()), REAL(t.dy()));
}
inline QColor ToQt(const Color& c) { return QColor::fromRgba(c.GetValue()); }
inline QRectF ToQt(const RectF& r) { return QRectF(r.X, r.Y, r.Width, r.Height); }
inline QPointF ToQt(const PointF& p) { return QPointF(p.X, p.Y); }
inline RectF FromQt(const QRectF& r) { return RectF(REAL(r.x()), REAL(r.y()), REAL(r.width()), REAL(r.height())); }

QPainterPath ToQt(const GraphicsPath& path);
GraphicsPath FromQtPath(const QPainterPath& path);
// Qt pen of a pen for stroking and outline tests (no dash caps or anchors).
QPen ToQtPenBasic(const Pen& pen);

// The very large rectangle that stands for "no limit".
constexpr REAL kInfiniteOrigin = -4194304.0f;
constexpr REAL kInfiniteSize = 8388608.0f;
inline QRectF InfiniteRect() { return QRectF(kInfiniteOrigin, kInfiniteOrigin, kInfiniteSize, kInfiniteSize); }

// Region contents: infinite, one rectangle, or a set of rectangles beside a path (either may
// be empty). The rectangles are disjoint from one another and from the path's area: they
// combine with rectangles exactly, by comparisons alone, and a shape combines with a path
// only with the rectangles it reaches (a clip cut by many rectangles stays cheap to cut).
struct Region::Impl {
  struct Box {
    qreal l, t, r, b;  // left < right, top < bottom
  };
  bool infinite = true;
  QPainterPath path;
  // Exact rectangle form while the region is one axis-aligned rectangle (fast clips).
  bool isRect = false;
  QRectF rect;
  std::vector<Box> boxes;  // only while !isRect
  bool IsEmpty() const {
    return !infinite && (isRect ? rect.isEmpty() : boxes.empty() && (path.isEmpty() || path.boundingRect().isEmpty()));
  }
  QPainterPath AsPath() const;
  QRectF Bounds() const;  // not for the infinite region
  bool Contains(const QPointF& p) const;
  bool Intersects(const QRectF& r) const;
  void SetRect(const QRectF& r) { infinite = false; isRect = true; rect = r.normalized(); path = QPainterPath(); boxes.clear(); }
  void SetPath(const QPainterPath& p) { infinite = false; isRect = false; path = p; boxes.clear(); }
  void Combine(const Impl& other, CombineMode mode);
  // The region less each rectangle (as excluding them one by one, in one pass).
  void ExcludeRects(const std::vector<QRectF>& rects);
  void Transform(const QTransform& t);
  // Takes the pieces of a result: rectangles, and a path beside them.
  void Settle(std::vector<Box>* boxes, QPainterPath* path);
};

struct Image::Impl {
  QImage img;
  PixelFormat format = PixelFormat32bppARGB;
  Status status = Ok;
  std::string rawMime;  // format the image was decoded from
  // Lock state.
  bool locked = false;
  QImage lockBuf;
  Rect lockRect;
  UINT lockFlags = 0;
};

QImage::Format QtFormatOf(PixelFormat f);
PixelFormat PixelFormatOf(QImage::Format f);
// 96 dpi on every image we make, so point sizes map to pixels as on the original system.
void SetStandardDpi(QImage& img);
constexpr int kDotsPerMeter96 = 3780;

// Codecs.
Status EncodeImage(const QImage& img, const std::string& mime, std::vector<unsigned char>* out);
// Decodes any supported format; rawMime gets its MIME type.
Status DecodeImage(const unsigned char* data, size_t size, QImage* out, std::string* rawMime);
// Largest picture any decoder gives, in pixels (refused as OutOfMemory past it).
double MaxDecodedPixels();

// Font internals.
struct Font::Impl {
  QFont qfont;      // point size for 96 dpi, px = EmPixels()
  bool symbol = false;
};
QString TextToQt(const std::string& text1252);
// Marlett-style letters to Unicode symbols.
QString MapSymbolText(const QString& s);

// Text layout shared by DrawString, MeasureString and GraphicsPath::AddString.
struct TextLine {
  QString text;
  qreal x = 0;         // left of the line's text, layout space
  qreal baseline = 0;  // layout space
  qreal width = 0;
};
struct TextLayoutResult {
  std::vector<TextLine> lines;
  QRectF box;        // measured box (with padding), layout space
  QRectF clip;       // layout rectangle to clip to (empty: no clip)
  int fitted = 0;    // code units laid out
  bool vertical = false;
  QPointF verticalOrigin;  // for vertical text: rotate 90 degrees about here
};
TextLayoutResult LayoutText(const QString& text, const Font& font, const RectF& layout,
                            const StringFormat* format);
// The part of a layout that does not depend on where its box lies: the lines broken and
// measured for a box of the given size (0: unbounded). PlaceText puts it at a box.
struct TextShape {
  struct Line {
    QString text;
    qreal width = 0;
    // The line's glyphs as drawing them at a point shapes them, made at its first drawing
    // for a font (with its antialiasing) and a device resolution, kept for the next.
    struct Glyphs {
      QFont font;
      int dpiX = 0, dpiY = 0;
      qreal ascent = 0;
      QList<QGlyphRun> runs;
    };
    mutable std::vector<Glyphs> glyphs;
  };
  std::vector<Line> lines;  // the visible lines
  qreal maxW = 0, pad = 0, lineH = 0, ascent = 0;
  int fitted = 0;
  bool empty = false;  // no text at all
};
TextShape ShapeText(const QString& text, const Font& font, REAL width, REAL height, const StringFormat* format);
TextLayoutResult PlaceText(const TextShape& shape, const RectF& layout, const StringFormat* format);

bool EnsureGuiApp();

}  // namespace qv

namespace qv {
// Qt brush for solid, linear-gradient and texture brushes (brush transform included);
// a path-gradient brush gives its centre colour (Graphics paints those itself).
QBrush ToQtBrush(const Brush& brush);
// A bitmap over a copy of a Qt image.
Bitmap* BitmapFromQImage(const QImage& img, PixelFormat format);
// Flattened boundary polygon of a path (first figure) for gradient evaluation.
std::vector<PointF> FlattenedFigure(const GraphicsPath& path);
// Path-gradient brushes build their angle tables one bin at a time (the plain road).
void SetPlainBrushTables(bool on);
}  // namespace qv

namespace qv {
// MIME type of an encoder class id ("" when unknown).
std::string MimeOfClsid(const CLSID& clsid);
}  // namespace qv
