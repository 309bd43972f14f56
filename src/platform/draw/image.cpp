/*
 * Keeps pictures in Qt images behind a status-returning bitmap interface: it decodes, creates,
 * converts, edits, locks and encodes them. Bytes from a file, a stream or memory go through
 * LoadBytes to the decoder, and AdoptDecoded then settles the pixel format and status. Failures in
 * constructors are recorded in the status, which later calls test through IsValid before touching
 * pixels. The stored PixelFormat and the QImage's own format describe the same pixels, so code
 * that changes one must change the other. Raw pixel access is a pair of calls, LockBits then
 * UnlockBits, that share the lock fields of the bitmap. The in-memory stream, the colour matrix
 * settings and the cached copy are built around the same pictures.
 */
#include <sys/stat.h>
#include <emmintrin.h>

#include <QPainter>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/draw/internal.h"
#include "platform/safefile.h"
#include "platform/textfile.h"

namespace qv {

// ---- Formats ----

QImage::Format QtFormatOf(PixelFormat f) {
  switch (f) {
    case PixelFormat32bppPARGB: return QImage::Format_ARGB32_Premultiplied;
    case PixelFormat32bppRGB: return QImage::Format_RGB32;
    // This layout stores blue first in memory, hence BGR888; RGB888 would swap red and blue for
    // callers that read raw rows.
    case PixelFormat24bppRGB: return QImage::Format_BGR888;
    case PixelFormat32bppARGB: return QImage::Format_ARGB32;
    // Eight-bit pixels are handled as grey levels, with no palette behind them.
    case PixelFormat8bppIndexed: return QImage::Format_Grayscale8;
    case PixelFormat16bppRGB555: return QImage::Format_RGB555;
    default: return QImage::Format_Invalid;
  }
}

// The inverse of QtFormatOf, so a format added to one table belongs in the other too. UnlockBits
// goes through here to learn the pixel size of the bitmap's own format.
PixelFormat PixelFormatOf(QImage::Format f) {
  switch (f) {
    case QImage::Format_ARGB32_Premultiplied: return PixelFormat32bppPARGB;
    case QImage::Format_RGB32: return PixelFormat32bppRGB;
    case QImage::Format_BGR888: return PixelFormat24bppRGB;
    case QImage::Format_ARGB32: return PixelFormat32bppARGB;
    case QImage::Format_Grayscale8: return PixelFormat8bppIndexed;
    case QImage::Format_RGB555: return PixelFormat16bppRGB555;
    default: return PixelFormatUndefined;
  }
}

void SetStandardDpi(QImage& img) {
  img.setDotsPerMeterX(kDotsPerMeter96);
  img.setDotsPerMeterY(kDotsPerMeter96);
}

namespace {

// Decoded images: ARGB when they have alpha, 32-bit RGB otherwise (converted in place where
// the formats allow; a conversion that finds no memory leaves no picture).
void AdoptDecoded(Image::Impl* impl, QImage img) {
  const bool alpha = img.hasAlphaChannel();
  img.convertTo(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (img.isNull()) {
    impl->status = OutOfMemory;
    return;
  }
  impl->format = alpha ? PixelFormat32bppARGB : PixelFormat32bppRGB;
  // A resolution that came with the picture is kept; only a missing one is filled in.
  if (img.dotsPerMeterX() <= 0) SetStandardDpi(img);
  impl->img = std::move(img);
  impl->status = Ok;
}

// Largest picture file read: the size is checked before reading, so a FIFO, a device or a
// huge file costs nothing; decoding bounds the pixels.
constexpr size_t kMaxImageFileBytes = size_t(256) << 20;

// The file's bytes; false for a missing file, and (with one line on stderr) for one that is
// no regular file, larger than the bound or unreadable.
bool ReadFile(const std::string& path, std::string* out) {
  std::string error;
  if (ReadRegularFile(path, kMaxImageFileBytes, *out, &error)) return true;
  // stat succeeds only when something exists at the path, so a missing file fails quietly while
  // one that is present but refused gets its line on stderr.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

// The MIME type is recorded last, and only after both decoding and adoption succeeded, so a failed
// load never reports a raw format. On a decoding error the decoder's own status is passed on.
void LoadBytes(Image::Impl* impl, const unsigned char* data, size_t size) {
  QImage img;
  std::string mime;
  Status s = DecodeImage(data, size, &img, &mime);
  if (s != Ok) {
    impl->status = s;
    return;
  }
  AdoptDecoded(impl, std::move(img));
  if (impl->status == Ok) impl->rawMime = mime;
}

}  // namespace

// Starts from a 1x1 bitmap whose picture, format and status are then replaced. A format with no Qt
// counterpart falls back to 32-bit ARGB, and the local format is changed with it so that the two
// stay in step. The caller owns the result.
Bitmap* BitmapFromQImage(const QImage& img, PixelFormat format) {
  Bitmap* b = new Bitmap(1, 1, PixelFormat32bppARGB);
  QImage::Format qf = QtFormatOf(format);
  if (qf == QImage::Format_Invalid) {
    qf = QImage::Format_ARGB32;
    format = PixelFormat32bppARGB;
  }
  b->impl()->img = img.convertToFormat(qf);
  if (b->impl()->img.dotsPerMeterX() <= 0) SetStandardDpi(b->impl()->img);
  b->impl()->format = format;
  b->impl()->status = img.isNull() ? OutOfMemory : Ok;
  return b;
}

// ---- MemoryStream ----

MemoryStream::MemoryStream(const void* data, size_t size)
    : m_data(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size) {}

// Overwrites from the current position and grows the buffer only when the write runs past its end.
// After a seek beyond the end, resize fills the gap with zeros: with 10 bytes held and the
// position at 15, writing 5 bytes gives a size of 20 with bytes 10 to 14 zero.
size_t MemoryStream::Write(const void* data, size_t size) {
  if (m_pos + size > m_data.size()) m_data.resize(m_pos + size);
  if (size) std::memcpy(m_data.data() + m_pos, data, size);
  m_pos += size;
  return size;
}

// Gives a short count near the end and 0 at or past it. The position is compared with the size
// first, because the unsigned subtraction would wrap if a seek had gone beyond the end.
size_t MemoryStream::Read(void* data, size_t size) {
  size_t n = m_pos < m_data.size() ? std::min(size, m_data.size() - m_pos) : 0;
  if (n) std::memcpy(data, m_data.data() + m_pos, n);
  m_pos += n;
  return n;
}

// Origin 1 counts from the current position, 2 from the end, and other values from the start. A
// target before the start is refused and leaves the position alone; one past the end is accepted,
// and Read and Write both cope with it.
bool MemoryStream::Seek(long long offset, int origin) {
  long long base = origin == 1 ? (long long)m_pos : origin == 2 ? (long long)m_data.size() : 0;
  long long p = base + offset;
  if (p < 0) return false;
  m_pos = size_t(p);
  return true;
}

// ---- Image ----

Image::Image() : m_impl(new Impl) {}
Image::~Image() = default;

// Returns an object even when loading fails, so callers must test the status rather than the
// pointer, and they own what they get.
Image* Image::FromFile(const std::string& path) { return new Bitmap(path); }
Image* Image::FromStream(MemoryStream* stream) { return new Bitmap(stream); }

// The pixels are copied deeply, so the clone has its own memory even when the source wraps a
// caller's buffer. Lock state is not carried over: a clone of a locked bitmap starts unlocked.
Image* Image::Clone() const {
  Bitmap* b = new Bitmap();
  *b->m_impl = Impl();
  b->m_impl->img = m_impl->img.copy();
  b->m_impl->format = m_impl->format;
  b->m_impl->status = m_impl->status;
  b->m_impl->rawMime = m_impl->rawMime;
  return b;
}

namespace {
// Units a side of `pixels` pixels holds at a pixel ratio (the made side rounds up, so this
// gives back the size asked).
UINT UnitsOf(int pixels, qreal ratio) {
  // The small addition keeps a quotient that falls just under a whole number from losing a unit.
  // For 101 units at ratio 1.5 the bitmap is made 152 pixels wide, and 152 / 1.5 = 101.33 comes
  // back as 101.
  return ratio == 1.0 ? UINT(pixels) : UINT(std::floor(pixels / ratio + 1e-6));
}
}  // namespace

UINT Image::GetWidth() const {
  return m_impl->img.isNull() ? 0 : UnitsOf(m_impl->img.width(), m_impl->img.devicePixelRatio());
}
UINT Image::GetHeight() const {
  return m_impl->img.isNull() ? 0 : UnitsOf(m_impl->img.height(), m_impl->img.devicePixelRatio());
}
REAL Image::PixelRatio() const { return m_impl->img.isNull() ? 1.0f : REAL(m_impl->img.devicePixelRatio()); }
PixelFormat Image::GetPixelFormat() const { return m_impl->img.isNull() ? PixelFormatUndefined : m_impl->format; }
REAL Image::GetHorizontalResolution() const { return REAL(m_impl->img.dotsPerMeterX() * 0.0254); }
REAL Image::GetVerticalResolution() const { return REAL(m_impl->img.dotsPerMeterY() * 0.0254); }
Status Image::GetLastStatus() const { return m_impl->status; }
bool Image::IsValid() const { return m_impl->status == Ok && !m_impl->img.isNull(); }

Status Image::GetBounds(RectF* rect, Unit* unit) const {
  if (!rect) return InvalidParameter;
  *rect = RectF(0, 0, REAL(GetWidth()), REAL(GetHeight()));
  if (unit) *unit = UnitPixel;
  return Ok;
}

// Pictures that were not decoded from bytes have no recorded type and report the memory bitmap
// name instead.
Status Image::GetRawFormat(std::string* mime) const {
  if (!mime) return InvalidParameter;
  *mime = m_impl->rawMime.empty() ? "image/memorybmp" : m_impl->rawMime;
  return Ok;
}

Status Image::RotateFlip(RotateFlipType t) {
  if (!IsValid()) return WrongState;
  QImage& img = m_impl->img;
  // The low two bits count quarter turns and the next bit asks for a left-right mirror, applied
  // after the turn. A value of 5 therefore means 90 degrees, then mirrored.
  int rot = (t & 3) * 90;
  bool flipX = (t & 4) != 0;
  if (rot) img = img.transformed(QTransform().rotate(rot));
  if (flipX) img = img.mirrored(true, false);
  // Qt may hand back a transformed picture in another format, so it is brought back to the one
  // recorded in the bitmap.
  img = img.convertToFormat(QtFormatOf(m_impl->format));
  return Ok;
}

Status Image::SaveToBytes(const std::string& mime, std::vector<unsigned char>* out) const {
  if (!out) return InvalidParameter;
  if (!IsValid()) return WrongState;
  return EncodeImage(m_impl->img, mime, out);
}

Status Image::Save(const std::string& path, const CLSID* clsid, const EncoderParameters*) {
  if (!clsid) return InvalidParameter;
  std::string mime = MimeOfClsid(*clsid);
  if (mime.empty()) return FileNotFound;  // no such encoder
  std::vector<unsigned char> bytes;
  // Encoding finishes in memory before the target file is opened, so an encoder failure never
  // touches the file.
  Status s = SaveToBytes(mime, &bytes);
  if (s != Ok) return s;
  // Replaced whole or not at all: a failed write leaves the old file as it was.
  ScopedIgnoreFileSizeSignal noSignal;
  SafeFileWriter w;
  if (w.Open(path) && w.Write(bytes.data(), bytes.size()) && w.Commit()) return Ok;
  std::fprintf(stderr, "%s\n", w.Error().c_str());
  return Win32Error;
}

// The encoded bytes go in at the stream's current position, and nothing is written when encoding
// fails.
Status Image::Save(MemoryStream* stream, const CLSID* clsid, const EncoderParameters*) {
  if (!stream || !clsid) return InvalidParameter;
  std::string mime = MimeOfClsid(*clsid);
  if (mime.empty()) return FileNotFound;
  std::vector<unsigned char> bytes;
  Status s = SaveToBytes(mime, &bytes);
  if (s != Ok) return s;
  stream->Write(bytes.data(), bytes.size());
  return Ok;
}

// ---- Bitmap ----

Bitmap::Bitmap() = default;

Bitmap::Bitmap(INT w, INT h, PixelFormat format) {
  QImage::Format qf = QtFormatOf(format);
  if (w <= 0 || h <= 0 || qf == QImage::Format_Invalid) {
    m_impl->status = InvalidParameter;
    return;
  }
  // The product is taken in double because two large int sides could overflow. The limit is 2^28
  // pixels: 16384 x 16384 just passes.
  if (double(w) * h > double(1 << 28)) {
    m_impl->status = OutOfMemory;
    return;
  }
  m_impl->img = QImage(w, h, qf);
  if (m_impl->img.isNull()) {
    m_impl->status = OutOfMemory;
    return;
  }
  // A new QImage has undefined contents, so each format is cleared here. Formats with alpha start
  // fully transparent; RGB ones start black, with the unused top byte of 32-bit pixels at 0xFF as
  // Qt expects.
  if (format == PixelFormat8bppIndexed || format == PixelFormat16bppRGB555) m_impl->img.fill(0);
  else m_impl->img.fill(format == PixelFormat32bppRGB || format == PixelFormat24bppRGB ? 0xFF000000u : 0u);
  SetStandardDpi(m_impl->img);
  m_impl->format = format;
}

// The delegated constructor checks the size and format and makes a blank picture, which stays as
// the result when scan0 is null. Otherwise the caller's memory is either wrapped or copied,
// depending on its layout.
Bitmap::Bitmap(INT w, INT h, INT stride, PixelFormat format, BYTE* scan0) : Bitmap(w, h, format) {
  if (m_impl->status != Ok || !scan0) return;
  int minRow = w * BytesPerPixel(format);
  // QImage needs 32-bit aligned data and rows to wrap a buffer. A 10-pixel 24-bit row takes 30
  // bytes: stride 32 can be wrapped, while stride 30 is copied.
  if (stride >= minRow && stride % 4 == 0 && reinterpret_cast<std::uintptr_t>(scan0) % 4 == 0) {
    // Wraps scan0 without copying, so drawing writes straight into the caller's memory, which must
    // outlive this picture and those sharing its pixels.
    m_impl->img = QImage(scan0, w, h, stride, QtFormatOf(format));
    SetStandardDpi(m_impl->img);
    return;
  }
  int rowBytes = m_impl->img.bytesPerLine();
  // Takes the smaller of the two row sizes so that neither row is overrun. With a negative stride
  // scan0 is the top row and later rows lie at lower addresses.
  int copyBytes = std::min(std::abs(stride), rowBytes);
  for (int y = 0; y < h; ++y) std::memcpy(m_impl->img.scanLine(y), scan0 + ptrdiff_t(y) * stride, size_t(copyBytes));
}

Bitmap::Bitmap(INT w, INT h, const Graphics* target)
    : Bitmap(w, h, PixelFormat32bppPARGB, target ? target->PixelRatio() : 1.0f) {}

// Sizes are in units and the pixel sides are rounded up, so the surface is never smaller than
// asked. The small subtraction stops a rounding excess from adding a whole pixel. Ratios of 1 or
// less make a plain bitmap.
Bitmap::Bitmap(INT w, INT h, PixelFormat format, REAL pixelRatio)
    : Bitmap(pixelRatio > 1.0f ? INT(std::ceil(double(w) * pixelRatio - 1e-6)) : w,
             pixelRatio > 1.0f ? INT(std::ceil(double(h) * pixelRatio - 1e-6)) : h, format) {
  if (pixelRatio > 1.0f && m_impl->status == Ok) m_impl->img.setDevicePixelRatio(pixelRatio);
}

Bitmap::Bitmap(const std::string& path) {
  std::string bytes;
  if (!ReadFile(path, &bytes)) {
    m_impl->status = FileNotFound;
    return;
  }
  LoadBytes(m_impl.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // A picture past the pixel bound, or one the memory left cannot hold, is said once.
  if (m_impl->status == OutOfMemory)
    std::fprintf(stderr, "Cannot open \"%s\": the picture is larger than %.0f pixels or there is not enough memory for it\n",
                 path.c_str(), MaxDecodedPixels());
}

namespace {
// A picture from memory (a schematic's record, a download) past the pixel bound, or one the
// memory left cannot hold, is said once, as one from a file is.
void SayIfTooLarge(const Image::Impl* impl, size_t bytes) {
  if (impl->status == OutOfMemory)
    std::fprintf(stderr, "Cannot open a picture of %zu bytes: it is larger than %.0f pixels or there is not enough memory for it\n",
                 bytes, MaxDecodedPixels());
}
}  // namespace

Bitmap::Bitmap(MemoryStream* stream) {
  if (!stream) {
    m_impl->status = InvalidParameter;
    return;
  }
  // A position past the end is clamped, leaving zero bytes to decode. The bytes are taken directly
  // and not through Read, which would advance the stream's position.
  size_t pos = std::min(stream->Position(), stream->Size());
  LoadBytes(m_impl.get(), stream->Bytes().data() + pos, stream->Size() - pos);
  SayIfTooLarge(m_impl.get(), stream->Size() - pos);
}

Bitmap* Bitmap::FromFile(const std::string& path) { return new Bitmap(path); }
Bitmap* Bitmap::FromStream(MemoryStream* stream) { return new Bitmap(stream); }
Bitmap* Bitmap::FromMemory(const void* data, size_t size) {
  Bitmap* b = new Bitmap();
  if (!data) {
    b->m_impl->status = InvalidParameter;
  } else {
    LoadBytes(b->m_impl.get(), static_cast<const unsigned char*>(data), size);
    SayIfTooLarge(b->m_impl.get(), size);
  }
  return b;
}

Image* Bitmap::Clone() const { return Image::Clone(); }

// Returns null, not a bitmap with an error status, for an unusable source, rectangle or format.
// The bounds are checked first because QImage::copy would accept an area outside the picture and
// pad it.
Bitmap* Bitmap::Clone(const Rect& r, PixelFormat format) const {
  if (!IsValid()) return nullptr;
  if (r.Width <= 0 || r.Height <= 0 || r.X < 0 || r.Y < 0 || r.GetRight() > INT(GetWidth()) ||
      r.GetBottom() > INT(GetHeight()))
    return nullptr;
  if (QtFormatOf(format) == QImage::Format_Invalid) return nullptr;
  Bitmap* b = BitmapFromQImage(m_impl->img.copy(r.X, r.Y, r.Width, r.Height), format);
  b->m_impl->img.setDotsPerMeterX(m_impl->img.dotsPerMeterX());
  b->m_impl->img.setDotsPerMeterY(m_impl->img.dotsPerMeterY());
  return b;
}

Bitmap* Bitmap::Clone(const RectF& r, PixelFormat format) const {
  return Clone(Rect(INT(std::lround(r.X)), INT(std::lround(r.Y)), INT(std::lround(r.Width)),
                    INT(std::lround(r.Height))),
               format);
}

Status Bitmap::ConvertFormat(PixelFormat format) {
  if (!IsValid()) return WrongState;
  const QImage::Format qf = QtFormatOf(format);
  if (qf == QImage::Format_Invalid) return InvalidParameter;
  QImage& img = m_impl->img;
  // To premultiplied ARGB from 32-bit RGB or ARGB: in place on this thread (Qt's own
  // conversion of a large picture hands rows to pool threads, and waits for ever when memory
  // is too short to start them).
  if (qf == QImage::Format_ARGB32_Premultiplied && img.depth() == 32 &&
      (img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32)) {
    // Only straight ARGB needs its pixels changed: 0x80FF0000 becomes 0x80800000. 32-bit RGB
    // already has 0xFF in the alpha byte, where premultiplied and straight colours are equal, so
    // relabelling it is enough.
    if (img.format() == QImage::Format_ARGB32) {
      for (int y = 0; y < img.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));  // detaches a shared picture once
        if (!row) break;
        for (int x = 0; x < img.width(); ++x) row[x] = qPremultiply(row[x]);
      }
    }
    if (!img.isNull() && img.reinterpretAsFormat(qf)) {
      m_impl->format = format;
      return Ok;
    }
  }
  // Also reached when the in-place path lost its picture for lack of memory; the image is then
  // null and stays null here, which is reported as OutOfMemory.
  img.convertTo(qf);
  if (m_impl->img.isNull()) {
    m_impl->status = OutOfMemory;
    return OutOfMemory;
  }
  m_impl->format = format;
  return Ok;
}

// Coordinates count stored pixels, not units, so a bitmap made 100 wide at ratio 2 accepts x up to
// 199. The colour returned has straight alpha whatever the storage.
Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  if (!color) return InvalidParameter;
  if (!IsValid()) return WrongState;
  const QImage& img = m_impl->img;
  if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return InvalidParameter;
  QRgb v = img.pixel(x, y);
  if (img.format() == QImage::Format_ARGB32_Premultiplied) v = qUnpremultiply(v);
  *color = Color(ARGB(v));
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  if (!IsValid()) return WrongState;
  if (m_impl->locked) return WrongState;
  QImage& img = m_impl->img;
  if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return InvalidParameter;
  QRgb v = color.GetValue();
  if (img.format() == QImage::Format_ARGB32_Premultiplied) v = qPremultiply(v);
  else if (img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_BGR888) v |= 0xFF000000u;
  if (img.format() == QImage::Format_Grayscale8) {
    // The grey formats take Qt's weighted grey and drop alpha: pure red, 255, is stored as 255 *
    // 11 / 32 = 87.
    img.setPixel(x, y, qRgb(qGray(v), qGray(v), qGray(v)));
    return Ok;
  }
  img.setPixel(x, y, v);
  return Ok;
}

// Gives access to a rectangle in one of three ways and notes the choice in Reserved for
// UnlockBits: 2 for the caller's own buffer, 0 for the bitmap's memory itself, 1 for a converted
// temporary copy. The caller must hand the same data back unchanged. Only one lock can be held at
// a time.
Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  if (!data) return InvalidParameter;
  if (!IsValid()) return WrongState;
  if (m_impl->locked) return WrongState;
  QImage& img = m_impl->img;
  Rect r = rect ? *rect : Rect(0, 0, img.width(), img.height());
  if (r.Width <= 0 || r.Height <= 0 || r.X < 0 || r.Y < 0 || r.GetRight() > img.width() || r.GetBottom() > img.height())
    return InvalidParameter;
  QImage::Format qf = QtFormatOf(format);
  if (qf == QImage::Format_Invalid) return InvalidParameter;
  int bpp = BytesPerPixel(format);
  m_impl->lockRect = r;
  m_impl->lockFlags = flags;
  if (flags & ImageLockModeUserInputBuf) {
    if (!data->Scan0 || std::abs(data->Stride) < r.Width * bpp) return InvalidParameter;
    // The caller's buffer is filled only when reading was asked for; a write-only lock leaves its
    // contents as they were.
    if (flags & ImageLockModeRead) {
      QImage part = img.copy(r.X, r.Y, r.Width, r.Height).convertToFormat(qf);
      for (int y = 0; y < r.Height; ++y)
        std::memcpy(static_cast<BYTE*>(data->Scan0) + ptrdiff_t(y) * data->Stride, part.constScanLine(y),
                    size_t(r.Width) * bpp);
    }
    data->Reserved = 2;
  } else if (qf == img.format()) {
    // Points into the bitmap, so writes take effect at once. The stride is that of the whole
    // picture: stepping by it goes to the same column of the next line, not to the end of the
    // rectangle's row.
    data->Scan0 = img.scanLine(r.Y) + ptrdiff_t(r.X) * bpp;
    data->Stride = INT(img.bytesPerLine());
    data->Reserved = 0;
  } else {
    m_impl->lockBuf = img.copy(r.X, r.Y, r.Width, r.Height).convertToFormat(qf);
    data->Scan0 = m_impl->lockBuf.bits();
    data->Stride = INT(m_impl->lockBuf.bytesPerLine());
    data->Reserved = 1;
  }
  data->Width = UINT(r.Width);
  data->Height = UINT(r.Height);
  data->PixelFormat = format;
  // Set only after the last failure return, so a refused lock needs no unlock.
  m_impl->locked = true;
  return Ok;
}

// Copies pixels back only for a write lock whose data lives outside the bitmap. With Reserved 0
// the changes are already in place, and after a read-only lock any edits to the copy are dropped.
Status Bitmap::UnlockBits(BitmapData* data) {
  if (!data || !m_impl->locked) return WrongState;
  const Rect& r = m_impl->lockRect;
  QImage& img = m_impl->img;
  if ((m_impl->lockFlags & ImageLockModeWrite) && data->Reserved != 0) {
    QImage::Format qf = QtFormatOf(data->PixelFormat);
    QImage src;
    if (data->Reserved == 2)
      src = QImage(static_cast<const uchar*>(data->Scan0), r.Width, r.Height, data->Stride, qf).copy();
    else
      src = m_impl->lockBuf;
    // Brought to the bitmap's own format so that the rows below can be copied byte for byte.
    src = src.convertToFormat(img.format());
    int bpl = src.bytesPerLine();
    int bpp = BytesPerPixel(PixelFormatOf(img.format()));
    // Copies the rectangle's pixels and leaves out the row padding. A 24-bit row of 5 pixels has
    // 15 bytes but is padded to 16, and the extra byte would spoil the pixel to the right of the
    // rectangle.
    for (int y = 0; y < r.Height; ++y)
      std::memcpy(img.scanLine(r.Y + y) + ptrdiff_t(r.X) * bpp, src.constScanLine(y), size_t(std::min(bpl, r.Width * bpp)));
  }
  m_impl->lockBuf = QImage();
  m_impl->locked = false;
  return Ok;
}

// Stored as whole dots per metre, so values read back differ slightly: 96 dpi is 3779.53, kept as
// 3780, and reads as about 96.01. The pixels are not resampled.
Status Bitmap::SetResolution(REAL xdpi, REAL ydpi) {
  if (xdpi <= 0 || ydpi <= 0) return InvalidParameter;
  m_impl->img.setDotsPerMeterX(int(std::lround(xdpi / 0.0254)));
  m_impl->img.setDotsPerMeterY(int(std::lround(ydpi / 0.0254)));
  return Ok;
}

// Both sides are compared as straight ARGB, so storage format, resolution and pixel ratio do not
// count. Two empty pictures compare equal.
bool Bitmap::PixelsEqual(const Bitmap& other) const {
  QImage a = m_impl->img.convertToFormat(QImage::Format_ARGB32);
  QImage b = other.m_impl->img.convertToFormat(QImage::Format_ARGB32);
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

bool Bitmap::IsOpaque() const {
  if (!IsValid()) return false;
  const QImage& img = m_impl->img;
  if (!img.hasAlphaChannel()) return true;
  // The fast scan below relies on alpha being the top byte of a 32-bit pixel; other layouts with
  // alpha are asked pixel by pixel.
  if (img.depth() != 32 || (img.format() != QImage::Format_ARGB32_Premultiplied && img.format() != QImage::Format_ARGB32)) {
    const int w = img.width(), h = img.height();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (qAlpha(img.pixel(x, y)) != 0xFF) return false;
    return true;
  }
  // Every pixel's bits ANDed together, four at a time: the alpha byte stays 0xFF only when
  // each pixel's is.
  const int w = img.width(), h = img.height();
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
    // All ones is the neutral start for AND, so a row shorter than four pixels still gives a
    // correct result.
    __m128i acc = _mm_set1_epi32(-1);
    int x = 0;
    for (; x + 4 <= w; x += 4) acc = _mm_and_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    uint32_t all = lanes[0] & lanes[1] & lanes[2] & lanes[3];
    // Takes the up to three pixels left after the groups of four: a width of 10 gives two groups
    // and 2 pixels here. One alpha of 0x7F anywhere in the row clears the top bit of the result,
    // and the scan stops at that row.
    for (; x < w; ++x) all &= row[x];
    if ((all >> 24) != 0xFFu) return false;
  }
  return true;
}

Status Bitmap::GetPixelsOver(const Color& background, std::vector<ARGB>* out) const {
  if (!out) return InvalidParameter;
  if (!IsValid()) return WrongState;
  const QImage& img = m_impl->img;
  QImage flat(img.size(), QImage::Format_RGB32);
  // The background's own alpha is ignored, since the result has to be opaque.
  flat.fill(QColor::fromRgba(background.GetValue() | 0xFF000000u));
  {
    // The inner block ends the painter before the rows of flat are read.
    QPainter p(&flat);
    p.drawImage(0, 0, img);
  }
  out->resize(size_t(img.width()) * size_t(img.height()));
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(flat.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) (*out)[size_t(y) * size_t(img.width()) + size_t(x)] = row[x] | 0xFF000000u;
  }
  return Ok;
}

// ---- ImageAttributes ----

Status ImageAttributes::SetColorMatrix(const ColorMatrix* m, ColorMatrixFlags flags, ColorAdjustType type) {
  if (!m) return InvalidParameter;
  if (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap) return Ok;  // brushes, pens, text: not drawn through attributes
  // The bitmap and default slots are kept apart; BitmapMatrix decides between them when a picture
  // is drawn.
  Slot& s = type == ColorAdjustTypeBitmap ? m_bitmap : m_default;
  s.set = true;
  s.m = *m;
  s.flags = flags;
  return Ok;
}

Status ImageAttributes::ClearColorMatrix(ColorAdjustType type) {
  (type == ColorAdjustTypeBitmap ? m_bitmap : m_default).set = false;
  return Ok;
}

// The flag is held beside the matrix and does not erase it, so ClearNoOp brings the earlier matrix
// back into effect.
Status ImageAttributes::SetNoOp(ColorAdjustType type) {
  (type == ColorAdjustTypeBitmap ? m_bitmap : m_default).noOp = true;
  return Ok;
}

Status ImageAttributes::ClearNoOp(ColorAdjustType type) {
  (type == ColorAdjustTypeBitmap ? m_bitmap : m_default).noOp = false;
  return Ok;
}

Status ImageAttributes::SetWrapMode(WrapMode m, const Color&, bool) {
  m_wrap = m;
  return Ok;
}

// Empties one slot, both matrix and no-op flag; the other slot and the wrap mode keep their
// values.
Status ImageAttributes::Reset(ColorAdjustType type) {
  (type == ColorAdjustTypeBitmap ? m_bitmap : m_default) = Slot();
  return Ok;
}

// The bitmap slot wins over the default one, and its no-op flag hides even a default matrix. The
// pointer leads into this object, so a later change to that slot shows through it.
const ColorMatrix* ImageAttributes::BitmapMatrix() const {
  if (m_bitmap.noOp) return nullptr;
  if (m_bitmap.set) return &m_bitmap.m;
  if (m_default.noOp) return nullptr;
  return m_default.set ? &m_default.m : nullptr;
}

ColorMatrixFlags ImageAttributes::BitmapMatrixFlags() const {
  return m_bitmap.set ? m_bitmap.flags : m_default.flags;
}

// The colour is a row vector of red, green, blue, alpha and a constant 1, so row 4 of the matrix
// adds an offset. With m[0][0] = 1, m[4][0] = 0.2 and the other red terms zero, red 128 becomes
// 128 + 51 = 179.
ARGB ApplyColorMatrix(const ColorMatrix& m, ARGB argb, ColorMatrixFlags flags) {
  double in[5] = {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                  ((argb >> 24) & 0xFF) / 255.0, 1.0};
  bool grey = in[0] == in[1] && in[1] == in[2];
  double out[4];
  for (int j = 0; j < 4; ++j) {
    double v = 0;
    for (int i = 0; i < 5; ++i) v += in[i] * m.m[i][j];
    // Clamping keeps each channel within 0 to 255 after scaling, so none spills into its neighbour
    // when the bytes are packed.
    out[j] = std::clamp(v, 0.0, 1.0);
  }
  // Greys keep their colour, judged on the input, but their alpha still goes through the matrix.
  if (flags == ColorMatrixFlagsSkipGrays && grey) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
  auto b = [](double v) { return ARGB(std::lround(v * 255.0)); };
  return (b(out[3]) << 24) | (b(out[0]) << 16) | (b(out[1]) << 8) | b(out[2]);
}

Status ApplyColorMatrix(Bitmap* bitmap, const ColorMatrix& m, ColorMatrixFlags flags) {
  if (!bitmap || !bitmap->IsValid()) return InvalidParameter;
  QImage& img = bitmap->impl()->img;
  // The matrix works on straight colour, so premultiplied pixels are converted first and changed
  // back afterwards.
  QImage work = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < work.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(work.scanLine(y));
    for (int x = 0; x < work.width(); ++x) row[x] = ApplyColorMatrix(m, row[x], flags);
  }
  // Written back into the same pixel memory, so that a graphics drawing on it stays valid.
  work = work.convertToFormat(img.format());
  size_t rowBytes = size_t(std::min(work.bytesPerLine(), img.bytesPerLine()));
  for (int y = 0; y < img.height(); ++y) std::memcpy(img.scanLine(y), work.constScanLine(y), rowBytes);
  return Ok;
}

// ---- CachedBitmap ----

CachedBitmap::CachedBitmap(Bitmap* bitmap, Graphics* graphics) {
  // The graphics is only checked for null; the copy depends on the bitmap alone and is held as
  // premultiplied ARGB.
  if (!bitmap || !graphics || !bitmap->IsValid()) {
    m_status = InvalidParameter;
    return;
  }
  m_copy.reset(BitmapFromQImage(bitmap->impl()->img, PixelFormat32bppPARGB));
}

CachedBitmap::~CachedBitmap() = default;

}  // namespace qv
