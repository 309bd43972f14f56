// The image decoders (GIF through giflib, TIFF through libtiff, the rest through Qt) as the
// bitmap store, bitmap files and downloads reach them, and the encoders on what they decode.
#include "fuzz/image/road.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/draw/draw.h"

namespace {

const char* const kMimes[] = {"image/bmp", "image/jpeg", "image/gif", "image/tiff", "image/png"};

[[noreturn]] void Fail(const char* what, const std::string& mime, qv::UINT w, qv::UINT h) {
  std::fprintf(stderr, "%s (%s, %ux%u)\n", what, mime.c_str(), w, h);
  std::abort();
}

// Encodes in `mime` and decodes again: the same size.
void RoundTrip(qv::Bitmap& b, const std::string& mime) {
  std::vector<unsigned char> bytes;
  if (b.SaveToBytes(mime, &bytes) != qv::Ok || bytes.empty()) Fail("a decoded image does not encode", mime, b.GetWidth(), b.GetHeight());
  std::unique_ptr<qv::Bitmap> back(qv::Bitmap::FromMemory(bytes.data(), bytes.size()));
  if (!back || back->GetLastStatus() != qv::Ok || back->GetWidth() != b.GetWidth() || back->GetHeight() != b.GetHeight())
    Fail("an encoded image does not decode to its size", mime, b.GetWidth(), b.GetHeight());
}

}  // namespace

void ImageFuzzOne(const uint8_t* data, size_t size) {
  // A GIF's logical screen is allocated whole, whatever the file holds (the decoder refuses
  // only screens past Qt's allocation limit): screens past 2^24 pixels cost a fill of up to
  // 256 MB each, so they stay out to keep the fuzzer fast.
  if (size >= 10 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F' &&
      uint64_t(data[6] | data[7] << 8) * uint64_t(data[8] | data[9] << 8) > (uint64_t(1) << 24))
    return;
  std::unique_ptr<qv::Bitmap> b(qv::Bitmap::FromMemory(data, size));
  if (!b || b->GetLastStatus() != qv::Ok) return;
  const qv::UINT w = b->GetWidth(), h = b->GetHeight();
  if (w == 0 || h == 0) return;
  qv::Color c;
  if (b->GetPixel(0, 0, &c) != qv::Ok || b->GetPixel(qv::INT(w - 1), qv::INT(h - 1), &c) != qv::Ok)
    Fail("a decoded image's corners do not read", "", w, h);
  std::string mime;
  if (b->GetRawFormat(&mime) != qv::Ok) Fail("a decoded image has no format", "", w, h);
  // Encoding large images checks little more and costs the fuzzer its speed.
  if (uint64_t(w) * h > (uint64_t(1) << 20)) return;
  RoundTrip(*b, "image/png");
  for (const char* m : kMimes)
    if (mime == m && mime != "image/png") RoundTrip(*b, mime);
}

std::vector<std::pair<std::string, std::vector<unsigned char>>> ImageSeeds() {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> seeds;
  const struct {
    int w, h;
    qv::PixelFormat format;
  } shapes[] = {{1, 1, qv::PixelFormat32bppARGB}, {7, 3, qv::PixelFormat32bppARGB}, {16, 16, qv::PixelFormat24bppRGB}};
  for (const auto& s : shapes) {
    qv::Bitmap b(s.w, s.h, s.format);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        b.SetPixel(x, y, qv::Color(qv::BYTE(x * 40 + 15), qv::BYTE(x * 30), qv::BYTE(y * 50), qv::BYTE(255 - x * y)));
    for (const char* m : kMimes) {
      std::vector<unsigned char> bytes;
      if (b.SaveToBytes(m, &bytes) != qv::Ok) continue;
      seeds.push_back({std::to_string(s.w) + "x" + std::to_string(s.h) + "." + std::string(m + 6), bytes});
    }
  }
  return seeds;
}
