// The drags of the schematic window from step to end: link drags, moves with their automatic
// link proposals and the window's timers, resizing and bend points. Live changes made during
// a drag are taken back at its end and recorded as one undoable action each.
#include <algorithm>
#include <cmath>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "editor/actions.h"
#include "editor/linkhandle.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"

using namespace qv;

namespace {

// Bounds of the selection (level pixels), with the links attached to it when asked.
RectF SelectionBounds(CSchematicModifier& m, bool links) { return m.GetSelectionItemsBounds(false, false, links); }

Rect ToWindowRect(CSchematicModifier& m, const RectF& r) {
  if (r.Width <= 0 && r.Height <= 0) return Rect();
  float ox = 0, oy = 0;
  m.GetViewOffset(&ox, &oy);
  return Rect(int(std::floor(r.X - ox)), int(std::floor(r.Y - oy)), int(std::ceil(r.Width)) + 1,
              int(std::ceil(r.Height)) + 1);
}

Rect Union(const Rect& a, const Rect& b) {
  if (a.Width <= 0 || a.Height <= 0) return b;
  if (b.Width <= 0 || b.Height <= 0) return a;
  const int l = std::min(a.X, b.X), t = std::min(a.Y, b.Y);
  const int r = std::max(a.X + a.Width, b.X + b.Width), btm = std::max(a.Y + a.Height, b.Y + b.Height);
  return Rect(l, t, r - l, btm - t);
}

struct GridRect {
  int x = 0, y = 0, w = 0, h = 0;
};
GridRect GridOf(CInst* c) {
  GridRect g;
  if (c) c->GetRect(g.x, g.y, g.w, g.h, 1.0f);
  return g;
}

}  // namespace

// ---- Link drag

void CSchematicWnd::StartLinkDrag(int fx, int fy, int x, int y) {
  if (m_bBuffersStale) {
    RepaintAll();
    m_bBuffersStale = false;
  }
  HideToolTip();
  m_linkDrag = true;
  if (m_wnd) m_wnd->SetCapture();
  m_linkStartPoint[0] = fx;
  m_linkStartPoint[1] = fy;
  m_lastPoint[0] = x;
  m_lastPoint[1] = y;
  LinkDragStep(x, y, x, y);
}

// The link a drag from a linked input carries (that input's last link); null for a drag from an
// output.
CLink* CSchematicWnd::CarriedLink() {
  int sx = 0, sy = 0;
  ToSchematic(m_pressPoint[0], m_pressPoint[1], &sx, &sy);
  InstRef item = m_modifier.HitTestComponent(sx, sy, false);
  const int n = item ? item.ConnectorAt(sx, sy, m_modifier.GetZoom()) : -1;
  return n >= 0 && item.IsInputNumber(n) ? item.GetLastInLink(n) : nullptr;
}

// The window area a link drag's line (or its picked-up link) covers with its end at (ex, ey).
Rect CSchematicWnd::LinkDragArea(int ex, int ey) {
  float l = float(std::min(m_linkStartPoint[0], ex)), t = float(std::min(m_linkStartPoint[1], ey));
  float r = float(std::max(m_linkStartPoint[0], ex)), b = float(std::max(m_linkStartPoint[1], ey));
  const float z = m_modifier.GetZoom();
  if (m_linkPickedUp) {
    if (CLink* carried = CarriedLink()) {
      float ox = 0, oy = 0;
      m_modifier.GetViewOffset(&ox, &oy);
      for (const PointF& q : LinkHandle(carried).GetBendPoints(z)) {
        l = std::min(l, q.X - ox);
        t = std::min(t, q.Y - oy);
        r = std::max(r, q.X - ox);
        b = std::max(b, q.Y - oy);
      }
    }
  }
  // The curve may swing past its points; the pen and its antialiased edge.
  const int d = int(2 * z) + 2;
  return Rect(int(std::floor(l)) - d, int(std::floor(t)) - d, int(std::ceil(r - l)) + 2 * d + 1,
              int(std::ceil(b - t)) + 2 * d + 1);
}

void CSchematicWnd::LinkDragStep(int prevX, int prevY, int x, int y) {
  // What the step changes is painted at once: the line to its previous end and to
  // its new one, and the target's ring.
  const Rect oldArea = Union(LinkDragArea(prevX, prevY), m_targetHighlightShown ? m_targetHighlight : Rect());
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  m_linkTargetValid = true;
  m_lastPoint[0] = x;
  m_lastPoint[1] = y;
  const float z = m_modifier.GetZoom();
  InstRef item = m_modifier.HitTestComponent(sx, sy, false);
  const int n = item ? item.ConnectorAt(sx, sy, z) : -1;
  bool snapped = false;
  Rect target;
  if (n >= 0 && item.IsInputNumber(n)) {
    int px = 0, py = 0;
    ToSchematic(m_pressPoint[0], m_pressPoint[1], &px, &py);
    InstRef pressed = m_modifier.HitTestComponent(px, py, false);
    const bool own = pressed == item && pressed.ConnectorAt(px, py, z) == n;
    // Away from the link's own input, an input that already holds a link from the fixed end
    // takes no second one between the same two connectors.
    if (own || (m_modifier.CanLink(m_linkFrom, m_linkFromConnector, item, n) &&
                !item.FindLinkFrom(n, m_linkFrom, m_linkFromConnector))) {
      float cx = 0, cy = 0;
      item.GetConnectorCentre(n, z, &cx, &cy);
      float wx = 0, wy = 0;
      m_modifier.ToWindowPoint(cx, cy, &wx, &wy);
      m_lastPoint[0] = int(std::lround(wx));
      m_lastPoint[1] = int(std::lround(wy));
      float ox = 0, oy = 0;
      m_modifier.GetViewOffset(&ox, &oy);
      const PixelRect c = item.GetConnectorRect(n, z);
      const Rect r = RoundRect(RectF(c.x - ox, c.y - oy, c.w, c.h));
      const int d = int(std::trunc(z));
      target = Rect(r.X - d, r.Y - d, r.Width + 2 * d, r.Height + 2 * d);
      snapped = true;
    } else {
      m_linkTargetValid = false;
    }
  } else if (n >= 0) {
    m_linkTargetValid = false;
  }
  m_targetHighlightShown = snapped;
  m_targetHighlight = snapped ? target : Rect();
  ChooseCursor(0, x, y);
  const Rect newArea = Union(LinkDragArea(m_lastPoint[0], m_lastPoint[1]), snapped ? target : Rect());
  if (m_screenBuffer.GetGraphics()) PaintRect(Union(oldArea, newArea));
  else if (m_wnd) m_wnd->Invalidate();
}

void CSchematicWnd::EndLinkDrag() {
  if (m_wnd) m_wnd->ReleaseCapture();
  m_linkDrag = false;
  if (m_linkTargetValid) {
    int ax = 0, ay = 0, bx = 0, by = 0;
    ToSchematic(m_pressPoint[0], m_pressPoint[1], &ax, &ay);
    ToSchematic(m_lastPoint[0], m_lastPoint[1], &bx, &by);
    DropLink(ax, ay, bx, by);
  }
  m_linkPickedUp = false;
  m_connHighlightShown = false;  // the target's and the connector's highlights go
  m_targetHighlightShown = false;
  UpdateNow();
}

void CSchematicWnd::DropLink(int ax, int ay, int bx, int by) {
  const float z = m_modifier.GetZoom();
  InstRef a = m_modifier.HitTestComponent(ax, ay, false);
  InstRef b = m_modifier.HitTestComponent(bx, by, false);
  const int e = a ? a.ConnectorAt(ax, ay, z) : -1;
  const int f = b ? b.ConnectorAt(bx, by, z) : -1;
  if (e >= 0 && a.IsInputNumber(e)) {
    if (f == -1) DoAction(new ActDeleteTopLink(&m_modifier, a, e));
    else if (a == b && f == e) DoAction(new ActMoveLinkPos(&m_modifier, a, e, -1, 0));
    else DoAction(new ActMoveLink(&m_modifier, a, e, b, f));
  } else if (e >= 0 && f != -1) {
    DoAction(new ActCreateNewLink(&m_modifier, a, e, b, f, false));
  }
}

// ---- Move drag

// The move counts whole squares from the raw press point while ClampMove measures from the
// snapped one.
bool CSchematicWnd::ClampMoveFromPress(int* x, int* y) const {
  int cx = *x + m_pressSnap[0], cy = *y + m_pressSnap[1];
  const bool changed = ClampMove(&cx, &cy);
  *x = cx - m_pressSnap[0];
  *y = cy - m_pressSnap[1];
  return changed;
}

void CSchematicWnd::MoveStep(unsigned flags, int px, int py, int x, int y) {
  ChooseCursor(flags, x, y);
  if (GetAppSettings().autoLink)
    SetStatusText("Auto link by holding connectors opposite each other. Right-click to create the link immediately");
  if (px == x && py == y) return;
  // The selection as drawn: outline, tags, action bar and links.
  const Rect before = SelectionArea();
  const float z = m_modifier.GetZoom();
  // Back to the start, then to the new point (whole squares, towards zero), moved as the
  // selection moves: the bend points between moved items and the module's connector layout
  // follow at each step.
  const std::vector<InstRef> sel = m_modifier.Selection();
  CSchematicModifier::MoveItemsBySquares(sel, -m_moveApplied[0], -m_moveApplied[1], z);
  m_moveApplied[0] = m_moveApplied[1] = 0;
  int nx = x, ny = y;
  ClampMoveFromPress(&nx, &ny);
  const int gx = int(std::trunc(float(nx - m_pressPoint[0]) / z)), gy = int(std::trunc(float(ny - m_pressPoint[1]) / z));
  CSchematicModifier::MoveItemsBySquares(sel, gx, gy, z);
  m_moveApplied[0] = gx;
  m_moveApplied[1] = gy;
  if (m_moveSet.size() == 1) ProposeAutoLinks();
  const Rect after = SelectionArea();
  if (m_screenBuffer.GetGraphics()) PaintRect(Union(before, after));
}

Rect CSchematicWnd::SelectionArea() const {
  Rect r = GetSelectionRect(true);
  if (r.Width <= 0 && r.Height <= 0) return r;
  // One pixel more on every side for the antialiased edges of the outline.
  return Rect(r.X - 1, r.Y - 1, r.Width + 2, r.Height + 2);
}

void CSchematicWnd::EndMove(int dx, int dy, bool copy) {
  for (const InstRef& r : m_moveSet) r.SetSyncExcluded(false);  // before anything is recorded
  // A module that came with flag 0x04 counts among its copies again: their sync marks and
  // counts change wherever they stand (a click that moved nothing repaints nothing else).
  struct RepaintAtEnd {
    CSchematicWnd* w = nullptr;
    ~RepaintAtEnd() {
      if (w) w->RepaintAll();
    }
  } syncMarks{m_moveClearsSyncFlag ? this : nullptr};
  m_moveClearsSyncFlag = false;
  if (!CanEdit()) {
    ClearMoveDrag();
    return;
  }
  const float z = m_modifier.GetZoom();
  {
    GuiLockGuard lock(Synth());
    CSchematicModifier::MoveItemsBySquares(m_modifier.Selection(), -m_moveApplied[0], -m_moveApplied[1], z);
  }
  m_moveApplied[0] = m_moveApplied[1] = 0;
  const int gx = int(std::trunc(float(dx) / z)), gy = int(std::trunc(float(dy) / z));
  CInstCustom* shown = m_modifier.ShownModule();
  // The drag is over before its action runs: a box that the action opens (a refusal) has the
  // window painted whole behind it, not the drag's picture.
  std::vector<ModifierAction*> live;
  live.swap(m_liveActions);
  ClearMoveDrag();
  if (copy && (gx != 0 || gy != 0) && shown && !m_modifier.Selection().empty()) {
    // Ctrl held: the selection stays, its copies stand at the offset; the links the drag
    // made live belonged to the moved originals and are taken back. One action: the copies
    // dropped where they stand.
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
      (*it)->Undo();
      delete *it;
    }
    // A copy the level's record cannot hold is refused before any copy is made: the
    // selection stays as it was.
    if (const std::string why = CopyLimitRefusal(); !why.empty()) {
      RefuseEdit(why);
      return;
    }
    const int heightBefore = shown->GetSymbolHeight();
    const std::vector<InstRef> originals = m_modifier.Selection();
    m_modifier.DuplicateSelectionAndMove(dx, dy);
    const std::vector<InstRef> copies = m_modifier.Selection();
    if (copies.empty()) m_modifier.Selection() = originals;  // nothing the level takes: no copy
    if (!copies.empty()) {
      auto* drop = new ActDropItems(&m_modifier, 0, 0, copies);
      drop->moduleHeightBefore = heightBefore;
      DoAction(drop);
      m_modifier.ClearSelection();
      if (LastActionRefusal().empty()) m_modifier.Selection() = copies;  // refused: the copies are gone
    }
    return;
  }
  if (dx != 0 || dy != 0) DoAction(new ActOffsetSelected(&m_modifier, float(dx), float(dy)));
  for (ModifierAction* a : live) {
    a->Undo();
    DoAction(a);
  }
}

// The levels the selection's copies would go to, each with the copies it would get, against
// the component count its record holds (the copies bring no links of their own).
std::string CSchematicWnd::CopyLimitRefusal() {
  std::vector<std::pair<CInstCustom*, size_t>> levels;
  for (const InstRef& r : m_modifier.Selection()) {
    CInst* c = r.Get();
    CInstCustom* p = c ? c->GetParent() : nullptr;
    if (!p) continue;
    auto it = std::find_if(levels.begin(), levels.end(), [&](const auto& l) { return l.first == p; });
    if (it == levels.end()) levels.emplace_back(p, 1);
    else ++it->second;
  }
  for (const auto& [level, copies] : levels)
    if (std::string why = level->Contents().RecordLimitMessageAdding(copies); !why.empty()) return why;
  return {};
}

// ---- Automatic links

void CSchematicWnd::SetLinkTimer(uint32_t id, unsigned ms) {
  KillLinkTimer();
  m_linkTimer = id;
  SetTimer(WindowId(this), TimerId(id), ms, [this](WindowId, TimerId t) {
    if (m_linkTimerHandler) m_linkTimerHandler(t);
  });
}

void CSchematicWnd::KillLinkTimer() {
  if (m_linkTimer) KillTimer(WindowId(this), TimerId(m_linkTimer));
  m_linkTimer = 0;
}

void CSchematicWnd::CreateAutoLinks() {
  int made = 0;
  for (const CSchematicModifier::LinkCandidate& p : m_autoLinkProposals) {
    auto* a = new ActCreateNewLink(&m_modifier, p.out, p.outConnector - p.out.GetInputCount(), p.in, p.inIndex, true);
    a->batchMark = made == 0 ? 1 : 2;
    ++made;
    if (m_autoLinkLive) {
      a->Do();
      m_liveActions.push_back(a);
    } else {
      DoAction(a);
    }
  }
  m_autoLinkProposals.clear();
  m_autoLinkCandidates.clear();
  m_autoLinkTicks = 0;
  if (made > 0) {
    m_autoLinkLive = true;
    const Rect area = ToWindowRect(m_modifier, SelectionBounds(m_modifier, true));
    // Outside a drag the new links go into the level's picture too (its cached copy still
    // lacks them); during a move drag that picture is the level under the moving items.
    if (!m_moving && !m_resizing && !m_linkDrag && !m_rubberBand && !m_linkPointDrag) RepaintArea(area);
    else if (m_screenBuffer.GetGraphics()) PaintRect(area);
  }
}

void CSchematicWnd::OnTimer(int id) {
  GuiLockGuard lock(Synth());  // timer ticks change the schematic and paint under the GUI lock
  if (id == 6) {
    KillLinkTimer();
    if (m_hoverLink && !m_linkPointDrag) {
      m_hoverIntensity += m_hoverIntensityUp ? 10 : -10;
      if (m_hoverIntensity > 99) m_hoverIntensityUp = false;
      else if (m_hoverIntensity <= 70) m_hoverIntensityUp = true;
      RefreshHoverKeys();  // a key pressed in another window shows at the next pulse
      RepaintLinkArea(m_hoveredLink);
      SetLinkTimer(6, 100);
    }
    return;
  }
  if (id == 100) {
    CSynth* s = Synth();
    if (s && s->m_pClientLists) s->m_pClientLists->RefreshEditClients();
    return;
  }
  KillLinkTimer();
  if (id == 3) {
    for (const CSchematicModifier::LinkCandidate& c : m_autoLinkCandidates)
      if (std::find(m_autoLinkProposals.begin(), m_autoLinkProposals.end(), c) == m_autoLinkProposals.end())
        m_autoLinkProposals.push_back(c);
    CreateAutoLinks();
  } else if (id == 2) {
    ++m_autoLinkTicks;
    if (!m_candidatesDrawn) {
      m_candidatesDrawn = true;
      if (m_wnd) m_wnd->Invalidate();
    }
    SetLinkTimer(m_autoLinkTicks < 5 ? 2 : 3, 50);
  } else {
    SetLinkTimer(2, 100);
  }
}

// ---- Resize drag

void CSchematicWnd::StartResizeDrag() {
  if (m_modifier.Selection().size() != 1) return;
  const GridRect g = GridOf(m_modifier.Selection()[0].Get());
  m_resizeStart[0] = g.x;
  m_resizeStart[1] = g.y;
  m_resizeStart[2] = g.w;
  m_resizeStart[3] = g.h;
  m_resizing = true;
  if (m_wnd) m_wnd->SetCapture();
}

void CSchematicWnd::ResizeStep(int px, int py, int x, int y) {
  if (m_modifier.Selection().empty()) return;
  const float z = m_modifier.GetZoom();
  const InstRef first = m_modifier.Selection()[0];
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const PixelRect r = first.GetRectAtZoom(z);
  const float rr = r.x - ox + r.w, rb = r.y - oy + r.h;
  if (x > px && float(x) < rr) x = px;
  if (y > py && float(y) < rb) y = py;
  auto snap = [&](int v, float o) { return std::trunc((float(v) + o) / z + 0.5f) * z - o; };
  const float dx = snap(x, ox) - snap(px, ox), dy = snap(y, oy) - snap(py, oy);
  const Rect before = SelectionArea();
  first.ResizeBy(dx / z, dy / z);
  const Rect after = SelectionArea();
  if (m_screenBuffer.GetGraphics()) PaintRect(Union(before, after));
}

void CSchematicWnd::EndResize() {
  m_resizing = false;
  if (m_wnd) m_wnd->ReleaseCapture();
  if (m_modifier.Selection().empty()) return;
  const GridRect g = GridOf(m_modifier.Selection()[0].Get());
  DoAction(new ActResizeSelected(&m_modifier, IntRect{m_resizeStart[0], m_resizeStart[1], m_resizeStart[2], m_resizeStart[3]},
                                 IntRect{g.x, g.y, g.w, g.h}));
}

// ---- Bend points

void CSchematicWnd::EndBendPointDrag() {
  if (m_wnd) m_wnd->ReleaseCapture();
  m_linkPointDrag = false;
  m_bendIndex = -1;
  if (m_hoveredLink) {
    const float z = m_modifier.GetZoom();
    std::vector<PixelPoint> before;
    for (const auto& p : m_bendPoints) before.push_back({float(p.first) * z, float(p.second) * z});
    DoAction(new ActChangeLinkPoints(&m_modifier, m_hoveredLink, before, ActChangeLinkPoints::PointsOf(m_hoveredLink, z)));
  }
  UpdateNow();
}
