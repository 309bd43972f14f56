#include "editor/instref.h"

#include "core/inst.h"
#include "modules/instcustom.h"

bool InstRef::IsModule() const { return m_pInst && m_pInst->IsModule(); }

bool InstRef::SendPanel(int kind, int px, int py, float zoom, qv::Graphics* g) const {
  if (!m_pInst || !(zoom > 0)) return false;
  int32_t point[2] = {px, py};
  CMouseMsg msg(kind, float(px) / zoom, float(py) / zoom, zoom, g);
  msg.m_pPoint = point;
  m_pInst->OnPanelEvent(&msg);
  return msg.IsHandled();
}

bool InstRef::HitTest(float px, float py, float zoom) const {
  if (!m_pInst || !(zoom > 0)) return false;
  return m_pInst->PanelHitTest((px - float(m_pInst->GetGridX()) * zoom) / zoom,
                               (py - float(m_pInst->GetGridY()) * zoom) / zoom);
}

bool InstRef::PanelContains(float px, float py, float zoom) const {
  if (!m_pInst || !(zoom > 0)) return false;
  return m_pInst->PanelContains((px - float(m_pInst->GetGridX()) * zoom) / zoom,
                                (py - float(m_pInst->GetGridY()) * zoom) / zoom);
}

int InstRef::GetPanelCursor(float px, float py) const {
  if (!m_pInst) return 0;
  return m_pInst->GetPanelItemAt(px, py) == 1 ? 169 : 104;
}

PixelRect InstRef::GetRectAtZoom(float zoom) const {
  PixelRect r;
  if (!m_pInst) return r;
  int l = 0, t = 0, w = 0, h = 0;
  m_pInst->GetRect(l, t, w, h, 1.0f);
  r.x = float(l) * zoom;
  r.y = float(t) * zoom;
  r.w = float(w) * zoom;
  r.h = float(h) * zoom;
  return r;
}

bool InstRef::HitResizeCorner(float px, float py, float zoom) const {
  if (!m_pInst || !m_pInst->HasPanel()) return false;
  const PixelRect r = GetRectAtZoom(zoom);
  PixelRect c{r.x + r.w - zoom, r.y + r.h - zoom, zoom + 1, zoom + 1};
  return c.Contains(px, py);
}

bool InstRef::HitPropertiesBox(float px, float py, float zoom) const {
  if (!IsModule() || !static_cast<CInstCustom*>(m_pInst)->HasPropertiesComponent()) return false;
  const PixelRect r = GetRectAtZoom(zoom);
  PixelRect c{r.x + r.w - 3 * zoom, r.y + r.h - 2 * zoom, 2 * zoom, 2 * zoom};
  return c.Contains(px, py);
}

PixelRect InstRef::GetFrontPanelRect(float zoom) const {
  PixelRect r;
  if (!IsModule()) return r;
  auto* m = static_cast<CInstCustom*>(m_pInst);
  if (!m->FindPanelComponent()) return r;
  r.x = m->GetFrontPanelX() * zoom;
  r.y = m->GetFrontPanelY() * zoom;
  r.w = m->GetFrontPanelWidth() * zoom;
  r.h = m->GetFrontPanelHeight() * zoom;
  return r;
}
