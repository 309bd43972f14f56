/*
 * Draws a row of cells for the modules on a path and keeps it, and a zoom control, in step with
 * the schematic editing engine. Engine and strip point at each other without owning one another;
 * attaching or detaching on either side settles the other side too. The shown module reaches the
 * strip through FollowShownModule, which changes the stored path as little as it can, and
 * SelectNext goes the other way through ShowPathEntry. Paint renders cells into m_content, copies
 * that to m_strip, adds the view frame there, and Present copies the result to the window's
 * buffer. Scrolling works on m_firstVisible and must be followed by a Paint.
 */
#include "editor/navigator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/drawhelpers.h"
#include "core/synth.h"
#include "editor/modifier.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/draw/draw.h"

using namespace qv;

namespace {

const char* const kEmptyLong = "<empty schematic>";
const char* const kEmptyShort = "<empty>";

// The contents' extent in grid squares: the far edges of the components.
void ContentsExtent(CInstCustom* m, float* w, float* h) {
  *w = *h = 0;
  // The extent is set to zero before this test, so a null module counts as empty. As the maxima
  // start at zero, components at negative positions cannot make it negative.
  if (!m) return;
  for (CInst* c : m->Contents().m_children) {
    // A scale of 1 makes GetRect answer in grid squares, the unit in which the thumbnail code
    // computes.
    int l = 0, t = 0, cw = 0, ch = 0;
    c->GetRect(l, t, cw, ch, 1.0f);
    *w = std::max(*w, float(l + cw));
    *h = std::max(*h, float(t + ch));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The editing engine's side

void CSchematicModifier::AttachNavigator(NavigatorStrip* strip) {
  // This test ends the mutual calls: the strip's AttachModifier calls back here with the pointer
  // already stored and returns at once.
  if (m_navigator == strip) return;
  NavigatorStrip* old = m_navigator;
  m_navigator = strip;
  // m_navigator already holds the new strip here, so the old strip, while letting go, no longer
  // finds itself attached and does not call back.
  if (old && old->GetModifier() == this) old->AttachModifier(nullptr);
  if (!strip) return;
  if (strip->GetModifier() != this) strip->AttachModifier(this);
  std::vector<CInstCustom*> path = GetModulePath();
  CInstCustom* shown = ShownModule();
  auto it = std::find(path.begin(), path.end(), shown);
  // The shown module is the last entry of the path from GetModulePath, so normally the last cell
  // is selected. With no shown module the path is empty and the index is 0.
  strip->SetPath(path, it == path.end() ? 0 : int(it - path.begin()));
}

// The flag turns round on the way: all asks for a full paint, otherwise only the selected cell is
// painted, and only when it is in view.
void CSchematicModifier::RedrawNavigator(bool all) const {
  if (m_navigator) m_navigator->Redraw(!all);
}

// Going up keeps the entries below: with the path Top, A, B and A now shown, A is selected and B
// stays as the next cell. Going down to a child of the selected entry appends it or steps onto it.
// Anything else replaces the whole path.
void CSchematicModifier::FollowShownModule() {
  NavigatorStrip* n = m_navigator;
  CInstCustom* shown = ShownModule();
  if (!n || !m_pSynth || !shown) return;
  // This is a reference to the strip's own vector, so the sizes and searches below see the path as
  // TruncatePath leaves it.
  const std::vector<CInstCustom*>& path = n->Path();
  auto setWhole = [&] {
    const std::vector<CInstCustom*> full = GetModulePath();
    n->SetPath(full, int(full.size()) - 1);
  };
  // Keep the entries that still hang below one another from the root (compared by pointer
  // only: a deleted module is never touched).
  size_t valid = 0;
  if (!path.empty() && path[0] == m_pSynth->m_pRootModule) {
    valid = 1;
    // An entry is dereferenced only after it was found among the children of the entry before it,
    // starting from the live root. That order is what keeps stale pointers from being followed.
    while (valid < path.size()) {
      const auto& kids = path[valid - 1]->Contents().m_children;
      if (std::find(kids.begin(), kids.end(), static_cast<CInst*>(path[valid])) == kids.end()) break;
      ++valid;
    }
  }
  if (valid == 0) return setWhole();
  if (valid < path.size()) n->TruncatePath(int(valid));
  // Read after the truncation, which may have moved the selection back to the last entry kept.
  const int selected = n->SelectedIndex();
  // Nothing changed for the strip, so it is neither scrolled nor repainted.
  if (selected >= 0 && selected < int(path.size()) && path[size_t(selected)] == shown) return;
  auto it = std::find(path.begin(), path.end(), shown);
  if (it != path.end()) {
    n->Select(int(it - path.begin()), true);
  } else if (selected >= 0 && selected < int(path.size()) && shown->GetParent() == path[size_t(selected)]) {
    n->PushModule(shown, true);
  } else {
    setWhole();
  }
}

// Walks from the shown module up through its parents and inserts each at the front, so the root
// comes first and the shown module last. Empty when no module is shown.
std::vector<CInstCustom*> CSchematicModifier::GetModulePath() const {
  std::vector<CInstCustom*> path;
  for (CInstCustom* m = ShownModule(); m; m = m->GetParent()) path.insert(path.begin(), m);
  return path;
}

// The result is in pixels at the current zoom: the view offset and the client size. Paint divides
// it by the zoom to get grid squares. Without an owner window it is empty.
RectF CSchematicModifier::GetViewRect() const {
  if (!m_pOwner) return {};
  int w = 0, h = 0;
  m_pOwner->ClientSize(&w, &h);
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  return RectF(ox, oy, float(w), float(h));
}

// Turns a bookmark's key code into the number drawn in the cell: 0x74 gives 0x74 - 0x70 + 1 = 5,
// shown as F5. 0 means that no function key leads to the module; with several, the first in the
// order of m_bookmarks counts.
int CSchematicModifier::GetViewKey(CInstCustom* module) const {
  constexpr int kF1 = 0x70;  // bookmarks are kept under the key codes of F1 to F24
  for (const auto& [key, m] : m_bookmarks)
    if (m.Get() == module && key >= kF1 && key < kF1 + 24) return key - kF1 + 1;
  return 0;
}

// The index counts in the strip's path when one is attached, and that path may reach below the
// shown module. Without a strip it counts in the path that ends at the shown module.
void CSchematicModifier::ShowPathEntry(int index) {
  std::vector<CInstCustom*> path = m_navigator ? m_navigator->Path() : GetModulePath();
  if (index < 0 || index >= int(path.size()) || !m_pSynth) return;
  // The window's own road to another module: its view is kept, the selection goes.
  ShowModule(InstRef(path[size_t(index)]));
}

// ---------------------------------------------------------------------------------------
// The strip

NavigatorStrip::NavigatorStrip() = default;

NavigatorStrip::~NavigatorStrip() {
  if (m_modifier && m_modifier->GetNavigator() == this) {
    // m_modifier is cleared before the engine is told, so AttachNavigator sees that this strip has
    // already let go and does not call AttachModifier, which would paint, on an object being
    // destroyed.
    CSchematicModifier* m = m_modifier;
    m_modifier = nullptr;
    m->AttachNavigator(nullptr);
  }
  // The window is a member and outlives this body, so its handler is cleared while the strip still
  // exists.
  if (m_wnd) m_wnd->SetHandler(nullptr);
}

// The window must exist before SetClientSize runs, because the bitmaps take their pixel ratio from
// it.
void NavigatorStrip::CreateWindow(Window* parent, int x, int y, int w, int h) {
  m_wnd.reset(new Window(this, parent, parent ? Window::kChild | Window::kVisible : Window::kVisible));
  m_wnd->Move(x, y, w, h);
  SetClientSize(w, h);
}

// Replaces both bitmaps, so their contents are lost until the next full Paint; OnSize does that
// paint, this method does not. With a side of zero or less there are no bitmaps and Paint returns
// early.
void NavigatorStrip::SetClientSize(int w, int h) {
  m_clientW = std::max(0, w);
  m_clientH = std::max(0, h);
  m_strip.reset();
  m_content.reset();
  if (m_clientW > 0 && m_clientH > 0) {
    // At the window's pixels (a screen's scale gives more than one a unit).
    const float ratio = PixelRatio();
    m_strip.reset(new Bitmap(m_clientW, m_clientH, PixelFormat32bppPARGB, ratio));
    m_content.reset(new Bitmap(m_clientW, m_clientH, PixelFormat32bppPARGB, ratio));
  }
  Relayout();
}

float NavigatorStrip::PixelRatio() const { return m_wnd ? float(m_wnd->PixelRatio()) : 1.0f; }

void NavigatorStrip::OnSize(int w, int h) {
  SetClientSize(w, h);
  Paint(false);
}

// A cell is as high as the strip and 1.2 times as wide. The count includes one more cell than fits
// whole: a client of 400 x 60 gives cells 72 wide and 400 / 72 + 1 = 6 of them, the sixth cut off
// at the right edge.
void NavigatorStrip::Relayout() {
  m_cellHeight = m_clientH;
  m_cellWidth = int(std::lround(double(m_cellHeight) * 1.2));
  m_visibleCells = m_cellWidth < 1 ? 0 : m_clientW / m_cellWidth + 1;
}

// The places that really hold an entry: with 6 places, 4 entries and m_firstVisible 1 the answer
// is 3. An empty path gives 0.
int NavigatorStrip::ShownCells() const {
  return std::max(0, std::min(m_visibleCells, int(m_path.size()) - m_firstVisible));
}

void NavigatorStrip::AttachModifier(CSchematicModifier* modifier) {
  if (m_modifier == modifier) return;
  CSchematicModifier* old = m_modifier;
  m_modifier = modifier;
  // The new pointer is stored first, for the same reason as in AttachNavigator: the old engine
  // finds this strip already gone and does not call back.
  if (old && old->GetNavigator() == this) old->AttachNavigator(nullptr);
  if (modifier) {
    // The engine answers by calling SetPath, so an attached strip shows the current path without a
    // further call.
    modifier->AttachNavigator(this);
  } else {
    Relayout();
    // Detaching scrolls back to the start but leaves m_path and the selection as they are.
    m_firstVisible = 0;
  }
  Paint(false);
}

void NavigatorStrip::SetPath(const std::vector<CInstCustom*>& path, int selected) {
  m_path = path;
  m_selected = selected;
  // Scrolls so that the selected entry lands in the last but one place, since the last may be cut
  // off. With 6 places, entry 7 gives 7 - 6 + 2 = 3 as the first cell, which puts it in place 4,
  // counted from 0. Entries 0 to 4 need no scrolling.
  m_firstVisible = selected >= m_visibleCells - 1 ? std::max(0, selected - m_visibleCells + 2) : 0;
  // A strip of one cell shows the selected entry in it (the rule above would pass it by).
  m_firstVisible = std::max(0, std::min(m_firstVisible, selected));
  Paint(false);
}

// Steps one entry deeper. When the next entry is already this module, the path stays whole,
// including what follows it; otherwise everything after the selection is cut and the module
// appended.
void NavigatorStrip::PushModule(CInstCustom* module, bool redraw) {
  if (m_selected + 1 >= int(m_path.size())) {
    m_path.push_back(module);
  } else if (m_path[size_t(m_selected + 1)] != module) {
    m_path.resize(size_t(m_selected + 1));
    m_path.push_back(module);
  }
  ++m_selected;
  if (!redraw) return;
  // One step deeper needs at most one cell of scrolling. It comes before Paint, which then draws
  // the cells at their final places.
  if (m_visibleCells > 0 && m_selected - m_firstVisible >= m_visibleCells - 1) AnimateScroll(false);
  Paint(false);
}

void NavigatorStrip::TruncatePath(int count) {
  // A path is never emptied here, and a count that would cut nothing is ignored without a repaint.
  if (count < 1 || count >= int(m_path.size())) return;
  m_path.resize(size_t(count));
  // Selection and first cell are pulled back to the last entry kept, so both stay valid indices
  // into the shorter path.
  m_selected = std::min(m_selected, count - 1);
  m_firstVisible = std::min(m_firstVisible, count - 1);
  Paint(false);
}

// Returns true only when the selection really moved; an index outside the path changes nothing.
// Moving to a neighbour scrolls in animated steps, a longer jump sets the first cell at once.
bool NavigatorStrip::Select(int index, bool animate) {
  if (m_path.empty() || index < 0 || index >= int(m_path.size())) return false;
  const int old = m_selected;
  m_selected = index;
  if (!animate) {
    // Without animation the first cell is only kept inside the path, so the selected entry may end
    // up out of view.
    m_firstVisible = std::clamp(m_firstVisible, 0, int(m_path.size()) - 1);
  } else if (std::abs(index - old) == 1) {
    // The bound on m_firstVisible matters in a strip of one cell, where the first condition still
    // holds with the selected entry in place; there it stops the scrolling at the end of the path.
    while (m_selected - m_firstVisible >= m_visibleCells - 1 && m_visibleCells > 0 &&
           m_firstVisible + 1 < int(m_path.size()))
      AnimateScroll(false);
    while (m_selected < m_firstVisible) AnimateScroll(true);
  } else {
    if (m_selected - m_firstVisible >= m_visibleCells - 1) m_firstVisible = std::max(0, m_selected - m_visibleCells + 2);
    if (m_selected < m_firstVisible) m_firstVisible = m_selected;
  }
  Paint(false);
  return m_selected != old;
}

// Stops at entry 0. Unlike SelectNext it does not ask the engine to show the module; it only moves
// the mark in the strip.
void NavigatorStrip::SelectPrevious(bool redraw) {
  m_selected = std::max(0, m_selected - 1);
  if (!redraw) return;
  if (m_selected < m_firstVisible) AnimateScroll(true);
  Paint(false);
}

bool NavigatorStrip::SelectNext() {
  if (!Select(m_selected + 1, true)) return false;
  // The entry is selected before the engine switches, so a FollowShownModule for the same module
  // finds it selected and leaves the strip alone.
  if (m_modifier) m_modifier->ShowPathEntry(m_selected);
  return true;
}

void NavigatorStrip::Redraw(bool onlyIfVisible) {
  if (!onlyIfVisible) {
    Paint(false);
    return;
  }
  if (m_selected >= m_firstVisible && m_selected <= m_firstVisible + m_visibleCells) Paint(true);
}

void NavigatorStrip::DrawButton(Graphics* g, bool right) {
  const float h = float(m_clientH), w = float(m_clientW);
  CDrawQualityScope q(g);
  // The left circle starts 2 pixels outside the strip, the right one ends 1 pixel inside it: w -
  // 20 + 19 = w - 1.
  const float x = right ? w - 20 : -2;
  SolidBrush fill(Color(0xFFE6E6E6));
  g->FillEllipse(&fill, x, h - 19, 19.0f, 19.0f);
  Pen rim(Color(0xFFC3C3C3), 1.0f);
  g->DrawEllipse(&rim, x, h - 19, 19.0f, 19.0f);
  // The arrow (10 x 11 pixels at its place): a small filled triangle.
  const float ax = right ? w - 14 : 2, ay = h - 14;
  SolidBrush ink(Color(0xFF606060));
  PointF tri[3];
  if (right) {
    tri[0] = PointF(ax + 2, ay + 1);
    tri[1] = PointF(ax + 8, ay + 5.5f);
    tri[2] = PointF(ax + 2, ay + 10);
  } else {
    tri[0] = PointF(ax + 8, ay + 1);
    tri[1] = PointF(ax + 2, ay + 5.5f);
    tri[2] = PointF(ax + 8, ay + 10);
  }
  g->FillPolygon(&ink, tri, 3);
}

float NavigatorStrip::ThumbnailScale(CInstCustom* m) const {
  float w = 0, h = 0;
  ThumbnailExtent(m, &w, &h);
  // The smaller ratio makes the whole extent fit: a 72 x 60 cell and an extent of 55 x 39 give
  // min(1.309, 1.538) = 1.309 pixels per grid square. The lower bound keeps the scale above zero
  // when the cells have no size.
  return std::max(std::min(float(m_cellWidth) / w, float(m_cellHeight) / h), 0.00001f);
}

// Adds 5 squares of margin and never goes below 55 x 39, so small modules are not blown up and
// ThumbnailScale never divides by zero. Contents of 60 x 20 give 65 x 39.
void NavigatorStrip::ThumbnailExtent(CInstCustom* m, float* w, float* h) {
  float cw = 0, ch = 0;
  ContentsExtent(m, &cw, &ch);
  *w = std::max(cw + 5, 55.0f);
  *h = std::max(ch + 5, 39.0f);
}

void NavigatorStrip::DrawCell(Graphics* g, int x, int e) {
  CInstCustom* m = m_path[size_t(e)];
  const float cw = float(m_cellWidth), ch = float(m_cellHeight);
  const bool sel = e == m_selected;
  SolidBrush ground(Color(sel ? 0xFFE6E6E6 : 0xFFD3D3D3));
  g->FillRectangle(&ground, float(x), 0.0f, cw, ch);
  // Thumbnail.
  const float s = ThumbnailScale(m);
  // Scale, shift and smoothing apply to the thumbnail only; the marker and the tab after Restore
  // are drawn in strip pixels again.
  GraphicsState st = g->Save();
  g->TranslateTransform(float(x), 0);
  g->ScaleTransform(s, s);
  g->SetSmoothingMode(SmoothingModeAntiAlias);
  m->DrawContents(g, 1.0f, 0, 0, nullptr, nullptr, false, nullptr, nullptr, false, false, false);
  g->Restore(st);
  // Child marker: where the next module on the path lies in this one.
  if (e + 1 < int(m_path.size())) {
    int l = 0, t = 0, w = 0, h = 0;
    m_path[size_t(e + 1)]->GetRect(l, t, w, h, 1.0f);
    const float rw = float(w) * s, rh = float(h) * s;
    if (rw > 0.0000001f && rh > 0.0000001f) {
      CDrawQualityScope q(g);
      const float cx = float(x) + (float(l) + float(w) / 2) * s, cy = (float(t) + float(h) / 2) * s;
      // Half the diagonal of a rectangle is at most 0.707 of its longer side, so a radius of 0.75
      // covers the child whole. The arrow then runs from the disc's edge to the cell's right edge,
      // towards the child's own cell.
      const float r = std::max(rw, rh) * 0.75f;
      SolidBrush disc(Color(0x60FFFFFF));
      g->FillEllipse(&disc, cx - r, cy - r, 2 * r, 2 * r);
      Pen rim(Color(0xFFA0A0A0), 1.0f);
      g->DrawEllipse(&rim, cx - r, cy - r, 2 * r, 2 * r);
      Pen arrow(Color(0xFFA0A0A0), 1.0f);
      arrow.SetEndCap(LineCapArrowAnchor);
      g->DrawLine(&arrow, cx + r, cy, float(x) + cw, cy);
    }
  }
  // Name tab.
  std::string name = m->GetCaption();
  // A module without a parent is the root and is named this way whatever its caption.
  if (!m->GetParent()) name = "Top";
  // The text grows with the cell up to size 11: a cell 60 high gives 4.2.
  const float fs = std::min(ch * 0.07f, 11.0f);
  if (!name.empty() && fs > 0) {
    RectF tr;
    MeasureTextRect(&tr, g, name, "Arial", fs, FontStyleRegular, 1000.0f);
    const float tw = tr.Width + cw * 0.02f + 1, th = tr.Height;
    const float tx = float(x) + (sel ? 2.0f : 0.0f), ty = ch - th - (sel ? 2.0f : 0.0f);
    LinearGradientBrush grad(RectF(tx, ty, tw + th / 2, th), Color(0xFFD8D8D8), Color(0xFFE8E8E8), 270.0f);
    g->FillRectangle(&grad, tx, ty, tw, th);
    // A quarter disc of radius th centred on the tab's lower right corner rounds off its right
    // end; the arc below draws its edge.
    g->FillPie(&grad, tx + tw - th, ty, 2 * th, 2 * th, -90.0f, 90.0f);
    Pen edge(Color(0xFFBEBEBE), 1.0f);
    g->DrawArc(&edge, tx + tw - th, ty, 2 * th, 2 * th, -90.0f, 90.0f);
    g->DrawLine(&edge, tx, ty, tx + tw, ty);
    DrawTextInRect(g, name, "Arial", fs, 0xFF404040, 0, 0, RectF(tx, ty, tw + th, th), FontStyleRegular, true);
  }
  if (m_modifier) {
    const int key = m_modifier->GetViewKey(m);
    if (key > 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "F%d", key);
      RectF kr;
      MeasureTextRect(&kr, g, buf, "Arial", fs, FontStyleRegular, 1000.0f);
      // The key label sits at the top, its right end about 2 % of the width away from the cell's
      // right edge.
      DrawTextInRect(g, buf, "Arial", fs, 0xFF404040, 0, 0, RectF(float(x) + cw * 0.98f - 1 - kr.Width, 0, kr.Width + 2, kr.Height),
                     FontStyleRegular, true);
    }
  }
  Pen border(Color(0xFFA4A4A4), 1.0f);
  g->DrawRectangle(&border, float(x), 0.0f, cw, ch);
  if (sel) {
    Pen inset(Color(0x4B4078FF), 2.0f);
    g->DrawRectangle(&inset, float(x + 1), 1.0f, cw - 1, ch - 1);
  }
}

void NavigatorStrip::DrawCells(Graphics* g, int first, int count, int x0, bool onlySelected) {
  for (int k = 0; k < count; ++k) {
    const int e = first + k;
    if (e < 0 || e >= int(m_path.size())) break;
    if (onlySelected && e != m_selected) continue;
    const int x = x0 + k * m_cellWidth;
    // The clip keeps thumbnail, marker and name inside their own cell. It is lifted again before
    // the closing line, which lies one pixel beyond the last cell.
    g->SetClip(RectF(float(x), 0, float(m_cellWidth), float(m_cellHeight)));
    DrawCell(g, x, e);
    g->ResetClip();
    if (e == int(m_path.size()) - 1) {
      Pen end(Color(0xFF696969), 1.0f);
      g->DrawLine(&end, float(x + m_cellWidth + 1), 0.0f, float(x + m_cellWidth + 1), float(m_cellHeight));
    }
  }
}

void NavigatorStrip::Paint(bool onlySelected) {
  if (!m_strip || !m_content || m_cellWidth < 1 || m_cellHeight < 1) return;
  ++m_paints;
  {
    // The inner block ends this Graphics before m_content is read as an image below.
    Graphics g(m_content.get());
    SolidBrush back(Color(0xFFCCCCCC));
    if (onlySelected) {
      // Only the selected cell is cleared and redrawn; the other cells stay as the last full paint
      // left them.
      const int k = m_selected - m_firstVisible;
      g.FillRectangle(&back, float(k * m_cellWidth), 0.0f, float(m_cellWidth), float(m_cellHeight));
    } else {
      g.FillRectangle(&back, 0, 0, m_clientW, m_clientH);
    }
    DrawCells(&g, m_firstVisible, ShownCells(), 0, onlySelected);
    if (m_firstVisible >= 1) DrawButton(&g, false);
    // The right button appears when every place is taken, the cut-off last one included: 6 entries
    // for 6 places show it, 5 do not.
    if (ShownCells() == m_visibleCells && m_visibleCells > 0) DrawButton(&g, true);
    // The hint is for a path of one module without components. Cells at least 110 wide get the
    // long text, those from 55 the short one, narrower or very low ones none.
    if (m_path.size() == 1 && m_path[0]->Contents().m_children.empty() && m_cellHeight >= 12 && m_cellWidth >= 55) {
      DrawTextInRect(&g, m_cellWidth >= 110 ? kEmptyLong : kEmptyShort, "Tahoma", 14.0f, 0xFF808080, 1, 1,
                     RectF(0, 0, float(m_cellWidth), float(m_cellHeight)), FontStyleRegular, true);
    }
  }
  Graphics sg(m_strip.get());
  // Copying replaces the old strip, including the translucent view frame of the previous paint.
  // That frame is drawn on m_strip and not on m_content, so it does not build up when only one
  // cell is painted.
  sg.SetCompositingMode(CompositingModeSourceCopy);
  sg.DrawImage(m_content.get(), 0.0f, 0.0f);
  sg.SetCompositingMode(CompositingModeSourceOver);
  // The part of the selected module the window shows.
  if (m_modifier && m_selected >= 0 && m_selected < int(m_path.size())) {
    const int k = m_selected - m_firstVisible;
    if (k >= 0 && k < m_visibleCells) {
      const float s = ThumbnailScale(m_path[size_t(m_selected)]);
      const RectF v = m_modifier->GetViewRect();
      const float x0 = float(k * m_cellWidth);
      // Dividing by the zoom gives grid squares, and s turns these into thumbnail pixels: an
      // offset of 300 at zoom 15 and scale 1.3 gives 300 / 15 * 1.3 = 26.
      const RectF r(x0 + v.X / m_modifier->GetZoom() * s, v.Y / m_modifier->GetZoom() * s,
                    v.Width / m_modifier->GetZoom() * s, v.Height / m_modifier->GetZoom() * s);
      Region outside(RectF(x0, 0, float(m_cellWidth), float(m_cellHeight)));
      outside.Exclude(r);
      SolidBrush shade(Color(0x19808080));
      sg.FillRegion(&shade, &outside);
      Pen edge(Color(0x4B4078FF), 1.0f);
      edge.SetAlignment(PenAlignmentInset);
      sg.DrawRectangle(&edge, r);
    }
  }
  Present();
}

void NavigatorStrip::Present() {
  // Without a window the finished picture stays in m_strip, where StripBitmap hands it out.
  if (!m_wnd || !m_strip) return;
  Graphics g(&m_wnd->Buffer());
  g.SetCompositingMode(CompositingModeSourceCopy);
  g.DrawImage(m_strip.get(), 0.0f, 0.0f);
}

void NavigatorStrip::OnPaint(const Rect&) { Present(); }

// Renders one cell more than the visible ones into a picture of its own and slides it by one cell
// width, all before returning. The last step stops short of the full width and m_content is not
// touched, so the caller has to Paint afterwards.
void NavigatorStrip::AnimateScroll(bool backward) {
  if (m_cellWidth < 1 || m_cellHeight < 1) return;
  const int cells = m_visibleCells + 1;
  // Going back, the cell about to appear must be the first in the picture, which therefore starts
  // shifted left by a whole cell.
  const int first = backward ? m_firstVisible - 1 : m_firstVisible;
  Bitmap temp(m_cellWidth * cells, m_cellHeight, PixelFormat32bppPARGB, PixelRatio());
  {
    Graphics g(&temp);
    SolidBrush back(Color(0xFFCCCCCC));
    g.FillRectangle(&back, 0, 0, m_cellWidth * cells, m_cellHeight);
    DrawCells(&g, first, cells, 0, false);
  }
  // Larger cells move in larger steps: 72 x 60 gives 0, raised to 1, while 144 x 120 gives 17280 /
  // 6000 = 2. The lower bound keeps the loops below moving.
  const int step = std::max(1, m_cellWidth * m_cellHeight / 6000);
  auto show = [&](int x) {
    if (m_strip) {
      Graphics sg(m_strip.get());
      sg.DrawImage(&temp, float(x), 0.0f);
    }
    Present();
    if (m_onScrollStep) m_onScrollStep(x, true);
  };
  if (!backward) {
    for (int d = 0; d < m_cellWidth; d += step) show(-d);
    ++m_firstVisible;
  } else {
    for (int d = 0; d < m_cellWidth; d += step) show(-m_cellWidth + d);
    m_firstVisible = std::max(0, m_firstVisible - 1);
  }
}

// ---------------------------------------------------------------------------------------
// The zoom control

void CSchematicModifier::AttachZoomControl(ZoomControl* control) {
  // The same handshake as for the strip: the pointer is stored first, and this test ends the calls
  // back and forth.
  if (m_zoomControl == control) return;
  ZoomControl* old = m_zoomControl;
  m_zoomControl = control;
  if (old && old->GetModifier() == this) old->AttachModifier(nullptr);
  if (!control) return;
  if (control->GetModifier() != this) control->AttachModifier(this);
  control->Scale().SetRangeAndValue(1.0f, 200.0f, 0.01f, GetZoom());
}

void CSchematicModifier::NotifyZoomControl() const {
  if (m_zoomControl) m_zoomControl->Scale().SetValueAndRepaint(GetZoom());
}

ZoomControl::~ZoomControl() {
  if (m_modifier && m_modifier->GetZoomControl() == this) {
    CSchematicModifier* m = m_modifier;
    // Cleared first so that the engine does not call AttachModifier on a control being destroyed.
    m_modifier = nullptr;
    m->AttachZoomControl(nullptr);
  }
}

void ZoomControl::AttachModifier(CSchematicModifier* modifier) {
  if (m_modifier == modifier) return;
  CSchematicModifier* old = m_modifier;
  m_modifier = modifier;
  if (old && old->GetZoomControl() == this) old->AttachZoomControl(nullptr);
  if (modifier) modifier->AttachZoomControl(this);
  // Attaching and detaching both count as a repaint, but only attaching counts as an erasing one.
  ++m_invalidations;
  if (modifier) ++m_erasing;
}
