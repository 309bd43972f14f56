/*
 * Handles selecting, moving, resizing and reordering the items on a module's front panel, and
 * draws the frames and marks for it. SetModule collects the items and wireless panels as raw
 * pointers, and hit tests, selection and drawing work on these lists, so it must run again when
 * the panel's items change. Item areas are in grid squares and are scaled by the zoom; window
 * points pass through ToPanel before they are compared, and results return through FromPanel. The
 * action classes at the end wrap resizing and reordering as steps that can be undone.
 */
#include "editor/paneleditor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "core/drawhelpers.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "editor/modifier.h"
#include "editor/schematicwnd.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/wireless.h"
#include "platform/appsettings.h"
#include "platform/draw/draw.h"

using qv::RectF;

namespace {

RectF Scaled(const RectF& r, float z) { return RectF(r.X * z, r.Y * z, r.Width * z, r.Height * z); }

// The smallest box around both. An all-zero rectangle is not skipped but pulls the box to (0, 0).
RectF Union(const RectF& a, const RectF& b) {
  const float l = std::min(a.X, b.X), t = std::min(a.Y, b.Y);
  const float r = std::max(a.X + a.Width, b.X + b.Width), btm = std::max(a.Y + a.Height, b.Y + b.Height);
  return RectF(l, t, r - l, btm - t);
}

// Rectangles that only share an edge do not overlap.
bool OverlapsStrictly(const RectF& a, const RectF& b) {
  return a.X + a.Width > b.X && a.Y + a.Height > b.Y && a.X < b.X + b.Width && a.Y < b.Y + b.Height;
}

// Asks the source's first output for the GUI items behind it. The list is empty when there is no
// source or no such output.
std::vector<CInst*> GuiInstsFrom(CInst* source) {
  std::vector<CInst*> out;
  if (!source || !source->Output(0)) return out;
  CInstList list;
  source->Output(0)->GetGuiInsts(source->NewChangeId(), &list);
  for (CInst* c : list) out.push_back(c);
  return out;
}

// Half away from zero.
float RoundStep(float v, float g) { return v >= 0 ? float(int(v / g + 0.5f)) : float(int(v / g - 0.5f)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Items

RectF GetItemArea(CInst* item) {
  // Null, or a component that is no GUI object, gets an all-zero area instead of an error.
  auto* g = dynamic_cast<CInstGuiObject*>(item);
  if (!g) return {};
  float x = 0, y = 0, w = 0, h = 0;
  g->GetBounds(x, y, w, h);
  return RectF(x, y, w, h);
}

// The distance comes in pixels and is stored in grid squares: 30 pixels at zoom 15 move an item by
// 2. Components that are no GUI objects are passed over.
void OffsetItems(const std::vector<CInst*>& items, float dx, float dy, float zoom) {
  for (CInst* c : items)
    if (auto* g = dynamic_cast<CInstGuiObject*>(c)) g->MoveViewBy(dx / zoom, dy / zoom);
}

void ResizeItem(CInst* item, float width, float height, float scale) {
  const float w = width / scale, h = height / scale;
  // A size below one square is refused, not raised to one: 10 pixels at scale 15 leave the item as
  // it was. The negated form also refuses NaN.
  if (!(w >= 1.0f) || !(h >= 1.0f)) return;
  // A panel item's size is its area: a Module GUI's area sets the size; a GUI Object takes
  // its area from its input and has no size of its own to set.
  if (auto* p = dynamic_cast<CInstModStart*>(item)) p->ResizeArea(w, h);
}

// ---------------------------------------------------------------------------------------
// Wireless panels

namespace {
CInstWirelessOut* AsOut(CInst* c) { return dynamic_cast<CInstWirelessOut*>(c); }
CInstWirelessIn* AsIn(CInst* c) { return dynamic_cast<CInstWirelessIn*>(c); }
}  // namespace

bool WirelessPanelRef::IsNotLast() const {
  if (IsEmpty()) return false;
  CInstWirelessOut* o = AsOut(m_out);
  CInstWirelessIn* i = AsIn(m_in);
  return o && i && !o->IsLastBinding(i);
}

bool WirelessPanelRef::IsNotFirst() const { return !IsEmpty() && GetOrderIndex() != 0; }

int WirelessPanelRef::MoveTo(int16_t index) const {
  if (IsEmpty()) return 0;
  CInstWirelessOut* o = AsOut(m_out);
  CInstWirelessIn* i = AsIn(m_in);
  if (o && i) o->MoveBinding(i, index);
  return 1;
}

int WirelessPanelRef::GetOrderIndex() const {
  if (IsEmpty()) return -1;
  CInstWirelessIn* i = AsIn(m_in);
  // Read as an unsigned 16-bit number the order is 0 to 65535, so -1 is left to mean that there is
  // no panel.
  return i ? int(uint16_t(i->m_order)) : -1;
}

int WirelessPanelRef::GetLastIndex() const {
  if (IsEmpty()) return 0;
  CInstWirelessOut* o = AsOut(m_out);
  // Three bound inputs give 2 as the last index.
  return o ? int(o->BoundInputs().size()) - 1 : 0;
}

// The items are looked up anew at each call, so a reference holds no list that could grow old.
// HasItem, GetAreas and GetBounds each repeat that search.
std::vector<CInst*> WirelessPanelRef::Items() const { return m_in ? GuiInstsFrom(m_in) : std::vector<CInst*>(); }

bool WirelessPanelRef::HasItem(CInst* item) const {
  if (!m_in) return false;
  std::vector<CInst*> items = Items();
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::vector<RectF> WirelessPanelRef::GetAreas() const {
  std::vector<RectF> out;
  for (CInst* c : Items()) out.push_back(GetItemArea(c));
  return out;
}

bool WirelessPanelRef::HasSeveralAreas() const { return m_in && GetAreas().size() >= 2; }

RectF WirelessPanelRef::GetBounds(float zoom) const {
  if (!m_in) return {};
  std::vector<RectF> a = GetAreas();
  if (a.empty()) return {};
  RectF u = a[0];
  for (size_t i = 1; i < a.size(); ++i) u = Union(u, a[i]);
  return Scaled(u, zoom);
}

// Takes a point in panel pixels, as ToPanel gives it. Each area is tested by itself, so a point in
// a gap between two items misses although GetBounds covers it. Right and bottom edges lie outside,
// so adjoining areas do not both claim a point.
bool WirelessPanelRef::Contains(int x, int y, float zoom) const {
  if (!m_in) return false;
  const float fx = float(x), fy = float(y);
  for (const RectF& a : GetAreas()) {
    const float l = a.X * zoom, t = a.Y * zoom, w = a.Width * zoom, h = a.Height * zoom;
    if (fx >= l && fx < l + w && fy >= t && fy < t + h) return true;
  }
  return false;
}

void WirelessPanelRef::DrawOutline(qv::Graphics* g, float zoom) const {
  if (!g || !HasSeveralAreas()) return;
  CDrawQualityScope q(g);
  const RectF b = GetBounds(zoom);
  qv::Pen pen(qv::Color(0x4BFFFFFF), 0.1875f * zoom);
  pen.SetDashStyle(qv::DashStyleDot);
  DrawRoundRectPath(g, &pen, b.X, b.Y, b.Width, b.Height, zoom);
}

// ---------------------------------------------------------------------------------------
// The editor

void FrontPanelEditor::SetModule(InstRef module) {
  // A reference to anything but a module is ignored, and the editor keeps the module and lists it
  // had.
  if (!module.IsModule()) return;
  m_items.clear();
  m_wireless.clear();
  CInstCustom* m = module.AsModule();
  CInst* panel = m->FindPanelComponent();
  if (panel) {
    m_items = GuiInstsFrom(panel);
    if (panel->Output(0)) {
      CInstList outs;
      panel->Output(0)->GetWirelessOuts(panel->NewChangeId(), &outs);
      for (CInst* c : outs) {
        if (CInstWirelessOut* o = AsOut(c)) {
          // The order of the bound inputs becomes the order of m_wireless, which
          // HitTestWirelessPanel searches from the back. Only the first wireless output found
          // supplies panels.
          for (CInstWirelessIn* in : o->BoundInputs()) m_wireless.emplace_back(in, o);
          break;
        }
      }
    }
  }
  // Setting the same module again refreshes the lists but keeps the selected items that are still
  // on the panel. They are compared by pointer only, so an item deleted meanwhile is dropped
  // without being touched.
  if (module.Get() == m_module.Get()) {
    std::vector<CInst*> kept;
    for (CInst* c : m_selection)
      if (std::find(m_items.begin(), m_items.end(), c) != m_items.end()) kept.push_back(c);
    m_selection = kept;
  } else {
    m_selection.clear();
  }
  m_module = module;
}

RectF FrontPanelEditor::PanelArea(float zoom) const {
  PixelRect a = m_module.GetFrontPanelRect(zoom);
  return RectF(a.x, a.y, a.w, a.h);
}

// Gives the two shifts between window and module contents: the module's own corner at this zoom
// and the shift inside the module.
void FrontPanelEditor::Placement(float zoom, float* mx, float* my, float* ix, float* iy) const {
  PixelRect m = m_module.GetRectAtZoom(zoom);
  *mx = m.x;
  *my = m.y;
  m_module.ModuleShift(zoom, ix, iy);
}

// Turns a window point into pixels from the panel's top left corner. With the module at 100.6,
// rounded to 101, an inner shift of 5 and the panel at 12, x = 250 becomes 250 - 101 - 5 - 12 =
// 132. The cast cuts towards zero, so a fraction of a pixel before the panel also gives 0.
void FrontPanelEditor::ToPanel(int& x, int& y, float zoom) const {
  float mx, my, ix, iy;
  Placement(zoom, &mx, &my, &ix, &iy);
  const RectF a = PanelArea(zoom);
  x = int(float(x) - float(int(mx + 0.5f)) - ix - a.X);
  y = int(float(y) - float(int(my + 0.5f)) - iy - a.Y);
}

// The way back from ToPanel, with the module's corner rounded in the same way so that the two
// agree: 101 + 132 + 5 + 12 = 250.
void FrontPanelEditor::FromPanel(int& x, int& y, float zoom) const {
  float mx, my, ix, iy;
  Placement(zoom, &mx, &my, &ix, &iy);
  const RectF a = PanelArea(zoom);
  x = int(float(int(mx + 0.5f)) + float(x) + ix + a.X);
  y = int(float(int(my + 0.5f)) + float(y) + iy + a.Y);
}

// The same shift as ToPanel but without rounding, since Draw uses the result as a translation and
// needs the fractions.
void FrontPanelEditor::PanelOrigin(float& x, float& y, float zoom) const {
  float mx, my, ix, iy;
  Placement(zoom, &mx, &my, &ix, &iy);
  const RectF a = PanelArea(zoom);
  x = x - mx - ix - a.X;
  y = y - my - iy - a.Y;
}

// Searches from the back of the list, so of overlapping items the one whose frame is drawn last
// wins. With after given, the search goes on below that item and then starts again from the top:
// for A, B, C under one point, after B comes A, and after A comes C. An item alone under the point
// is therefore returned again.
CInst* FrontPanelEditor::HitTestItem(int x, int y, float zoom, CInst* after) const {
  ToPanel(x, y, zoom);
  const float fx = float(x), fy = float(y);
  auto inside = [&](CInst* c) {
    const RectF r = Scaled(GetItemArea(c), zoom);
    return fx >= r.X && fx < r.X + r.Width && fy >= r.Y && fy < r.Y + r.Height;
  };
  if (after) {
    auto it = std::find(m_items.begin(), m_items.end(), after);
    if (it != m_items.end()) {
      // The reversed iterator starts at the element just before after, so after itself is not
      // tested in this loop.
      for (auto j = std::make_reverse_iterator(it); j != m_items.rend(); ++j)
        if (inside(*j)) return *j;
    }
  }
  for (auto j = m_items.rbegin(); j != m_items.rend(); ++j)
    if (inside(*j)) return *j;
  return nullptr;
}

WirelessPanelRef FrontPanelEditor::HitTestWirelessPanel(int x, int y, float zoom) const {
  ToPanel(x, y, zoom);
  for (auto j = m_wireless.rbegin(); j != m_wireless.rend(); ++j)
    if (j->Contains(x, y, zoom)) return *j;
  return {};
}

// Returns 0 for left, 1 for top, 2 for right, 3 for bottom and -1 for none, within 3 pixels of the
// line on either side. Draw numbers the edge flags alike.
int FrontPanelEditor::HitTestPanelEdge(int x, int y, float zoom) const {
  ToPanel(x, y, zoom);
  const RectF a = PanelArea(zoom);
  // The panel's offset is added back so that the point and the edges are in the same coordinates.
  const float px = float(int(float(x) + a.X)), py = float(int(float(y) + a.Y));
  if (!(px >= a.X - 3 && px < a.X + a.Width + 3 && py >= a.Y - 3 && py < a.Y + a.Height + 3)) return -1;
  const float dL = std::fabs(px - a.X), dT = std::fabs(py - a.Y);
  const float dR = std::fabs(px - (a.X + a.Width)), dB = std::fabs(py - (a.Y + a.Height));
  const float k = 3.0f;
  // Used near a corner when the side is not the strictly nearest edge. Top or bottom is then
  // within reach as well, so whatever is not the top must be the bottom.
  auto topOrBottom = [&] { return (dT < dB && dT < k) ? 1 : 3; };
  // The nearer edge wins at a corner, and a tie goes to top or bottom. With the panel's corner at
  // (0, 0), the point (1, 2) is the left edge and (2, 1) the top.
  if (dL < k) return (dL < dT && dL < dB) ? 0 : topOrBottom();
  if (dR < k) return (dR < dT && dR < dB) ? 2 : topOrBottom();
  if (dT < k) return 1;
  if (dB < k) return 3;
  return -1;
}

bool FrontPanelEditor::IsOverPanel(int x, int y, float zoom) const {
  if (!m_module.IsModule()) return false;
  ToPanel(x, y, zoom);
  const RectF a = PanelArea(zoom);
  const float px = float(x) + a.X, py = float(y) + a.Y;
  // The same 3-pixel margin as in HitTestPanelEdge, so a point that hits an edge also counts as
  // over the panel.
  return px >= a.X - 3 && px < a.X + a.Width + 3 && py >= a.Y - 3 && py < a.Y + a.Height + 3;
}

bool FrontPanelEditor::IsOverResizeHandle(int x, int y, float zoom) const {
  ToPanel(x, y, zoom);
  const RectF r = GetResizeHandleRect(zoom);
  return float(x) >= r.X && float(x) < r.X + r.Width && float(y) >= r.Y && float(y) < r.Y + r.Height;
}

bool FrontPanelEditor::IsOverSelectedItem(int x, int y, float zoom) const {
  // Asked before ToPanel because IsOverResizeHandle does its own conversion; with converted
  // coordinates the shift would be taken off twice. The handle reaches beyond the item, so the
  // loop below would miss its outer part.
  if (m_selection.size() == 1 && IsOverResizeHandle(x, y, zoom)) return true;
  ToPanel(x, y, zoom);
  const float fx = float(x), fy = float(y);
  for (CInst* c : m_selection) {
    const RectF r = Scaled(GetItemArea(c), zoom);
    if (fx >= r.X && fx < r.X + r.Width && fy >= r.Y && fy < r.Y + r.Height) return true;
  }
  return false;
}

bool FrontPanelEditor::IsOverReadout(int x, int y, float zoom, qv::Graphics* g) const {
  if (m_selection.empty()) return false;
  ToPanel(x, y, zoom);
  RectF r = GetReadoutRect(zoom);
  RectF text;
  // GetReadoutRect has a nominal width of 20 squares, so the text is measured in the font Draw
  // uses and only its real width counts as a hit.
  MeasureTextRect(&text, g, GetReadoutText(zoom), "Arial", 1.2f * zoom, qv::FontStyleBold, 1000.0f);
  r.Width = text.Width;
  return float(x) >= r.X && float(x) < r.X + r.Width && float(y) >= r.Y && float(y) < r.Y + r.Height;
}

bool FrontPanelEditor::IsSelected(CInst* item) const {
  return std::find(m_selection.begin(), m_selection.end(), item) != m_selection.end();
}

void FrontPanelEditor::ToggleSelected(CInst* item) {
  auto it = std::find(m_selection.begin(), m_selection.end(), item);
  if (it != m_selection.end()) m_selection.erase(it);
  else m_selection.push_back(item);
}

void FrontPanelEditor::SelectItems(const std::vector<CInst*>& list, bool keep) {
  if (!keep) m_selection.clear();
  // Items are toggled, not added: with keep, an item already selected is deselected. Without keep
  // the list starts empty, so each item listed once ends up selected.
  for (CInst* c : list) ToggleSelected(c);
}

bool FrontPanelEditor::ClickSelect(unsigned flags, int x, int y, float zoom, bool alt) {
  CInst* hit = HitTestItem(x, y, zoom);
  // A miss leaves the selection alone and reports false, unlike RightClickSelect, which clears it.
  if (!hit) return false;
  if (flags & 0x0004) {  // Shift
    ToggleSelected(hit);
  } else if (IsSelected(hit)) {
    if (alt) {
      // The search wraps round, so with nothing underneath it returns the clicked item, and a
      // group shrinks to that one.
      CInst* below = HitTestItem(x, y, zoom, hit);
      if (below) {
        m_selection.clear();
        m_selection.push_back(below);
      }
    }
  } else {
    m_selection.clear();
    m_selection.push_back(hit);
  }
  return true;
}

bool FrontPanelEditor::RightClickSelect(int x, int y, float zoom) {
  CInst* hit = HitTestItem(x, y, zoom);
  if (!hit) {
    m_selection.clear();
    return false;
  }
  if (!IsSelected(hit)) {
    m_selection.clear();
    m_selection.push_back(hit);
  }
  return true;
}

bool FrontPanelEditor::RightClickWirelessPanel(int x, int y, float zoom) {
  WirelessPanelRef hit = HitTestWirelessPanel(x, y, zoom);
  // A miss forgets the menu's target but leaves the selected items as they are.
  if (hit.IsEmpty()) {
    m_menuTarget = {};
    return false;
  }
  m_menuTarget = hit;
  m_selection.clear();
  // Going through m_items keeps the panel's item order in the selection and leaves out items that
  // are not on this panel.
  for (CInst* c : m_items)
    if (hit.HasItem(c)) m_selection.push_back(c);
  return true;
}

std::vector<CInst*> FrontPanelEditor::ItemsInRect(const RectF& r, float zoom, bool enclose) const {
  std::vector<CInst*> out;
  // A rectangle without a positive width and height selects nothing, so the caller has to order
  // the corners of a marquee drawn up or to the left.
  if (!(r.Width > FLT_EPSILON) || !(r.Height > FLT_EPSILON)) return out;
  for (CInst* c : m_items) {
    const RectF a = Scaled(GetItemArea(c), zoom);
    // Enclosing accepts items that touch the rectangle's edges from inside; otherwise an overlap
    // of more than an edge is enough.
    const bool in = enclose ? (a.X >= r.X && a.X + a.Width <= r.X + r.Width && a.Y >= r.Y &&
                               a.Y + a.Height <= r.Y + r.Height)
                            : OverlapsStrictly(a, r);
    if (in) out.push_back(c);
  }
  return out;
}

void FrontPanelEditor::MarqueeSelect(int left, int top, int right, int bottom, float zoom, bool keep, bool enclose) {
  int x = left, y = top;
  // Only the corner needs converting: the rectangle is already at this zoom, so its width and
  // height stay the same.
  ToPanel(x, y, zoom);
  SelectItems(ItemsInRect(RectF(float(x), float(y), float(right - left), float(bottom - top)), zoom, enclose), keep);
}

InstRef FrontPanelEditor::GetSingleSelection() const {
  if (m_selection.size() != 1) return {};
  CInst* c = m_selection[0];
  CSynth* s = c->GetSynth();
  // Climbs to the topmost parent and hands out the item only when that is the synth's current
  // root. An item no longer hanging in the schematic gives an empty reference.
  CInst* top = c;
  while (top->GetParent()) top = top->GetParent();
  if (!s || top != s->m_pRootModule) return {};
  return InstRef(c);
}

RectF FrontPanelEditor::GetSelectionBounds(float zoom) const {
  if (m_selection.empty()) return {};
  RectF u = Scaled(GetItemArea(m_selection[0]), zoom);
  for (size_t i = 1; i < m_selection.size(); ++i) u = Union(u, Scaled(GetItemArea(m_selection[i]), zoom));
  return u;
}

RectF FrontPanelEditor::GetResizeHandleRect(float zoom) const {
  if (m_selection.empty()) return {};
  const RectF b = GetSelectionBounds(zoom);
  // Half the handle's side, so the square is centred on the lower right corner: at zoom 16 it is 8
  // pixels wide and reaches 4 beyond the selection.
  const float h = zoom * 0.25f;
  return RectF(b.X + b.Width - h, b.Y + b.Height - h, 2 * h, 2 * h);
}

RectF FrontPanelEditor::GetReadoutRect(float zoom) const {
  if (m_selection.empty()) return {};
  const RectF b = GetSelectionBounds(zoom);
  const float hgt = 1.4f * zoom;
  // The readout goes above the selection when 1.4 squares fit there, otherwise below. At zoom 20
  // it needs 28 pixels, so a selection starting at y = 20 gets it underneath.
  const float y = hgt <= b.Y ? b.Y - hgt : b.Y + b.Height;
  return RectF(b.X, y, 20 * zoom, hgt);
}

std::string FrontPanelEditor::GetReadoutText(float zoom) const {
  if (m_selection.empty()) return {};
  std::string text;
  for (size_t i = 0; i < m_selection.size(); ++i) {
    // The names shown are those of the modules holding the items, not of the items themselves; a
    // module without a caption is left out.
    CInst* p = m_selection[i]->GetParent();
    const std::string name = p ? p->GetCaption() : std::string();
    if (name.empty()) continue;
    text += name;
    text += i + 1 < m_selection.size() ? ", " : " ";
  }
  const RectF b = GetSelectionBounds(zoom);
  const qv::AppSettings& s = qv::GetAppSettings();
  const bool pixels = s.measurementsInPixels;
  auto conv = [&](float v) {
    // Pixels are given as at the default zoom, so the numbers do not change while zooming. In
    // squares, 37 pixels at zoom 15 are 2.4667, rounded to 2.47 by the steps below.
    float u = pixels ? v * (CoreSettings().defaultZoom / zoom) : v / zoom;  // one default-zoom store
    u *= 100;
    u += u < 0 ? -0.5f : 0.5f;
    return double(int(u)) / 100.0;
  };
  char buf[96];
  std::snprintf(buf, sizeof buf, pixels ? "(%.6g,%.6g) pxl" : "(%.6g,%.6g) sqr", conv(b.X), conv(b.Y));
  return text + buf;
}

// Stores the selection's corner in panel pixels for SnapOffset. It has to be taken before the
// items move and at the zoom used for the snapping.
void FrontPanelEditor::SetAnchor(float zoom) {
  const RectF b = GetSelectionBounds(zoom);
  m_anchorX = b.X;
  m_anchorY = b.Y;
}

// Takes off the view offset and rounds, then lets FromPanel add the module's place, which gives
// window pixels.
void FrontPanelEditor::GetSelectionWindowOrigin(float zoom, float ox, float oy, int* x, int* y) const {
  const RectF b = GetSelectionBounds(zoom);
  *x = int(b.X - ox + 0.5f);
  *y = int(b.Y - oy + 0.5f);
  FromPanel(*x, *y, zoom);
}

// Covers what Draw changes with the selection: the frames, the readout, and the outlines of
// wireless panels that hold a selected item.
qv::Rect FrontPanelEditor::GetRepaintRect(float zoom, float ox, float oy) const {
  RectF u = Union(GetSelectionBounds(zoom), GetReadoutRect(zoom));
  for (CInst* c : m_selection)
    for (const WirelessPanelRef& w : m_wireless)
      if (w.HasSeveralAreas() && w.HasItem(c)) u = Union(u, w.GetBounds(zoom));
  const RectF a = PanelArea(zoom);
  const RectF shrunk(zoom, zoom, a.Width - 2 * zoom, a.Height - 2 * zoom);
  // Draw marks an item outside the panel with red strokes at the panel's edge, so in that case the
  // rectangle is stretched from the item to the panel.
  if (!OverlapsStrictly(u, shrunk)) u = Union(u, shrunk);
  int l = int(u.X - ox + 0.5f), t = int(u.Y - oy + 0.5f);
  int r = int(u.X + u.Width - ox + 0.5f), b = int(u.Y + u.Height - oy + 0.5f);
  FromPanel(l, t, zoom);
  FromPanel(r, b, zoom);
  // Leaves room for the pen width and for rounding, at least 2 pixels: zoom 20 gives 5.
  const int grow = std::max(2, int(0.25f * zoom));
  return qv::Rect(l - grow, t - grow, r - l + 2 * grow, b - t + 2 * grow);
}

// Rounds the move to whole squares and adds what the anchor lacks to lie on the grid. At zoom 10
// with the anchor at 23, dx = 14 becomes 10 + 20 - 23 = 7, which puts the corner at 30. Without
// snap the offset is left alone.
void FrontPanelEditor::SnapOffset(float& dx, float& dy, float zoom, bool snap) const {
  if (!snap) return;
  const float g = zoom;
  dx = g * RoundStep(dx, g) + g * RoundStep(m_anchorX, g) - m_anchorX;
  dy = g * RoundStep(dy, g) + g * RoundStep(m_anchorY, g) - m_anchorY;
}

void FrontPanelEditor::ResizeSelectedItem(float width, float height, float zoom) {
  if (m_selection.size() != 1) return;
  ResizeItem(m_selection[0], width, height, zoom);
}

void FrontPanelEditor::ReorderWirelessPanel(const WirelessPanelRef& panel, int newIndex) {
  if (panel.IsEmpty()) return;
  panel.MoveTo(int16_t(newIndex));
}

// ---------------------------------------------------------------------------------------
// Drawing

void FrontPanelEditor::DrawItemFrame(CInst* item, qv::Graphics* g, float zoom, bool selected, bool single, int) const {
  CDrawQualityScope q(g);
  const RectF r = Scaled(GetItemArea(item), zoom);
  if (!selected) {
    qv::Pen pen(qv::Color(0x64FFFFFF), 0.1875f * zoom);
    pen.SetDashStyle(qv::DashStyleDash);
    DrawRoundRectPath(g, &pen, r.X, r.Y, r.Width, r.Height, zoom);
    return;
  }
  qv::Pen pen(qv::Color(0xFFFFFFFF), 0.25f * zoom);
  DrawRoundRectPath(g, &pen, r.X, r.Y, r.Width, r.Height, zoom);
  // The grip is drawn only for a single selected item, matching ResizeSelectedItem, which does
  // nothing for a group.
  if (!single) return;
  qv::Pen grip(qv::Color(0x964064FA), 0.25f * zoom);
  const float R = r.X + r.Width, B = r.Y + r.Height, z = zoom;
  // Follows the frame's rounded lower right corner: a short piece of the right edge, a quarter
  // circle of diameter zoom, and a short piece of the bottom edge.
  qv::GraphicsPath path;
  path.AddLine(R, B - z + z / 3, R, B - z + z / 2);
  path.AddArc(R - z, B - z, z, z, 0.0f, 90.0f);
  path.AddLine(R - z / 2, B, R - z + z / 3, B);
  g->DrawPath(&grip, &path);
}

// Expects the view offset in ox and oy and draws in panel pixels from the panel's corner. Contents
// come first, clipped to the panel; then the border, the red marks and the grips, which lie partly
// outside it. The translation is taken back at the end.
void FrontPanelEditor::Draw(qv::Graphics* g, float zoom, float ox, float oy) const {
  if (!g || !m_module.IsModule()) return;
  float px = ox, py = oy;
  PanelOrigin(px, py, zoom);
  g->TranslateTransform(-px, -py);
  qv::Region saved;
  // Kept because frames, outlines and readout are clipped to the panel, while the border after
  // them needs the caller's clip back.
  g->GetClip(&saved);
  const RectF a = PanelArea(zoom);
  g->IntersectClip(RectF(0, 0, a.Width, a.Height));
  const bool single = m_selection.size() == 1;
  for (size_t i = 0; i < m_items.size(); ++i)
    DrawItemFrame(m_items[i], g, zoom, IsSelected(m_items[i]), single, int(i));
  for (const WirelessPanelRef& w : m_wireless)
    if (w.HasSeveralAreas()) w.DrawOutline(g, zoom);
  if (m_selection.size() >= 2) {
    const RectF b = GetSelectionBounds(zoom);
    qv::Pen pen(qv::Color(0x96FFFFFF), 0.2f * zoom);
    pen.SetDashStyle(qv::DashStyleDash);
    DrawRoundRectPath(g, &pen, b.X, b.Y, b.Width, b.Height, zoom);
  }
  if (!m_selection.empty()) {
    const std::string text = GetReadoutText(zoom);
    RectF r = GetReadoutRect(zoom);
    // The text is drawn twice: dark and one pixel lower as a shadow, then white on top, so that it
    // reads on light and dark panels.
    RectF down = r;
    down.Y += 1;
    DrawTextInRect(g, text, "Arial", 1.2f * zoom, 0xFF404040, 0, 1, down, qv::FontStyleBold, true);
    DrawTextInRect(g, text, "Arial", 1.2f * zoom, 0xFFFFFFFF, 0, 1, r, qv::FontStyleBold, true);
  }
  g->SetClip(&saved);
  if (m_module.Get()) {
    g->SetSmoothingMode(qv::SmoothingModeNone);
    const float q = 0.25f * zoom, t = 0.125f * zoom;
    // The border is a band a quarter square wide just outside the panel. At zoom 16, q is 4 and t
    // is 2, so a line at -2 with a 4-pixel pen covers exactly -4 to 0.
    const RectF F(-q, -q, a.Width + 2 * q, a.Height + 2 * q);
    qv::Pen band(qv::Color(0x5A404040), q);
    band.SetAlignment(qv::PenAlignmentInset);
    g->DrawRectangle(&band, F);
    qv::Pen edge(qv::Color(0xC8404040), q);
    CInstCustom* m = m_module.AsModule();
    // An edge whose flag is set keeps only the lighter band; the others are darkened by a line
    // over it.
    if (!m->GetFrontPanelFlag(0)) g->DrawLine(&edge, F.X + t, F.Y, F.X + t, F.Y + F.Height);
    if (!m->GetFrontPanelFlag(1)) g->DrawLine(&edge, F.X, F.Y + t, F.X + F.Width, F.Y + t);
    if (!m->GetFrontPanelFlag(2)) g->DrawLine(&edge, F.X + F.Width - t, F.Y, F.X + F.Width - t, F.Y + F.Height);
    if (!m->GetFrontPanelFlag(3)) g->DrawLine(&edge, F.X, F.Y + F.Height - t, F.X + F.Width, F.Y + F.Height - t);
    // Red marks of items that lie wholly outside the panel.
    qv::Pen red(qv::Color(0xFFFF0000), q);
    const RectF shrunk(zoom, zoom, a.Width - 2 * zoom, a.Height - 2 * zoom);
    for (CInst* c : m_items) {
      const RectF r = Scaled(GetItemArea(c), zoom);
      // An item reaching into the panel by more than one square from the edge is left unmarked.
      // The side tests below then sort out those that only touch the border zone.
      if (OverlapsStrictly(r, shrunk)) continue;
      const bool left = r.X + r.Width <= 0, right = r.X >= a.Width;
      const bool above = r.Y + r.Height <= 0, below = r.Y >= a.Height;
      // At most 2 for an item of normal size: one side when it lies beside the panel, two when it
      // lies off a corner.
      const int sides = int(left) + int(right) + int(above) + int(below);
      if (sides == 0) continue;
      if (sides == 1) {
        // A mark beside one edge is as long as the item's stretch along that edge, cut to the
        // panel, so it shows where the item is to be found.
        const float x0 = std::max(r.X, 0.0f), x1 = std::min(r.X + r.Width, a.Width);
        const float y0 = std::max(r.Y, 0.0f), y1 = std::min(r.Y + r.Height, a.Height);
        if (left) g->DrawLine(&red, -t, y0, -t, y1);
        if (right) g->DrawLine(&red, a.Width + t, y0, a.Width + t, y1);
        if (above) g->DrawLine(&red, x0, -t, x1, -t);
        if (below) g->DrawLine(&red, x0, a.Height + t, x1, a.Height + t);
        continue;
      }
      // Off a corner there is no shared stretch, so two strokes of one square each meet at that
      // corner instead.
      const float sx = left ? -t : a.Width + t, cy = above ? 0.0f : a.Height;
      const float sy = above ? -t : a.Height + t, cx = left ? 0.0f : a.Width;
      const float vy1 = above ? zoom : a.Height - zoom, hx1 = left ? zoom : a.Width - zoom;
      g->DrawLine(&red, sx, cy, sx, vy1);
      g->DrawLine(&red, cx, sy, hx1, sy);
    }
    // Grips across the middle of each edge.
    qv::Region clip2;
    g->GetClip(&clip2);
    g->IntersectClip(F);
    g->SetSmoothingMode(qv::SmoothingModeAntiAlias);
    qv::Pen grip(qv::Color(0xE6FFFFFF), t);
    const float cx = F.X + F.Width / 2, cy = F.Y + F.Height / 2;
    // Four lines, evenly spaced and centred on the middle of each edge: at zoom 16 the offsets are
    // -6, -2, 2 and 6.
    for (float o : {-3 * t, -t, t, 3 * t}) {
      g->DrawLine(&grip, F.X, cy + o, F.X + q, cy + o);
      g->DrawLine(&grip, F.X + F.Width - q - 1, cy + o, F.X + F.Width, cy + o);
      g->DrawLine(&grip, cx + o, F.Y, cx + o, F.Y + q);
      g->DrawLine(&grip, cx + o, F.Y + F.Height - q - 1, cx + o, F.Y + F.Height);
    }
    g->SetClip(&clip2);
  }
  g->TranslateTransform(px, py);
}

// ---------------------------------------------------------------------------------------
// Actions

ActResizeGuiObject::ActResizeGuiObject(CSchematicModifier* m, CInst* it, float w, float h)
    : ModifierAction(m), newWidth(w), newHeight(h), item(it) {
  // The old size is read when the action is made, so it must be made before the item is resized;
  // Undo writes these values back.
  const RectF a = GetItemArea(it);
  oldWidth = a.Width;
  oldHeight = a.Height;
}
void ActResizeGuiObject::Do() {
  // Sizes are kept in grid squares, hence the scale of 1; the action does not depend on the zoom
  // at the time it is undone.
  if (modifier) ResizeItem(item, newWidth, newHeight, 1.0f);
}
void ActResizeGuiObject::Undo() {
  if (modifier) ResizeItem(item, oldWidth, oldHeight, 1.0f);
}
ModifierAction* ActResizeGuiObject::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  // Finds the item's counterpart in the copied module; without one there is no action to repeat,
  // and the caller gets null.
  CInst* mapped = InstRef(item).MapToCopy(s, c).Get();
  if (!mapped) return nullptr;
  auto* r = new ActResizeGuiObject(nullptr, mapped, newWidth, newHeight);
  r->modifier = modifier;
  // The constructor has just read the counterpart's present size, so the old size of this action
  // is put in its place.
  r->oldWidth = oldWidth;
  r->oldHeight = oldHeight;
  r->module = ReplicaModule(module, s, c);
  return r;
}

// The old index is the panel's order at this moment, so the action has to be made before the panel
// is moved.
ActReorderGuiItem::ActReorderGuiItem(CSchematicModifier* m, const WirelessPanelRef& p, int16_t index)
    : ModifierAction(m), newIndex(index), oldIndex(int16_t(p.GetOrderIndex())), input(p.Input()), output(p.Output()) {}
void ActReorderGuiItem::Apply(int16_t index) {
  if (!modifier || !input || !output) return;
  WirelessPanelRef(input, output).MoveTo(index);
  // The order is changed even without a window; with one, the view is brought up to date and the
  // navigator fully repainted.
  if (CSchematicWnd* w = modifier->Owner()) {
    w->UpdateNow();
    w->RedrawNavigator(true);
  }
}
void ActReorderGuiItem::Do() { Apply(newIndex); }
void ActReorderGuiItem::Undo() { Apply(oldIndex); }
ModifierAction* ActReorderGuiItem::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  CInst* in = InstRef(input).MapToCopy(s, c).Get();
  CInst* out = InstRef(output).MapToCopy(s, c).Get();
  // A binding needs both ends, so the action is copied only when input and output each have a
  // counterpart.
  if (!in || !out) return nullptr;
  auto* r = new ActReorderGuiItem(nullptr, WirelessPanelRef(in, out), newIndex);
  r->modifier = modifier;
  // Replaces the index that the constructor read from the copy's present order.
  r->oldIndex = oldIndex;
  r->module = ReplicaModule(module, s, c);
  return r;
}
