// An off-screen picture of a window: a 32-bit premultiplied ARGB bitmap with its Graphics,
// created lazily at its stored size and released whenever the size changes.
#pragma once
#include <memory>

#include "platform/draw/graphics.h"

class OffscreenBuffer {
 public:
  void Release();
  // Stores the size; releases the picture when it differs.
  void Resize(int w, int h);
  void Create(int w, int h);
  // Creates at the stored size when both sides are non-zero.
  void Recreate();
  // Draws the picture at (0, 0) into the target. True when nothing needs drawing (a size of
  // zero) or the picture was drawn; false after creating a missing picture (render, retry).
  bool DrawCached(qv::Graphics* target);
  // Copies a part of the picture (the whole without a rectangle) to the same place.
  bool CopyRect(qv::Graphics* target, const qv::Rect* rect);
  qv::Graphics* GetGraphics() const { return m_graphics.get(); }
  qv::Bitmap* GetBitmap() const { return m_bitmap.get(); }
  int Width() const { return m_w; }
  int Height() const { return m_h; }

 private:
  std::unique_ptr<qv::Bitmap> m_bitmap;
  std::unique_ptr<qv::Graphics> m_graphics;
  int m_w = 0, m_h = 0;
};
