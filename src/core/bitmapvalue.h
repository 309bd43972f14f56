// The bitmap value that travels on Bitmap links: an image with its size and the name of
// the file it came from. Every image is held as a 32-bit premultiplied ARGB copy in memory,
// so the file is never kept open. The engine's bitmap store counts the users of a shared
// bitmap in m_shareCount.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
class Bitmap;
struct CLSID;
}

class CZTBitmap {
 public:
  // Takes ownership of the image (null gives an empty bitmap); the image is converted to
  // premultiplied ARGB when it is not already.
  explicit CZTBitmap(std::unique_ptr<qv::Bitmap> image);
  // Stores the name and loads the file (nothing when no such file exists).
  explicit CZTBitmap(const std::string& fileName);
  CZTBitmap();
  virtual ~CZTBitmap();
  CZTBitmap(const CZTBitmap&) = delete;
  CZTBitmap& operator=(const CZTBitmap&) = delete;

  // From PNG (or any decodable image) bytes; an undecodable block gives an empty bitmap.
  static std::unique_ptr<CZTBitmap> FromEncoded(const uint8_t* data, size_t size);

  void LoadFromName();
  // True when both bitmaps have an image of equal size and equal pixels.
  bool IsEqual(const CZTBitmap* other) const;
  bool HasImage() const { return m_pImage != nullptr; }
  // The image encoded as PNG; empty without an image or when encoding fails.
  std::vector<uint8_t> EncodePng() const;

  qv::Bitmap* GetImage() const { return m_pImage.get(); }

  int32_t m_width = 0;
  int32_t m_height = 0;
  std::string m_name;
  int32_t m_shareCount = 0;

 private:
  std::unique_ptr<qv::Bitmap> m_pImage;
};

// Index of the first image encoder whose MIME type equals mime exactly, with its class id;
// -1 when there is none.
int GetEncoderClsid(const std::string& mime, qv::CLSID* clsid);

// True when the two images have the same size and, composed over opaque white, the same
// pixels.
bool BitmapsEqual(const qv::Bitmap* a, const qv::Bitmap* b);
