/*
 * Answers questions about the module level the engine currently shows, changes its view, and draws
 * it. Zoom and offset are not kept here: they are read from and written to the shown module, so
 * another level brings its own view. Drawing works in two pixel systems, window and schematic,
 * which differ by the view offset, and a rectangle must be moved from one to the other before the
 * two are compared. DrawLevel goes through DrawLevelArea, which paints the ground and then either
 * the items near a rectangle or the module as a whole. The insertion rules ask the engine's single
 * slots first, then the shown module's children.
 */
#include "editor/modifier.h"

#include <algorithm>
#include <cmath>

#include "core/drawhelpers.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/link.h"
#include "core/recordedchange.h"
#include "core/synth.h"
#include "catalogue/catalogue.h"
#include "catalogue/symbol.h"
#include "editor/linkhandle.h"
#include "editor/linkrules.h"
#include "modules/editorview.h"
#include "modules/instcustom.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"

using namespace qv;

namespace {

// Whether a link's drawn way (its flattened path) passes through a rectangle (Liang-Barsky on
// each segment).
bool PathMeets(const std::vector<PointF>& path, const RectF& r) {
  // Written as i + 1 < size so that an empty path does not wrap the unsigned size; a path of fewer
  // than two points meets nothing.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const PointF a = path[i], b = path[i + 1];
    const float p[4] = {a.X - b.X, b.X - a.X, a.Y - b.Y, b.Y - a.Y};
    // For each of the four edges p is how fast the segment moves outwards and q how far inside its
    // start lies. From (0, 5) to (10, 5) against x 4 to 6, y 0 to 10: the left edge gives -4 / -10
    // = 0.4, the right edge 6 / 10 = 0.6, so the part from 0.4 to 0.6 lies inside.
    const float q[4] = {a.X - r.X, r.GetRight() - a.X, a.Y - r.Y, r.GetBottom() - a.Y};
    float t0 = 0, t1 = 1;
    bool meets = true;
    for (int k = 0; k < 4 && meets; ++k) {
      // Parallel to this edge, so there is no crossing to divide for: the segment is out if it
      // starts beyond the edge, and lying exactly on it still counts as inside.
      if (p[k] == 0) {
        meets = q[k] >= 0;
        continue;
      }
      const float t = q[k] / p[k];
      // A negative p crosses the edge inwards and can only raise the start of the inside part; a
      // positive one crosses outwards and can only lower its end. Once the start passes the end
      // nothing is left inside.
      if (p[k] < 0) t0 = std::max(t0, t);
      else t1 = std::min(t1, t);
      meets = t0 <= t1;
    }
    if (meets) return true;
  }
  return false;
}

}  // namespace

// Asked of the engine at each call, never remembered, so it follows a change of level at once. It
// is null without an engine, and callers must test it.
CInstCustom* CSchematicModifier::ShownModule() const { return m_pSynth ? m_pSynth->m_pCurrentModule : nullptr; }

bool CSchematicModifier::IsRunMode() const { return m_pSynth && RunningModeFlags::exported && !IsEditorView(); }

float CSchematicModifier::GetZoom() const {
  CInstCustom* m = ShownModule();
  return m ? m->GetZoom() : 8.0f;
}

void CSchematicModifier::GetViewOffset(float* x, float* y) const {
  CInstCustom* m = ShownModule();
  *x = m ? m->m_viewX : 0.0f;
  *y = m ? m->m_viewY : 0.0f;
}

// The shown module keeps its view (offset and zoom) in the file: a change marks it.
void CSchematicModifier::SetViewOffset(float x, float y) {
  // Marked before the module is looked up, so a call that finds no shown module marks a change
  // too.
  MarkRecordedChange();
  if (CInstCustom* m = ShownModule()) {
    // Offsets are kept as whole pixels: 12.5 becomes 13. No lower limit is applied here; ScrollBy
    // does that for its own moves.
    m->m_viewX = std::trunc(x + 0.5f);
    m->m_viewY = std::trunc(y + 0.5f);
  }
}

InstRef CSchematicModifier::GetCurrentModule() const { return InstRef(ShownModule()); }
InstRef CSchematicModifier::GetRootModule() const { return InstRef(m_pSynth ? m_pSynth->m_pRootModule : nullptr); }
void CSchematicModifier::OnKeyDown(int vk, int v1, int v2) const {
  if (m_pSynth) m_pSynth->OnKeyDown(vk, v1, v2);
}
void CSchematicModifier::OnKeyUp(int vk, int v1, int v2) const {
  if (m_pSynth) m_pSynth->OnKeyUp(vk, v1, v2);
}
void CSchematicModifier::ReleaseHeldKeys() const {
  if (m_pSynth) m_pSynth->ReleaseHeldKeys();
}
bool CSchematicModifier::HasMidiInSelect() const { return m_pSynth && m_pSynth->HasMidiInSelect(); }
void CSchematicModifier::ToggleMidiInSelect() const {
  if (m_pSynth) m_pSynth->ToggleMidiInSelect();
}
void CSchematicModifier::SetActionFlag(uint8_t v) const {
  if (m_pSynth) m_pSynth->SetActionFlag(v);
}

void CSchematicModifier::ScrollBy(float dx, float dy) {
  float x = 0, y = 0;
  GetViewOffset(&x, &y);
  // Scrolling stops at the left and top edges of the level; no limit is set to the right or below.
  SetViewOffset(std::max(0.0f, x + dx), std::max(0.0f, y + dy));
}

void CSchematicModifier::SetZoom(float z) {
  MarkRecordedChange();
  // 7.5 becomes 8, and 0.3 becomes 0 and is then lifted to 1, which keeps the divisions by zoom
  // elsewhere from meeting zero.
  if (CInstCustom* m = ShownModule()) m->SetZoom(std::max(1.0f, std::trunc(z + 0.5f)));
  NotifyZoomControl();
}

void CSchematicModifier::ResetView() {
  SetZoom(CoreSettings().defaultZoom);
  SetViewOffset(0, 0);
}

// The offset counts pixels at the current zoom, so it belongs to the new zoom and is set after it:
// an offset of 80 is square 10 at zoom 8 but square 5 at zoom 16.
void CSchematicModifier::SetView(float x, float y, float zoom) {
  SetZoom(zoom);
  SetViewOffset(x, y);
}

void CSchematicModifier::ApplyViewToEngine(void* window) const {
  if (!m_pSynth) return;
  float x = 0, y = 0;
  GetViewOffset(&x, &y);
  m_pSynth->SetCurrentModuleView(window, GetZoom(), int(std::lround(x)), int(std::lround(y)));
}

void CSchematicModifier::ToSchematicPoint(float x, float y, float* sx, float* sy) const {
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  *sx = x + ox;
  *sy = y + oy;
}

void CSchematicModifier::ToWindowPoint(float x, float y, float* wx, float* wy) const {
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  *wx = x - ox;
  *wy = y - oy;
}

RectF CSchematicModifier::GetVisibleGridRect(int w, int h) const {
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  const float z = GetZoom();
  // From pixels to grid squares: at zoom 8 an offset of 80 and a window 400 pixels wide give
  // squares 10 to 60.
  return RectF(ox / z, oy / z, float(w) / z, float(h) / z);
}

RectF CSchematicModifier::GetActionButtonRect(const RectF& sel, int k) const {
  const float z = GetZoom();
  // Buttons are two squares wide, set side by side from half a square inside the selection's left
  // edge and one pixel below it. At zoom 8 with the selection at x 100, button 2 starts at 100 + 4
  // + 32 = 136.
  return RectF(sel.X + z / 2 + float(k) * 2 * z, sel.Y + sel.Height + 1, 2 * z, 2 * z);
}

InstRef CSchematicModifier::NextComponent(CInst* c) const {
  CInstCustom* m = ShownModule();
  if (!m || !c) return InstRef();
  const auto& ch = m->Contents().m_children;
  auto it = std::find(ch.begin(), ch.end(), c);
  if (it == ch.end()) return InstRef();
  CInst* n = (it + 1 == ch.end()) ? ch.front() : *(it + 1);
  return n == c ? InstRef() : InstRef(n);
}

InstRef CSchematicModifier::PreviousComponent(CInst* c) const {
  CInstCustom* m = ShownModule();
  if (!m || !c) return InstRef();
  const auto& ch = m->Contents().m_children;
  auto it = std::find(ch.begin(), ch.end(), c);
  if (it == ch.end()) return InstRef();
  CInst* n = (it == ch.begin()) ? ch.back() : *(it - 1);
  return n == c ? InstRef() : InstRef(n);
}

// Looks only at whether an input is free, not at connector types, which are CanLink's matter. The
// output is reported counted from 0 among the outputs, not as a connector number after the inputs.
// On false, out and in are left as they were.
bool CSchematicModifier::ProposeLink(CInst* from, CInst* to, const std::vector<std::pair<CInst*, int>>& taken,
                                     int* out, int* in) const {
  if (!from || !to || from->GetOutputCount() == 0 || to->GetInputCount() == 0) return false;
  for (int o = 0; o < from->GetOutputCount(); ++o)
    for (int i = 0; i < to->GetInputCount(); ++i) {
      // Inputs promised to earlier proposals are passed over, so several links can be proposed
      // before any of them is made.
      if (std::find(taken.begin(), taken.end(), std::make_pair(to, i)) != taken.end()) continue;
      if (to->Input(i) && to->Input(i)->GetLinkCount() > 0) continue;
      *out = o;
      *in = i;
      return true;
    }
  return false;
}

// Appends to what the list already holds; it is not cleared first.
void CSchematicModifier::AppendSelectionTo(std::vector<CInst*>& list) const {
  for (const InstRef& r : m_selection) list.push_back(r.Get());
}

bool CSchematicModifier::SelectionHasModule() const {
  return std::any_of(m_selection.begin(), m_selection.end(), [](const InstRef& r) { return r.IsModule(); });
}

// An empty selection answers true, so a caller that needs at least one module must test for
// emptiness as well.
bool CSchematicModifier::SelectionAllModules() const {
  return std::all_of(m_selection.begin(), m_selection.end(), [](const InstRef& r) { return r.IsModule(); });
}

bool CSchematicModifier::SelectionOrder(const InstRef& a, const InstRef& b) {
  // Compared at the fixed zoom of 1, so the order does not depend on how far the view is zoomed.
  const PixelRect ra = a.GetRectAtZoom(1.0f), rb = b.GetRectAtZoom(1.0f);
  if (ra.x != rb.x) return ra.x < rb.x;
  return ra.y < rb.y;
}

void CSchematicModifier::SortSelection() {
  // Stable, so components at the same left and top edge keep the order they were selected in.
  std::stable_sort(m_selection.begin(), m_selection.end(), &CSchematicModifier::SelectionOrder);
}

bool CSchematicModifier::CanLink(const InstRef& out, int outConnector, const InstRef& in, int inIndex) const {
  // Virtual key codes of Shift and Ctrl. They are read at the moment of the call, so the answer
  // for the same pair can change while the user presses or releases them.
  const bool shiftCtrl = qv::IsKeyDown(0x10) && qv::IsKeyDown(0x11);
  return CanLinkConnectors(out, outConnector, in, inIndex, shiftCtrl);
}

bool CSchematicModifier::IsSelected(CInst* c) const {
  return c && std::any_of(m_selection.begin(), m_selection.end(), [c](const InstRef& r) { return r.Get() == c; });
}

void CSchematicModifier::Select(CInst* c) {
  // Null and already selected components are ignored, which keeps each component in the selection
  // once when it is added this way.
  if (c && !IsSelected(c)) m_selection.push_back(InstRef(c));
}

void CSchematicModifier::ReleasePanelCaptures() {
  if (!m_pSynth || m_pSynth->m_dragList.empty()) return;
  for (CInst* c : m_pSynth->m_dragList) {
    CInstInput* in = c ? c->Input(0) : nullptr;
    if (!in) continue;
    // A copy of the list, so the walk stays valid even if detaching changes the input's own links.
    const std::vector<CLink*> links = in->Links();
    for (CLink* l : links)
      if (l) l->DetachView(c->NewChangeId());
  }
  // The capture and its holders are cleared together, after the walk that still needs the list.
  m_pSynth->m_dragCapture = 0;
  m_pSynth->m_dragList.clear();
}

void CSchematicModifier::DrawGrid(Graphics* g, float x, float y, float w, float h, float ox, float oy,
                                  const RectF* near) const {
  const float z = m_pSynth ? GetZoom() : 8.0f;
  if (!g || !(z > 0)) return;
  const float left = x - 2, top = y - 2, right = x + w + 2, bottom = y + h + 2;
  Pen light(Color(0xFFCDCDCDu), 1.0f), dark(Color(0xFFC0C0C0u), 1.0f);
  // Every fifth line is dark, counted from the level's origin and not the window's, so the pattern
  // moves with the view. The 0.1 keeps a quotient just under a whole number from being cut to the
  // one below: 39.999 / 8 + 0.1 still gives 5.
  auto isDark = [&](float o, float v) { return int(std::trunc((o + v) / z + 0.1f)) % 5 == 0; };
  const float nx0 = near ? near->X - 2 : left, nx1 = near ? near->GetRight() + 2 : right;
  const float ny0 = near ? near->Y - 2 : top, ny1 = near ? near->GetBottom() + 2 : bottom;
  // With a shape to cover, each line runs only across it (and two pixels past): the clip keeps
  // nothing further, and a line as long as the window costs its whole length under a clip.
  const float x0 = near ? std::max(left, nx0 - 2) : left, x1 = near ? std::min(right, nx1 + 2) : right;
  const float y0 = near ? std::max(top, ny0 - 2) : top, y1 = near ? std::min(bottom, ny1 + 2) : bottom;
  // Lines in a row of the same colour are stroked together (in the same order, each its own
  // figure: the same pixels as one by one).
  GraphicsPath run;
  const Pen* runPen = nullptr;
  auto line = [&](const Pen* pen, float ax, float ay, float bx, float by) {
    // A change of colour strokes what has gathered so far before the new colour begins, so later
    // lines still cross over earlier ones.
    if (pen != runPen && runPen) {
      g->DrawPath(runPen, &run);
      run.Reset();
    }
    runPen = pen;
    // Without a new figure the path would join the end of the last line to the start of this one.
    run.StartFigure();
    run.AddLine(ax, ay, bx, by);
  };
  // Starts at the first grid line past the left edge: with zoom 8, ox 20 and left -2, trunc(18 /
  // 8) + 1 = 3 squares, or 24 - 20 = 4 in the window. The start ignores near, and lines before it
  // are only skipped, so the positions are the same with and without it.
  for (float v = z * (std::trunc((ox + left) / z) + 1) - ox; v <= right && v <= nx1; v += z)
    if (v >= nx0) line(isDark(ox, v) ? &dark : &light, v, y0, v, y1);
  for (float v = z * (std::trunc((oy + top) / z) + 1) - oy; v <= bottom && v <= ny1; v += z)
    if (v >= ny0) line(isDark(oy, v) ? &dark : &light, x0, v, x1, v);
  // The last run has no colour change after it to stroke it.
  if (runPen) g->DrawPath(runPen, &run);
}

void CSchematicModifier::DrawLevel(Graphics* g, const RectF& rect, bool contents, bool white, bool area) const {
  DrawLevelArea(g, rect, contents, white, area, true);
}

void CSchematicModifier::DrawLevelArea(Graphics* g, const RectF& rect, bool contents, bool white, bool area,
                                       bool mayCover) const {
  if (!g) return;
  const bool program = DrawsAsProgram();
  const float z = GetZoom();
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  CInstCustom* m = ShownModule();
  // A locked module (a child at 255, 255) draws none of its contents: the whole road says so.
  auto locked = [m]() {
    return std::any_of(m->Contents().m_children.begin(), m->Contents().m_children.end(),
                       [](CInst* c) { return c->GetGridX() == 255 && c->GetGridY() == 255; });
  };
  // Exported, a level shows only its modules (their panels), without links.
  const bool modulesOnly = RunningModeFlags::exported && !IsEditorView();
  // Chooses the partial road; otherwise the module draws itself as a whole further down. The test
  // of m must come first, as locked() reads the module without testing it.
  const bool some = m && area && (contents || modulesOnly) && !locked();
  // Only what may reach the rectangle (a link whose way passes within the margin, which holds
  // its holes, arrow and ticks and its curve's flattening; a component with its pins, shadow
  // and name), links first and components in the level's order, as the whole drawing has
  // them: a component's own repaint costs its neighbourhood, not the level.
  const float margin = 3 * z;
  // The rectangle comes in window pixels while links and components are placed in schematic
  // pixels, so the offset is added. At zoom 8 the margin is 24: x 100, width 50 and offset 200
  // become x 276, width 98.
  const RectF shown(rect.X + ox - margin, rect.Y + oy - margin, rect.Width + 2 * margin, rect.Height + 2 * margin);
  CInstList list;
  if (some)
    for (CInst* c : m->Contents().m_children) {
      if (modulesOnly && !c->IsModule()) continue;
      const PixelRect r = InstRef(c).GetRectAtZoom(z);
      if (RectF(r.x, r.y, r.w, r.h).IntersectsWith(shown)) list.push_back(c);
    }
  // A module whose panel picture came out wholly opaque over the whole area last time hides
  // the ground, the grid, the links and the components before it there (a scope on a panel
  // repaints its own pixels alone); should its picture not be opaque this time, the area is
  // drawn again whole.
  CInstCustom* cover = nullptr;
  size_t first = 0;
  if (mayCover && some) {
    // Every pixel the drawing may touch lies in the clip: it must lie inside the picture.
    RectF visible;
    Matrix t;
    g->GetTransform(&t);
    float e[6] = {};
    t.GetElements(e);
    // The clip can be compared with the panel only when the drawing is neither moved nor scaled;
    // under another transform no cover is looked for and all is drawn.
    if (e[0] == 1 && e[1] == 0 && e[2] == 0 && e[3] == 1 && g->GetVisibleClipBounds(&visible) == Ok &&
        visible.Width > 0 && visible.Height > 0)
      for (size_t i = list.size(); i-- > 0;) {
        // Walked from the end because later components are drawn over earlier ones: the first hit
        // is the topmost cover and lets the most be left out.
        if (!list[i]->IsModule()) continue;
        auto* mod = static_cast<CInstCustom*>(list[i]);
        if (mod->PanelHidesArea(visible.X + ox, visible.Y + oy, visible.Width, visible.Height, z)) {
          cover = mod;
          first = i;
          break;
        }
      }
  }
  if (!cover) {
    SolidBrush ground(Color(program ? 0xFF000000u : white ? 0xFFFFFFFFu : 0xFFD8D8D8u));
    g->FillRectangle(&ground, rect);
    if (!white && !program) {
      RectF work(0, 0, 255 * z, 255 * z);
      RectF shownRect(rect.X + ox, rect.Y + oy, rect.Width, rect.Height);
      // The work area is 255 squares each way, 2040 pixels at zoom 8. Only its part inside the
      // rectangle gets the lighter ground and grid; beyond it the plain ground stays.
      if (RectF::Intersect(work, work, shownRect)) {
        RectF win(work.X - ox, work.Y - oy, work.Width, work.Height);
        SolidBrush areaBrush(Color(0xFFD4D4D4u));
        g->FillRectangle(&areaBrush, win);
        DrawGrid(g, win.X, win.Y, win.Width, win.Height, ox, oy);
      }
    }
    if (!program) {
      const float w = 1.5f * z + 4;
      Pen frame(Color(0x32A4A4A4u), w);
      // Inset puts the whole pen width inside the rectangle, which is itself set about one width
      // outside the work area, so the band runs around the area. At zoom 8 the width is 16 and the
      // band spans -15.5 to 0.5 before the offset.
      frame.SetAlignment(PenAlignmentInset);
      g->DrawRectangle(&frame, 0.5f - w - ox, 0.5f - w - oy, 2 * w + 255 * z - 1, 2 * w + 255 * z - 1);
    }
  }
  if (!m) return;
  const SmoothingMode old = g->GetSmoothingMode();
  g->SetSmoothingMode(SmoothingModeAntiAlias);
  if (some) {
    if (!modulesOnly && !cover) {
      // Links are drawn in schematic pixels, so the view offset goes into the transform for them
      // and is taken out again before the components are drawn. Under a cover they are left out,
      // since they lie below every component.
      g->TranslateTransform(-ox, -oy);
      for (CLink* l : m->Contents().m_links) {
        // The program is ending: the rest of a long picture would only hold its exit back.
        if (ExitSignalCaught()) break;
        const LinkHandle h(l);
        // The bounds are tried first and spare most far links the flattening of their path. The
        // path is still needed, as a long diagonal link can have bounds that meet the area while
        // its line passes well clear.
        if (h.GetBounds(z).IntersectsWith(shown) && PathMeets(h.GetDrawPath(z), shown)) l->Draw(g, z, false, 0, 0, 0);
      }
      g->TranslateTransform(ox, oy);
    }
    if (cover) {
      list.erase(list.begin(), list.begin() + std::ptrdiff_t(first));
      // Forgotten before drawing, so that the answer read afterwards comes from this drawing and
      // not from an earlier one.
      cover->ForgetPanelOpaque();
    }
    if (!list.empty()) m->DrawSchematic(g, &list, nullptr, false, nullptr, false, false, true);
    if (cover && !cover->PanelDrawnOpaque()) {
      // Not opaque after all: what it was to hide shows through.
      g->SetSmoothingMode(old);
      // With mayCover false no cover is sought, so this second pass cannot repeat itself. The
      // smoothing mode is put back first because that pass saves and restores it anew.
      DrawLevelArea(g, rect, contents, white, area, false);
      return;
    }
  } else if (contents) {
    m->DrawEditorContents(g, false);
  } else {
    m->DrawSchematic(g, nullptr, nullptr, false, nullptr, false, false, false);
  }
  g->SetSmoothingMode(old);
}

void CSchematicModifier::DrawWholeLevel(Graphics* g, bool noSelection) {
  if (!g) return;
  const bool program = DrawsAsProgram();
  const float z = GetZoom();
  SolidBrush area(Color(program ? 0xFF000000u : 0xFFD4D4D4u));
  g->FillRectangle(&area, 0.0f, 0.0f, 255 * z, 255 * z);
  if (!program) DrawGrid(g, 0, 0, 255 * z, 255 * z, 0, 0);
  const float w = 1.5f * z + 4;
  Pen frame(Color(0x32A4A4A4u), w);
  frame.SetAlignment(PenAlignmentInset);
  g->DrawRectangle(&frame, 0.5f - w, 0.5f - w, 2 * w + 255 * z - 1, 2 * w + 255 * z - 1);
  CInstCustom* m = ShownModule();
  if (!m) return;
  {
    // Bound to this block, so the quality settings end with the contents and do not reach the
    // selection's marks.
    CDrawQualityScope quality(g);
    m->DrawContents(g, z, 0, 0, nullptr, nullptr, false, nullptr, nullptr, false, false, false);
  }
  if (noSelection || m_selection.empty()) return;
  // The selection's marks as the window draws them, moved from the view's origin to (0, 0).
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  const GraphicsState state = g->Save();
  // Draw places things in window pixels, with the offset already taken off. With an offset of 30,
  // a component at 100 is drawn at 70, and this shift brings it back to 100, matching the level
  // drawn from (0, 0).
  g->TranslateTransform(ox, oy);
  Draw(g, -ox, -oy, 255 * z, 255 * z, true, false, false, false);
  g->Restore(state);
}

// ---- Item information and insertion rules

std::string CSchematicModifier::GetItemInfoText(const InstRef& r) const {
  CInst* c = r.Get();
  if (!c) return std::string();
  std::string title = c->GetTypeName();
  if (title.empty()) title = TypeNameOf(c->GetTypeId());
  std::string body = c->GetHelpText();
  if (CInstCustom* m = r.AsModule()) {
    // A module's own help text is not used as the body; it serves as the title, and only when the
    // module holds a help component.
    body.clear();
    // A help component of the module itself (one in a module inside it belongs to that one).
    const auto& kids = m->Contents().m_children;
    if (std::any_of(kids.begin(), kids.end(), [](CInst* k) { return k && k->GetTypeId() == 170; })) {
      title = m->GetHelpText();
    } else {
      if (!m->GetCaption().empty()) title = m->GetCaption();
      if (!m->Contents().m_children.empty())
        body = "Module component - these are built from low-level primitives and other modules. Double-click to go "
               "inside";
    }
  } else if (c->GetSymbol() && c->GetSymbol()->HasTag("beta")) {
    title += " (R&D)";
  }
  // Replaces whatever body was gathered. The lock and loop warnings are added after it, so they
  // still appear for such a module.
  if (c->HasTag("sup"))
    body = "SUPERCEDED\nThis component is either no longer supported or has been replaced by an updated version.";
  if (CInstCustom* m = r.AsModule()) {
    if (!m->IsEditable()) body += "\nThe author has locked this module";
    if (m->GetFlags() & kModuleInfiniteLoop)
      body += "\nWARNING: module contains one or more infinite loops. Navigate inside and look for the dotted red "
              "links or sub modules with a dotted red border";
  }
  return body.empty() ? title : title + "\n" + body;
}

int CSchematicModifier::EngineSlotAvailability(int16_t t) const {
  if (!m_pSynth) return -1;
  auto oneOf = [](CInst* slot) { return slot ? 0 : 1; };
  switch (t) {
    // MIDI input counts as taken in two ways: by its component, or by the engine's MIDI input
    // selector.
    case 6: return (!m_pSynth->m_pXMidiIn && !m_pSynth->HasMidiInSelect()) ? 1 : 0;
    case 9: return oneOf(m_pSynth->m_pXLeftOut);
    case 10: return oneOf(m_pSynth->m_pXRightOut);
    case 158: return oneOf(m_pSynth->m_pAsioIn);
    case 160: return oneOf(m_pSynth->m_pAsioOut);
    case 169: return oneOf(m_pSynth->m_pDirectSoundOut);
    case 552: return oneOf(m_pSynth->m_pDirectSoundIn);
    // Two types share this slot, so placing either one bars both.
    case 486: case 1019: return oneOf(static_cast<CInst*>(m_pSynth->m_pVoiceObject));
    case 487: return oneOf(m_pSynth->m_pHostAudioOut);
    case 500: return oneOf(m_pSynth->m_pHostAudioIn);
    case 594: return oneOf(m_pSynth->m_pX10);
    default: return -1;
  }
}

int CSchematicModifier::GetTypeAvailability(int16_t t) const {
  // Without an engine the answer is 0, not -1, so IsTypeAllowed refuses every type.
  if (!m_pSynth) return 0;
  CInstCustom* shown = ShownModule();
  const bool atRoot = !shown || shown == m_pSynth->m_pRootModule;
  // The argument is worked out before the root test, even at the root where shown may be null.
  // That is why the rules below test shown themselves.
  auto notAtRoot = [&](int elsewhere) { return atRoot ? 0 : elsewhere; };
  // Engine slots come before the root rule, so these types may also be placed at the root. Only -1
  // goes on to the rules of the module.
  if (const int slot = EngineSlotAvailability(t); slot != -1) return slot;
  // Looks at direct children only; one inside a nested module does not count.
  auto hasChild = [&](int type) {
    if (!shown) return false;
    for (CInst* c : shown->Contents().m_children)
      if (c && c->GetTypeId() == type) return true;
    return false;
  };
  switch (t) {
    case 2: case 3: case 4: case 5: case 23: case 24: case 60: case 61: case 73: case 74: case 75: case 76:
    case 80: case 81: case 82: case 83: case 91: case 92: case 112: case 113: case 114: case 115: case 122:
    case 123: case 135: case 136: case 138: case 139: case 419:
      // Barred at the root and without a rule elsewhere, so any number may be placed inside a
      // module.
      return notAtRoot(-1);
    case 16: return notAtRoot((shown && (shown->CountListedItems() == 0 || shown->HasAutoGui())) ? 1 : 0);
    case 170: return notAtRoot(hasChild(170) ? 0 : 1);
    case 187: case 188: case 190: case 202: return notAtRoot(hasChild(t) ? 0 : 1);
    case 400:
      // Refused only while the module has a properties component that is not the automatic one.
      return notAtRoot((shown && shown->HasPropertiesComponent() && !shown->HasAutoProperties()) ? 0 : 1);
    case 427: case 453: return notAtRoot((shown && shown->FindChildByType(t)) ? 0 : 1);
    default: return -1;
  }
}
