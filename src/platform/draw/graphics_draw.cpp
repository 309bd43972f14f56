// Graphics: lines, shapes, fills, text and images.
#include <QPainterPathStroker>
#include <QTextLayout>
#include <cmath>
#include <cstring>
#include <list>
#include <unordered_map>

#include "platform/draw/graphics_impl.h"
#include "platform/draw/reference.h"
#include "platform/draw/facerecord.h"

namespace qv {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;

struct Figure {
  size_t begin, end;
  bool closed;
};

std::vector<Figure> Figures(const std::vector<BYTE>& ty) {
  std::vector<Figure> out;
  size_t n = ty.size(), i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && (ty[j] & PathPointTypePathTypeMask) != PathPointTypeStart) ++j;
    out.push_back({i, j, (ty[j - 1] & PathPointTypeCloseSubpath) != 0});
    i = j;
  }
  return out;
}

QPointF Norm(QPointF v) {
  qreal l = std::hypot(v.x(), v.y());
  return l > 0 ? v / l : QPointF();
}

// Adds the shape of one cap (and shortens the figure under an arrow head).
void AddCap(QPainterPath* caps, std::vector<PointF>* pts, const Figure& f, bool atStart, LineCap cap, qreal w) {
  if (cap == LineCapFlat || cap == LineCapNoAnchor) return;
  size_t idx = atStart ? f.begin : f.end - 1;
  QPointF e = ToQt((*pts)[idx]);
  QPointF nb = e;
  if (atStart) {
    for (size_t i = f.begin + 1; i < f.end && nb == e; ++i) nb = ToQt((*pts)[i]);
  } else {
    for (size_t i = f.end - 1; i-- > f.begin && nb == e;) nb = ToQt((*pts)[i]);
  }
  if (nb == e) return;
  QPointF d = Norm(e - nb), n(-d.y(), d.x());
  qreal h = w / 2;
  QPainterPath s;
  switch (cap) {
    case LineCapSquare:
      s.addPolygon(QPolygonF({e + n * h, e + n * h + d * h, e - n * h + d * h, e - n * h}));
      break;
    case LineCapRound:
      s.addEllipse(e, h, h);
      break;
    case LineCapTriangle:
      s.addPolygon(QPolygonF({e + n * h, e + d * h, e - n * h}));
      break;
    case LineCapSquareAnchor:
      s.addPolygon(QPolygonF({e + d * w + n * w, e + d * w - n * w, e - d * w - n * w, e - d * w + n * w}));
      break;
    case LineCapRoundAnchor:
      s.addEllipse(e, w, w);
      break;
    case LineCapDiamondAnchor:
      s.addPolygon(QPolygonF({e + d * w, e + n * w, e - d * w, e - n * w}));
      break;
    case LineCapArrowAnchor: {
      // Head 2 widths long, its tip at the end of the line; the stroke stops inside it.
      qreal len = 2 * w, half = 2 * w / kSqrt3;
      s.addPolygon(QPolygonF({e, e - d * len + n * half, e - d * len - n * half}));
      qreal segLen = std::hypot(e.x() - nb.x(), e.y() - nb.y());
      QPointF ne = e - d * std::min<qreal>(w, segLen * 0.9);
      (*pts)[idx] = PointF(REAL(ne.x()), REAL(ne.y()));
      break;
    }
    default:
      return;
  }
  s.closeSubpath();
  caps->addPath(s);
}

qreal ScaleOf(const QTransform& t) { return std::sqrt(std::fabs(t.determinant())); }

}  // namespace

// ---- Core strokes and fills ----

namespace {

void TouchDevice(Graphics& g, QRectF d) {
  WindowBuffer* buf = g.Buffer();
  if (!buf) return;
  d = d.adjusted(-2, -2, 2, 2).intersected(g.impl()->ClipDeviceBounds());
  if (d.isEmpty()) return;
  int x0 = int(std::floor(d.left())), y0 = int(std::floor(d.top()));
  int x1 = int(std::ceil(d.right())), y1 = int(std::ceil(d.bottom()));
  buf->Touch(Rect(x0, y0, x1 - x0, y1 - y0));
}

void TouchWorld(Graphics& g, const QRectF& world, qreal inflate) {
  if (!g.Buffer()) return;
  TouchDevice(g, g.impl()->CombinedQt().mapRect(world.adjusted(-inflate, -inflate, inflate, inflate)));
}

thread_local unsigned long long t_paintedShapes = 0;  // shapes and texts that reached the clip

// Whether a shape that keeps within world (grown by inflate, and by two pixels for the
// antialiased edge) can reach a pixel of the clip: a repaint of a small area passes over
// what lies outside it before Qt builds its outline, shapes its text or rasterizes it.
bool Meets(const Graphics::Impl& m, const QRectF& world, qreal inflate) {
  const QRectF d =
      m.CombinedQt().mapRect(world.adjusted(-inflate, -inflate, inflate, inflate)).adjusted(-2, -2, 2, 2);
  return d.intersects(m.ClipDeviceBounds());
}

thread_local unsigned long long t_textLayouts = 0;    // texts laid out afresh (none kept for them)
thread_local unsigned long long t_skippedClears = 0;  // lazy clears an opaque fill made needless

// Whether a fill of world in an opaque colour sets every pixel of the surface to that colour
// whatever it held: no clip keeps any pixel out, and the rectangle, under a transform that
// keeps it a rectangle, holds the whole surface (every pixel wholly covered, antialiased or not).
bool CoversSurfaceOpaquely(const Graphics::Impl& m, const QRectF& world, ARGB colour) {
  if ((colour >> 24) != 0xFF) return false;
  if (m.st.compMode != CompositingModeSourceOver && m.st.compMode != CompositingModeSourceCopy) return false;
  const QRectF surface = m.SurfaceRect();
  if (!m.st.clip.infinite && !(m.st.clip.isRect && m.st.clip.rect.contains(surface))) return false;
  const QTransform t = m.CombinedQt();
  if (t.type() > QTransform::TxScale) return false;
  return t.mapRect(world.normalized()).contains(surface);
}

bool Reaches(const Graphics::Impl& m, const QRectF& world, qreal inflate) {
  if (!Meets(m, world, inflate)) return false;
  ++t_paintedShapes;
  return true;
}

Status StrokePath(Graphics& g, GraphicsPath gp, const Pen& pen) {
  Graphics::Impl& m = *g.impl();
  if (!m.valid) return InvalidParameter;
  if (gp.GetPointCount() < 2) return Ok;
  m.Sync();
  qreal scale = ScaleOf(m.CombinedQt());
  qreal w = pen.GetWidth() > 0 ? pen.GetWidth() : (scale > 0 ? 1.0 / scale : 1.0);
  LineCap sc = pen.GetStartCap(), ec = pen.GetEndCap();
  bool dashed = !pen.DashPattern().empty();
  auto simple = [](LineCap c) { return c == LineCapFlat || c == LineCapSquare || c == LineCapRound; };
  bool manual = dashed ? (sc != LineCapFlat || ec != LineCapFlat) : !(sc == ec && simple(sc));
  QPainterPath caps;
  const bool inset = pen.GetAlignment() == PenAlignmentInset && pen.GetWidth() > 0;
  std::vector<Figure> figs;
  if (manual || inset) figs = Figures(gp.Types());
  bool allClosed = true;
  for (const Figure& f : figs) allClosed = allClosed && f.closed;
  if (manual) {
    std::vector<PointF> pts = gp.Points();
    for (const Figure& f : figs) {
      if (f.closed || f.end - f.begin < 2) continue;
      AddCap(&caps, &pts, f, true, sc, w);
      AddCap(&caps, &pts, f, false, ec, w);
    }
    gp = GraphicsPath(pts.data(), gp.Types().data(), INT(pts.size()), gp.GetFillMode());
  }
  QPen qp = ToQtPenBasic(pen);
  if (manual && !dashed) qp.setCapStyle(Qt::FlatCap);
  QPainterPath path = ToQt(gp);
  // How far the stroke reaches past its points: a width covers the caps of a single
  // segment; a miter join may reach the miter limit in widths from its point.
  const qreal reach = gp.GetPointCount() > 2 ? w * std::max<qreal>(pen.GetMiterLimit(), 2) : w;
  if (!Reaches(m, path.controlPointRect().united(caps.controlPointRect()), reach)) return Ok;
  // Qt strokes a line of about a pixel or less by its own stepper, whose antialiased pixels
  // come out a level or two apart with and without a clip rectangle (an area painted again
  // against the whole picture). Without a clip such a line is stroked within the surface's
  // rectangle, as under any clip, so that both give the same pixels.
  struct SurfaceClip {
    QPainter* p = nullptr;
    ~SurfaceClip() {
      if (p) p->setClipping(false);
    }
  } surfaceClip;
  if (m.st.clip.infinite && w * scale <= 2) {
    const QTransform world = m.p.worldTransform();
    m.p.setWorldTransform(QTransform());
    m.p.setClipRect(m.SurfaceRect());
    m.p.setWorldTransform(world);
    surfaceClip.p = &m.p;
  }
  if (inset && allClosed) {
    // Inside the figure only: a stroke twice as wide, clipped to the filled shape.
    QPainterPath inside = path;
    inside.setFillRule(Qt::WindingFill);
    m.p.save();
    m.p.setClipPath(inside, Qt::IntersectClip);
    qp.setWidthF(2 * pen.GetWidth());
    m.p.strokePath(path, qp);
    m.p.restore();
  } else {
    m.p.strokePath(path, qp);
  }
  if (!caps.isEmpty()) {
    caps.setFillRule(Qt::WindingFill);
    m.p.fillPath(caps, qp.brush());
  }
  if (g.Buffer())
    TouchWorld(g, path.boundingRect().united(caps.boundingRect()), w * std::max<qreal>(pen.GetMiterLimit(), 2));
  return Ok;
}

bool g_pathGradientReference = false;
bool g_keepPictures = true;
bool g_fillsInBands = true;

// Qt's raster engine hands a batch of about a hundred spans or more to its thread pool,
// which costs more than the blending on a panel-sized shape (an ellipse's edges alone make
// that many). Bands of rows, integer clip rectangles that together cover the whole clip,
// keep the batches small: the rasterizer makes the same spans with the same coverage for
// each band, and each pixel is blended once, by the same function. Only without a clip or
// under a clip of whole pixels (their intersection is exact); rows top..bottom (device)
// hold the shape; fills of more than eight bands go whole, as rasterizing the shape again
// for each band then costs more than the pool.
void FillBanded(Graphics::Impl& m, const QPainterPath& path, const QBrush& brush, int top, int bottom, int rows) {
  const Region::Impl& c = m.st.clip;
  const bool wholePixels = c.isRect && c.rect == QRectF(c.rect.toRect());
  const int bands = (bottom - top + rows - 1) / rows;
  if (!g_fillsInBands || !(c.infinite || wholePixels) || bands < 2 || bands > 8) {
    m.p.fillPath(path, brush);
    return;
  }
  const QRect limit = c.infinite ? m.SurfaceRect().toAlignedRect() : c.rect.toRect();
  const QTransform world = m.p.worldTransform();
  for (int i = 0; i < bands; ++i) {
    const int y0 = i == 0 ? std::min(limit.top(), top) : top + i * rows;
    const int y1 = i == bands - 1 ? std::max(limit.bottom() + 1, bottom) : top + (i + 1) * rows;
    const QRect band = QRect(limit.left(), y0, limit.width(), y1 - y0).intersected(limit);
    if (band.isEmpty()) continue;
    m.p.setWorldTransform(QTransform());
    m.p.setClipRect(band);
    m.p.setWorldTransform(world);
    m.p.fillPath(path, brush);
  }
  m.p.setWorldTransform(QTransform());
  if (c.infinite) m.p.setClipping(false);
  else m.p.setClipRect(c.rect);
  m.p.setWorldTransform(world);
}

// About how many spans the rasterizer makes for a fill (device rows top..bottom): one a
// row inside, one a row for an upright edge off the pixel columns, one a row for a level
// edge, and one for each pixel that a slanted edge or a curve crosses (along its chord).
int SpanEstimate(const QPainterPath& path, const QTransform& t, int rows) {
  double spans = rows;
  QPointF start, last;
  auto edge = [&](QPointF a, QPointF b, bool curve) {
    const double dx = std::fabs(b.x() - a.x()), dy = std::fabs(b.y() - a.y());
    if (curve) spans += dx + dy;
    else if (dx == 0) spans += a.x() == std::round(a.x()) ? 0 : dy;
    else if (dy == 0) spans += 1;
    else spans += dx + dy;
  };
  const int n = path.elementCount();
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const bool curve = e.isCurveTo() && i + 2 < n;
    if (curve) i += 2;
    const QPainterPath::Element end = path.elementAt(i);
    const QPointF p = t.map(QPointF(end.x, end.y));
    if (e.isMoveTo()) {
      if (i > 0) edge(last, start, false);
      start = p;
    } else {
      edge(last, p, curve);
    }
    last = p;
  }
  if (n > 0) edge(last, start, false);
  return spans < 1e9 ? int(spans) : 1000000000;
}

// A fill with the painter's world transform, in bands when antialiased with one colour
// (gradients and textures step their colours along a span from its first pixel, so a clip
// can change their pixels) and it makes enough spans for Qt's pool: bands of about 80.
void FillWorld(Graphics::Impl& m, const QPainterPath& world, const QBrush& brush) {
  if (!m.Antialias() || brush.style() != Qt::SolidPattern) {
    m.p.fillPath(world, brush);
    return;
  }
  const QTransform& t = m.p.worldTransform();
  const QRectF dev = t.mapRect(world.controlPointRect());
  const int top = dev.top() > -1e6 ? int(std::floor(dev.top())) - 1 : 0;
  const int bottom = dev.bottom() < 1e6 ? int(std::ceil(dev.bottom())) + 1 : 0;
  const int spans = bottom > top ? SpanEstimate(world, t, bottom - top) : 0;
  if (spans < 96) {
    m.p.fillPath(world, brush);
    return;
  }
  FillBanded(m, world, brush, top, bottom, std::max(2, int(int64_t(bottom - top) * 80 / spans)));
}

// Pictures of path-gradient fills kept between fills: a panel redraws the same shapes with
// the same brushes each frame, and a picture depends only on the brush, the maps between
// device pixels and brush space and the pixel rectangle (all in the key, byte for byte).
// Each entry also keeps the last device path filled with it and whether the brush path
// clipped it. The least recently used pictures go first; each thread keeps its own.
struct GradientPicture {
  QImage image;
  QPainterPath world;
  bool knowsClip = false, clipped = false;
};

class GradientPictures {
 public:
  static constexpr qsizetype kBudget = qsizetype(8) << 20;  // bytes of pictures
  GradientPicture* Find(const std::string& key) {
    auto it = m_index.find(key);
    if (it == m_index.end()) return nullptr;
    m_order.splice(m_order.begin(), m_order, it->second);
    return &it->second->second;
  }
  GradientPicture* Add(const std::string& key, QImage image) {
    const qsizetype bytes = image.sizeInBytes();
    if (bytes > kBudget / 8) return nullptr;
    while (!m_order.empty() && m_bytes + bytes > kBudget) {
      m_bytes -= m_order.back().second.image.sizeInBytes();
      m_index.erase(m_order.back().first);
      m_order.pop_back();
    }
    m_order.emplace_front(key, GradientPicture{std::move(image), {}, false, false});
    m_index.emplace(key, m_order.begin());
    m_bytes += bytes;
    return &m_order.front().second;
  }
  void Clear() {
    m_index.clear();
    m_order.clear();
    m_bytes = 0;
  }

 private:
  std::list<std::pair<std::string, GradientPicture>> m_order;
  std::unordered_map<std::string, std::list<std::pair<std::string, GradientPicture>>::iterator> m_index;
  qsizetype m_bytes = 0;
};

GradientPictures& KeptGradients() {
  thread_local GradientPictures pictures;
  return pictures;
}

// Equal element for element, bit for bit (QPainterPath's own == allows a tolerance).
bool SamePath(const QPainterPath& a, const QPainterPath& b) {
  if (a.elementCount() != b.elementCount() || a.fillRule() != b.fillRule()) return false;
  for (int i = 0; i < a.elementCount(); ++i) {
    const QPainterPath::Element e = a.elementAt(i), f = b.elementAt(i);
    if (e.type != f.type || std::memcmp(&e.x, &f.x, sizeof e.x) || std::memcmp(&e.y, &f.y, sizeof e.y)) return false;
  }
  return true;
}

void PutTransform(std::string* key, const QTransform& t) {
  const qreal v[6] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
  key->append(reinterpret_cast<const char*>(v), sizeof v);
}

// The brush's colours at the pixel centres of r (device pixels), premultiplied.
QImage GradientImage(const PathGradientBrush& b, const QTransform& devToBrush, const QRect& r) {
  QImage img(r.size(), QImage::Format_ARGB32_Premultiplied);
  // The map is affine: step along each row from its first pixel's centre.
  const QPointF stepX = devToBrush.map(QPointF(1, 0)) - devToBrush.map(QPointF(0, 0));
  for (int y = 0; y < r.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    const QPointF start = devToBrush.map(QPointF(r.x() + 0.5, r.y() + y + 0.5));
    if (g_pathGradientReference) {
      for (int x = 0; x < r.width(); ++x) {
        ARGB c;
        b.ColorAt(PointF(REAL(start.x() + stepX.x() * x), REAL(start.y() + stepX.y() * x)), &c);
        row[x] = qPremultiply(c);
      }
      continue;
    }
    b.ColorRow(start.x(), start.y(), stepX.x(), stepX.y(), r.width(), row);
    for (int x = 0; x < r.width(); ++x) row[x] = qPremultiply(row[x]);
  }
  return img;
}

void FillPathGradient(Graphics& g, const QPainterPath& world, const PathGradientBrush& b) {
  Graphics::Impl& m = *g.impl();
  QTransform toDev = m.CombinedQt();
  QTransform brushToDev = ToQt(b.BrushTransform()) * toDev;
  QPainterPath brushDev = brushToDev.map(ToQt(b.Path()));
  QRectF area = toDev.map(world).boundingRect().intersected(m.ClipDeviceBounds());
  if (b.GetWrapMode() == WrapModeClamp) area = area.intersected(brushDev.boundingRect());
  QRect r = area.toAlignedRect().intersected(m.SurfaceRect().toAlignedRect());
  if (r.isEmpty()) return;
  bool ok = false;
  QTransform devToBrush = brushToDev.inverted(&ok);
  if (!ok) return;
  // On a picture of more pixels than units (a screen's scale) the colours are taken at its
  // own pixels: the picture's rectangle and map are in those pixels.
  const qreal ratio = m.target ? m.target->devicePixelRatio() : 1.0;
  QRect px = r;
  QTransform pxToBrush = devToBrush;
  if (ratio != 1.0) {
    px = QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio).toAlignedRect();
    pxToBrush = QTransform::fromScale(1 / ratio, 1 / ratio) * devToBrush;
  }
  GradientPicture* kept = nullptr;
  QImage img;
  if (g_pathGradientReference || !g_keepPictures) {
    img = GradientImage(b, pxToBrush, px);
  } else {
    std::string key;
    b.AppendState(&key);
    PutTransform(&key, brushToDev);
    PutTransform(&key, pxToBrush);
    const int box[4] = {px.x(), px.y(), px.width(), px.height()};
    key.append(reinterpret_cast<const char*>(box), sizeof box);
    kept = KeptGradients().Find(key);
    if (kept) {
      img = kept->image;
    } else {
      img = GradientImage(b, pxToBrush, px);
      kept = KeptGradients().Add(key, img);
    }
  }
  QBrush tex(img);
  if (ratio != 1.0)
    tex.setTransform(QTransform::fromTranslate(px.x(), px.y()) * QTransform::fromScale(1 / ratio, 1 / ratio));
  else
    tex.setTransform(QTransform::fromTranslate(r.x(), r.y()));
  m.p.save();
  m.p.setWorldTransform(QTransform());
  // The brush paints only inside its own path (no clip needed when the fill lies inside it).
  const QPainterPath worldDev = toDev.map(world);
  bool clipped;
  if (kept && kept->knowsClip && SamePath(kept->world, worldDev)) {
    clipped = kept->clipped;
  } else {
    clipped = b.GetWrapMode() == WrapModeClamp && !(worldDev == brushDev) && !brushDev.contains(worldDev);
    if (kept) {
      kept->world = worldDev;
      kept->knowsClip = true;
      kept->clipped = clipped;
    }
  }
  if (clipped) m.p.setClipPath(brushDev, Qt::IntersectClip);
  const int bandRows = std::clamp(768 / std::max(r.width(), 1), 2, 64);
  if (!clipped && !g_pathGradientReference && !m.p.hasClipping())
    FillBanded(m, worldDev, tex, r.y(), r.y() + r.height(), bandRows);
  else
    m.p.fillPath(worldDev, tex);
  m.p.restore();
}

Status FillQPath(Graphics& g, const QPainterPath& world, const Brush& brush) {
  Graphics::Impl& m = *g.impl();
  if (!m.valid) return InvalidParameter;
  if (!Reaches(m, world.controlPointRect(), 0)) return Ok;
  m.Sync();
  if (brush.GetType() == BrushTypePathGradient)
    FillPathGradient(g, world, static_cast<const PathGradientBrush&>(brush));
  else
    FillWorld(m, world, ToQtBrush(brush));
  if (g.Buffer()) TouchWorld(g, world.boundingRect(), 0);
  return Ok;
}

// Text shapes kept between frames: a panel draws the same texts in boxes of the same size
// each frame, and a level's names move with their modules. A shape depends on the text, the
// box's size, the format's every value and the font (the key holds all but the font byte for
// byte; the entry keeps the font, compared on use); it is placed at its box on each use.
// Each thread keeps its own, in two generations: past 262144 entries or 64 MB of keys the
// current one becomes the old one (the older goes), and an old entry used again moves back
// to the current one, so that a level of the most components a level holds (65,535 names,
// each measured and drawn in a few sizes) shapes each name once.
// Texts of more than 4096 code units are laid out afresh.
struct KeptShape {
  QFont font;
  TextShape shape;
};

struct KeptShapeGenerations {
  std::unordered_map<std::string, KeptShape> current, old;
  size_t bytes = 0;  // of the current generation's keys and shapes (about)
  void clear() {
    current.clear();
    old.clear();
    bytes = 0;
  }
};

KeptShapeGenerations& KeptShapes() {
  thread_local KeptShapeGenerations shapes;
  return shapes;
}

template <class T>
void PutBytes(std::string* key, const T& v) {
  key->append(reinterpret_cast<const char*>(&v), sizeof v);
}

const TextShape& ShapeOf(const QString& s, const Font& font, const RectF& box, const StringFormat* format,
                         TextShape* fresh) {
  if (!g_keepPictures || s.size() > 4096) {
    ++t_textLayouts;
    return *fresh = ShapeText(s, font, box.Width, box.Height, format);
  }
  std::string key;
  key.reserve(size_t(s.size()) * 2 + 80);
  const REAL values[] = {box.Width, box.Height, font.EmPixels()};
  PutBytes(&key, values);
  if (format) {
    const INT fields[] = {format->GetFormatFlags(), format->GetAlignment(), format->GetLineAlignment(),
                          format->GetTrimming(), format->GetHotkeyPrefix(), format->IsTypographic(),
                          INT(format->TabStops().size())};
    PutBytes(&key, fields);
    PutBytes(&key, format->TabOffset());
    key.append(reinterpret_cast<const char*>(format->TabStops().data()), format->TabStops().size() * sizeof(REAL));
  } else {
    key.push_back('-');
  }
  key.append(reinterpret_cast<const char*>(s.utf16()), size_t(s.size()) * 2);
  auto& kept = KeptShapes();
  auto it = kept.current.find(key);
  if (it != kept.current.end() && it->second.font == font.impl()->qfont) return it->second.shape;
  KeptShape found;
  bool reuse = false;
  if (it == kept.current.end()) {
    auto was = kept.old.find(key);
    if (was != kept.old.end()) {
      reuse = was->second.font == font.impl()->qfont;
      if (reuse) found = std::move(was->second);
      kept.old.erase(was);
    }
    if (kept.current.size() >= 262144 || kept.bytes >= (size_t(64) << 20)) {
      kept.old = std::move(kept.current);
      kept.current.clear();
      kept.bytes = 0;
    }
    kept.bytes += 2 * key.size();
  }
  KeptShape& e = kept.current[key];
  if (reuse) {
    e = std::move(found);
    return e.shape;
  }
  ++t_textLayouts;
  e.font = font.impl()->qfont;
  e.shape = ShapeText(s, font, box.Width, box.Height, format);
  return e.shape;
}

// Text whose glyphs are drawn alike whether shaped as a line of a layout or at a point: no
// tabs, no right-to-left or bidirectional controls (Latin, Greek, Cyrillic, punctuation).
bool PlainForGlyphs(const QString& t) {
  for (QChar ch : t) {
    const char16_t c = ch.unicode();
    if (c == u'\t' || c < 0x20) return false;
    if (c < 0x0590) continue;
    if ((c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) || c == 0x20AC || c == 0x2122) continue;
    return false;
  }
  return true;
}

// A line's glyphs for a font on a device, made once and kept with the line's shape (a few
// fonts per line at most; null: draw the line as text).
const TextShape::Line::Glyphs* GlyphsOf(const TextShape::Line& line, const QFont& font, QPaintDevice* device) {
  if (!device || line.text.isEmpty() || line.text.size() > 512 || !PlainForGlyphs(line.text)) return nullptr;
  const int dx = device->logicalDpiX(), dy = device->logicalDpiY();
  for (const auto& g : line.glyphs)
    if (g.dpiX == dx && g.dpiY == dy && g.font == font) return &g;
  if (line.glyphs.size() >= 4) line.glyphs.erase(line.glyphs.begin());
  TextShape::Line::Glyphs g;
  g.font = font;
  g.dpiX = dx;
  g.dpiY = dy;
  QTextLayout tl(line.text, font, device);
  QTextOption opt;
  opt.setWrapMode(QTextOption::NoWrap);
  tl.setTextOption(opt);
  tl.beginLayout();
  QTextLine l = tl.createLine();
  if (!l.isValid()) {
    tl.endLayout();
    return nullptr;
  }
  l.setLineWidth(1e7);
  const bool more = tl.createLine().isValid();
  tl.endLayout();
  if (more) return nullptr;
  g.ascent = l.ascent();
  g.runs = tl.glyphRuns();
  line.glyphs.push_back(std::move(g));
  return &line.glyphs.back();
}

// The layout of a text in a box: its kept shape placed at the box.
TextLayoutResult LayoutOf(const QString& s, const Font& font, const RectF& box, const StringFormat* format) {
  TextShape fresh;
  return PlaceText(ShapeOf(s, font, box, format, &fresh), box, format);
}

}  // namespace

void SetPathGradientReferenceRoad(bool on) {
  g_pathGradientReference = on;
  SetPlainBrushTables(on);
}
void ClearKeptPictures() {
  KeptGradients().Clear();
  KeptShapes().clear();
}
void KeepPictures(bool on) { g_keepPictures = on; }
void FillInBands(bool on) { g_fillsInBands = on; }
unsigned long long PaintedShapes() { return t_paintedShapes; }
unsigned long long SkippedClears() { return t_skippedClears; }
unsigned long long TextLayouts() { return t_textLayouts; }

Status Graphics::Clear(const Color& c) {
  if (!m_impl->valid) return Set(InvalidParameter);
  m_impl->Sync();
  m_impl->p.save();
  m_impl->p.setWorldTransform(QTransform());
  m_impl->p.setCompositionMode(QPainter::CompositionMode_Source);
  m_impl->p.fillRect(m_impl->SurfaceRect(), ToQt(c));
  m_impl->p.restore();
  TouchDevice(*this, m_impl->SurfaceRect());
  return Set(Ok);
}

Status Graphics::ClearLazily(const Color& c) {
  if (!m_impl->valid) return Set(InvalidParameter);
  if (!m_impl->st.clip.infinite) return Clear(c);
  m_impl->pendingClear = true;
  m_impl->pendingColour = ToQt(c);
  TouchDevice(*this, m_impl->SurfaceRect());
  return Set(Ok);
}

// ---- Lines and outlines ----

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!pen) return Set(InvalidParameter);
  GraphicsPath p;
  p.AddLine(x1, y1, x2, y2);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawLines(const Pen* pen, const PointF* pts, INT count) {
  if (!pen || !pts || count < 2) return Set(InvalidParameter);
  GraphicsPath p;
  p.AddLines(pts, count);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawLines(const Pen* pen, const Point* pts, INT count) {
  if (!pts || count < 0) return Set(InvalidParameter);
  std::vector<PointF> f(pts, pts + count);
  return DrawLines(pen, f.data(), count);
}

Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!pen) return Set(InvalidParameter);
  if (w < 0 || h < 0) return Set(Ok);
  // An outline passing wholly around the clip (the level's frame about a small repaint inside
  // it) touches none of its pixels: every pixel it covers lies within a line width of an edge
  // (inset, or centred with its mitred corners), two more for the antialiased rim.
  if (m_impl->valid) {
    const QTransform t = m_impl->CombinedQt();
    const QRectF clip = m_impl->ClipDeviceBounds();
    if (t.type() <= QTransform::TxScale && !clip.isEmpty()) {
      const qreal s = std::max(std::fabs(t.m11()), std::fabs(t.m22()));  // the wider way
      const qreal line = pen->GetWidth() > 0 ? qreal(pen->GetWidth()) * s : 1.0;
      const qreal margin = 2 * line + 2;
      const QRectF inner = t.mapRect(QRectF(x, y, w, h)).adjusted(margin, margin, -margin, -margin);
      if (inner.isValid() && inner.contains(clip)) return Set(Ok);
    }
  }
  PointF pts[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  GraphicsPath p;
  p.AddLines(pts, 4);
  p.CloseFigure();
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawRectangles(const Pen* pen, const RectF* rects, INT count) {
  if (!pen || !rects || count < 0) return Set(InvalidParameter);
  for (INT i = 0; i < count; ++i) DrawRectangle(pen, rects[i]);
  return Set(Ok);
}

bool Graphics::MayReach(const RectF& r, REAL inflate) const {
  return !m_impl->valid || Meets(*m_impl, ToQt(r).normalized(), inflate);
}

Status Graphics::DrawEllipse(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!pen) return Set(InvalidParameter);
  if (!MayReach(RectF(x, y, w, h), std::max<REAL>(pen->GetWidth(), 0) * std::max<REAL>(pen->GetMiterLimit(), 2)))
    return Set(Ok);
  GraphicsPath p;
  p.AddEllipse(x, y, w, h);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawArc(const Pen* pen, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  if (!pen) return Set(InvalidParameter);
  GraphicsPath p;
  Status s = p.AddArc(x, y, w, h, start, sweep);
  if (s != Ok) return Set(s);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawPie(const Pen* pen, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  if (!pen) return Set(InvalidParameter);
  GraphicsPath p;
  Status s = p.AddPie(x, y, w, h, start, sweep);
  if (s != Ok) return Set(s);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawPolygon(const Pen* pen, const PointF* pts, INT count) {
  if (!pen || !pts || count < 2) return Set(InvalidParameter);
  GraphicsPath p;
  p.AddLines(pts, count);
  p.CloseFigure();
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawPolygon(const Pen* pen, const Point* pts, INT count) {
  if (!pts || count < 0) return Set(InvalidParameter);
  std::vector<PointF> f(pts, pts + count);
  return DrawPolygon(pen, f.data(), count);
}

Status Graphics::DrawBezier(const Pen* pen, const PointF& p1, const PointF& c1, const PointF& c2, const PointF& p2) {
  if (!pen) return Set(InvalidParameter);
  GraphicsPath p;
  p.AddBezier(p1, c1, c2, p2);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawBeziers(const Pen* pen, const PointF* pts, INT count) {
  if (!pen) return Set(InvalidParameter);
  GraphicsPath p;
  Status s = p.AddBeziers(pts, count);
  if (s != Ok) return Set(s);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawCurve(const Pen* pen, const PointF* pts, INT count, REAL tension) {
  if (!pen) return Set(InvalidParameter);
  GraphicsPath p;
  Status s = p.AddCurve(pts, count, tension);
  if (s != Ok) return Set(s);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawCurve(const Pen* pen, const PointF* pts, INT count, INT offset, INT segs, REAL tension) {
  if (!pen) return Set(InvalidParameter);
  GraphicsPath p;
  Status s = p.AddCurve(pts, count, offset, segs, tension);
  if (s != Ok) return Set(s);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawClosedCurve(const Pen* pen, const PointF* pts, INT count, REAL tension) {
  if (!pen) return Set(InvalidParameter);
  GraphicsPath p;
  Status s = p.AddClosedCurve(pts, count, tension);
  if (s != Ok) return Set(s);
  return Set(StrokePath(*this, std::move(p), *pen));
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
  if (!pen || !path) return Set(InvalidParameter);
  return Set(StrokePath(*this, *path, *pen));
}

// ---- Fills ----

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!brush) return Set(InvalidParameter);
  if (!m_impl->valid) return Set(InvalidParameter);
  if (!(w > 0) || !(h > 0)) return Set(Ok);
  if (brush->GetType() == BrushTypeSolidColor) {
    if (m_impl->pendingClear && CoversSurfaceOpaquely(*m_impl, QRectF(x, y, w, h),
                                                      static_cast<const SolidBrush*>(brush)->GetColorValue().GetValue())) {
      m_impl->pendingClear = false;
      ++t_skippedClears;
    }
    m_impl->Sync();
    m_impl->p.fillRect(QRectF(x, y, w, h), ToQt(static_cast<const SolidBrush*>(brush)->GetColorValue()));
    TouchWorld(*this, QRectF(x, y, w, h), 0);
    return Set(Ok);
  }
  QPainterPath p;
  p.addRect(x, y, w, h);
  return Set(FillQPath(*this, p, *brush));
}

Status Graphics::FillRectangles(const Brush* brush, const RectF* rects, INT count) {
  if (!brush || !rects || count < 0) return Set(InvalidParameter);
  for (INT i = 0; i < count; ++i) FillRectangle(brush, rects[i]);
  return Set(Ok);
}

Status Graphics::FillEllipse(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!brush) return Set(InvalidParameter);
  if (!MayReach(RectF(x, y, w, h), 0)) return Set(Ok);
  GraphicsPath p;
  p.AddEllipse(x, y, w, h);
  return Set(FillQPath(*this, ToQt(p), *brush));
}

Status Graphics::FillPie(const Brush* brush, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  if (!brush) return Set(InvalidParameter);
  GraphicsPath p;
  Status s = p.AddPie(x, y, w, h, start, sweep);
  if (s != Ok) return Set(s);
  return Set(FillQPath(*this, ToQt(p), *brush));
}

Status Graphics::FillPolygon(const Brush* brush, const PointF* pts, INT count, FillMode mode) {
  if (!brush || !pts || count < 0) return Set(InvalidParameter);
  if (count < 3) return Set(Ok);
  GraphicsPath p(mode);
  p.AddPolygon(pts, count);
  return Set(FillQPath(*this, ToQt(p), *brush));
}

Status Graphics::FillPolygon(const Brush* brush, const Point* pts, INT count, FillMode mode) {
  if (!pts || count < 0) return Set(InvalidParameter);
  std::vector<PointF> f(pts, pts + count);
  return FillPolygon(brush, f.data(), count, mode);
}

Status Graphics::FillClosedCurve(const Brush* brush, const PointF* pts, INT count, FillMode mode, REAL tension) {
  if (!brush) return Set(InvalidParameter);
  GraphicsPath p(mode);
  Status s = p.AddClosedCurve(pts, count, tension);
  if (s != Ok) return Set(s);
  return Set(FillQPath(*this, ToQt(p), *brush));
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
  if (!brush || !path) return Set(InvalidParameter);
  return Set(FillQPath(*this, ToQt(*path), *brush));
}

Status Graphics::FillRegion(const Brush* brush, const Region* region) {
  if (!brush || !region) return Set(InvalidParameter);
  if (region->IsEmpty()) return Set(Ok);
  QPainterPath p;
  if (region->IsInfinite()) {
    bool ok = false;
    QTransform inv = m_impl->CombinedQt().inverted(&ok);
    if (!ok) return Set(InvalidParameter);
    p.addPolygon(inv.map(QPolygonF(m_impl->SurfaceRect())));
    p.closeSubpath();
  } else {
    p = region->impl()->AsPath();
  }
  return Set(FillQPath(*this, p, *brush));
}

// ---- Text ----

Status Graphics::DrawString(const std::u16string& text, const Font* font, const RectF& layoutRect,
                            const StringFormat* format, const Brush* brush) {
  if (!font || !brush || font->GetLastStatus() == InvalidParameter) return Set(InvalidParameter);
  if (!m_impl->valid) return Set(InvalidParameter);
  if (FaceRecordOn()) RecordDrawnText(QString::fromStdU16String(text).toStdString());
  if (!EnsureGuiApp()) return Set(GenericError);
  // Text clipped to a layout rectangle outside the clip is not even laid out.
  const INT flags = format ? format->GetFormatFlags() : 0;
  if (layoutRect.Width > 0 && layoutRect.Height > 0 && !(flags & StringFormatFlagsNoClip) &&
      !(flags & StringFormatFlagsDirectionVertical) && !Meets(*m_impl, ToQt(layoutRect), 0))
    return Set(Ok);
  QString s = QString::fromStdU16String(text);
  if (font->impl()->symbol) s = MapSymbolText(s);
  TextShape freshShape;
  const TextShape& shape = ShapeOf(s, *font, layoutRect, format, &freshShape);
  const TextLayoutResult lay = PlaceText(shape, layoutRect, format);
  if (lay.lines.empty()) return Set(Ok);
  // Text wholly outside the clip is not shaped and drawn. Each line's glyphs keep within
  // 1.3 ems above its baseline, half an em below it and half an em beside its run.
  const bool rtl = (flags & StringFormatFlagsDirectionRightToLeft) != 0;
  if (!lay.vertical && !rtl) {
    const qreal em = font->EmPixels();
    QRectF ink;
    for (const TextLine& l : lay.lines)
      ink |= QRectF(l.x - em / 2, l.baseline - 1.3 * em, std::max<qreal>(l.width, 0) + em, 1.8 * em);
    if (!Reaches(*m_impl, ink, 0)) return Set(Ok);
  }
  m_impl->Sync();
  QPainter& p = m_impl->p;
  p.save();
  if (lay.vertical) {
    p.translate(lay.verticalOrigin);
    p.rotate(90);
  }
  if (!lay.clip.isEmpty()) p.setClipRect(lay.clip, Qt::IntersectClip);
  QFont f = font->impl()->qfont;
  bool aa = m_impl->st.textHint != TextRenderingHintSingleBitPerPixel &&
            m_impl->st.textHint != TextRenderingHintSingleBitPerPixelGridFit;
  f.setStyleStrategy(aa ? QFont::PreferAntialias : QFont::NoAntialias);
  p.setFont(f);
  p.setPen(QPen(ToQtBrush(*brush), 0));
  if (format && (format->GetFormatFlags() & StringFormatFlagsDirectionRightToLeft)) p.setLayoutDirection(Qt::RightToLeft);
  // Left-to-right lines of plain text draw their kept glyphs (the same pixels as drawing the
  // text at the point, without shaping it again); others are drawn as text.
  const bool kept = &shape != &freshShape && !rtl && !lay.vertical && lay.lines.size() == shape.lines.size();
  for (size_t i = 0; i < lay.lines.size(); ++i) {
    const TextLine& l = lay.lines[i];
    const TextShape::Line::Glyphs* glyphs = kept ? GlyphsOf(shape.lines[i], f, p.device()) : nullptr;
    if (!glyphs) {
      p.drawText(QPointF(l.x, l.baseline), l.text);
      continue;
    }
    for (const QGlyphRun& run : glyphs->runs) p.drawGlyphRun(QPointF(l.x, l.baseline - glyphs->ascent), run);
  }
  p.restore();
  TouchWorld(*this, lay.box, font->EmPixels() / 2);
  return Set(Ok);
}

Status Graphics::DrawString(const std::string& text1252, const Font* font, const RectF& layoutRect,
                            const StringFormat* format, const Brush* brush) {
  return DrawString(TextToQt(text1252).toStdU16String(), font, layoutRect, format, brush);
}

Status Graphics::DrawString(const std::string& text1252, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  return DrawString(text1252, font, RectF(origin.X, origin.Y, 0, 0), format, brush);
}

Status Graphics::MeasureString(const std::u16string& text, const Font* font, const RectF& layoutRect,
                               const StringFormat* format, RectF* box, INT* fitted, INT* lines) const {
  if (!font || !box || font->GetLastStatus() == InvalidParameter) return Set(InvalidParameter);
  if (!EnsureGuiApp()) return Set(GenericError);
  QString s = QString::fromStdU16String(text);
  if (font->impl()->symbol) s = MapSymbolText(s);
  const TextLayoutResult lay = LayoutOf(s, *font, layoutRect, format);
  *box = FromQt(lay.box);
  if (fitted) *fitted = lay.fitted;
  if (lines) *lines = INT(lay.lines.size());
  return Set(Ok);
}

Status Graphics::MeasureString(const std::string& text1252, const Font* font, const RectF& layoutRect,
                               const StringFormat* format, RectF* box, INT* fitted, INT* lines) const {
  return MeasureString(TextToQt(text1252).toStdU16String(), font, layoutRect, format, box, fitted, lines);
}

Status Graphics::MeasureString(const std::string& text1252, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* box) const {
  return MeasureString(text1252, font, RectF(origin.X, origin.Y, 0, 0), format, box);
}

Status Graphics::MeasureString(const std::string& text1252, const Font* font, const SizeF& area,
                               const StringFormat* format, SizeF* size, INT* fitted, INT* lines) const {
  if (!size) return Set(InvalidParameter);
  RectF box;
  Status s = MeasureString(text1252, font, RectF(0, 0, area.Width, area.Height), format, &box, fitted, lines);
  if (s == Ok) *size = SizeF(box.Width, box.Height);
  return s;
}

// ---- Images ----

Status Graphics::DrawImage(Image* image, REAL x, REAL y) {
  if (!image) return Set(InvalidParameter);
  return DrawImage(image, RectF(x, y, REAL(image->GetWidth()), REAL(image->GetHeight())), 0, 0,
                   REAL(image->GetWidth()), REAL(image->GetHeight()), UnitPixel, nullptr);
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h) {
  if (!image) return Set(InvalidParameter);
  return DrawImage(image, RectF(x, y, w, h), 0, 0, REAL(image->GetWidth()), REAL(image->GetHeight()), UnitPixel,
                   nullptr);
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL sx, REAL sy, REAL sw, REAL sh, Unit unit) {
  return DrawImage(image, RectF(x, y, sw, sh), sx, sy, sw, sh, unit, nullptr);
}

Status Graphics::DrawImage(Image* image, const RectF& dst, REAL sx, REAL sy, REAL sw, REAL sh, Unit unit,
                           const ImageAttributes* attrs) {
  if (!image || !image->IsValid()) return Set(InvalidParameter);
  if (!m_impl->valid) return Set(InvalidParameter);
  if (unit != UnitPixel && unit != UnitWorld && unit != UnitDisplay) {
    REAL f = unit == UnitPoint ? 96.0f / 72 : unit == UnitInch ? 96.0f : unit == UnitMillimeter ? 96.0f / 25.4f
                                                                                             : 96.0f / 300;
    sx *= f; sy *= f; sw *= f; sh *= f;
  }
  if (sw <= 0 || sh <= 0 || dst.Width == 0 || dst.Height == 0) return Set(Ok);
  const QImage* src = &image->impl()->img;
  QImage work;
  QRectF srcRect(sx, sy, sw, sh);
  // The source rectangle is in the image's units; Qt takes its pixels.
  if (const qreal ratio = src->devicePixelRatio(); ratio != 1.0)
    srcRect = QRectF(sx * ratio, sy * ratio, sw * ratio, sh * ratio);
  const ColorMatrix* cm = attrs ? attrs->BitmapMatrix() : nullptr;
  if (cm || src == m_impl->target) {
    QRect part = srcRect.toAlignedRect().intersected(src->rect());
    if (part.isEmpty()) return Set(Ok);
    work = src->copy(part).convertToFormat(QImage::Format_ARGB32);
    if (cm) {
      ColorMatrixFlags fl = attrs->BitmapMatrixFlags();
      for (int y = 0; y < work.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(work.scanLine(y));
        for (int x = 0; x < work.width(); ++x) row[x] = ApplyColorMatrix(*cm, row[x], fl);
      }
    }
    work = work.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    srcRect.translate(-part.x(), -part.y());
    src = &work;
  }
  m_impl->Sync();
  m_impl->p.drawImage(ToQt(dst), *src, srcRect);
  TouchWorld(*this, ToQt(dst).normalized(), 0);
  return Set(Ok);
}

Status Graphics::DrawImage(Image* image, const PointF* pts, INT count) {
  if (!image || !pts || !image->IsValid()) return Set(InvalidParameter);
  if (count != 3) return Set(NotImplemented);
  if (!m_impl->valid) return Set(InvalidParameter);
  RectF r(0, 0, REAL(image->GetWidth()), REAL(image->GetHeight()));
  Matrix m(r, pts);
  m_impl->Sync();
  m_impl->p.save();
  m_impl->p.setWorldTransform(ToQt(m) * m_impl->CombinedQt());
  m_impl->p.drawImage(QPointF(0, 0), image->impl()->img);
  m_impl->p.restore();
  TouchDevice(*this, (ToQt(m) * m_impl->CombinedQt()).mapRect(ToQt(r)));
  return Set(Ok);
}

Status Graphics::DrawCachedBitmap(CachedBitmap* cb, INT x, INT y) {
  if (!cb || cb->GetLastStatus() != Ok || !cb->Source()) return Set(InvalidParameter);
  if (!m_impl->valid) return Set(InvalidParameter);
  // Only the translation of the world transform applies to cached bitmaps.
  QPointF d = m_impl->CombinedQt().map(QPointF(x, y));
  m_impl->Sync();
  m_impl->p.save();
  m_impl->p.setWorldTransform(QTransform());
  QPoint at(int(std::lround(d.x())), int(std::lround(d.y())));
  m_impl->p.drawImage(at, cb->Source()->impl()->img);
  m_impl->p.restore();
  TouchDevice(*this, QRectF(at, cb->Source()->impl()->img.deviceIndependentSize()));
  return Set(Ok);
}

}  // namespace qv
