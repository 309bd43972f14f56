// Drawing of the option list: shadow, body, rows, connectors, title band and title.
#include <algorithm>

#include "catalogue/symbol.h"
#include "core/optionselector.h"
#include "platform/draw/draw.h"

namespace {

// Traces the corners clockwise from the top left. The diameter d is cut to the shorter side so
// that opposite corners cannot overlap: a 120 by 15 box asked for 20 gets 15, and its short ends
// become semicircles.
void AddRoundRect(qv::GraphicsPath& p, float x, float y, float w, float h, float d) {
  if (d > w) d = w;
  if (d > h) d = h;
  p.AddArc(x, y, d, d, 180, 90);
  p.AddLine(x + d / 2, y, x + w - d / 2, y);
  p.AddArc(x + w - d, y, d, d, 270, 90);
  p.AddLine(x + w, y + d / 2, x + w, y + h - d / 2);
  p.AddArc(x + w - d, y + h - d, d, d, 0, 90);
  p.AddLine(x + w - d / 2, y + h, x + d / 2, y + h);
  p.AddArc(x, y + h - d, d, d, 90, 90);
  p.CloseFigure();
}

void FillRoundRect(qv::Graphics* g, uint32_t argb, float x, float y, float w, float h, float d) {
  qv::GraphicsPath p;
  AddRoundRect(p, x, y, w, h, d);
  qv::SolidBrush b{qv::Color(argb)};
  g->FillPath(&b, &p);
}

// A bar with one semicircular end (right when roundRight) and one square end.
void AddRowShape(qv::GraphicsPath& p, float x, float y, float w, float h, bool roundRight) {
  // The round end is two quarter arcs of one circle of diameter h, so the straight edges stop h /
  // 2 short of it. A width below h would push the arcs past the square end.
  if (roundRight) {
    p.AddLine(x, y, x + w - h / 2, y);
    p.AddArc(x + w - h, y, h, h, 270, 90);
    p.AddArc(x + w - h, y, h, h, 0, 90);
    p.AddLine(x + w - h / 2, y + h, x, y + h);
  } else {
    p.AddLine(x + w, y + h, x + h / 2, y + h);
    p.AddArc(x, y, h, h, 90, 90);
    p.AddArc(x, y, h, h, 180, 90);
    p.AddLine(x + h / 2, y, x + w, y);
  }
  p.CloseFigure();
}

// The longest prefix of text followed by "..." narrower than limit (at least one character).
std::string Shorten(qv::Graphics* g, const qv::Font& font, const std::string& text, float height, float limit) {
  qv::RectF layout(0, 0, 1024, height);
  qv::RectF box;
  g->MeasureString(text, &font, layout, nullptr, &box);
  if (box.Width < limit) return text;
  // The one-character form is a fallback that is not measured, so it can be wider than limit;
  // empty text stays empty.
  std::string best = text.empty() ? text : text.substr(0, 1) + "...";
  // Stops at the first prefix that is too wide: if 4 characters plus the dots fit and 5 do not, 4
  // are kept. The full length is not tried, as the whole text has already failed.
  for (size_t n = 2; n < text.size(); ++n) {
    std::string t = text.substr(0, n) + "...";
    g->MeasureString(t, &font, layout, nullptr, &box);
    if (box.Width >= limit) break;
    best = t;
  }
  return best;
}

}  // namespace

void CInstOptionSelector::Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) {
  if (!g) return;
  // Through the overlay pass, so that what a subclass adds to the list (a driver button, a
  // property badge) shows on the schematic too.
  DrawOverlay(g, m_x * zoom, m_y * zoom, zoom);
  // The caption in a label tag above the list.
  if (!m_caption.empty()) {
    // At zoom 10 the tag is 13.2 pixels high and starts 15 above the list, leaving a gap of 1.8.
    // It is at least as wide as the list and grows with a longer caption.
    float h = 1.1f * zoom;
    qv::Font font("Arial", h, qv::FontStyleRegular, qv::UnitPixel);
    qv::RectF box;
    g->MeasureString(m_caption, &font, qv::PointF(0, 0), nullptr, &box);
    float w = std::max(box.Width + h, static_cast<float>(static_cast<int>(m_listWidth * zoom)));
    float left = m_x * zoom, top = (m_y - 1.5f) * zoom;
    FillRoundRect(g, 0x80FFFFFF, left, top, w, h * 1.2f, 0.4f * h);
    qv::StringFormat sf;
    sf.SetAlignment(qv::StringAlignmentCenter);
    sf.SetLineAlignment(qv::StringAlignmentCenter);
    qv::SolidBrush text{qv::Color(0xFF404040)};
    g->DrawString(m_caption, &font, qv::RectF(left, top, w, h * 1.2f), &sf, &text);
  }
}

void CInstOptionSelector::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  DrawOptions(g, x, y, zoom);
}

// px and py are pixels, but the row methods take grid squares and multiply by zoom themselves,
// hence the division and the early return at zoom 0. Painting order matters: the shadow lies under
// the body, rows and connectors go over it, and the title band comes after them.
void CInstOptionSelector::DrawOptions(qv::Graphics* g, float px, float py, float zoom) {
  if (!g || zoom == 0) return;
  float gx = px / zoom, gy = py / zoom;
  // GetRowCount serves here as a height in grid squares, not as a number of options.
  float w = m_listWidth * zoom, h = GetRowCount() * zoom;
  FillRoundRect(g, 0x80808080, px + 0.4f * zoom, py + 0.4f * zoom, w, h, zoom);
  FillRoundRect(g, 0xFF606060, px, py, w, h, zoom);
  if (m_options.empty()) {
    DrawEmptyText(gx, gy, g, zoom);
  } else {
    for (int i = 0; i < GetOptionCount(); ++i) DrawOptionRow(i, gx, gy, g, zoom);
  }
  DrawConnectors(g, zoom);
  FillRoundRect(g, 0xFFFFFFFF, px, py, w, 1.5f * zoom, zoom);
  std::string title = m_pSymbol ? m_pSymbol->GetName() : std::string();
  qv::Font font("Arial", 1.1f * zoom, qv::FontStyleRegular, qv::UnitPixel);
  qv::StringFormat sf;
  sf.SetAlignment(qv::StringAlignmentCenter);
  sf.SetLineAlignment(qv::StringAlignmentCenter);
  qv::SolidBrush black{qv::Color(0xFF000000)};
  g->DrawString(title, &font, qv::RectF(px, py + 0.125f * zoom, w, 1.5f * zoom), &sf, &black);
}

void CInstOptionSelector::DrawOptionRow(int n, float gx, float gy, qv::Graphics* g, float zoom) {
  if (n < 0 || n >= GetOptionCount()) return;
  float rx, ry, rw, rh;
  GetRowRect(n, &rx, &ry, &rw, &rh);
  float x = (gx + rx) * zoom, y = (gy + ry) * zoom, w = rw * zoom, h = rh * zoom;
  bool selected = IsSelected(n);
  // A kept choice whose device is missing: drawn as unavailable, outlined as chosen.
  const bool kept = !selected && n == m_keptChoice;
  // Selection outranks both grey states, so a selected row keeps its fill even when its option is
  // unavailable.
  uint32_t fill = selected ? m_selectedFill : (kept || IsOptionUnavailable(n) ? 0xFF737373 : 0xFF808080);
  // The line runs from the row to a fixed point on the list's right edge, 3 squares down; for
  // option 2 it starts at 3 + 2 * 2 = 7 squares. It is drawn before the row shape, which then
  // covers its start.
  if (selected && m_singleSelection && m_showSelectionLine) {
    qv::Pen line(qv::Color(m_selectionColour), 0.4f * zoom);
    g->DrawLine(&line, x + w - 0.25f * zoom, (gy + 3 + 2 * n) * zoom, (gx + m_listWidth) * zoom, (gy + 3) * zoom);
  }
  qv::GraphicsPath shape;
  AddRowShape(shape, x, y, w, h, m_alignLeft != 0);
  qv::SolidBrush b{qv::Color(fill)};
  g->FillPath(&b, &shape);
  DrawOptionText(n, gx, gy, g, zoom);
  if (selected || kept) {
    qv::Pen outline(qv::Color(m_selectionColour), (kept ? 0.15f : 0.25f) * zoom);
    g->DrawPath(&outline, &shape);
  }
}

// Needs a valid n, which DrawOptionRow has checked before it calls.
void CInstOptionSelector::DrawOptionText(int n, float gx, float gy, qv::Graphics* g, float zoom) {
  float rx, ry, rw, rh;
  GetRowRect(n, &rx, &ry, &rw, &rh);
  bool selected = IsSelected(n);
  qv::RectF t((gx + rx) * zoom, (gy + ry) * zoom, rw * zoom, rh * zoom);
  // At zoom 10 without indent the inset is 5 pixels for a selected row and 2.5 otherwise. The
  // width shrinks for both alignments, but X moves only for left-aligned text, so the gap falls on
  // the side the text starts from or ends at.
  float d = m_textIndent * zoom + (selected ? 0.5f : 0.25f) * zoom;
  t.Width -= d;
  if (m_alignLeft) t.X += d;
  const bool kept = !selected && n == m_keptChoice;
  uint32_t colour = (!selected && (kept || IsOptionUnavailable(n))) ? 0xFFC0C0C0 : 0xFFFFFFFF;
  qv::Font font("Arial", 1.1f * zoom, selected ? qv::FontStyleBold : qv::FontStyleRegular, qv::UnitPixel);
  qv::StringFormat sf;
  sf.SetAlignment(m_alignLeft ? qv::StringAlignmentNear : qv::StringAlignmentFar);
  sf.SetLineAlignment(qv::StringAlignmentCenter);
  // The suffix is added before shortening, so in a narrow row it can be cut along with the name.
  std::string text = Shorten(g, font, kept ? m_options[n] + " (not available)" : m_options[n], t.Height,
                             t.Width - 0.25f * zoom);
  t.Y += 0.1f * zoom;
  qv::SolidBrush b{qv::Color(colour)};
  g->DrawString(text, &font, t, &sf, &b);
}

void CInstOptionSelector::DrawEmptyText(float gx, float gy, qv::Graphics* g, float zoom) {
  float rx, ry, rw, rh;
  GetRowRect(0, &rx, &ry, &rw, &rh);
  qv::RectF t((gx + rx) * zoom, (gy + ry) * zoom, rw * zoom, rh * zoom);
  // The message borrows the place of row 0. Left-aligned lists extend the box half a square to the
  // right and right-aligned ones to the left, while the indent is taken off the opposite side.
  if (m_alignLeft)
    t.X += m_textIndent * zoom;
  else
    t.X -= 0.5f * zoom;
  t.Width += 0.5f * zoom - m_textIndent * zoom;
  qv::Font font("Arial", 1.1f * zoom, qv::FontStyleRegular, qv::UnitPixel);
  qv::StringFormat sf;
  sf.SetAlignment(qv::StringAlignmentCenter);
  sf.SetLineAlignment(qv::StringAlignmentCenter);
  std::string text = Shorten(g, font, GetEmptyText(), t.Height, t.Width - 0.25f * zoom);
  t.Y += 0.1f * zoom;
  qv::SolidBrush b{qv::Color(0xFFFFFFFF)};
  g->DrawString(text, &font, t, &sf, &b);
}
