// Undo and redo keys paint what they changed: the shown level's items and links are noted
// before the key and compared after it, and the window area that differs (where items and
// links came, went or moved, items whose pins or option rows changed, with the selection's
// frame and bar before and after) is drawn into the kept pictures at the next paint, once for
// however many keys came before it.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/optionselector.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/draw/graphics.h"
#include "platform/draw/path.h"

using namespace qv;

struct CSchematicWnd::LevelPlaces {
  CInstCustom* level = nullptr;
  float zoom = 0, ox = 0, oy = 0;
  int clientW = 0, clientH = 0;
  struct Item {
    PixelRect rect, caption;  // level pixels; the caption empty when there is none
    // The connectors' types, inputs then outputs: a generic pin that settled (or came loose)
    // through a link made or taken away elsewhere is drawn in its new type.
    std::vector<int> pins;
    // An option list's rows, each ticked (1) and unavailable (2), and its kept choice: a
    // device another component takes or lets go (a MIDI In put back holds the PC keyboard
    // another MIDI In had) changes the rows this one draws.
    std::vector<int> rows;
  };
  // A link's start, bend points and end, in squares of the level (times the zoom: pixels).
  using Points = std::vector<PointF>;
  std::unordered_map<CInst*, Item> items;
  std::unordered_map<CLink*, Points> links;
  Rect selection;  // window pixels
  CLink* hovered = nullptr;
};

namespace {

RectF Bound(const PixelRect& r) { return RectF(r.x, r.y, r.w, r.h); }

bool Same(const PixelRect& a, const PixelRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// The area a link's curve covers at the zoom (as the modifier bounds a link).
RectF CurveBound(const std::vector<PointF>& squares, float z) {
  std::vector<PointF> pts;
  pts.reserve(squares.size());
  for (const PointF& p : squares) pts.emplace_back(p.X * z, p.Y * z);
  if (pts.size() == 2) {
    const PointF a = pts[0], b = pts[1];
    return RectF(std::min(a.X, b.X), std::min(a.Y, b.Y), std::fabs(b.X - a.X), std::fabs(b.Y - a.Y));
  }
  GraphicsPath path;
  path.AddCurve(pts.data(), int(pts.size()), GetAppSettings().linkCurvature);
  RectF b;
  path.GetBounds(&b);
  return b;
}

bool SamePoints(const std::vector<PointF>& a, const std::vector<PointF>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].X != b[i].X || a[i].Y != b[i].Y) return false;
  return true;
}

}  // namespace

std::unique_ptr<CSchematicWnd::LevelPlaces> CSchematicWnd::CaptureLevelPlaces() const {
  auto p = std::make_unique<LevelPlaces>();
  CInstCustom* m = m_modifier.ShownModule();
  if (!m) return p;
  p->level = m;
  p->zoom = m_modifier.GetZoom();
  m_modifier.GetViewOffset(&p->ox, &p->oy);
  p->clientW = m_clientW;
  p->clientH = m_clientH;
  const float z = p->zoom;
  const auto& children = m->Contents().m_children;
  p->items.reserve(children.size());
  for (CInst* c : children) {
    if (!c) continue;
    const InstRef r(c);
    LevelPlaces::Item it;
    it.rect = r.GetRectAtZoom(z);
    if (!c->GetCaption().empty()) it.caption = r.GetCaptionRect(z);
    it.pins.reserve(size_t(c->GetInputCount() + c->GetOutputCount()));
    for (int i = 0; i < c->GetInputCount(); ++i) it.pins.push_back(c->Input(i) ? c->Input(i)->GetType() : -1);
    for (int i = 0; i < c->GetOutputCount(); ++i) it.pins.push_back(c->Output(i) ? c->Output(i)->GetType() : -1);
    if (auto* o = dynamic_cast<CInstOptionSelector*>(c)) {
      it.rows.reserve(size_t(o->GetOptionCount()) + 1);
      for (int n = 0; n < o->GetOptionCount(); ++n)
        it.rows.push_back((o->IsSelected(n) ? 1 : 0) | (o->IsOptionUnavailable(n) ? 2 : 0));
      it.rows.push_back(o->KeptChoice());
    }
    p->items.emplace(c, std::move(it));
  }
  const auto& links = m->Contents().m_links;
  p->links.reserve(links.size());
  for (CLink* l : links) {
    if (!l || !l->GetStart() || !l->GetEnd()) continue;
    LevelPlaces::Points pts;
    pts.emplace_back(float(l->GetStart()->GetX()), float(l->GetStart()->GetY()));
    if (CBendPoints* bp = l->GetBendPoints())
      for (int i = 0; i < bp->GetCount(); ++i) pts.emplace_back(float(bp->GetX(i)), float(bp->GetY(i)));
    pts.emplace_back(float(l->GetEnd()->GetX()), float(l->GetEnd()->GetY()));
    p->links.emplace(l, std::move(pts));
  }
  p->selection = SelectionArea();
  p->hovered = m_hoverLink ? m_hoveredLink : nullptr;
  return p;
}

bool CSchematicWnd::ChangedArea(const LevelPlaces& before, const LevelPlaces& after, Rect* area) const {
  *area = Rect();
  if (!before.level || before.level != after.level || before.zoom != after.zoom || before.ox != after.ox ||
      before.oy != after.oy || before.clientW != after.clientW || before.clientH != after.clientH)
    return false;
  const float z = after.zoom;
  // Pins, shadows, antialiased edges and the selection's outline lie within a square and a
  // pixel or two of an item's rectangle; a link's arrows and its hover marks the same of its curve.
  const float grow = 2 * z + 2;
  RectF acc;
  bool any = false;
  auto add = [&](RectF r) {
    if (!(r.Width >= 0 && r.Height >= 0)) return;
    r = RectF(r.X - after.ox - grow, r.Y - after.oy - grow, r.Width + 2 * grow, r.Height + 2 * grow);
    if (!any) acc = r;
    else RectF::Union(acc, acc, r);
    any = true;
  };
  auto itemBound = [&](const LevelPlaces::Item& it) {
    RectF b = Bound(it.rect);
    if (!it.caption.Empty()) RectF::Union(b, b, Bound(it.caption));
    return b;
  };
  for (const auto& [c, it] : before.items) {
    auto at = after.items.find(c);
    if (at == after.items.end() || !Same(at->second.rect, it.rect) || !Same(at->second.caption, it.caption)) add(itemBound(it));
  }
  // Items that stayed but whose pins changed type: their faces, and their links (drawn in
  // their connectors' colours).
  std::unordered_map<CInst*, bool> retyped;
  for (const auto& [c, it] : after.items) {
    auto at = before.items.find(c);
    if (at == before.items.end() || !Same(at->second.rect, it.rect) || !Same(at->second.caption, it.caption)) {
      add(itemBound(it));
    } else if (at->second.pins != it.pins) {
      add(itemBound(it));
      retyped.emplace(c, true);
    } else if (at->second.rows != it.rows) {
      add(itemBound(it));
    }
  }
  if (!retyped.empty())
    for (const auto& [l, pts] : after.links)
      if ((l->GetStart() && retyped.count(l->GetStart()->GetOwner())) ||
          (l->GetEnd() && retyped.count(l->GetEnd()->GetOwner())))
        add(CurveBound(pts, z));
  for (const auto& [l, pts] : before.links) {
    auto at = after.links.find(l);
    if (at == after.links.end() || !SamePoints(at->second, pts)) add(CurveBound(pts, z));
  }
  for (const auto& [l, pts] : after.links) {
    auto at = before.links.find(l);
    if (at == before.links.end() || !SamePoints(at->second, pts)) add(CurveBound(pts, z));
  }
  // The link the mouse rested on is drawn no more (the key forgets it).
  if (before.hovered)
    if (auto at = before.links.find(before.hovered); at != before.links.end()) add(CurveBound(at->second, z));
  // The selection's frame, tags and action bar where they were and where they are.
  for (const Rect& s : {before.selection, after.selection})
    if (s.Width > 0 && s.Height > 0)
      add(RectF(float(s.X) + after.ox, float(s.Y) + after.oy, float(s.Width), float(s.Height)));
  if (!any) return true;
  const int l = int(std::floor(acc.X)), t = int(std::floor(acc.Y));
  const int r = int(std::ceil(acc.GetRight())), b = int(std::ceil(acc.GetBottom()));
  Rect out(l, t, r - l, b - t);
  if (!Rect::Intersect(out, out, Rect(0, 0, m_clientW, m_clientH))) return true;
  *area = out;
  return true;
}

void CSchematicWnd::RepaintAreaAfterKey(const Rect& area) {
  m_modifier.FollowShownModule();
  if (area.Width <= 0 || area.Height <= 0) return;
  if (m_bBuffersStale || !m_wnd) {  // the whole window is drawn at the next paint anyway
    RepaintAfterKey();
    return;
  }
  if (m_keyArea.Width > 0 && m_keyArea.Height > 0) Rect::Union(m_keyArea, m_keyArea, area);
  else m_keyArea = area;
  m_wnd->InvalidateRect(area);
}

// The key area drawn into the kept pictures as a repaint of an area draws it: the level
// there into the level picture, the window's picture over it into the screen picture. Kept
// pictures that cannot take it make the paint render the whole window.
void CSchematicWnd::PaintKeyArea() {
  const Rect area = m_keyArea;
  m_keyArea = Rect();
  if (area.Width <= 0 || area.Height <= 0) return;
  Graphics* screen = m_screenBuffer.GetGraphics();
  Graphics* level = m_levelBuffer.GetGraphics();
  if (m_panSnapshotMode || m_modifier.IsRunMode() || !screen || !level || m_screenBuffer.Width() != m_clientW ||
      m_screenBuffer.Height() != m_clientH || m_levelBuffer.Width() != m_clientW || m_levelBuffer.Height() != m_clientH) {
    m_bBuffersStale = true;
    return;
  }
  GuiLockGuard lock(Synth());
  DrawUnderWay drawing(this);
  const GraphicsState ls = level->Save();
  level->SetClip(area);
  m_modifier.DrawLevel(level, RectF(area), true, m_whiteBackground, true);
  level->Restore(ls);
  const GraphicsState ss = screen->Save();
  screen->SetClip(area);
  Render(screen, &area);
  screen->Restore(ss);
  ++m_keyAreaPaints;
  m_keyAreaPixels += (long long)area.Width * area.Height;
}

bool CSchematicWnd::AddSuspendedRedraws(const CSynth::SuspendedRedraws& kept, CInstCustom* shown, Rect* area) const {
  if (kept.whole) return false;
  if (kept.requests.empty()) return true;
  std::unordered_set<const CInst*> level;
  if (shown)
    for (CInst* c : shown->Contents().m_children) level.insert(c);
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  for (const RedrawRequest& r : kept.requests) {
    Rect part;
    if (r.useRect) {
      part = Rect(int(std::lround(r.left - ox)), int(std::lround(r.top - oy)), r.right - r.left, r.bottom - r.top);
      if (!Rect::Intersect(part, part, Rect(0, 0, m_clientW, m_clientH))) continue;
    } else if (level.count(r.component)) {  // items of other levels are not shown
      part = RedrawItemArea(r.component);
    }
    if (part.Width <= 0 || part.Height <= 0) continue;
    if (area->Width > 0 && area->Height > 0) Rect::Union(*area, *area, part);
    else *area = part;
  }
  return true;
}

bool CSchematicWnd::UndoRedoKey(bool undo) {
  if (!CanEdit() || !IsIdle() || m_nameEditOpen || m_panArmed || m_panelCapture) return false;
  const bool any = undo ? Undo().UndoGroups() > 0 : Undo().RedoGroups() > 0;
  if (!any) return false;
  NotifyParent(0);
  // Where the shown level's items and links stand before: an edit that shows only as items
  // and links that come, go or move is painted where the picture changed.
  const std::unique_ptr<LevelPlaces> before = CaptureLevelPlaces();
  CSynth* synth = Synth();
  if (synth) synth->TakeSuspendedRedraws();  // what earlier edits left: painted with them
  const std::vector<ModifierAction*> acts = undo ? UndoLast() : RedoLast();
  CInstCustom* shown = m_modifier.ShownModule();
  const bool places = !acts.empty() && std::all_of(acts.begin(), acts.end(), [&](ModifierAction* a) {
    return a && a->ShowsAsPlaces() && a->module.Get() == shown;
  });
  Rect area;
  bool partial = places && ChangedArea(*before, *CaptureLevelPlaces(), &area);
  // Values the edit pushed while it had redraws suspended (a device list counted again when
  // the device came back) are painted with it: their items' areas join the key's area.
  if (partial && synth) partial = AddSuspendedRedraws(synth->TakeSuspendedRedraws(), shown, &area);
  m_hoverLink = false;
  m_hoveredLink = nullptr;
  m_hoverItem.Clear();
  NotifyParent(1);
  if (partial) RepaintAreaAfterKey(area);
  else RepaintAfterKey();
  OnMouseMove(0, m_lastPoint[0], m_lastPoint[1]);
  return true;
}
