// Images, bitmaps, pixel access, image attributes, cached bitmaps, image codecs by MIME type
// and clipboard images.
//
// Bitmaps are 32-bit ARGB or premultiplied ARGB (also 32bpp RGB and 24bpp RGB), made empty,
// over caller memory, from a file, from memory or from a stream. LockBits hands out rows of
// pixels in the asked format (B, G, R, A bytes per pixel); GetPixel/SetPixel take
// un-premultiplied ARGB. Codecs: "image/png", "image/jpeg", "image/bmp", "image/gif",
// "image/tiff", found by MIME type (GetImageEncoders / FindImageEncoder) and used by
// Image::Save. ImageAttributes apply a 5x5 colour matrix per pixel on un-premultiplied
// colour, clamped to 0..1.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/matrix.h"
#include "platform/draw/types.h"

namespace qv {

class Graphics;

// Encoder/decoder class id: the index of the codec in the codec table plus a tag.
struct CLSID {
  std::uint32_t Data1 = 0;
  bool operator==(const CLSID& o) const { return Data1 == o.Data1; }
};

struct ImageCodecInfo {
  CLSID Clsid;
  const char* CodecName;
  const char* FormatDescription;
  const char* FilenameExtension;
  const char* MimeType;
};

// Number of encoders and the size in bytes of the table GetImageEncoders fills.
Status GetImageEncodersSize(UINT* numEncoders, UINT* size);
Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);
Status GetImageDecodersSize(UINT* numDecoders, UINT* size);
Status GetImageDecoders(UINT numDecoders, UINT size, ImageCodecInfo* decoders);
// Index of the first encoder whose MIME type equals mime exactly, its class id in *clsid;
// -1 when there is none.
int FindImageEncoder(const std::string& mime, CLSID* clsid);

struct EncoderParameters;  // encoder options are not used; pass nullptr

// In-memory byte stream with a read/write position (the stream images load from and save to).
class MemoryStream {
 public:
  MemoryStream() = default;
  MemoryStream(const void* data, size_t size);
  size_t Write(const void* data, size_t size);
  size_t Read(void* data, size_t size);
  // origin 0 start, 1 current, 2 end; false when the result would be negative.
  bool Seek(long long offset, int origin = 0);
  size_t Position() const { return m_pos; }
  size_t Size() const { return m_data.size(); }
  void Rewind() { m_pos = 0; }
  const std::vector<unsigned char>& Bytes() const { return m_data; }
  std::vector<unsigned char>& Bytes() { return m_data; }

 private:
  std::vector<unsigned char> m_data;
  size_t m_pos = 0;
};

class Image {
 public:
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  virtual ~Image();
  // Decodes a file (any supported format); an image with status FileNotFound or
  // UnknownImageFormat on failure.
  static Image* FromFile(const std::string& path);
  static Image* FromStream(MemoryStream* stream);
  virtual Image* Clone() const;

  // Size in the image's own units: pixels, or for a bitmap made at a pixel ratio the units
  // it was asked in (its pixels are that many times finer).
  UINT GetWidth() const;
  UINT GetHeight() const;
  // Pixels per unit of size on each axis: 1 except for a bitmap made at a pixel ratio.
  REAL PixelRatio() const;
  PixelFormat GetPixelFormat() const;
  REAL GetHorizontalResolution() const;
  REAL GetVerticalResolution() const;
  Status GetBounds(RectF* rect, Unit* unit) const;
  // Format of the source (a CLSID-like tag of the decoder: png, jpeg, bmp, gif, tiff).
  Status GetRawFormat(std::string* mime) const;
  Status RotateFlip(RotateFlipType t);
  // Encodes with the encoder of clsid (from FindImageEncoder) to a file or a stream
  // (written at the stream's position).
  Status Save(const std::string& path, const CLSID* clsid, const EncoderParameters* params = nullptr);
  Status Save(MemoryStream* stream, const CLSID* clsid, const EncoderParameters* params = nullptr);
  // Encodes to bytes by MIME type.
  Status SaveToBytes(const std::string& mime, std::vector<unsigned char>* out) const;
  Status GetLastStatus() const;
  bool IsValid() const;

  struct Impl;
  Impl* impl() const { return m_impl.get(); }

 protected:
  Image();
  std::unique_ptr<Impl> m_impl;
  friend class Bitmap;
};

struct BitmapData {
  UINT Width = 0;
  UINT Height = 0;
  INT Stride = 0;
  qv::PixelFormat PixelFormat = 0;
  void* Scan0 = nullptr;
  std::uintptr_t Reserved = 0;
};

class Bitmap : public Image {
 public:
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  // Over caller memory (stride in bytes): drawing and SetPixel write into that memory,
  // which must outlive the bitmap. Memory that is not 4-byte aligned row by row (or a
  // negative stride) is copied instead. Without memory, a new bitmap.
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
  // A bitmap for drawing on the given graphics' surface (premultiplied ARGB 32, at the
  // surface's pixel ratio).
  Bitmap(INT width, INT height, const Graphics* target);
  // A bitmap of width x height units, each `pixelRatio` pixels across (a picture for a screen
  // that shows more than one pixel per unit): drawing on it takes units, DrawImage draws it
  // in units; pixel access (GetPixel, LockBits) addresses its pixels. A ratio of 1 or less
  // makes the plain bitmap.
  Bitmap(INT width, INT height, PixelFormat format, REAL pixelRatio);
  explicit Bitmap(const std::string& path);
  explicit Bitmap(MemoryStream* stream);
  static Bitmap* FromFile(const std::string& path);
  static Bitmap* FromStream(MemoryStream* stream);
  static Bitmap* FromMemory(const void* data, size_t size);
  Image* Clone() const override;
  // Copy of a part in a format; nullptr when the rectangle leaves the bitmap.
  Bitmap* Clone(const Rect& rect, PixelFormat format) const;
  Bitmap* Clone(const RectF& rect, PixelFormat format) const;
  Bitmap* Clone(INT x, INT y, INT w, INT h, PixelFormat format) const {
    return Clone(Rect(x, y, w, h), format);
  }

  Status GetPixel(INT x, INT y, Color* color) const;
  Status SetPixel(INT x, INT y, const Color& color);
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
  Status UnlockBits(BitmapData* data);
  Status SetResolution(REAL xdpi, REAL ydpi);
  // Changes the pixel format of the picture itself (in place where the two formats allow);
  // OutOfMemory, with no picture left, when a new one cannot be made.
  Status ConvertFormat(PixelFormat format);
  // Pixels are equal (both converted to ARGB).
  bool PixelsEqual(const Bitmap& other) const;
  // Every pixel is wholly opaque (a format without alpha always is).
  bool IsOpaque() const;
  // The picture composited over an opaque background, row by row (width x height values,
  // ARGB with alpha 255): what a device bitmap made from it holds.
  Status GetPixelsOver(const Color& background, std::vector<ARGB>* out) const;

 private:
  Bitmap();
  friend class Image;
};

// Colour adjustment for DrawImage: a colour matrix (per adjustment type).
class ImageAttributes {
 public:
  ImageAttributes() = default;
  ImageAttributes* Clone() const { return new ImageAttributes(*this); }
  Status SetColorMatrix(const ColorMatrix* m, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                        ColorAdjustType type = ColorAdjustTypeDefault);
  Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);
  Status SetNoOp(ColorAdjustType type = ColorAdjustTypeDefault);
  Status ClearNoOp(ColorAdjustType type = ColorAdjustTypeDefault);
  // Kept only: images are drawn with their edge pixels repeated, whatever the mode.
  Status SetWrapMode(WrapMode m, const Color& c = Color(), bool clamp = false);
  Status Reset(ColorAdjustType type = ColorAdjustTypeDefault);
  // The matrix that applies to bitmaps, or nullptr.
  const ColorMatrix* BitmapMatrix() const;
  ColorMatrixFlags BitmapMatrixFlags() const;
  Status GetLastStatus() const { return Ok; }

 private:
  struct Slot {
    bool set = false;
    bool noOp = false;
    ColorMatrix m{};
    ColorMatrixFlags flags = ColorMatrixFlagsDefault;
  };
  Slot m_default, m_bitmap;
  WrapMode m_wrap = WrapModeClamp;
};

// Applies a colour matrix to one un-premultiplied ARGB colour, clamped.
ARGB ApplyColorMatrix(const ColorMatrix& m, ARGB argb, ColorMatrixFlags flags = ColorMatrixFlagsDefault);
// The same over a whole bitmap in place.
Status ApplyColorMatrix(Bitmap* bitmap, const ColorMatrix& m, ColorMatrixFlags flags = ColorMatrixFlagsDefault);

// A bitmap prepared for fast drawing onto one graphics (Graphics::DrawCachedBitmap).
class CachedBitmap {
 public:
  CachedBitmap(Bitmap* bitmap, Graphics* graphics);
  ~CachedBitmap();
  CachedBitmap(const CachedBitmap&) = delete;
  CachedBitmap& operator=(const CachedBitmap&) = delete;
  Status GetLastStatus() const { return m_status; }
  const Bitmap* Source() const { return m_copy.get(); }

 private:
  std::unique_ptr<Bitmap> m_copy;
  Status m_status = Ok;
};

// Clipboard images (needs the application object; made on demand).
Status SetClipboardImage(const Bitmap& bitmap);
// nullptr when the clipboard holds no image.
Bitmap* GetClipboardImage();
bool ClipboardHasImage();

}  // namespace qv
