// Helpers of the drawing tests: pixel probes on bitmaps, seeded values for tables of cases.
#pragma once
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/draw/draw.h"

namespace drawtest {

inline qv::Color Px(const qv::Bitmap& b, int x, int y) {
  qv::Color c;
  b.GetPixel(x, y, &c);
  return c;
}
// Opaque enough to count as drawn on a transparent bitmap.
inline bool Painted(const qv::Bitmap& b, int x, int y) { return Px(b, x, y).GetA() >= 128; }
inline bool Near(qv::Color a, qv::Color b, int tol) {
  return std::abs(a.GetA() - b.GetA()) <= tol && std::abs(a.GetR() - b.GetR()) <= tol &&
         std::abs(a.GetG() - b.GetG()) <= tol && std::abs(a.GetB() - b.GetB()) <= tol;
}
inline std::string Hex(qv::Color c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", c.GetValue());
  return buf;
}
// Values for a table of cases, drawn from a fixed seed.
struct Rng {
  std::mt19937 g;
  explicit Rng(unsigned seed) : g(seed) {}
  float Real(float lo, float hi) { return lo + (hi - lo) * float(g() % 1000000) / 1000000.0f; }
  int Int(int lo, int hi) { return lo + int(g() % unsigned(hi - lo + 1)); }
  qv::ARGB Colour() {
    static const qv::BYTE alphas[] = {255, 255, 0xC0, 0x80, 0x1E, 0};
    return qv::ARGB(alphas[g() % 6]) << 24 | (g() & 0xFFFFFFu);
  }
};
// The bitmap's pixel bytes in a format, row after row (empty when it cannot be read).
inline std::vector<qv::BYTE> Pixels(qv::Bitmap& bmp, qv::PixelFormat fmt) {
  const qv::INT w = qv::INT(bmp.GetWidth()), h = qv::INT(bmp.GetHeight());
  qv::BitmapData d;
  qv::Rect all(0, 0, w, h);
  std::vector<qv::BYTE> out;
  if (bmp.LockBits(&all, qv::ImageLockModeRead, fmt, &d) != qv::Ok) return out;
  for (int y = 0; y < h; ++y) {
    const qv::BYTE* row = static_cast<const qv::BYTE*>(d.Scan0) + size_t(y) * size_t(d.Stride);
    out.insert(out.end(), row, row + 4 * size_t(w));
  }
  bmp.UnlockBits(&d);
  return out;
}
// How many leading bytes two pixel dumps share (the shorter one's size when it is a prefix).
inline size_t SameBytes(const std::vector<qv::BYTE>& a, const std::vector<qv::BYTE>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}
// A scratch directory under the build tree.
inline std::string ScratchDir(const std::string& name) {
  const char* b = std::getenv("QV_BINARY_DIR");
  std::string dir = std::string(b ? b : ".") + "/test-scratch/" + name;
  std::string cmd = "mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) return ".";
  return dir;
}

}  // namespace drawtest
