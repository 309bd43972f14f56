// Graphics: surface, rendering state, transforms, clip and the state stack; WindowBuffer.
#include <dlfcn.h>

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/draw/graphics_impl.h"
#include "platform/draw/reference.h"
#include "platform/mainloop.h"

// Qt's raster engine hands each batch of about a hundred spans or more (a fill or a stroke
// taller than about a hundred rows, the edges of an antialiased curve, a clipped image) to
// its global thread pool and waits for the pool, unless the painting thread is one of the
// pool's own. For the window's repaints of small areas those hand-overs cost far more in
// wake-ups and thread switches than the blending itself (thousands a second for a scope's
// 25 pictures). The pool's own question is answered here: the main thread asking about
// itself counts as a pool thread, so it blends its spans where it draws them. Every other
// question goes to Qt's answer (only Qt's drawing and image code asks it, to choose between
// its pool and the calling thread).
bool QThreadPool::contains(const QThread* thread) const {
  using Answer = bool (*)(const QThreadPool*, const QThread*);
  // RTLD_NEXT looks up the mangled name of this very method in the libraries loaded after this
  // one, which yields Qt's own definition instead of a call back into this one. The static makes
  // the lookup happen once. If the symbol is not found, qt is null and the last line answers
  // false.
  static const Answer qt = reinterpret_cast<Answer>(dlsym(RTLD_NEXT, "_ZNK11QThreadPool8containsEPK7QThread"));
  // Both tests are needed: a worker thread asking about the main thread, or the main thread asking
  // about another, still gets Qt's answer.
  if (thread && thread == QThread::currentThread() && qv::IsMainThread()) return true;
  return qt && qt(this, thread);
}

namespace qv {

// ---- WindowBuffer ----

WindowBuffer::WindowBuffer() = default;

WindowBuffer::WindowBuffer(INT width, INT height) { Resize(width, height); }

WindowBuffer::~WindowBuffer() = default;

// Replaces the picture with one of the new size in units, keeping the old content at the top left:
// growing from 100 to 120 wide keeps the first 100 columns. A width or height of zero or less
// drops the picture, after which Width and Height report 0.
void WindowBuffer::Resize(INT width, INT height) {
  if (width <= 0 || height <= 0) {
    m_bitmap.reset();
    return;
  }
  auto b = std::make_unique<Bitmap>(width, height, PixelFormat32bppPARGB, m_ratio);
  // Content is carried over only between pictures of the same pixel ratio. Source mode copies
  // alpha as it is instead of blending it with the new picture. The painter ends with this block,
  // before the old picture is released.
  if (m_bitmap && m_bitmap->IsValid() && m_bitmap->PixelRatio() == b->PixelRatio()) {
    QPainter p(&b->impl()->img);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, m_bitmap->impl()->img);
  }
  m_bitmap = std::move(b);
  // The new picture starts with no dirty area, and the handler is not told of a resize.
  m_dirty = Rect();
}

INT WindowBuffer::Width() const { return m_bitmap ? INT(m_bitmap->GetWidth()) : 0; }
INT WindowBuffer::Height() const { return m_bitmap ? INT(m_bitmap->GetHeight()) : 0; }

// Returns true only when the ratio changed, in which case the old content is gone. Without a
// picture the ratio is just remembered for the next Resize.
bool WindowBuffer::SetPixelRatio(REAL ratio) {
  // Written as a negated comparison so that NaN also becomes 1, as do ratios below 1.
  if (!(ratio > 1.0f)) ratio = 1.0f;
  if (ratio == m_ratio) return false;
  m_ratio = ratio;
  // The size must be read before the reset, since Width and Height give 0 without a picture.
  const INT w = Width(), h = Height();
  m_bitmap.reset();  // the picture at the former ratio is of no use: the window paints anew
  Resize(w, h);
  return true;
}

namespace {
// The pixels of a picture that a rectangle of units covers (all of it at a fractional ratio).
QRect PixelsOf(const Rect& r, qreal ratio) {
  if (ratio == 1.0) return QRect(r.X, r.Y, r.Width, r.Height);
  // Edges are rounded outwards so that partly covered pixels count. At ratio 1.5, X 1 and Width 3
  // span 1.5 to 6, giving pixels 1 to 5, a width of 5.
  const int x0 = int(std::floor(r.X * ratio)), y0 = int(std::floor(r.Y * ratio));
  const int x1 = int(std::ceil((r.X + r.Width) * ratio)), y1 = int(std::ceil((r.Y + r.Height) * ratio));
  return QRect(x0, y0, x1 - x0, y1 - y0);
}
}  // namespace

// Adds an area, in units, to the dirty rectangle after cutting it to the buffer. An area wholly
// outside changes nothing and does not reach the handler.
void WindowBuffer::Touch(const Rect& r) {
  Rect c;
  if (!Rect::Intersect(c, r, Rect(0, 0, Width(), Height()))) return;
  // An empty m_dirty sits at the origin, so it is replaced; a union with it could stretch the area
  // to (0, 0). Otherwise one rectangle holds everything: corners at (0, 0, 10, 10) and (90, 90,
  // 10, 10) make the full 100 by 100 dirty.
  if (m_dirty.IsEmptyArea()) m_dirty = c;
  else Rect::Union(m_dirty, m_dirty, c);
  // The handler gets the area just touched, not the accumulated one.
  if (m_handler) m_handler(c);
}

// Copies the part of r that lies inside both pictures and marks it dirty. False means that nothing
// was copied, because a picture is invalid or the areas do not meet.
bool WindowBuffer::CopyFrom(const Bitmap& source, const Rect& r) {
  if (!m_bitmap || !m_bitmap->IsValid() || !source.IsValid()) return false;
  const QImage& from = source.impl()->img;
  QImage& to = m_bitmap->impl()->img;
  Rect c;
  const Rect both(0, 0, std::min(Width(), INT(source.GetWidth())), std::min(Height(), INT(source.GetHeight())));
  if (!Rect::Intersect(c, r, both)) return false;
  const qreal ratio = to.devicePixelRatio();
  // Rounding outwards can step past the last pixel, so the result is cut to both images before raw
  // rows are addressed.
  const QRect px = PixelsOf(c, ratio).intersected(to.rect()).intersected(from.rect());
  // With equal format, ratio and 4 bytes a pixel, a pixel has the same column and row in both
  // images, so rows can be copied as bytes. QRect::bottom() is the last row itself, hence the <=
  // in the loop.
  if (from.format() == to.format() && from.depth() == 32 && from.devicePixelRatio() == ratio) {
    for (int y = px.top(); y <= px.bottom(); ++y)
      std::memcpy(to.scanLine(y) + size_t(px.x()) * 4, from.constScanLine(y) + size_t(px.x()) * 4,
                  size_t(px.width()) * 4);
  } else if (ratio == 1.0 && from.devicePixelRatio() == 1.0) {
    // At ratio 1 units are pixels, and the painter converts between the formats. Source mode
    // replaces the old pixels, alpha included.
    QPainter p(&to);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(c.X, c.Y), from, QRect(c.X, c.Y, c.Width, c.Height));
  } else {
    // The target rectangle is in units, which the painter scales by the ratio of its image, while
    // the source rectangle is in pixels of the source. With a source ratio of 2, X 10 is read from
    // pixel 20.
    QPainter p(&to);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(c.X, c.Y, c.Width, c.Height), from,
                QRectF(c.X * from.devicePixelRatio(), c.Y * from.devicePixelRatio(),
                       c.Width * from.devicePixelRatio(), c.Height * from.devicePixelRatio()));
  }
  // Reported in units and after the copy, so the handler finds the new pixels in place.
  Touch(c);
  return true;
}

// Tells whether the buffer already has exactly the source's bytes in r. False can also mean that
// the two cannot be compared, for example because their formats or ratios differ.
bool WindowBuffer::Holds(const Bitmap& source, const Rect& r) const {
  if (!m_bitmap || !m_bitmap->IsValid() || !source.IsValid() || r.Width <= 0 || r.Height <= 0) return false;
  const QImage& from = source.impl()->img;
  const QImage& to = m_bitmap->impl()->img;
  if (from.format() != to.format() || from.depth() != 32 || from.devicePixelRatio() != to.devicePixelRatio())
    return false;
  // Unlike in CopyFrom, r is not cut to size: an area reaching beyond either picture gives false.
  if (r.X < 0 || r.Y < 0 || r.X + r.Width > std::min(Width(), INT(source.GetWidth())) ||
      r.Y + r.Height > std::min(Height(), INT(source.GetHeight())))
    return false;
  const QRect px = PixelsOf(r, to.devicePixelRatio()).intersected(to.rect()).intersected(from.rect());
  for (int y = px.top(); y <= px.bottom(); ++y)
    if (std::memcmp(to.constScanLine(y) + size_t(px.x()) * 4, from.constScanLine(y) + size_t(px.x()) * 4,
                    size_t(px.width()) * 4) != 0)
      return false;
  return true;
}

// Compares whole pictures. The count of pixels differing by more than the tolerance goes to
// pixels, the count of smaller differences to faint if given, and the result is the box around the
// former, in image pixels and not units.
Rect WindowBuffer::Differences(const Bitmap& source, long long* pixels, int tolerance, long long* faint) const {
  *pixels = 0;
  if (faint) *faint = 0;
  // An invalid picture gives a count of 0 and an empty box, the same as equal pictures do.
  if (!m_bitmap || !m_bitmap->IsValid() || !source.IsValid()) return Rect();
  const QImage& from = source.impl()->img;
  const QImage& to = m_bitmap->impl()->img;
  // A count of -1 marks pictures that cannot be compared pixel by pixel; the box then covers the
  // whole buffer.
  if (from.depth() != 32 || to.depth() != 32 || from.size() != to.size()) {
    *pixels = -1;
    return Rect(0, 0, to.width(), to.height());
  }
  // The box starts inside out, so the first differing pixel sets all four edges, and x1 still at
  // -1 means that there was none.
  int x0 = to.width(), y0 = to.height(), x1 = -1, y1 = -1;
  for (int y = 0; y < to.height(); ++y) {
    const auto* a = reinterpret_cast<const uint32_t*>(to.constScanLine(y));
    const auto* b = reinterpret_cast<const uint32_t*>(from.constScanLine(y));
    if (std::memcmp(a, b, size_t(to.width()) * 4) == 0) continue;
    for (int x = 0; x < to.width(); ++x)
      if (a[x] != b[x]) {
        // The measure is the largest difference among the four bytes of the pixel: 0xFF102030
        // against 0xFF122030 gives 2, which a tolerance of 2 counts as faint.
        int most = 0;
        for (int shift = 0; shift < 32; shift += 8)
          most = std::max(most, std::abs(int((a[x] >> shift) & 0xFF) - int((b[x] >> shift) & 0xFF)));
        if (most <= tolerance) {
          if (faint) ++*faint;
          continue;
        }
        ++*pixels;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  }
  // The edges are inclusive, hence the + 1: a single pixel at (5, 7) gives the box (5, 7, 1, 1).
  return x1 < 0 ? Rect() : Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Reading empties the dirty area, so the caller must deal with the returned rectangle; a second
// call gives an empty one.
Rect WindowBuffer::TakeDirty() {
  Rect r = m_dirty;
  m_dirty = Rect();
  return r;
}

// ---- Impl ----

Matrix Graphics::Impl::Combined() const {
  // Chains world to page to device, with 96 device units to the inch. Points at page scale 2 give
  // f = 2 * 96 / 72, about 2.67. Units not listed use the page scale alone.
  Matrix m = st.world;
  REAL f = st.pageScale;
  switch (st.pageUnit) {
    case UnitPoint: f *= 96.0f / 72.0f; break;
    case UnitInch: f *= 96.0f; break;
    case UnitDocument: f *= 96.0f / 300.0f; break;
    case UnitMillimeter: f *= 96.0f / 25.4f; break;
    default: break;
  }
  // Appended, so that the world offset is scaled too: a translation of 10 on an inch page moves by
  // 960.
  if (f != 1.0f) m.Scale(f, f, MatrixOrderAppend);
  return m;
}

// Carries out a clear that was put off. The flag goes down first, and a second call does nothing.
void Graphics::Impl::FlushClear() {
  if (!pendingClear || !valid) return;
  pendingClear = false;
  // The clear covers the whole surface whatever clip and transform are set. Save and restore put
  // back what Sync sent earlier, as the dirty flags would not cause it to be sent again.
  p.save();
  p.setClipping(false);
  p.setWorldTransform(QTransform());
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(SurfaceRect(), pendingColour);
  p.restore();
}

// Brings the painter up to date with the state; the setters only change st and raise a flag. The
// pending clear goes first, so that it cannot wipe what is drawn next.
void Graphics::Impl::Sync() {
  if (!valid) return;
  FlushClear();
  if (dirtyClip) {
    // The clip is kept in device coordinates, but QPainter reads a clip through its current
    // transform, so that must be the identity here. The real transform is then lost, which is why
    // dirtyXform is raised below and handled after the clip.
    p.setWorldTransform(QTransform());
    const Region::Impl& c = st.clip;
    if (c.infinite) p.setClipping(false);
    else if (c.isRect) p.setClipRect(c.rect);
    else p.setClipPath(c.AsPath());
    dirtyClip = false;
    dirtyXform = true;
  }
  if (dirtyXform) {
    p.setWorldTransform(CombinedQt());
    dirtyXform = false;
  }
  if (dirtyHints) {
    p.setRenderHint(QPainter::Antialiasing, Antialias());
    p.setRenderHint(QPainter::SmoothPixmapTransform, st.interp != InterpolationModeNearestNeighbor);
    bool textAA = st.textHint != TextRenderingHintSingleBitPerPixel && st.textHint != TextRenderingHintSingleBitPerPixelGridFit;
    p.setRenderHint(QPainter::TextAntialiasing, textAA);
    p.setCompositionMode(st.compMode == CompositingModeSourceCopy ? QPainter::CompositionMode_Source
                                                                  : QPainter::CompositionMode_SourceOver);
    dirtyHints = false;
  }
}

// Bounding box of the clip within the surface; a clip with holes or slanted edges covers less than
// this.
QRectF Graphics::Impl::ClipDeviceBounds() const {
  QRectF s = SurfaceRect();
  if (st.clip.infinite) return s;
  QRectF b = st.clip.Bounds();
  return b.intersected(s);
}

// ---- Graphics ----

Graphics::Graphics(Image* image) : m_impl(new Impl), m_image(image) {
  // A failed construction leaves target null and valid false: the sizes read 0 and Sync does
  // nothing.
  if (!image || !image->IsValid()) {
    m_last = InvalidParameter;
    return;
  }
  QImage& img = image->impl()->img;
  if (img.format() == QImage::Format_Indexed8 || img.format() == QImage::Format_Grayscale8 || img.isNull()) {
    m_last = InvalidParameter;
    return;
  }
  // Points into the image's own QImage, so the image must outlive this object.
  m_impl->target = &img;
  // QPainter allows one active painter per image, so this fails while another is open on it.
  m_impl->valid = m_impl->p.begin(&img);
  if (!m_impl->valid) m_last = GenericError;
}

// A null buffer, or one without a picture, ends as InvalidParameter through the other constructor.
// The painter count rises even for a buffer without a picture.
Graphics::Graphics(WindowBuffer* buffer) : Graphics(buffer ? buffer->GetBitmap() : nullptr) {
  m_buffer = buffer;
  if (buffer) ++buffer->m_painters;
}

Graphics::~Graphics() {
  // A clear with no drawing after it is still pending here, and must reach the image before the
  // painter ends.
  m_impl->FlushClear();
  if (m_impl->valid) m_impl->p.end();
}

Status Graphics::Flush() { return Set(m_impl->valid ? Ok : InvalidParameter); }
INT Graphics::SurfaceWidth() const { return m_impl->target ? INT(m_image->GetWidth()) : 0; }
INT Graphics::SurfaceHeight() const { return m_impl->target ? INT(m_image->GetHeight()) : 0; }
REAL Graphics::PixelRatio() const { return m_impl->target ? REAL(m_impl->target->devicePixelRatio()) : 1.0f; }

// Makes a setter and getter pair for one field of st. The setter takes the value unchecked and
// raises the given flag, leaving the painter alone until Sync.
#define QV_STATE_SETTER(Name, Type, field, dirty)   \
  Status Graphics::Set##Name(Type v) {              \
    m_impl->st.field = v;                           \
    m_impl->dirty = true;                           \
    return Set(Ok);                                 \
  }                                                 \
  Type Graphics::Get##Name() const { return m_impl->st.field; }

Status Graphics::SetSmoothingMode(SmoothingMode m) {
  if (m == SmoothingModeInvalid) return Set(InvalidParameter);
  // Reading back gives what was set, as callers save and restore the value they read.
  m_impl->st.smoothing = m;
  m_impl->dirtyHints = true;
  return Set(Ok);
}
SmoothingMode Graphics::GetSmoothingMode() const { return m_impl->st.smoothing; }
QV_STATE_SETTER(TextRenderingHint, TextRenderingHint, textHint, dirtyHints)
QV_STATE_SETTER(TextContrast, UINT, textContrast, dirtyHints)
QV_STATE_SETTER(PixelOffsetMode, PixelOffsetMode, pixelOffset, dirtyHints)
QV_STATE_SETTER(CompositingMode, CompositingMode, compMode, dirtyHints)
QV_STATE_SETTER(CompositingQuality, CompositingQuality, compQuality, dirtyHints)
QV_STATE_SETTER(InterpolationMode, InterpolationMode, interp, dirtyHints)
#undef QV_STATE_SETTER

Status Graphics::SetPageUnit(Unit u) {
  if (u == UnitWorld) return Set(InvalidParameter);
  m_impl->st.pageUnit = u;
  m_impl->dirtyXform = true;
  return Set(Ok);
}
Unit Graphics::GetPageUnit() const { return m_impl->st.pageUnit; }
Status Graphics::SetPageScale(REAL s) {
  // The negated test also refuses NaN, which s <= 0 would let through.
  if (!(s > 0)) return Set(InvalidParameter);
  m_impl->st.pageScale = s;
  m_impl->dirtyXform = true;
  return Set(Ok);
}
REAL Graphics::GetPageScale() const { return m_impl->st.pageScale; }
Status Graphics::SetRenderingOrigin(INT, INT) { return Set(Ok); }

// ---- Transform ----

Status Graphics::SetTransform(const Matrix* m) {
  if (!m) return Set(InvalidParameter);
  // The stored matrix has to stay invertible, as GetClip and TransformPoints work with inverses. A
  // refused matrix leaves the former one in place.
  if (!m->IsInvertible()) return Set(InvalidParameter);
  m_impl->st.world = *m;
  m_impl->dirtyXform = true;
  return Set(Ok);
}

Status Graphics::GetTransform(Matrix* m) const {
  if (!m) return Set(InvalidParameter);
  *m = m_impl->st.world;
  return Set(Ok);
}

Status Graphics::ResetTransform() {
  m_impl->st.world.Reset();
  m_impl->dirtyXform = true;
  return Set(Ok);
}

Status Graphics::MultiplyTransform(const Matrix* m, MatrixOrder order) {
  if (!m || !m->IsInvertible()) return Set(InvalidParameter);
  m_impl->st.world.Multiply(m, order);
  m_impl->dirtyXform = true;
  return Set(Ok);
}

Status Graphics::TranslateTransform(REAL dx, REAL dy, MatrixOrder order) {
  m_impl->st.world.Translate(dx, dy, order);
  m_impl->dirtyXform = true;
  return Set(Ok);
}

Status Graphics::ScaleTransform(REAL sx, REAL sy, MatrixOrder order) {
  // A zero factor would flatten the plane and make the matrix singular.
  if (sx == 0 || sy == 0) return Set(InvalidParameter);
  m_impl->st.world.Scale(sx, sy, order);
  m_impl->dirtyXform = true;
  return Set(Ok);
}

Status Graphics::RotateTransform(REAL angle, MatrixOrder order) {
  m_impl->st.world.Rotate(angle, order);
  m_impl->dirtyXform = true;
  return Set(Ok);
}

namespace {
// Space -> device matrix.
Matrix ToDevice(const Graphics::Impl& g, CoordinateSpace s) {
  if (s == CoordinateSpaceWorld) return g.Combined();
  if (s == CoordinateSpacePage) {
    // Combined is world followed by page, so undoing world first leaves page alone. With a world
    // translation of 10 on an inch page, page 1 goes back to -9 and then on to 96.
    Matrix world = g.st.world, all = g.Combined();
    world.Invert();
    world.Multiply(&all, MatrixOrderAppend);  // page -> world -> device
    return world;
  }
  return Matrix();
}
}  // namespace

// Goes from the source space to device and from there to the destination. With a world scale of 2
// on a pixel page, device 10 becomes world 5. If the destination cannot be inverted, the points
// stay as they were.
Status Graphics::TransformPoints(CoordinateSpace dest, CoordinateSpace src, PointF* pts, INT count) {
  if (!pts || count < 0) return Set(InvalidParameter);
  Matrix m = ToDevice(*m_impl, src);
  Matrix back = ToDevice(*m_impl, dest);
  if (back.Invert() != Ok) return Set(InvalidParameter);
  m.Multiply(&back, MatrixOrderAppend);
  return Set(m.TransformPoints(pts, count));
}

Status Graphics::TransformPoints(CoordinateSpace dest, CoordinateSpace src, Point* pts, INT count) {
  if (!pts || count < 0) return Set(InvalidParameter);
  std::vector<PointF> f(static_cast<size_t>(count));
  for (INT i = 0; i < count; ++i) f[size_t(i)] = PointF(REAL(pts[i].X), REAL(pts[i].Y));
  Status s = TransformPoints(dest, src, f.data(), count);
  // Halves round away from zero, 2.5 to 3 and -2.5 to -3.
  for (INT i = 0; i < count; ++i) pts[i] = Point(INT(std::lround(f[size_t(i)].X)), INT(std::lround(f[size_t(i)].Y)));
  return s;
}

// ---- Clip ----

namespace {
// Works on a copy, since Transform changes a region in place. GetClip passes the inverse to go the
// other way.
Region::Impl WorldToDevice(const Region::Impl& world, const QTransform& t) {
  Region::Impl d = world;
  d.Transform(t);
  return d;
}
}  // namespace

Status Graphics::SetClip(const Graphics* g, CombineMode mode) {
  if (!g) return Set(InvalidParameter);
  // The other clip is in device coordinates already, so neither object's transform is applied.
  m_impl->st.clip.Combine(g->m_impl->st.clip, mode);
  m_impl->dirtyClip = true;
  return Set(Ok);
}

Status Graphics::SetClip(const RectF& r, CombineMode mode) {
  Region::Impl w;
  w.SetRect(ToQt(r));
  // The shape is mapped with the transform of this moment; later transform changes do not move the
  // clip.
  m_impl->st.clip.Combine(WorldToDevice(w, m_impl->CombinedQt()), mode);
  m_impl->dirtyClip = true;
  return Set(Ok);
}

Status Graphics::SetClip(const GraphicsPath* path, CombineMode mode) {
  if (!path) return Set(InvalidParameter);
  Region::Impl w;
  w.SetPath(ToQt(*path));
  m_impl->st.clip.Combine(WorldToDevice(w, m_impl->CombinedQt()), mode);
  m_impl->dirtyClip = true;
  return Set(Ok);
}

Status Graphics::SetClip(const Region* region, CombineMode mode) {
  if (!region) return Set(InvalidParameter);
  m_impl->st.clip.Combine(WorldToDevice(*region->impl(), m_impl->CombinedQt()), mode);
  m_impl->dirtyClip = true;
  return Set(Ok);
}

namespace {
thread_local unsigned long long t_excludedRects = 0;
}  // namespace

// Running total for the calling thread, which ExcludeClip raises by its count.
unsigned long long ExcludedClipRects() { return t_excludedRects; }

Status Graphics::ExcludeClip(const RectF* rects, INT count) {
  // A null array is accepted with a count of 0.
  if ((!rects && count) || count < 0) return Set(InvalidParameter);
  t_excludedRects += (unsigned long long)count;
  const QTransform t = m_impl->CombinedQt();
  // Up to scaling, a rectangle stays an upright rectangle in device space. Under rotation or shear
  // it does not, so each one is excluded as a shape of its own.
  if (t.type() > QTransform::TxScale) {
    for (INT i = 0; i < count; ++i) SetClip(rects[i], CombineModeExclude);
    return Set(Ok);
  }
  std::vector<QRectF> device;
  device.reserve(size_t(count));
  // Normalizing turns a negative size round: X 10 with width -5 becomes X 5 with width 5.
  for (INT i = 0; i < count; ++i) device.push_back(t.mapRect(ToQt(rects[i]).normalized()));
  m_impl->st.clip.ExcludeRects(device);
  m_impl->dirtyClip = true;
  return Set(Ok);
}

Status Graphics::ResetClip() {
  m_impl->st.clip = Region::Impl();
  m_impl->dirtyClip = true;
  return Set(Ok);
}

Status Graphics::TranslateClip(REAL dx, REAL dy) {
  // The offset is in world units.
  QTransform t = m_impl->CombinedQt();
  // Subtracting the mapped origin drops the translation of the matrix: with scale 2 and
  // translation 30, an offset of 5 maps to 40 - 30 = 10.
  QPointF a = t.map(QPointF(0, 0)), b = t.map(QPointF(dx, dy));
  m_impl->st.clip.Transform(QTransform::fromTranslate(b.x() - a.x(), b.y() - a.y()));
  m_impl->dirtyClip = true;
  return Set(Ok);
}

Status Graphics::GetClip(Region* region) const {
  if (!region) return Set(InvalidParameter);
  bool ok = false;
  // The clip is stored in device coordinates and handed out in world coordinates, hence the
  // inverse.
  QTransform inv = m_impl->CombinedQt().inverted(&ok);
  if (!ok) return Set(InvalidParameter);
  *region->impl() = WorldToDevice(m_impl->st.clip, inv);
  return Set(Ok);
}

Status Graphics::GetClipBounds(RectF* rect) const {
  if (!rect) return Set(InvalidParameter);
  Region r;
  GetClip(&r);
  return Set(r.GetBounds(rect));
}

Status Graphics::GetClipBounds(Rect* rect) const {
  if (!rect) return Set(InvalidParameter);
  Region r;
  GetClip(&r);
  return Set(r.GetBounds(rect));
}

Status Graphics::GetVisibleClipBounds(RectF* rect) const {
  if (!rect) return Set(InvalidParameter);
  QRectF d = m_impl->ClipDeviceBounds();
  bool ok = false;
  QTransform inv = m_impl->CombinedQt().inverted(&ok);
  *rect = FromQt(ok ? inv.mapRect(d) : QRectF());
  return Set(Ok);
}

bool Graphics::IsClipEmpty() const { return m_impl->st.clip.IsEmpty(); }
bool Graphics::IsVisibleClipEmpty() const { return m_impl->ClipDeviceBounds().isEmpty() || IsClipEmpty(); }

bool Graphics::IsVisible(REAL x, REAL y) const {
  QPointF d = m_impl->CombinedQt().map(QPointF(x, y));
  QRectF s = m_impl->SurfaceRect();
  // Right and bottom edges are outside: on a surface 100 wide, x 99.9 can be visible and x 100
  // cannot.
  if (!(d.x() >= s.left() && d.x() < s.right() && d.y() >= s.top() && d.y() < s.bottom())) return false;
  const Region::Impl& c = m_impl->st.clip;
  return c.Contains(d);
}

bool Graphics::IsVisible(const RectF& r) const {
  QRectF d = m_impl->CombinedQt().mapRect(ToQt(r));
  // Compares bounding boxes only, so true may be given for a rectangle lying in a hole of the
  // clip. A rectangle without width or height gives false.
  QRectF v = m_impl->ClipDeviceBounds();
  return d.intersects(v);
}

// ---- State stack ----

GraphicsState Graphics::Save() {
  UINT id = m_impl->nextState++;
  m_impl->saved[id] = m_impl->st;
  Set(Ok);
  return id;
}

Status Graphics::Restore(GraphicsState state) {
  auto it = m_impl->saved.find(state);
  // An unknown id, such as one already restored, changes nothing and still reports Ok.
  if (it == m_impl->saved.end()) return Set(Ok);
  m_impl->st = it->second;
  // Drops this state and those saved after it, relying on the entries being in id order: with 1, 2
  // and 3 saved, restoring 2 leaves only 1.
  m_impl->saved.erase(it, m_impl->saved.end());
  // The painter still has the settings from before, so the next Sync must send all three groups
  // again.
  m_impl->dirtyClip = m_impl->dirtyXform = m_impl->dirtyHints = true;
  return Set(Ok);
}

// Containers share the stack and ids of Save, so ending one also drops states saved inside it. The
// transform and clip carry on unchanged.
GraphicsContainer Graphics::BeginContainer() { return Save(); }
Status Graphics::EndContainer(GraphicsContainer state) { return Restore(state); }

}  // namespace qv
