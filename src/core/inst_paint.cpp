// Painting helpers of the core: round rectangles, the caption tag, scale labels and the
// superseded-component outline.
#include "core/inst_paint.h"

#include <algorithm>

#include "platform/draw/draw.h"

namespace {
void RoundRectPath(qv::GraphicsPath& p, float x, float y, float w, float h, float d) {
  d = std::max(0.0f, std::min(d, std::min(w, h)));
  if (d <= 0.0f) {
    p.AddRectangle(qv::RectF(x, y, w, h));
    return;
  }
  p.AddArc(x, y, d, d, 180, 90);
  p.AddLine(x + d / 2, y, x + w - d / 2, y);
  p.AddArc(x + w - d, y, d, d, 270, 90);
  p.AddLine(x + w, y + d / 2, x + w, y + h - d / 2);
  p.AddArc(x + w - d, y + h - d, d, d, 0, 90);
  p.AddLine(x + w - d / 2, y + h, x + d / 2, y + h);
  p.AddArc(x, y + h - d, d, d, 90, 90);
  p.CloseFigure();
}
}  // namespace

void PaintFillRoundRect(qv::Graphics* g, const qv::Brush* brush, float x, float y, float w, float h, float d) {
  if (!g || !brush || w <= 0 || h <= 0) return;
  qv::GraphicsPath p;
  RoundRectPath(p, x, y, w, h, d);
  g->FillPath(brush, &p);
}

void PaintDrawRoundRect(qv::Graphics* g, const qv::Pen* pen, float x, float y, float w, float h, float d) {
  if (!g || !pen || w <= 0 || h <= 0) return;
  qv::GraphicsPath p;
  RoundRectPath(p, x, y, w, h, d);
  g->DrawPath(pen, &p);
}

void PaintLabelTag(qv::Graphics* g, uint32_t /*colour*/, const std::string& text, float left, float top,
                   float textHeight, float minWidth) {
  if (!g || text.empty() || textHeight <= 0) return;
  qv::Font font("Arial", textHeight * 0.8f, qv::FontStyleRegular, qv::UnitPixel);
  qv::StringFormat fmt;
  fmt.SetAlignment(qv::StringAlignmentCenter);
  fmt.SetLineAlignment(qv::StringAlignmentCenter);
  qv::RectF box;
  g->MeasureString(text, &font, qv::PointF(0, 0), &fmt, &box);
  float w = std::max(minWidth, box.Width + textHeight * 0.4f);
  qv::RectF r(left, top, w, textHeight);
  qv::LinearGradientBrush fill(r, qv::Color(0xC8D2D2D2u), qv::Color(0xC8F0F0F0u), 270.0f);
  PaintFillRoundRect(g, &fill, left, top, w, textHeight, 0.4f * textHeight);
  qv::Pen outline(qv::Color(0xFFC0C0C0u), 0.05f * textHeight);
  PaintDrawRoundRect(g, &outline, left, top, w, textHeight, 0.4f * textHeight);
  qv::SolidBrush ink(qv::Color(0xFF404040u));
  g->DrawString(text, &font, r, &fmt, &ink);
}

void PaintScaleLabel(qv::Graphics* g, const std::string& text, float x, float y, float zoom) {
  if (!g || text.empty() || zoom <= 0) return;
  qv::Font font("Arial", 0.8f * zoom, qv::FontStyleRegular, qv::UnitPixel);
  qv::StringFormat fmt;
  fmt.SetAlignment(qv::StringAlignmentCenter);
  fmt.SetLineAlignment(qv::StringAlignmentCenter);
  qv::RectF box;
  g->MeasureString(text, &font, qv::PointF(0, 0), &fmt, &box);
  float w = box.Width + 0.4f * zoom, h = 1.1f * zoom;
  qv::RectF r(x - w / 2, y + 0.1f * zoom, w, h);
  qv::SolidBrush back(qv::Color(0xC0303030u));
  PaintFillRoundRect(g, &back, r.X, r.Y, r.Width, r.Height, 0.4f * zoom);
  qv::Pen outline(qv::Color(0x80808080u), 1.0f);
  PaintDrawRoundRect(g, &outline, r.X, r.Y, r.Width, r.Height, 0.4f * zoom);
  qv::SolidBrush ink(qv::Color(0xFFE0E0E0u));
  g->DrawString(text, &font, r, &fmt, &ink);
}

void PaintSupersededOutline(qv::Graphics* g, float x, float y, float w, float h, float zoom) {
  if (!g) return;
  // The outline's texture is not part of the program; a hatched red pen stands in for it.
  qv::Pen pen(qv::Color(0xC0C00000u), zoom * 0.25f);
  pen.SetDashStyle(qv::DashStyleDash);
  PaintDrawRoundRect(g, &pen, x, y, w, h, zoom);
}
