// Pixel checks of the wiring components' drawings.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/draw/image.h"

namespace wiringtest {

// The pixel at (x, y) shows the colour argb painted over the opaque colour `under` (within 3
// per channel).
inline ::testing::AssertionResult PaintedOver(qv::Bitmap& bmp, int x, int y, uint32_t argb, uint32_t under) {
  qv::Color px;
  bmp.GetPixel(x, y, &px);
  const uint32_t got = px.GetValue();
  const int a = int(argb >> 24);
  for (int shift : {16, 8, 0}) {
    const int c = int((argb >> shift) & 0xFF), u = int((under >> shift) & 0xFF);
    const int want = (c * a + u * (255 - a) + 127) / 255;
    if (std::abs(int((got >> shift) & 0xFF) - want) > 3) {
      char text[96];
      std::snprintf(text, sizeof text, "pixel (%d, %d) is %08X, not %08X over %08X", x, y, unsigned(got), unsigned(argb),
                    unsigned(under));
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace wiringtest
