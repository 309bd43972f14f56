#include "editor/offscreen.h"

using namespace qv;

void OffscreenBuffer::Release() {
  m_graphics.reset();
  m_bitmap.reset();
}

void OffscreenBuffer::Resize(int w, int h) {
  if (w != m_w || h != m_h) Release();
  m_w = w;
  m_h = h;
}

void OffscreenBuffer::Create(int w, int h) {
  Release();
  m_w = w;
  m_h = h;
  if (w <= 0 || h <= 0) return;
  m_bitmap.reset(new Bitmap(w, h, PixelFormat32bppPARGB));
  m_graphics.reset(new Graphics(m_bitmap.get()));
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
  if (!Rect::Intersect(r, r, Rect(0, 0, m_w, m_h))) return true;
  const CompositingMode old = target->GetCompositingMode();
  target->SetCompositingMode(CompositingModeSourceCopy);
  target->DrawImage(m_bitmap.get(), Rect(r.X, r.Y, r.Width, r.Height), r.X, r.Y, r.Width, r.Height, UnitPixel);
  target->SetCompositingMode(old);
  return true;
}
