/*
 * Keeps a window's picture between paints, buffers single paints of an area, and builds the
 * picture for a drag. OffscreenBuffer works on demand: DrawCached and CopyRect create a missing
 * picture and return false, after which the caller renders through GetGraphics and calls again.
 * Release sets the picture aside as a spare, and Create takes it back when the size matches.
 */
#include "editor/offscreen.h"

#include <algorithm>

using namespace qv;

void OffscreenBuffer::Release() {
  ++m_generation;
  // The Graphics draws on the bitmap, so it goes before the bitmap is set aside.
  m_graphics.reset();
  if (m_bitmap) {
    m_spare = std::move(m_bitmap);
    // The spare is labelled with the stored size, so Release must run before m_w and m_h change,
    // as it does in Resize and Create.
    m_spareW = m_w;
    m_spareH = m_h;
  }
}

void OffscreenBuffer::Resize(int w, int h) {
  if (w != m_w || h != m_h) {
    Release();
    m_spare.reset();
  }
  m_w = w;
  m_h = h;
}

void OffscreenBuffer::SetPixelRatio(float ratio) {
  // Written as a negation so that NaN also becomes 1.
  if (!(ratio > 1.0f)) ratio = 1.0f;
  if (ratio != m_ratio) {
    Release();
    m_spare.reset();
  }
  m_ratio = ratio;
}

void OffscreenBuffer::Create(int w, int h) {
  Release();
  m_w = w;
  m_h = h;
  if (w <= 0 || h <= 0) return;
  ++m_generation;
  // The spare was made at this ratio (a change of ratio drops it) and is taken at its size only.
  const bool reuse = m_spare && m_spareW == w && m_spareH == h;
  if (reuse) m_bitmap = std::move(m_spare);
  else m_bitmap.reset(new Bitmap(w, h, PixelFormat32bppPARGB, m_ratio)), ++m_made;
  m_spare.reset();
  m_graphics.reset(new Graphics(m_bitmap.get()));
  if (reuse) m_graphics->Clear(Color(0));  // as a new picture
}

void OffscreenBuffer::Recreate() {
  if (m_w > 0 && m_h > 0) Create(m_w, m_h);
}

bool OffscreenBuffer::DrawCached(Graphics* target) {
  if (m_w <= 0 || m_h <= 0) return true;
  if (!m_bitmap) {
    Create(m_w, m_h);
    return false;
  }
  if (!target) return true;
  const CompositingMode old = target->GetCompositingMode();
  target->SetCompositingMode(CompositingModeSourceCopy);
  const Status s = target->DrawImage(m_bitmap.get(), 0, 0);
  target->SetCompositingMode(old);
  // A failed draw is treated like a missing picture: the next call creates one and asks for
  // rendering again.
  if (s != Ok) {
    Release();
    return false;
  }
  return true;
}

bool OffscreenBuffer::CopyRect(Graphics* target, const Rect* rect) {
  if (!m_bitmap) {
    Create(m_w, m_h);
    return false;
  }
  if (!target) return true;
  if (!rect) return DrawCached(target);
  Rect r = *rect;
  // A rectangle wholly outside the picture leaves nothing to copy, which counts as done.
  if (!Rect::Intersect(r, r, Rect(0, 0, m_w, m_h))) return true;
  const CompositingMode old = target->GetCompositingMode();
  target->SetCompositingMode(CompositingModeSourceCopy);
  target->DrawImage(m_bitmap.get(), Rect(r.X, r.Y, r.Width, r.Height), r.X, r.Y, r.Width, r.Height, UnitPixel);
  target->SetCompositingMode(old);
  return true;
}

MemDC::MemDC(Graphics* target, const Rect& area, uint32_t background) : m_target(target), m_area(area) {
  // An empty area still gets a picture of one pixel to draw on; the destructor does not copy it.
  const int w = std::max(1, area.Width), h = std::max(1, area.Height);
  m_bitmap.reset(new Bitmap(w, h, PixelFormat32bppPARGB, target ? target->PixelRatio() : 1.0f));
  m_graphics.reset(new Graphics(m_bitmap.get()));
  m_graphics->Clear(Color(background));
  // Callers draw in the target's coordinates: for an area at (100, 40), the point (110, 45) lands
  // on pixel (10, 5).
  m_graphics->TranslateTransform(-float(area.X), -float(area.Y));
}

MemDC::~MemDC() {
  m_graphics.reset();
  if (!m_target || m_area.Width <= 0 || m_area.Height <= 0) return;
  const CompositingMode old = m_target->GetCompositingMode();
  m_target->SetCompositingMode(CompositingModeSourceCopy);
  m_target->DrawImage(m_bitmap.get(), float(m_area.X), float(m_area.Y));
  m_target->SetCompositingMode(old);
}

void DragImageList::SetImage(Bitmap* picture) {
  m_dragActive = false;
  m_image.reset();
  m_w = m_h = 0;
  if (!picture) return;
  m_w = int(picture->GetWidth());
  m_h = int(picture->GetHeight());
  if (m_w <= 0 || m_h <= 0) return;
  m_image.reset(new Bitmap(m_w, m_h, PixelFormat32bppPARGB));
  Graphics g(m_image.get());
  g.Clear(Color(0xFF000000));
  g.DrawImage(picture, 0.0f, 0.0f);
}
