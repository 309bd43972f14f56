// Drawing of a component and its connector pins on the schematic.
#include <cmath>

#include "catalogue/symbol.h"
#include "core/drawhelpers.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/draw/draw.h"

namespace {

// The outline that marks a superseded component. Its texture pen is not part of the program;
// a dashed red pen, zoom x 0.25 wide, stands in for it.
void DrawSupersededOutline(qv::Graphics* g, float x, float y, float w, float h, float zoom) {
  // The corner and size arrive already in pixels, since both callers multiply by zoom first; only
  // the pen width is scaled here, so zoom 8 gives a pen 2 wide.
  qv::Pen pen(qv::Color(0xC0C00000u), zoom * 0.25f);
  pen.SetDashStyle(qv::DashStyleDash);
  DrawRoundRect(g, &pen, x, y, w, h, zoom);
}

}  // namespace

// Rounds the position to whole units before adding the offset, because the shadow is placed on
// integers, while DrawPin keeps the fraction. With x 10.6 and offset 3 the shadow goes to 14 and
// the pin to 13.6.
void CInstInput::DrawPinShadow(qv::Graphics* g, float zoom, float x, float y) {
  if (!m_pPin || !g) return;
  int px = static_cast<int>(x + 0.5f) + m_xOffset;
  int py = static_cast<int>(y + 0.5f) + m_yOffset;
  m_pPin->DrawShadow(*g, zoom, px, py);
}

void CInstInput::DrawPin(qv::Graphics* g, float zoom, float x, float y) {
  if (!m_pPin || !g) return;
  m_pPin->Draw(*g, zoom, x + m_xOffset, y + m_yOffset);
}

void CInstOutput::DrawPinShadow(qv::Graphics* g, float zoom, float x, float y) {
  if (!m_pPin || !g) return;
  int px = static_cast<int>(x + 0.5f) + m_xOffset;
  int py = static_cast<int>(y + 0.5f) + m_yOffset;
  m_pPin->DrawShadow(*g, zoom, px, py);
}

void CInstOutput::DrawPin(qv::Graphics* g, float zoom, float x, float y) {
  if (!m_pPin || !g) return;
  m_pPin->Draw(*g, zoom, x + m_xOffset, y + m_yOffset);
}

// Inputs come after outputs, so an input pin paints over an output pin where they overlap. Null
// entries in either list are skipped.
void CInst::DrawPins(qv::Graphics* g, float zoom, float x, float y) {
  for (CInstOutput* o : m_outputs)
    if (o) o->DrawPin(g, zoom, x, y);
  for (CInstInput* i : m_inputs)
    if (i) i->DrawPin(g, zoom, x, y);
}

void CInst::DrawPinShadows(qv::Graphics* g, float zoom, float x, float y) {
  for (CInstOutput* o : m_outputs)
    if (o) o->DrawPinShadow(g, zoom, x, y);
  for (CInstInput* i : m_inputs)
    if (i) i->DrawPinShadow(g, zoom, x, y);
}

// Paints only the shadows of symbol and pins, so it has to run before the symbol itself is drawn,
// as Draw does.
void CInst::DrawAll(qv::Graphics* g, float zoom) {
  if (!m_pSymbol || !g) return;
  m_pSymbol->DrawShadow(*g, zoom, m_x, m_y);
  DrawPinShadows(g, zoom, m_x, m_y);
}

void CInst::DrawConnectors(qv::Graphics* g, float zoom) {
  if (!g) return;
  DrawPins(g, zoom, m_x, m_y);
}

void CInst::DrawSymbol(qv::Graphics* dc, float zoom, int x, int y) {
  if (m_pSymbol && dc) m_pSymbol->DrawOutline(*dc, zoom, x, y);
}

// Paints back to front: shadows, symbol, outline, pins, label. Symbol and pins take unscaled units
// plus zoom, whereas outline and label take pixels. With m_y 10, zoom 8 and an area 5 wide, the
// outline starts at y 80 and is 24 wide; the label gets y 68 and width 40.
void CInst::Draw(qv::Graphics* g, float zoom, CInst* /*carrier*/, const float* /*clip*/) {
  if (!m_pSymbol || !g) return;
  const float x = m_x, y = m_y;
  DrawAll(g, zoom);
  m_pSymbol->Draw(*g, zoom, m_x, m_y, m_caption);
  if (HasTag("sup"))
    DrawSupersededOutline(g, x * zoom, y * zoom, static_cast<float>((m_pSymbol->GetAreaWidth() - 2) * zoom),
                          static_cast<float>(m_pSymbol->GetAreaHeight() * zoom), zoom);
  DrawPins(g, zoom, x, y);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, x * zoom, (y - 1.5f) * zoom, 1.1f * zoom,
               static_cast<float>(std::trunc(m_pSymbol->GetAreaWidth() * zoom)));
}

// Same layering as Draw, but px and py are pixels, hence the division and the guard against zoom
// 0. With px 100 and zoom 8, x is 12.5: the symbol is placed at 12, the pins start from 12.5, and
// outline and label use 100 directly.
void CInst::DrawOverlay(qv::Graphics* g, float px, float py, float zoom) {
  if (!m_pSymbol || !g || zoom == 0.0f) return;
  const float x = px / zoom, y = py / zoom;
  m_pSymbol->DrawShadow(*g, zoom, static_cast<int>(x), static_cast<int>(y));
  DrawPinShadows(g, zoom, x, y);
  m_pSymbol->Draw(*g, zoom, static_cast<int>(x), static_cast<int>(y), m_caption);
  if (HasTag("sup"))
    DrawSupersededOutline(g, px, py, static_cast<float>((m_pSymbol->GetAreaWidth() - 2) * zoom),
                          static_cast<float>(m_pSymbol->GetAreaHeight() * zoom), zoom);
  DrawPins(g, zoom, x, y);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, px, py - 1.5f * zoom, 1.1f * zoom,
               static_cast<float>(std::trunc(m_pSymbol->GetAreaWidth() * zoom)));
}
