// The schematic window's view geometry (snapping, zooming about the centre, the level's
// bounds), panning, and the start, steps and end of the move, rubber-band and bend drags
// with the connector highlight that follows the mouse.
#include <algorithm>
#include <cmath>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/linkhandle.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/draw/image.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"

using namespace qv;

namespace {

constexpr uint32_t kLinkTimer = 1;
int RoundPx(float v) { return int(std::trunc(v + 0.5f)); }

Rect Grown(const Rect& r, int d) { return Rect(r.X - d, r.Y - d, r.Width + 2 * d, r.Height + 2 * d); }

Rect UnionRect(const Rect& a, const Rect& b) {
  if (a.Width <= 0 || a.Height <= 0) return b;
  if (b.Width <= 0 || b.Height <= 0) return a;
  Rect u;
  Rect::Union(u, a, b);
  return u;
}

Rect Band(int x1, int y1, int x2, int y2) {
  return Rect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
}

}  // namespace

Rect CSchematicWnd::RoundRect(const RectF& r) {
  const int l = int(std::trunc(r.X + 0.5f)), t = int(std::trunc(r.Y + 0.5f));
  const int rr = int(std::trunc(r.X + r.Width + 0.5f)), b = int(std::trunc(r.Y + r.Height + 0.5f));
  return Rect(l, t, rr - l, b - t);
}

Rect CSchematicWnd::GetSelectionRect(bool withLinks) const {
  RectF b = m_modifier.GetSelectionBounds(withLinks);
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  b.X -= ox;
  b.Y -= oy;
  return RoundRect(b);
}

void CSchematicWnd::SnapToGrid(int* x, int* y) const {
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const float gx = std::trunc((float(*x) + ox) / z + 0.5f), gy = std::trunc((float(*y) + oy) / z + 0.5f);
  int wx = RoundPx(gx * z - ox), wy = RoundPx(gy * z - oy);
  wx = std::max(0, wx);
  wy = std::max(0, wy);
  const int mx = std::min(RoundPx(255 * z - ox), m_clientW), my = std::min(RoundPx(255 * z - oy), m_clientH);
  *x = std::min(wx, mx);
  *y = std::min(wy, my);
}

bool CSchematicWnd::IsPanGesture(unsigned flags) { return (flags & MK_RBUTTON) != 0 || IsKeyDown(0x20); }

bool CSchematicWnd::IsPanelEditTarget(const InstRef& r) const {
  CInstCustom* m = r.AsModule();
  return m && m->m_pPanelComponent && !m->PanelFlagClear() && m_modifier.IsSelected(r);
}

void CSchematicWnd::ZoomAboutCentre(float z0, float z1) {
  if (!(z0 > 0) || !(z1 > 0)) return;
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const Point c = RectCentre(Rect(0, 0, m_clientW, m_clientH));
  const float ax = float(c.X) + ox, ay = float(c.Y) + oy;
  if (m_modifier.Selection().empty()) {
    ox += ax / z0 * z1 - ax;
    oy += ay / z0 * z1 - ay;
  } else {
    // The selection's bounds scaled to the new zoom.
    const float now = m_modifier.GetZoom();
    const RectF b = m_modifier.GetSelectionBounds(false);
    const float k = z1 / now;
    ox = (b.X + b.Width / 2) * k - float(c.X);
    oy = (b.Y + b.Height / 2) * k - float(c.Y);
  }
  if (RoundPx(255 * z1) < m_clientW) ox = 0;
  if (RoundPx(255 * z1) < m_clientH) oy = 0;
  m_modifier.SetViewOffset(std::max(0.0f, ox), std::max(0.0f, oy));
  UpdateNow();
}

// ---- Panning

void CSchematicWnd::SetPanSnapshot(bool on) {
  if (!on) {
    m_panSnapshot.reset();
    return;
  }
  const float z = m_modifier.GetZoom();
  const int side = RoundPx(255 * z + 2 * z);
  m_panSnapshot = std::make_unique<OffscreenBuffer>();
  m_panSnapshotZoom = z;
  m_panSnapshotLevel = m_modifier.GetCurrentModule().Get();
  // At the window's pixel ratio while the picture stays of a moderate size (a pan is brief;
  // past that it is drawn at one pixel a unit and scaled).
  const float ratio = m_wnd ? float(m_wnd->PixelRatio()) : 1.0f;
  if (float(side) * ratio <= 4096.0f) m_panSnapshot->SetPixelRatio(ratio);
  m_panSnapshot->Create(side, side);
  if (Graphics* g = m_panSnapshot->GetGraphics()) {
    GuiLockGuard lock(Synth());
    m_modifier.DrawWholeLevel(g, false);
  }
}

void CSchematicWnd::BeginPan(bool capture) {
  if (!CanEdit() && !CanEditPanel()) return;
  if (capture && m_wnd) m_wnd->SetCapture();
  m_panning = m_panArmed = true;
  if (!m_panSnapshotMode && m_modifier.GetZoom() <= 20) {
    m_panSnapshotMode = true;
    m_modifier.GetViewOffset(&m_panStartOrigin[0], &m_panStartOrigin[1]);
    SetPanSnapshot(true);
  }
}

void CSchematicWnd::KeepPanSnapshotCurrent() {
  if (!m_panSnapshotMode || !m_panSnapshot) return;
  if (m_panSnapshotZoom == m_modifier.GetZoom() && m_panSnapshotLevel == m_modifier.GetCurrentModule().Get()) return;
  if (m_modifier.GetZoom() <= 20) {
    SetPanSnapshot(true);
  } else {
    m_panSnapshotMode = false;
    SetPanSnapshot(false);
  }
}

// The snapshot ends with the pan whatever the zoom now is: a zoom key pressed during the pan
// may have taken it past 20, and a snapshot left in use would stand for the level from then on.
void CSchematicWnd::EndPan() {
  if (m_panSnapshotMode) {
    m_panSnapshotMode = false;
    SetPanSnapshot(false);
  }
  m_panArmed = false;
  if (m_panning) {
    m_panning = false;
    float ox = 0, oy = 0;
    m_modifier.GetViewOffset(&ox, &oy);
    m_modifier.SetViewOffset(ox, oy);
    UpdateNow();
  }
}

// One pan step to the window point p: the view moves by the way the mouse went since the
// last step (not along an axis the whole level already fits across), never below 0.
void CSchematicWnd::PanStep(int x, int y) {
  const float z = m_modifier.GetZoom();
  int dx = m_pressPoint[0] - x, dy = m_pressPoint[1] - y;
  if (float(m_clientW) > z * 255) dx = 0;
  if (float(m_clientH) > z * 255) dy = 0;
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  m_modifier.SetViewOffset(std::max(0.0f, ox + float(dx)), std::max(0.0f, oy + float(dy)));
  m_pressPoint[0] = x;
  m_pressPoint[1] = y;
  m_connHighlightShown = false;
  m_targetHighlightShown = false;
  UpdateNow();
}

// ---- Moving components

// The selection is measured with the links between its items, as the arrow keys measure it:
// their bend points move with it and must stay inside the level too (they are bytes and would
// wrap round).
bool CSchematicWnd::ClampMove(int* x, int* y) const {
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const RectF b = m_modifier.GetSelectionItemsBounds(true, false, false);
  float px = float(*x), py = float(*y);
  const float tlx = px - float(m_dragOffset[0]) + ox, tly = py - float(m_dragOffset[1]) + oy;
  if (tlx < 0) px -= tlx;
  else if (tlx > 255 * z - b.Width) px -= tlx - (255 * z - b.Width);
  if (tly < 0) py -= tly;
  else if (tly > 255 * z - b.Height) py -= tly - (255 * z - b.Height);
  const int nx = RoundPx(px), ny = RoundPx(py);
  const bool changed = nx != *x || ny != *y;
  *x = nx;
  *y = ny;
  return changed;
}

void CSchematicWnd::BeginMove(int x, int y) {
  if (m_moveSet.empty()) m_moveSet = m_modifier.Selection();
  m_moveApplied[0] = m_moveApplied[1] = 0;
  m_pressPoint[0] = m_lastPoint[0] = x;
  m_pressPoint[1] = m_lastPoint[1] = y;
  if (m_wnd) m_wnd->SetCapture();
  if (m_screenBuffer.Width() && m_screenBuffer.Height()) RepaintAll();
  m_moving = true;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const RectF b = m_modifier.GetSelectionItemsBounds(true, false, false);  // as ClampMove measures
  SnapToGrid(&x, &y);
  m_pressSnap[0] = x - m_pressPoint[0];
  m_pressSnap[1] = y - m_pressPoint[1];
  m_dragOffset[0] = RoundPx(float(x) + ox - b.X);
  m_dragOffset[1] = RoundPx(float(y) + oy - b.Y);
  m_moveClearsSyncFlag = false;
  for (const InstRef& r : m_moveSet) {
    if (CInstCustom* m = r.AsModule()) {
      if (m->GetFlags() & kModuleNotCountedAsCopy) m_moveClearsSyncFlag = true;
      const PixelRect q = r.GetRectAtZoom(z);
      const float wx = q.x - ox, wy = q.y - oy;
      const bool outside = wx < 0 || wy < 0 || wx + q.w > float(m_clientW) || wy + q.h > float(m_clientH);
      if (outside) {
        // Drawn once so that its picture is ready while it is dragged in.
        Bitmap scratch(10, 10, PixelFormat32bppARGB);
        Graphics g(&scratch);
        m->Draw(&g, z);
      }
    }
    r.SetSyncExcluded(true);
  }
  ChooseCursor(0, x, y);
}

void CSchematicWnd::ClearMoveDrag() {
  if (m_wnd) m_wnd->ReleaseCapture();
  for (const InstRef& r : m_moveSet) r.SetSyncExcluded(false);
  m_moveSet.clear();
  for (ModifierAction* a : m_liveActions) delete a;
  m_liveActions.clear();
  m_moving = false;
}

void CSchematicWnd::ProposeAutoLinks() {
  const AppSettings& s = GetAppSettings();
  if (!s.autoLink) return;
  // Held still for "Complete Delay", the proposals are drawn and then made (OnTimer 1-3).
  KillLinkTimer();
  m_autoLinkTicks = 0;
  if (s.autoComplete) SetLinkTimer(kLinkTimer, unsigned(std::max(1, s.completeDelay)));
  const std::vector<InstRef>& dragged = m_moveSet.empty() ? m_modifier.Selection() : m_moveSet;
  auto found = m_modifier.GetAutoLinkCandidates(dragged);
  if (!(found == m_autoLinkCandidates)) {
    m_autoLinkCandidates = found;
    m_candidatesDrawn = false;
  }
}

void CSchematicWnd::EndAutoLink() {
  m_autoLinkProposals.clear();
  m_autoLinkCandidates.clear();
  if (m_linkTimer >= 1 && m_linkTimer <= 3) KillLinkTimer();  // the hovered link's pulse goes on
  m_autoLinkTicks = 0;
}

// ---- Rubber band

void CSchematicWnd::BeginRubberBand(int x, int y) {
  if (m_screenBuffer.Width() && m_screenBuffer.Height()) RepaintAll();
  if (m_wnd) m_wnd->SetCapture();
  m_rubberBand = true;
  m_pressPoint[0] = x;
  m_pressPoint[1] = y;
  m_selectionAtDragStart = m_modifier.Selection();
  m_captureItem.Clear();
  m_captureSet = false;
}

void CSchematicWnd::RubberBandStep(int x, int y, int px, int py) {
  GuiLockGuard lock(Synth());
  const Rect before = GetSelectionRect(false);
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  m_rubberRect = Band(m_pressPoint[0], m_pressPoint[1], x, y);
  const RectF level(float(m_rubberRect.X) + ox, float(m_rubberRect.Y) + oy, float(m_rubberRect.Width),
                    float(m_rubberRect.Height));
  std::vector<InstRef>& sel = m_modifier.Selection();
  sel = m_selectionAtDragStart;
  m_modifier.SelectList(m_modifier.CollectInRect(level, GetAppSettings().dragSelectEnclose), false);
  Rect area = UnionRect(before, GetSelectionRect(false));
  area = UnionRect(area, Grown(Band(m_pressPoint[0], m_pressPoint[1], px, py), 2));
  area = UnionRect(area, Grown(m_rubberRect, 2));
  PaintRect(area);
}

void CSchematicWnd::EndRubberBand(unsigned flags) {
  if (m_wnd) m_wnd->ReleaseCapture();
  {
    GuiLockGuard lock(Synth());
    m_modifier.Selection() = m_selectionAtDragStart;
    for (const InstRef& r : m_modifier.Selection()) r.SetSyncExcluded(false);
    float ox = 0, oy = 0;
    m_modifier.GetViewOffset(&ox, &oy);
    const float x1 = float(m_rubberRect.X) + ox, y1 = float(m_rubberRect.Y) + oy;
    const float x2 = x1 + float(m_rubberRect.Width), y2 = y1 + float(m_rubberRect.Height);
    const bool keep = (flags & MK_SHIFT) != 0;
    if (GetAppSettings().dragSelectEnclose) m_modifier.SelectEnclosed(x1, y1, x2, y2, keep);
    else m_modifier.SelectTouching(x1, y1, x2, y2, keep);
    for (const InstRef& r : m_modifier.Selection()) r.SetSyncExcluded(false);
    m_selectionAtDragStart.clear();
    m_rubberRect = Rect();
    m_rubberBand = false;
  }
  UpdateNow();
}

// ---- Bending links

void CSchematicWnd::BeginBend(int x, int y) {
  for (InstRef& r : m_modifier.Selection()) r.SetMark(0);
  UpdateNow();
  CLink* l = m_hoveredLink;
  if (!l) return;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const Rect before = RoundRect(m_modifier.GetLinkBounds(l));
  m_bendPoints.clear();
  CBendPoints* bp = l->GetBendPoints();
  const int n = bp ? bp->GetCount() : 0;
  for (int i = 0; i < n; ++i) m_bendPoints.emplace_back(bp->GetX(i), bp->GetY(i));
  const float lx = float(x) + ox, ly = float(y) + oy;
  // The bend point whose square of half a grid square holds the point (its left and top edges
  // in, its right and bottom ones out), as the cursor over it shows.
  m_bendIndex = LinkHandle(l).HitBendPoint(lx, ly, z / 2, z, nullptr);
  if (m_bendIndex < 0) {
    // A new bend point at the snapped point, in its place along the drawn path. A snapped point
    // more than a square off the path (the hover's reach and the snap together) takes the
    // place of the point pressed.
    int sx = x, sy = y;
    SnapToGrid(&sx, &sy);
    LinkHandle h(l);
    m_bendIndex = h.InsertBendPoint(float(sx) + ox, float(sy) + oy, z);
    if (m_bendIndex < 0) {
      m_bendIndex = h.InsertBendPoint(lx, ly, z);
      if (m_bendIndex >= 0) h.MoveBendPoint(m_bendIndex, float(sx) + ox, float(sy) + oy, z);
    }
  }
  const Rect after = RoundRect(m_modifier.GetLinkBounds(l));
  PaintRect(Grown(UnionRect(Rect(before.X - int(ox), before.Y - int(oy), before.Width, before.Height),
                            Rect(after.X - int(ox), after.Y - int(oy), after.Width, after.Height)),
                  int(z) + 2));
}

void CSchematicWnd::BendStep(int x, int y) {
  CLink* l = m_hoveredLink;
  CBendPoints* bp = l ? l->GetBendPoints() : nullptr;
  if (!bp || m_bendIndex < 0 || m_bendIndex >= bp->GetCount()) return;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const Rect before = RoundRect(m_modifier.GetLinkBounds(l));
  SnapToGrid(&x, &y);
  const int gx = std::clamp(RoundPx((float(x) + ox) / z), 0, 255), gy = std::clamp(RoundPx((float(y) + oy) / z), 0, 255);
  if (bp->GetX(m_bendIndex) == gx && bp->GetY(m_bendIndex) == gy) return;
  bp->Set(m_bendIndex, uint8_t(gx), uint8_t(gy));
  const Rect after = RoundRect(m_modifier.GetLinkBounds(l));
  PaintRect(Grown(UnionRect(Rect(before.X - int(ox), before.Y - int(oy), before.Width, before.Height),
                            Rect(after.X - int(ox), after.Y - int(oy), after.Width, after.Height)),
                  int(z) + 2));
}

void CSchematicWnd::UpdateConnectorHighlight(unsigned, int x, int y) {
  if (m_modifier.IsRunMode() || m_hoveredButton != -1) return;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const int lx = RoundPx(float(x) + ox), ly = RoundPx(float(y) + oy);
  bool shown = false;
  Rect rect;
  InstRef hit;
  if (m_modifier.HitTestComponent(lx, ly, hit) && !hit.HitResizeCorner(float(lx), float(ly), z) &&
      !(IsPanelEditTarget(hit) && hit.PanelContains(float(lx), float(ly), z))) {
    const int n = hit.ConnectorAt(lx, ly, z);
    if (n >= 0) {
      const PixelRect c = hit.GetConnectorRect(n, z);
      rect = Grown(RoundRect(RectF(c.x - ox, c.y - oy, c.w, c.h)), int(std::trunc(z)));
      shown = true;
    }
  }
  const bool changed = shown != m_connHighlightShown || rect.X != m_connHighlight.X || rect.Y != m_connHighlight.Y ||
                       rect.Width != m_connHighlight.Width || rect.Height != m_connHighlight.Height;
  const Rect old = m_connHighlight;
  const bool wasShown = m_connHighlightShown;
  m_connHighlightShown = shown;
  m_connHighlight = shown ? rect : Rect();
  if (!changed) return;
  if (wasShown) PaintRect(old);
  if (shown) PaintRect(rect);
}

void CSchematicWnd::EndPanelEditing() { m_panelEditor.Clear(); }
