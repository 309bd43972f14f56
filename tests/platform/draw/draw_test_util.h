// Helpers of the drawing tests: pixel probes on bitmaps.
#pragma once
#include <cstdlib>
#include <string>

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
// A scratch directory under the build tree.
inline std::string ScratchDir(const std::string& name) {
  const char* b = std::getenv("QV_BINARY_DIR");
  std::string dir = std::string(b ? b : ".") + "/test-scratch/" + name;
  std::string cmd = "mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) return ".";
  return dir;
}

}  // namespace drawtest
