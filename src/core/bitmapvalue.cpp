/*
 * Holds decoded pictures in one pixel format and loads, compares and encodes them. Images from
 * memory and from disk both pass through OwnedToPargb, which gives back a converted image or null,
 * and the size fields are filled only from an image that came through it, so an empty bitmap
 * measures 0 by 0. Equality is judged by look: OverWhite flattens both pictures onto white and
 * BitmapsEqual compares the results.
 */
#include "core/bitmapvalue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/draw/image.h"

namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Usable(const qv::Bitmap* b) {
  return b && b->IsValid() && b->GetLastStatus() == qv::Ok && b->GetWidth() > 0 && b->GetHeight() > 0;
}

// An image the caller owns, turned premultiplied ARGB where it lies (no second picture when
// the formats share a pixel size); null when it cannot be.
std::unique_ptr<qv::Bitmap> OwnedToPargb(std::unique_ptr<qv::Bitmap> image) {
  // The image came in by value, so on either failure it is freed on return and the caller has
  // nothing to clean up.
  if (!Usable(image.get()) || image->ConvertFormat(qv::PixelFormat32bppPARGB) != qv::Ok) return nullptr;
  return image;
}

// Rows of the image composed over opaque white, as 0x00RRGGBB per pixel.
bool OverWhite(const qv::Bitmap* b, std::vector<uint32_t>* out) {
  auto* bm = const_cast<qv::Bitmap*>(b);
  qv::Rect r(0, 0, static_cast<int>(b->GetWidth()), static_cast<int>(b->GetHeight()));
  qv::BitmapData d;
  if (bm->LockBits(&r, qv::ImageLockModeRead, qv::PixelFormat32bppPARGB, &d) != qv::Ok) return false;
  out->resize(size_t(d.Width) * d.Height);
  for (unsigned y = 0; y < d.Height; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(d.Scan0) + ptrdiff_t(y) * d.Stride;
    for (unsigned x = 0; x < d.Width; ++x) {
      const uint8_t* p = row + 4 * x;  // B, G, R, A premultiplied
      // With premultiplied channels, composing over white only adds 255 - alpha to each.
      // Half-transparent red stored as B 0, G 0, R 128, A 128 has inv 127 and gives 0x00FF7F7F.
      // The cap at 255 keeps a channel larger than its alpha from carrying into its neighbour in
      // the packed word.
      unsigned inv = 255u - p[3];
      unsigned bl = std::min(255u, p[0] + inv), g = std::min(255u, p[1] + inv), rd = std::min(255u, p[2] + inv);
      (*out)[size_t(y) * d.Width + x] = (rd << 16) | (g << 8) | bl;
    }
  }
  bm->UnlockBits(&d);
  return true;
}

}  // namespace

CZTBitmap::CZTBitmap() = default;

CZTBitmap::CZTBitmap(std::unique_ptr<qv::Bitmap> image) {
  if (!image) return;
  m_pImage = OwnedToPargb(std::move(image));
  if (m_pImage) {
    m_width = static_cast<int32_t>(m_pImage->GetWidth());
    m_height = static_cast<int32_t>(m_pImage->GetHeight());
  }
}

CZTBitmap::CZTBitmap(const std::string& fileName) : m_name(fileName) { LoadFromName(); }

CZTBitmap::~CZTBitmap() = default;

// Answers an object even for undecodable bytes, never null; CBitmapStore::Load relies on that to
// keep saved positions in step.
std::unique_ptr<CZTBitmap> CZTBitmap::FromEncoded(const uint8_t* data, size_t size) {
  if (!data || size == 0) return std::make_unique<CZTBitmap>();
  std::unique_ptr<qv::Bitmap> b(qv::Bitmap::FromMemory(data, size));
  if (!Usable(b.get())) return std::make_unique<CZTBitmap>();
  return std::make_unique<CZTBitmap>(std::move(b));
}

void CZTBitmap::LoadFromName() {
  // A missing file leaves the present image and size untouched, whereas a file that exists but
  // cannot be decoded leaves the bitmap empty, because the reset comes before the decoding.
  if (!FileExists(m_name)) return;
  m_pImage.reset();
  m_width = m_height = 0;
  // The file is decoded into memory and closed; the bitmap keeps only its own copy.
  std::unique_ptr<qv::Bitmap> file(qv::Bitmap::FromFile(m_name));
  // Has to be read before the move below empties the pointer; it separates a decoding failure from
  // a failed conversion, and only the latter is reported here.
  const bool decoded = Usable(file.get());  // a file that cannot be decoded said why already
  m_pImage = OwnedToPargb(std::move(file));
  if (decoded && !m_pImage)
    std::fprintf(stderr, "Cannot open \"%s\": there is not enough memory for the picture\n", m_name.c_str());
  if (m_pImage) {
    m_width = static_cast<int32_t>(m_pImage->GetWidth());
    m_height = static_cast<int32_t>(m_pImage->GetHeight());
  }
}

bool CZTBitmap::IsEqual(const CZTBitmap* other) const {
  // An empty bitmap equals nothing, not even another empty one, so CBitmapStore::Add never merges
  // two of them.
  if (!other || !m_pImage || !other->m_pImage) return false;
  return BitmapsEqual(m_pImage.get(), other->m_pImage.get());
}

std::vector<uint8_t> CZTBitmap::EncodePng() const {
  std::vector<unsigned char> out;
  if (!m_pImage) return {};
  if (m_pImage->SaveToBytes("image/png", &out) != qv::Ok) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

int GetEncoderClsid(const std::string& mime, qv::CLSID* clsid) {
  qv::CLSID dummy;
  return qv::FindImageEncoder(mime, clsid ? clsid : &dummy);
}

// A fully transparent picture equals an opaque white one of the same size, since both flatten to
// 0x00FFFFFF.
bool BitmapsEqual(const qv::Bitmap* a, const qv::Bitmap* b) {
  if (!a || !b) return false;
  if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight()) return false;
  std::vector<uint32_t> pa, pb;
  if (!OverWhite(a, &pa) || !OverWhite(b, &pb)) return false;  // failure counts as different
  return pa == pb;
}
