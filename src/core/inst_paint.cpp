// Painting helpers of the core: round rectangles, the caption tag, scale labels and the
// superseded-component outline.
#include "core/inst_paint.h"

#include "core/drawhelpers.h"

#include <algorithm>

#include "platform/draw/draw.h"


// The round rectangles and the caption tag are the shared drawing helpers (core/drawhelpers.h);
// these names stay for their older callers. A corner larger than the rectangle is cut to it,
// and none gives the plain rectangle.
void PaintFillRoundRect(qv::Graphics* g, const qv::Brush* brush, float x, float y, float w, float h, float d) {
  if (!g || !brush || w <= 0 || h <= 0) return;
  d = std::max(0.0f, std::min(d, std::min(w, h)));
  if (d <= 0.0f) {
    g->FillRectangle(brush, x, y, w, h);
    return;
  }
  FillRoundRect(g, brush, x, y, w, h, d);
}

void PaintDrawRoundRect(qv::Graphics* g, const qv::Pen* pen, float x, float y, float w, float h, float d) {
  if (!g || !pen || w <= 0 || h <= 0) return;
  d = std::max(0.0f, std::min(d, std::min(w, h)));
  if (d <= 0.0f) {
    g->DrawRectangle(pen, x, y, w, h);
    return;
  }
  DrawRoundRect(g, pen, x, y, w, h, d);
}

void PaintLabelTag(qv::Graphics* g, uint32_t colour, const std::string& text, float left, float top,
                   float textHeight, float minWidth) {
  if (!g || text.empty() || textHeight <= 0) return;
  DrawLabelTag(g, colour, text, left, top, textHeight * 0.8f, minWidth);
}

void PaintScaleLabel(qv::Graphics* g, const std::string& text, float x, float y, float zoom) {
  if (!g || text.empty() || zoom <= 0) return;
  DrawScaleLabel(g, text, x, y + 0.1f * zoom, 0.8f * zoom, false);
}

void PaintSupersededOutline(qv::Graphics* g, float x, float y, float w, float h, float zoom) {
  if (!g) return;
  // The outline's texture is not part of the program; a hatched red pen stands in for it.
  qv::Pen pen(qv::Color(0xC0C00000u), zoom * 0.25f);
  pen.SetDashStyle(qv::DashStyleDash);
  PaintDrawRoundRect(g, &pen, x, y, w, h, zoom);
}
