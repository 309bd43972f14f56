/*
 * Turns an ICO file into a PNG of its largest image. The bytes are read whole, CheckIconFile tests
 * the directory against their length, and only then does Qt decode the images; the chosen one is
 * encoded in memory before the target is replaced. A failure at one of these steps ends the work
 * and hands its reason to the caller.
 */
#include "platform/iconfile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/safefile.h"
#include "platform/textfile.h"

namespace qv {

namespace {
// Little-endian, one byte at a time, so p needs no alignment: 0x10 0x27 gives 0x2710, which is
// 10000. The caller makes sure the bytes are there.
uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }
}  // namespace

std::string CheckIconFile(const std::vector<uint8_t>& b) {
  if (b.size() < 6) return "too short for an icon header";
  if (U16(&b[0]) != 0 || U16(&b[2]) != 1) return "not an icon file";
  const uint32_t count = U16(&b[4]);
  if (count == 0) return "no images";
  if (6 + uint64_t(count) * 16 > b.size()) return "image directory past the end";
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[6 + i * 16];
    // Held in 64 bits so that offset + size cannot wrap. The image must also start behind the
    // directory: with one image that ends at 6 + 16 = 22, the lowest offset accepted.
    const uint64_t size = U32(e + 8), offset = U32(e + 12);
    if (size == 0 || offset < 6 + uint64_t(count) * 16 || offset + size > b.size())
      return "image " + std::to_string(i + 1) + " lies outside the file";
  }
  return {};
}

bool WriteLargestIconAsPng(const std::string& icoPath, const std::string& pngPath, std::string* reason) {
  auto fail = [&](const std::string& r) {
    if (reason) *reason = r;
    return false;
  };
  // Only a regular file of at most 64 MiB is read: a FIFO or a device is refused at once.
  std::string text, error;
  if (!ReadRegularFile(icoPath, size_t(64) << 20, text, &error)) return fail(error);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  text.clear();
  const std::string bad = CheckIconFile(bytes);
  if (!bad.empty()) return fail(icoPath + ": " + bad);
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QImage best;
  const int n = reader.imageCount();
  for (int i = 0; i < n; ++i) {
    if (!reader.jumpToImage(i)) continue;
    QImage img = reader.read();
    // A null image counts as area 0, so the first readable one is taken; 32 x 32 (1024) then
    // replaces 16 x 16 (256), and of equal areas the earlier stays.
    if (!img.isNull() && qint64(img.width()) * img.height() > qint64(best.width()) * best.height()) best = img;
  }
  if (best.isNull()) return fail(icoPath + ": no readable image");
  // Encoded in memory, then replaced whole: a failed write leaves the old picture.
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!best.save(&out, "PNG")) return fail("cannot write " + pngPath);
  error.clear();
  if (!ReplaceFileContents(pngPath, png.constData(), size_t(png.size()), &error)) return fail(error);
  return true;
}

}  // namespace qv
