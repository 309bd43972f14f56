// An off-screen picture of a window: a 32-bit premultiplied ARGB bitmap with its Graphics,
// created lazily at its stored size and pixel ratio and released whenever either changes. A
// released picture keeps its pixels' memory for the next one of the same size (made clear, as a
// new one): a window drawn afresh at every edit does not allocate and give back a picture of its
// size each time.
#pragma once
#include <memory>

#include "platform/draw/graphics.h"

class OffscreenBuffer {
 public:
  void Release();
  // Stores the size; releases the picture when it differs.
  void Resize(int w, int h);
  void SetSize(int w, int h) { Resize(w, h); }
  // Pixels per unit of the picture (the window's screen scale); releases the picture when it
  // differs. Sizes and rectangles stay in units.
  void SetPixelRatio(float ratio);
  float PixelRatio() const { return m_ratio; }
  void Create(int w, int h);
  // Creates at the stored size when both sides are non-zero.
  void Recreate();
  // Draws the picture at (0, 0) into the target. True when nothing needs drawing (a size of
  // zero) or the picture was drawn; false after creating a missing picture (render, retry).
  bool DrawCached(qv::Graphics* target);
  // Copies a part of the picture (the whole without a rectangle) to the same place.
  bool CopyRect(qv::Graphics* target, const qv::Rect* rect);
  bool DrawRect(qv::Graphics* target, const qv::Rect* rect) { return CopyRect(target, rect); }
  // Every hand-out of the Graphics counts as a change of the picture (Generation).
  qv::Graphics* GetGraphics() const {
    ++m_generation;
    return m_graphics.get();
  }
  // Changes when the picture may have changed (made, released, its Graphics handed out).
  unsigned Generation() const { return m_generation; }
  qv::Bitmap* GetBitmap() const { return m_bitmap.get(); }
  int Width() const { return m_w; }
  int Height() const { return m_h; }
  // How many pictures were allocated so far (a released one taken again is not counted).
  unsigned PicturesMade() const { return m_made; }

 private:
  std::unique_ptr<qv::Bitmap> m_bitmap;
  std::unique_ptr<qv::Graphics> m_graphics;
  std::unique_ptr<qv::Bitmap> m_spare;  // the released picture, for the next of its size
  int m_w = 0, m_h = 0;
  float m_ratio = 1.0f;
  mutable unsigned m_generation = 0;
  unsigned m_made = 0;
  int m_spareW = 0, m_spareH = 0;  // the spare picture's size
};

// A buffered paint: drawing goes into a picture of the area (its top-left corner at the
// area's origin, filled with the background colour first) that is copied to the target when
// the object goes out of scope. Without a target the drawing is kept and dropped.
class MemDC {
 public:
  MemDC(qv::Graphics* target, const qv::Rect& area, uint32_t background = 0xFFFFFFFF);
  ~MemDC();
  MemDC(const MemDC&) = delete;
  MemDC& operator=(const MemDC&) = delete;
  qv::Graphics* Get() const { return m_graphics.get(); }
  qv::Graphics* operator->() const { return m_graphics.get(); }
  qv::Bitmap* Picture() const { return m_bitmap.get(); }

 private:
  qv::Graphics* m_target;
  qv::Rect m_area;
  std::unique_ptr<qv::Bitmap> m_bitmap;
  std::unique_ptr<qv::Graphics> m_graphics;
};

// The drag image of items dragged out of the schematic window: the picture over an opaque
// black background. Setting another picture ends a drag in progress.
class DragImageList {
 public:
  explicit DragImageList(qv::Bitmap* picture) { SetImage(picture); }
  void SetImage(qv::Bitmap* picture);
  void BeginDrag() { m_dragActive = true; }
  bool IsDragActive() const { return m_dragActive; }
  int Width() const { return m_w; }
  int Height() const { return m_h; }
  qv::Bitmap* Image() const { return m_image.get(); }

 private:
  std::unique_ptr<qv::Bitmap> m_image;
  int m_w = 0, m_h = 0;
  bool m_dragActive = false;
};
