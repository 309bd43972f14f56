// The name label of a component on the schematic window: the hover over it, a press on it,
// its frame, and the box of the name editor placed over it. Every one of them takes the
// label's rectangle from the component's caption rectangle (InstRef::GetCaptionRect).
// Also the press on a module's properties box, the other small handle of a component.
#include <algorithm>
#include <cmath>

#include "core/drawhelpers.h"
#include "editor/schematicwnd.h"
#include "platform/draw/graphics.h"
#include "platform/keyboard.h"

using namespace qv;

namespace {

int RoundPx(float v) { return int(std::trunc(v + 0.5f)); }

}  // namespace

RectF CSchematicWnd::LabelFrameRect(const InstRef& c) const {
  if (!c) return RectF();
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const PixelRect r = c.GetCaptionRect(z);
  return RectF(r.x - ox, r.y - oy, r.w, r.h);
}

Rect CSchematicWnd::NameEditRect(const InstRef& c) const {
  if (!c) return Rect();
  const float z = m_modifier.GetZoom();
  const RectF label = LabelFrameRect(c);
  // The box's height is one line of the caption font; it sits centred in the label, moved
  // right off the label's rounded left edge, and keeps room for a few letters when the label
  // is narrower (a component without a name).
  RectF line;
  MeasureTextRect(&line, EditorMeasureSurface(), "Dummy", "Arial", 1.1f * z, 0, 1000.0f);
  const int shift = 1 + int(z * 0.125f);
  const int h = std::max(1, RoundPx(line.Height));
  const int w = std::max(RoundPx(label.Width) - shift, std::max(1, int(4 * z)));
  return Rect(RoundPx(label.X) + shift, RoundPx(label.Y + (label.Height - line.Height) / 2), w, h);
}

void CSchematicWnd::RepaintLabel(const InstRef& c) {
  if (!c) return;
  const RectF r = LabelFrameRect(c);
  const int grow = 2 + int(m_modifier.GetZoom() * 0.125f);
  PaintRect(Rect(int(std::floor(r.X)) - grow, int(std::floor(r.Y)) - grow, int(std::ceil(r.Width)) + 2 * grow,
                 int(std::ceil(r.Height)) + 2 * grow));
}

void CSchematicWnd::DrawLabelFrame(Graphics* g) {
  if (!g || !m_labelHover || !m_hoverItem) return;
  const RectF r = LabelFrameRect(m_hoverItem);
  if (!(r.Width > 0) || !(r.Height > 0)) return;
  const float z = m_modifier.GetZoom();
  const float corner = 0.2f * r.Height;
  CDrawQualityScope quality(g);
  if (m_nameEditOpen) {  // the editing look: a white ground under the edit box
    SolidBrush white(Color(0xFFFFFFFFu));
    FillRoundRect(g, &white, r.X, r.Y, r.Width, r.Height, corner);
    return;
  }
  const bool named = !m_hoverItem.GetCaption().empty();
  if (!named && !IsKeyDown(0x11)) return;
  if (!named) {
    SolidBrush faint(Color(0x20FFFFFFu));
    FillRoundRect(g, &faint, r.X, r.Y, r.Width, r.Height, corner);
  }
  Pen outline(Color(0x40404040u), z * 1.2f * 0.125f);
  DrawRoundRect(g, &outline, r.X, r.Y, r.Width, r.Height, corner);
}

bool CSchematicWnd::LabelUnder(unsigned flags, int x, int y, InstRef* item) const {
  if (m_modifier.IsRunMode()) return false;
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const bool ctrl = (flags & MK_CONTROL) != 0 || IsKeyDown(0x11);
  const InstRef hit = m_modifier.HitTestComponent(sx, sy, ctrl);
  if (!hit || (hit.GetCaption().empty() && !ctrl)) return false;
  if (!hit.HitCaption(float(sx), float(sy), m_modifier.GetZoom())) return false;
  if (item) *item = hit;
  return true;
}

void CSchematicWnd::UpdateLabelHover(unsigned flags, int x, int y) {
  if (m_modifier.IsRunMode() || m_nameEditOpen) return;
  InstRef hit;
  const bool on = m_hoveredButton == -1 && !m_connHighlightShown && LabelUnder(flags, x, y, &hit);
  if (on) {
    if (m_labelHover && m_hoverItem == hit) return;
    if (m_labelHover) RepaintLabel(m_hoverItem);
    m_hoverItem = hit;
    m_labelHover = true;
    RepaintLabel(hit);
  } else if (m_labelHover) {
    m_labelHover = false;
    const InstRef old = m_hoverItem;
    m_hoverItem.Clear();
    RepaintLabel(old);
  }
}

bool CSchematicWnd::LabelPress(unsigned flags, int x, int y) {
  InstRef hit;
  if (!CanEdit() || !LabelUnder(flags, x, y, &hit)) return false;
  OpenNameEditor(hit);
  return true;
}

bool CSchematicWnd::PropertiesBoxPress(const InstRef& item, unsigned flags, int x, int y) {
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  if (!CanEdit() || !item.HitPropertiesBox(float(sx), float(sy), m_modifier.GetZoom())) return false;
  if ((flags & MK_CONTROL) == 0) {
    m_modifier.ToggleSelectedPropertiesPanels();
  } else if (item.IsPanelProperties()) {
    m_modifier.SetSelectedModuleFlag1(!item.GetModuleFlag1());  // the pin switched
  } else {
    m_modifier.ToggleSelectedPropertiesPanels();
    m_modifier.SetSelectedModuleFlag1(true);  // shown and pinned open
  }
  UpdateNow();  // the whole window again
  return true;
}
