// The editing engine's hit tests and bounds, all in level pixels of the shown module: which
// item lies under a point, whether two points could be linked, and the rectangles covered
// by items, their links, their connector tags and the action-button bar.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/drawhelpers.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/linkrules.h"
#include "editor/modifier.h"
#include "modules/borders.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/draw/path.h"
#include "platform/keyboard.h"

using namespace qv;

namespace {

Graphics* MeasureSurface() { return EditorMeasureSurface(); }

RectF ToRectF(const PixelRect& r) { return RectF(r.x, r.y, r.w, r.h); }

// Both sides must exceed the threshold. GetSelectionBounds uses this to skip the default rectangle
// of an item without inputs or outputs, which would otherwise pull the union towards 0,0.
bool HasArea(const RectF& r) {
  const float eps = 1.0f / 8388608.0f;  // 2^-23
  return r.Width > eps && r.Height > eps;
}

// Smallest rectangle holding both; an empty rectangle `acc` takes `r` as it is.
void Unite(RectF& acc, const RectF& r, bool& first) {
  // The flag, not the size of acc, marks the start, so a first rectangle of zero width or height
  // (a straight horizontal link, say) still counts.
  if (first) {
    acc = r;
    first = false;
    return;
  }
  RectF::Union(acc, acc, r);
}

}  // namespace

// ---- Hit tests

InstRef CSchematicModifier::HitTestComponent(int sx, int sy, bool ctrl) const {
  CInstCustom* m = ShownModule();
  if (!m) return InstRef();
  const float z = GetZoom();
  const bool run = IsRunMode();
  const float x = float(sx), y = float(sy);
  // The rectangle counts in run mode for modules only, while a name label counts in both modes; an
  // item with an empty caption is tested by its label only when ctrl is set.
  auto hit = [&](CInst* c) {
    if (!c) return false;
    InstRef r(c);
    if (r.GetRectAtZoom(z).Contains(x, y) && (!run || c->IsModule())) return true;
    return (!c->GetCaption().empty() || ctrl) && r.HitCaption(x, y, z);
  };
  // The selection goes first because Draw paints it above the level. Both lists are walked from
  // the back, so of overlapping items the later one wins.
  for (auto it = m_selection.rbegin(); it != m_selection.rend(); ++it)
    if (hit(it->Get())) return *it;
  const auto& ch = m->Contents().m_children;
  for (auto it = ch.rbegin(); it != ch.rend(); ++it)
    if (hit(*it)) return InstRef(*it);
  return InstRef();
}

// On a miss `out` keeps its old value, so callers must go by the result.
bool CSchematicModifier::HitTestComponent(int x, int y, InstRef& out) const {
  if (!m_pSynth) return false;
  InstRef r = HitTestComponent(x, y, IsKeyDown(0x11));
  if (!r) return false;
  out = r;
  return true;
}

// Both points must lie on a connector: f and g stay -1 when no item is hit, and that ends in
// false. CanLink then has the last word.
bool CSchematicModifier::CanLinkPoints(int x1, int y1, int x2, int y2, bool ignoreExisting) const {
  const float z = GetZoom();
  InstRef a, b;
  int f = -1, g = -1;
  if (HitTestComponent(x1, y1, a)) f = a.ConnectorAt(x1, y1, z);
  if (HitTestComponent(x2, y2, b)) g = b.ConnectorAt(x2, y2, z);
  // An existing link is looked up only when the first point is an output and the second an input.
  if (!ignoreExisting && f >= 0 && g >= 0 && b.IsInputNumber(g) && a.IsOutputNumber(f) &&
      b.FindLinkFrom(g, a, f))
    return false;
  if (f == -1 || g == -1) return false;
  return CanLink(a, f, b, g);
}

// ---- Connector tags

RectF CSchematicModifier::GetConnectorLabelRect(const InstRef& r, int i) const {
  const float z = GetZoom();
  const std::string text = r.GetConnectorLabel(i);
  RectF box;
  MeasureTextRect(&box, MeasureSurface(), text, "Arial", 1.2f * z, 0, 1000);
  float cx = 0, cy = 0;
  r.GetConnectorCentre(i, z, &cx, &cy);
  // The tag starts one zoom unit above the connector's centre. With z = 10, cx = 100 and a text 30
  // wide, an input's tag runs from 50 to 88.6 and an output's from 111.4 to 151.4, so either stops
  // 11.4 short of the centre.
  RectF t(box.X, cy - z, box.Width, box.Height + 0.5f * z);
  if (r.IsInputNumber(i)) {
    t.X = cx - 2 * z - box.Width;
    t.Width = box.Width + 0.86f * z;
  } else if (r.IsOutputNumber(i)) {
    t.X = cx + 1.14f * z;
    t.Width = box.Width + z;
  }
  return t;
}

RectF CSchematicModifier::GetInputLabelsBounds(const InstRef& r) const {
  RectF acc;
  bool first = true;
  for (int i = 0; i < r.GetInputCount(); ++i) Unite(acc, GetConnectorLabelRect(r, i), first);
  return acc;
}

RectF CSchematicModifier::GetOutputLabelsBounds(const InstRef& r) const {
  RectF acc;
  bool first = true;
  // Connector numbers run through the inputs first, so the outputs begin at GetInputCount().
  for (int i = r.GetInputCount(); i < r.GetConnectorCount(); ++i) Unite(acc, GetConnectorLabelRect(r, i), first);
  return acc;
}

// ---- Bounds

RectF CSchematicModifier::GetLinkBounds(CLink* l) const {
  if (!l || !l->GetStart() || !l->GetEnd()) return RectF();
  const float z = GetZoom();
  const float sx = float(l->GetStart()->GetX()) * z, sy = float(l->GetStart()->GetY()) * z;
  const float ex = float(l->GetEnd()->GetX()) * z, ey = float(l->GetEnd()->GetY()) * z;
  CBendPoints* bp = l->GetBendPoints();
  if (!bp || bp->GetCount() == 0)
    return RectF(std::min(sx, ex), std::min(sy, ey), std::fabs(ex - sx), std::fabs(ey - sy));
  std::vector<PointF> pts;
  pts.emplace_back(sx, sy);
  for (int i = 0; i < bp->GetCount(); ++i) pts.emplace_back(float(bp->GetX(i)) * z, float(bp->GetY(i)) * z);
  pts.emplace_back(ex, ey);
  // A curve can swing outside the points it passes through, so the bounds are taken from the path
  // and not from the points.
  GraphicsPath path;
  path.AddCurve(pts.data(), int(pts.size()), GetAppSettings().linkCurvature);
  RectF b;
  path.GetBounds(&b);
  return b;
}

// Compares exactly, without tolerance: rectangles that differ by a rounding error are unequal.
bool CSchematicModifier::RectFEquals(const RectF& a, const RectF& b) {
  return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height;
}

RectF CSchematicModifier::GetItemsBounds(const std::vector<InstRef>& items, bool itemLinks, bool labels,
                                         bool selectionLinks) const {
  if (items.empty()) return RectF();
  const float z = GetZoom();
  RectF acc;
  bool first = true;
  for (const InstRef& r : items) {
    RectF q = ToRectF(r.GetRectAtZoom(z));
    if (labels && !r.GetCaption().empty()) RectF::Union(q, q, ToRectF(r.GetCaptionRect(z)));
    Unite(acc, q, first);
  }
  if (selectionLinks || itemLinks) {
    // selectionLinks overrides itemLinks and takes the links of the current selection, whatever
    // `items` holds.
    const std::vector<CLink*> links = selectionLinks ? GetSelectionLinks() : CollectInternalLinks(items);
    for (CLink* l : links) Unite(acc, GetLinkBounds(l), first);
  }
  return acc;
}

RectF CSchematicModifier::GetSelectionItemsBounds(bool itemLinks, bool labels, bool selectionLinks) const {
  return GetItemsBounds(m_selection, itemLinks, labels, selectionLinks);
}

// Draw skips its whole layer when this rectangle misses the clip, so whatever that layer paints
// has to lie inside it.
RectF CSchematicModifier::GetSelectionBounds(bool withSelectionLinks) const {
  if (m_selection.empty()) return RectF();
  const float z = GetZoom();
  RectF b = GetSelectionItemsBounds(true, true, false);
  const RectF p = GetSelectionItemsBounds(true, false, false);
  const int n = GetActionButtonCount();
  // Room for the action bar: it starts at the items' left edge without labels, but below the
  // labels. With z = 10 and 3 buttons it is 85 wide and 23 high.
  RectF::Union(b, b, RectF(p.X, b.GetBottom(), z * (2.0f * float(n) + 2.5f), 2 * z + 3));
  if (withSelectionLinks)
    for (CLink* l : GetSelectionLinks()) RectF::Union(b, b, GetLinkBounds(l));
  // Connector tags are drawn for a single selected item only.
  if (m_selection.size() == 1) {
    const RectF in = GetInputLabelsBounds(m_selection[0]);
    if (HasArea(in)) RectF::Union(b, b, in);
    const RectF out = GetOutputLabelsBounds(m_selection[0]);
    if (HasArea(out)) RectF::Union(b, b, out);
  }
  b.X -= z / 4;
  b.Y -= z / 4;
  // As the origin has already moved by z / 4, this leaves a margin of z / 4 on the left and 3z / 4
  // on the right; the height likewise leaves z / 4 above and z / 2 below.
  b.Width += z;
  b.Height += 0.75f * z;
  return b;
}
