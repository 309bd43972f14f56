// Image codecs by MIME type: PNG, JPEG and BMP through Qt's image I/O, GIF through giflib
// (Qt has no GIF writer), TIFF through libtiff.
#include <gif_lib.h>
#include <tiffio.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/draw/internal.h"

namespace qv {

// Largest picture decoded, in pixels: what Qt's image reader allows for 32-bit pixels (its
// allocation limit, 128 MB in Qt 6), so every format is bounded alike (a picture is kept as
// 32-bit pixels whatever its file holds).
double MaxDecodedPixels() {
  // The limit is in megabytes and a pixel takes 4 bytes, so 128 MB gives 33,554,432 pixels. A
  // limit of 0 means Qt sets no bound; 2^28 pixels then serves, so the decoders here still have
  // one.
  const int mb = QImageReader::allocationLimit();
  return mb > 0 ? double(mb) * 1024 * 1024 / 4 : double(1 << 28);
}

namespace {

// The encoder table, in the order the classic system lists its encoders.
const ImageCodecInfo kCodecs[] = {
    {{0x51760001}, "Built-in BMP Codec", "BMP", "*.BMP;*.DIB;*.RLE", "image/bmp"},
    {{0x51760002}, "Built-in JPEG Codec", "JPEG", "*.JPG;*.JPEG;*.JPE;*.JFIF", "image/jpeg"},
    {{0x51760003}, "Built-in GIF Codec", "GIF", "*.GIF", "image/gif"},
    {{0x51760004}, "Built-in TIFF Codec", "TIFF", "*.TIF;*.TIFF", "image/tiff"},
    {{0x51760005}, "Built-in PNG Codec", "PNG", "*.PNG", "image/png"},
};
constexpr UINT kCodecCount = sizeof(kCodecs) / sizeof(kCodecs[0]);

// ---- GIF ----

int GifWrite(GifFileType* gif, const GifByteType* data, int len) {
  // giflib hands back the pointer given to EGifOpen as UserData; here it is EncodeGif's output
  // vector. Answering the full length tells giflib that the write succeeded.
  auto* out = static_cast<std::vector<unsigned char>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// Read cursor over the caller's bytes, which are not copied. pos never passes size, so GifRead's
// subtraction cannot wrap.
struct GifSource {
  const unsigned char* data;
  size_t size, pos;
};

int GifRead(GifFileType* gif, GifByteType* buf, int len) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // At the end of the data fewer bytes than asked, or 0, are answered, which giflib takes as a
  // read error; a truncated file fails that way.
  size_t n = std::min(size_t(len), src->size - src->pos);
  std::memcpy(buf, src->data + src->pos, n);
  src->pos += n;
  return int(n);
}

// Scans for colours first, then writes screen, optional transparency block, image descriptor and
// rows in the order the format demands. On failure, out may keep the bytes written so far.
Status EncodeGif(const QImage& in, std::vector<unsigned char>* out) {
  QImage img = in.convertToFormat(QImage::Format_ARGB32);
  int w = img.width(), h = img.height();
  // Exact palette when the picture has at most 255 opaque colours, else a 6x6x6 colour cube;
  // pixels under half alpha become the transparent index.
  std::map<QRgb, int> index;
  bool transparent = false, exact = true;
  for (int y = 0; y < h && exact; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      if (qAlpha(row[x]) < 128) { transparent = true; continue; }
      QRgb c = row[x] | 0xFF000000u;
      if (!index.count(c)) {
        // Stopping at 255 colours keeps index 255 free for the transparent entry. The break leaves
        // only this row; the outer loop ends through its test of exact.
        if (index.size() >= 255) { exact = false; break; }
        int i = int(index.size());
        index[c] = i;
      }
    }
  }
  // The first scan stopped at the colour that did not fit, so later rows may hold transparent
  // pixels it never saw; alpha is looked for again over the whole picture.
  if (!exact) {
    transparent = false;
    for (int y = 0; y < h && !transparent; ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      for (int x = 0; x < w; ++x)
        if (qAlpha(row[x]) < 128) { transparent = true; break; }
    }
  }
  GifColorType colors[256] = {};
  int transIndex = -1;
  if (exact) {
    // Indices were given out from 0 in order of first appearance, so the next free one,
    // index.size(), can mark transparency.
    for (auto& [c, i] : index) colors[i] = {GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    if (transparent) transIndex = int(index.size());
  } else {
    // Six levels per channel in steps of 51, with red as the highest digit: entry 100 is 2, 4, 4
    // in base 6, thus the colour 102, 204, 204. Entries 0 to 215 are the cube and 216 is free for
    // transparency.
    for (int i = 0; i < 216; ++i)
      colors[i] = {GifByteType((i / 36) * 51), GifByteType(((i / 6) % 6) * 51), GifByteType((i % 6) * 51)};
    if (transparent) transIndex = 216;
  }
  int err = 0;
  GifFileType* gif = EGifOpen(out, GifWrite, &err);
  if (!gif) return GenericError;
  // The transparency block exists only in GIF89a, so that version is selected before the header is
  // written.
  EGifSetGifVersion(gif, true);
  // giflib accepts only powers of two as palette sizes, hence the full 256 entries even when few
  // are used.
  ColorMapObject* cmap = GifMakeMapObject(256, colors);
  bool ok = cmap && EGifPutScreenDesc(gif, w, h, 8, 0, cmap) == GIF_OK;
  // A graphics control block applies to the image that follows it, so it must go out before the
  // image descriptor.
  if (ok && transIndex >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    gcb.DelayTime = 0;
    gcb.TransparentColor = transIndex;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int y = 0; ok && y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      QRgb c = row[x];
      if (qAlpha(c) < 128 && transIndex >= 0) {
        line[size_t(x)] = GifPixelType(transIndex);
      } else if (exact) {
        // The lookup always hits: in the exact case the scan visited every opaque pixel and
        // entered it with the same forced alpha.
        line[size_t(x)] = GifPixelType(index[c | 0xFF000000u]);
      } else {
        // Adding 25 rounds to the nearest level: 76 gives 101 / 51 = 1 and 77 gives 102 / 51 = 2.
        // The sum below rebuilds the cube index, so 255 in all channels gives 5 * 36 + 5 * 6 + 5 =
        // 215.
        int r = (qRed(c) + 25) / 51, g = (qGreen(c) + 25) / 51, b = (qBlue(c) + 25) / 51;
        line[size_t(x)] = GifPixelType(r * 36 + g * 6 + b);
      }
    }
    ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
  }
  // giflib keeps its own copy of the screen palette, so this one is still ours to free, also after
  // a failed step.
  if (cmap) GifFreeMapObject(cmap);
  // Closing writes the trailer byte, so a failure here also means an incomplete file.
  if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
  return ok ? Ok : GenericError;
}

// Decodes the first frame only, onto the logical screen. Both the screen and the frame are
// checked against the pixel bound before anything is decoded; later frames are never read.
Status DecodeFirstGifFrame(GifFileType* gif, QImage* out) {
  const double cap = MaxDecodedPixels();
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return UnknownImageFormat;
  // Multiplied as double because two 16-bit sides can exceed an int: 65535 x 65535 is over 4
  // billion.
  if (double(gif->SWidth) * gif->SHeight > cap) return OutOfMemory;
  GraphicsControlBlock gcb{};
  // This value is negative and so matches no pixel index; a frame without a control block is fully
  // opaque.
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  // Walks the records up to the first image, remembering the latest graphics control block on the
  // way. A file that ends before an image is refused.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) return UnknownImageFormat;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return UnknownImageFormat;
      // The first byte of an extension block is its length; the control block's fields are exactly
      // the 4 bytes after it.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) DGifExtensionToGCB(4, ext + 1, &gcb);
      // The remaining sub-blocks must be consumed, or the next record type would be read from the
      // middle of this extension.
      while (ext)
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return UnknownImageFormat;
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) != GIF_OK) return UnknownImageFormat;
  const GifImageDesc& d = gif->Image;
  if (d.Width <= 0 || d.Height <= 0) return UnknownImageFormat;
  if (double(d.Width) * d.Height > cap) return OutOfMemory;
  // The frame's own palette takes precedence over the screen's; without either the indices have no
  // colours.
  const ColorMapObject* cmap = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!cmap) return UnknownImageFormat;
  QImage img(gif->SWidth, gif->SHeight, QImage::Format_ARGB32);
  if (img.isNull()) return OutOfMemory;
  // A new QImage has undefined pixels. Zero is transparent, and it stays wherever the frame does
  // not reach or its pixels are skipped.
  img.fill(0u);
  // Rows come in file order: an interlaced frame in four passes.
  std::vector<int> rows;
  rows.reserve(size_t(d.Height));
  if (d.Interlace) {
    // Each pass has its first row and its step. For a height of 10 the order is 0, 8, then 4, then
    // 2, 6, then 1, 3, 5, 7, 9.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < d.Height; y += step[pass]) rows.push_back(y);
  } else {
    for (int y = 0; y < d.Height; ++y) rows.push_back(y);
  }
  std::vector<GifPixelType> line(size_t(d.Width));
  for (int y : rows) {
    // Rows are one continuous compressed stream, so each is decoded even if it falls outside the
    // screen and is then dropped.
    if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return UnknownImageFormat;
    const int iy = y + d.Top;
    if (iy < 0 || iy >= img.height()) continue;
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(iy));
    for (int x = 0; x < d.Width; ++x) {
      const int ix = x + d.Left;
      if (ix < 0 || ix >= img.width()) continue;
      const int c = line[size_t(x)];
      // Transparent pixels and indices beyond the palette leave the cleared background; the second
      // test also keeps the palette access in range.
      if (c == gcb.TransparentColor || c >= cmap->ColorCount) continue;
      const GifColorType& gc = cmap->Colors[c];
      row[ix] = qRgba(gc.Red, gc.Green, gc.Blue, 255);
    }
  }
  *out = img;
  return Ok;
}

Status DecodeGif(const unsigned char* data, size_t size, QImage* out) {
  GifSource src{data, size, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &err);
  if (!gif) return UnknownImageFormat;
  // The frame decoder has many early returns; wrapping it here lets one close serve them all.
  const Status st = DecodeFirstGifFrame(gif, out);
  DGifCloseFile(gif, &err);
  return st;
}

// ---- TIFF ----

struct TiffMem {
  std::vector<unsigned char>* out = nullptr;  // writing
  const unsigned char* in = nullptr;          // reading
  // Readable bytes when reading; when writing, TiffWrite refreshes it from the vector.
  size_t size = 0;
  // May lie beyond the end after a seek; TiffRead and TiffWrite both allow for that.
  toff_t pos = 0;
};

tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  // A position past the end counts as nothing available, which avoids an unsigned wrap in the
  // subtraction.
  size_t avail = m->pos < m->size ? m->size - size_t(m->pos) : 0;
  size_t k = std::min(size_t(n), avail);
  if (k) std::memcpy(buf, m->in + m->pos, k);
  m->pos += k;
  return tsize_t(k);
}
tsize_t TiffWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  // Without an output vector the file was opened for reading, and nothing may be written.
  if (!m->out) return 0;
  // Grows the vector only when the write passes its end. libtiff also seeks back to patch earlier
  // offsets, which then overwrites in place; a gap left by a forward seek is filled with zeros.
  if (m->pos + size_t(n) > m->out->size()) m->out->resize(size_t(m->pos) + size_t(n));
  std::memcpy(m->out->data() + m->pos, buf, size_t(n));
  m->pos += toff_t(n);
  m->size = m->out->size();
  return n;
}
// Works in signed arithmetic, since a backward offset arrives as a huge unsigned value. A target
// before the start is refused and the position kept; one past the end is accepted.
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  size_t size = m->out ? m->out->size() : m->size;
  long long base = whence == SEEK_CUR ? (long long)m->pos : whence == SEEK_END ? (long long)size : 0;
  long long p = base + (long long)off;
  if (p < 0) return toff_t(-1);
  m->pos = toff_t(p);
  return m->pos;
}
// Nothing to release: the TiffMem lives on the stack of the encoder or decoder.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) {
  auto* m = static_cast<TiffMem*>(h);
  return m->out ? toff_t(m->out->size()) : toff_t(m->size);
}
// Answering 0 says that mapping is unavailable, so libtiff goes through TiffRead instead.
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff's default handlers print to stderr. The handlers are global to the process, so they are
// replaced once; failures are then seen only through return values.
void QuietTiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

Status EncodeTiff(const QImage& in, std::vector<unsigned char>* out) {
  QuietTiff();
  QImage img = in.convertToFormat(QImage::Format_RGBA8888);  // R, G, B, A bytes, unassociated
  TiffMem mem;
  mem.out = out;
  TIFF* t = TIFFClientOpen("mem", "w", &mem, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
  if (!t) return GenericError;
  bool alpha = in.hasAlphaChannel();
  // Three samples drop the fourth byte of each RGBA pixel, which carries nothing when the source
  // has no alpha channel.
  int spp = alpha ? 4 : 3;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(img.width()));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(img.height()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // Aims at strips of about 64 KB: 1000 pixels with alpha give 65536 / 4001 = 16 rows. A row
  // longer than that gives 0, raised to 1.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(1, 65536 / (img.width() * spp + 1))));
  if (alpha) {
    // Declares the fourth sample as straight alpha; DecodeTiff reads this tag to decide whether to
    // unpremultiply.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<unsigned char> row(size_t(img.width()) * size_t(spp));
  bool ok = true;
  for (int y = 0; ok && y < img.height(); ++y) {
    const unsigned char* s = img.constScanLine(y);
    for (int x = 0; x < img.width(); ++x)
      for (int c = 0; c < spp; ++c) row[size_t(x) * spp + c] = s[x * 4 + c];
    ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
  }
  // Closing flushes the last strip and writes the directory through TiffWrite, so mem must still
  // be alive and out is complete only after this.
  TIFFClose(t);
  return ok ? Ok : GenericError;
}

Status DecodeTiff(const unsigned char* data, size_t size, QImage* out) {
  QuietTiff();
  TiffMem mem;
  mem.in = data;
  mem.size = size;
  TIFF* t = TIFFClientOpen("mem", "r", &mem, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
  if (!t) return UnknownImageFormat;
  uint32_t w = 0, h = 0;
  uint16_t bps = 0, spp = 0, photo = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  // The defaulted getters fill in the standard's values when a tag is absent.
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
  Status st = UnknownImageFormat;
  // Bounding each side as well keeps the conversions to int below in range.
  if (w == 0 || h == 0 || w > 32768 || h > 32768) {
    TIFFClose(t);
    return st;
  }
  // The same pixel bound as every other format, checked before anything is allocated.
  if (double(w) * h > MaxDecodedPixels()) {
    TIFFClose(t);
    return OutOfMemory;
  }
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  // Only the first extra sample is consulted; associated alpha means that the colours are stored
  // premultiplied, while the picture holds straight ones.
  bool assoc = extraCount > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  QImage img(int(w), int(h), QImage::Format_ARGB32);
  if (img.isNull()) {
    TIFFClose(t);
    return OutOfMemory;
  }
  // The common layout is read row by row, which keeps straight alpha exact. The scanline size test
  // guarantees that the pixel loop stays within row.
  if (bps == 8 && (spp == 3 || spp == 4) && photo == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG &&
      TIFFScanlineSize(t) >= tmsize_t(w) * spp) {
    std::vector<unsigned char> row;
    // Caught here rather than in DecodeImage so that the TIFF handle is closed before leaving.
    try {
      row.resize(size_t(TIFFScanlineSize(t)));
    } catch (const std::bad_alloc&) {
      TIFFClose(t);
      return OutOfMemory;
    }
    bool ok = true;
    for (uint32_t y = 0; ok && y < h; ++y) {
      ok = TIFFReadScanline(t, row.data(), y, 0) >= 0;
      QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
      for (uint32_t x = 0; ok && x < w; ++x) {
        const unsigned char* p = row.data() + size_t(x) * spp;
        QRgb c = qRgba(p[0], p[1], p[2], spp == 4 ? p[3] : 255);
        // With associated alpha, a stored red of 64 at alpha 128 becomes about 128.
        d[x] = assoc ? qUnpremultiply(c) : c;
      }
    }
    if (ok) st = Ok;
  } else {
    // Read straight into the picture's rows (32-bit rows are packed, so the picture is one
    // w x h raster), then turned from libtiff's premultiplied ABGR into ARGB in place.
    uint32_t* raster = reinterpret_cast<uint32_t*>(img.bits());
    // The raster call writes w x h words without gaps, so it may target the picture only if its
    // rows have no padding.
    if (size_t(img.bytesPerLine()) == size_t(w) * 4 &&
        TIFFReadRGBAImageOriented(t, w, h, raster, ORIENTATION_TOPLEFT, 0)) {
      for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
        // Source and result share the same word, so the value is taken out before it is
        // overwritten.
        const uint32_t v = raster[i];
        raster[i] = qUnpremultiply(qRgba(int(TIFFGetR(v)), int(TIFFGetG(v)), int(TIFFGetB(v)), int(TIFFGetA(v))));
      }
      st = Ok;
    }
  }
  TIFFClose(t);
  // The caller's picture is replaced only after a complete decode.
  if (st == Ok) *out = img;
  return st;
}

}  // namespace

// Gives the entry count and the table's size in bytes, the two values GetImageEncoders expects
// back.
Status GetImageEncodersSize(UINT* num, UINT* size) {
  if (!num || !size) return InvalidParameter;
  *num = kCodecCount;
  *size = UINT(sizeof(kCodecs));
  return Ok;
}

Status GetImageEncoders(UINT num, UINT size, ImageCodecInfo* encoders) {
  // The count must match exactly, while the buffer may be larger than the table.
  if (!encoders || num != kCodecCount || size < sizeof(kCodecs)) return InvalidParameter;
  std::memcpy(static_cast<void*>(encoders), kCodecs, sizeof(kCodecs));
  return Ok;
}

// Decoders and encoders share one table, so both pairs of calls give the same answers.
Status GetImageDecodersSize(UINT* num, UINT* size) { return GetImageEncodersSize(num, size); }
Status GetImageDecoders(UINT num, UINT size, ImageCodecInfo* decoders) { return GetImageEncoders(num, size, decoders); }

// Answers the table index, or -1 with clsid left untouched. The comparison is exact, including
// case; clsid may be null when only the index is wanted.
int FindImageEncoder(const std::string& mime, CLSID* clsid) {
  for (UINT i = 0; i < kCodecCount; ++i) {
    if (mime == kCodecs[i].MimeType) {
      if (clsid) *clsid = kCodecs[i].Clsid;
      return int(i);
    }
  }
  return -1;
}

std::string MimeOfClsid(const CLSID& clsid) {
  for (UINT i = 0; i < kCodecCount; ++i)
    if (kCodecs[i].Clsid == clsid) return kCodecs[i].MimeType;
  return std::string();
}

namespace {

Status EncodeImageBody(const QImage& img, const std::string& mime, std::vector<unsigned char>* out) {
  // Refusing a null picture here means that the encoders below can count on a width and height of
  // at least 1.
  if (img.isNull()) return InvalidParameter;
  // The GIF and TIFF writers build on what the vector already holds, so old content would end up
  // in the new file.
  out->clear();
  if (mime == "image/gif") return EncodeGif(img, out);
  if (mime == "image/tiff") return EncodeTiff(img, out);
  const char* fmt = nullptr;
  QImage src;
  if (mime == "image/png") {
    fmt = "PNG";
    src = img.hasAlphaChannel() ? img.convertToFormat(QImage::Format_ARGB32) : img.convertToFormat(QImage::Format_RGB32);
  } else if (mime == "image/jpeg") {
    fmt = "JPEG";
    // JPEG has no alpha, so it is dropped before writing.
    src = img.convertToFormat(QImage::Format_RGB32);
  } else if (mime == "image/bmp") {
    fmt = "BMP";
    src = img.hasAlphaChannel() ? img.convertToFormat(QImage::Format_ARGB32) : img.convertToFormat(QImage::Format_RGB32);
  } else {
    return InvalidParameter;
  }
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  QImageWriter w(&buf, fmt);
  if (mime == "image/jpeg") w.setQuality(75);
  // Writes go to a separate byte array, so a failure leaves out empty for the Qt formats.
  if (!w.write(src)) return GenericError;
  out->assign(bytes.begin(), bytes.end());
  return Ok;
}

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Whether a BMP holds all of its pixel data: Qt's reader stops where the data ends and answers
// the picture with its other rows never written, so a file cut short is refused here. Headers
// this does not know are left to the reader.
bool BmpPixelsComplete(const unsigned char* d, size_t size) {
  // The info header's size field ends at byte 18, and the next line reads it.
  if (size < 18) return false;
  const uint32_t offBits = Le32(d + 10), infoSize = Le32(d + 14);
  int64_t w = 0, h = 0;
  uint32_t bpp = 0, comp = 0, colours = 0, entry = 4;
  // 14 bytes of file header plus 12 make 26. This header has unsigned 16-bit sides and palette
  // entries of 3 bytes instead of 4.
  if (infoSize == 12) {  // the core header
    if (size < 26) return false;
    w = Le16(d + 18);
    h = Le16(d + 20);
    bpp = Le16(d + 24);
    entry = 3;
  } else if (infoSize >= 40 && infoSize <= 124) {
    if (size < 54) return false;
    w = int32_t(Le32(d + 18));
    // Signed: a negative height marks rows stored top down, and only its magnitude counts here.
    h = int32_t(Le32(d + 22));
    bpp = Le16(d + 28);
    comp = Le32(d + 30);
    colours = Le32(d + 46);
  } else {
    return true;
  }
  if (w <= 0 || h == 0 || bpp == 0 || bpp > 32) return true;  // the reader refuses these
  if (h < 0) h = -h;
  // The pixels start at the file header's offset, or after the headers, masks and palette
  // when that offset points inside them.
  uint64_t start = offBits;
  if (start < 14 + uint64_t(infoSize)) {
    start = 14 + uint64_t(infoSize);
    // Masks follow only the 40-byte header as separate data; longer headers contain them. With 8
    // bits per pixel and a colour count of 0, the pixels start at 14 + 40 + 256 * 4 = 1078.
    if (infoSize == 40 && comp == 3) start += 12;
    if (infoSize == 40 && comp == 6) start += 16;
    if (bpp <= 8) start += uint64_t(colours ? colours : 1u << bpp) * entry;
  }
  if (comp == 0 || comp == 3 || comp == 6) {
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, so
    // 32 bytes.
    const uint64_t stride = (uint64_t(w) * bpp + 31) / 32 * 4;
    // Dividing the available bytes avoids a product of stride and height that could overflow; the
    // first test keeps the subtraction from wrapping.
    return start <= size && (size - start) / stride >= uint64_t(h);
  }
  if (comp != 1 && comp != 2) return true;
  // Run-length codes, walked to their end: the end-of-bitmap code, or the last row ended.
  const bool rle8 = comp == 1;
  uint64_t p = start, rows = 0, x = 0;
  while (rows < uint64_t(h)) {
    // Data that ends exactly between codes is still complete if the last row has begun, even
    // without its end code. A single leftover byte is not.
    if (p + 2 > size) return rows + (x > 0 ? 1 : 0) >= uint64_t(h) && p == size;
    const unsigned a = d[p], b = d[p + 1];
    p += 2;
    if (a != 0) {
      // A nonzero first byte is a run of that many pixels, with its colour in the second. Only the
      // end-of-row and delta codes advance rows.
      x += a;
    } else if (b == 0) {
      ++rows;
      x = 0;
    } else if (b == 1) {
      // An explicit end of bitmap counts as complete even if rows remain, since the file left them
      // out on purpose.
      return true;
    } else if (b == 2) {
      // A delta code carries two more bytes, the steps right and down.
      if (p + 2 > size) return false;
      x += d[p];
      rows += d[p + 1];
      p += 2;
    } else {
      // Literal pixels, padded to an even byte count: 5 pixels take 5 bytes, padded to 6, in the
      // 8-bit form and 3, padded to 4, in the 4-bit form.
      uint64_t n = rle8 ? b : (b + 1) / 2;
      n += n & 1;
      if (p + n > size) return false;
      p += n;
      x += b;
    }
  }
  return true;
}

// Picks the decoder by the leading bytes, not by a file name. rawMime is set once a signature
// matches, so it can be filled in even when decoding then fails.
Status DecodeImageBody(const unsigned char* data, size_t size, QImage* out, std::string* rawMime) {
  if (!data || size < 4) return UnknownImageFormat;
  if (std::memcmp(data, "GIF8", 4) == 0) {
    *rawMime = "image/gif";
    return DecodeGif(data, size, out);
  }
  if (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0) {
    *rawMime = "image/tiff";
    return DecodeTiff(data, size, out);
  }
  const char* fmt = nullptr;
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
    fmt = "PNG";
    *rawMime = "image/png";
  } else if (data[0] == 0xFF && data[1] == 0xD8) {
    fmt = "JPEG";
    *rawMime = "image/jpeg";
  } else if (data[0] == 'B' && data[1] == 'M') {
    fmt = "BMP";
    *rawMime = "image/bmp";
    if (!BmpPixelsComplete(data, size)) return UnknownImageFormat;
  }
  // Wraps the caller's bytes without copying; they need to last only until the read below has
  // finished.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  QBuffer buf(&bytes);
  buf.open(QIODevice::ReadOnly);
  QImageReader r(&buf, fmt);
  // The pixels come out as stored, with no rotation from orientation metadata.
  r.setAutoTransform(false);
  if (r.canRead()) {
    // The size comes from the header, so an oversized picture is refused before its pixels are
    // decoded.
    QSize sz = r.size();
    if (sz.isValid() && double(sz.width()) * sz.height() > MaxDecodedPixels()) return OutOfMemory;
  }
  QImage img = r.read();
  if (img.isNull()) return UnknownImageFormat;
  // With no known signature Qt detects the format itself, and the type is named after what it
  // found.
  if (!fmt) *rawMime = "image/" + r.format().toLower().toStdString();
  *out = img;
  return Ok;
}

}  // namespace

// A picture or its encoded bytes that find no memory fail as OutOfMemory, whichever library
// ran short (Qt's byte arrays and the standard containers throw).
Status EncodeImage(const QImage& img, const std::string& mime, std::vector<unsigned char>* out) {
  try {
    return EncodeImageBody(img, mime, out);
  } catch (const std::bad_alloc&) {
    out->clear();
    // clear() alone keeps the capacity; this asks to give the memory back when it is short.
    out->shrink_to_fit();
    return OutOfMemory;
  }
}

Status DecodeImage(const unsigned char* data, size_t size, QImage* out, std::string* rawMime) {
  try {
    return DecodeImageBody(data, size, out, rawMime);
  } catch (const std::bad_alloc&) {
    *out = QImage();
    return OutOfMemory;
  }
}

}  // namespace qv
