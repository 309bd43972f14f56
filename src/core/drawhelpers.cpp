#include "core/drawhelpers.h"

#include <algorithm>
#include <cmath>

#include "catalogue/symbol.h"
#include "core/inst.h"
#include "platform/draw/draw.h"

using namespace qv;

CDrawQualityScope::CDrawQualityScope(Graphics* g) : m_pGraphics(g) {
  if (!g) return;
  m_savedSmoothing = g->GetSmoothingMode();
  m_savedTextHint = g->GetTextRenderingHint();
  g->SetSmoothingMode(SmoothingModeHighQuality);
  g->SetTextRenderingHint(TextRenderingHintAntiAlias);
}

CDrawQualityScope::~CDrawQualityScope() {
  if (!m_pGraphics) return;
  m_pGraphics->SetSmoothingMode(SmoothingMode(m_savedSmoothing));
  m_pGraphics->SetTextRenderingHint(TextRenderingHint(m_savedTextHint));
}

namespace {

// The closed figure of DrawRoundRect / FillRoundRect: four arcs joined by the edges.
void RoundRectFigure(GraphicsPath& p, float x, float y, float w, float h, float c) {
  p.AddArc(x, y, c, c, 180, 90);
  p.AddArc(x + w - c, y, c, c, 270, 90);
  p.AddArc(x + w - c, y + h - c, c, c, 0, 90);
  p.AddArc(x, y + h - c, c, c, 90, 90);
  p.CloseFigure();
}

bool Finite(float a, float b, float c, float d, float e) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e);
}

// The visible clip's bounds with two pixels more on each side, when they lie wholly in the
// straight middle of the filled figure (its full width between the arcs' rows, or its full
// height between their columns): every pixel the clip shows is then wholly inside the figure,
// as it is inside that rectangle, so filling the rectangle sets the same pixels the figure
// does. Only for a solid colour under an unturned transform in pixels.
bool ClipInsideRoundRect(const Graphics* g, const Brush* brush, float x, float y, float w, float h, float c,
                         RectF* fill) {
  if (brush->GetType() != BrushTypeSolidColor || !(c >= 0) || !(c <= w) || !(c <= h)) return false;
  const Unit unit = g->GetPageUnit();
  if (g->GetPageScale() != 1.0f || (unit != UnitPixel && unit != UnitWorld && unit != UnitDisplay)) return false;
  Matrix world;
  REAL m[6];
  if (g->GetTransform(&world) != Ok || world.GetElements(m) != Ok) return false;
  if (m[1] != 0 || m[2] != 0 || !(m[0] > 0) || !(m[3] > 0)) return false;
  RectF shown;
  if (g->IsVisibleClipEmpty() || g->GetVisibleClipBounds(&shown) != Ok || !(shown.Width > 0) || !(shown.Height > 0))
    return false;
  const float spareX = 2.0f / m[0], spareY = 2.0f / m[3];
  const RectF r(shown.X - spareX, shown.Y - spareY, shown.Width + 2 * spareX, shown.Height + 2 * spareY);
  const float half = c / 2;
  const bool across = r.X >= x && r.GetRight() <= x + w && r.Y >= y + half && r.GetBottom() <= y + h - half;
  const bool down = r.X >= x + half && r.GetRight() <= x + w - half && r.Y >= y && r.GetBottom() <= y + h;
  if (!across && !down) return false;
  *fill = r;
  return true;
}

}  // namespace

void DrawRoundRect(Graphics* g, const Pen* pen, float x, float y, float w, float h, float corner) {
  if (!g || !pen || !Finite(x, y, w, h, corner)) return;
  // Outside the clip the figure is not built (a repaint of a small area of a panel).
  const float reach = std::fabs(corner) + std::max(pen->GetWidth(), 0.0f) * std::max(pen->GetMiterLimit(), 2.0f);
  if (!g->MayReach(RectF(x, y, w, h), reach)) return;
  GraphicsPath p;
  RoundRectFigure(p, x, y, w, h, corner);
  g->DrawPath(pen, &p);
}

void FillRoundRect(Graphics* g, const Brush* brush, float x, float y, float w, float h, float corner) {
  if (!g || !brush || !Finite(x, y, w, h, corner)) return;
  if (!g->MayReach(RectF(x, y, w, h), std::fabs(corner))) return;
  // A repaint of a small area inside a large round background (a scope on a panel) fills
  // its rectangle: the outline is not built, flattened and filled for pixels it cannot show.
  RectF inside;
  if (ClipInsideRoundRect(g, brush, x, y, w, h, corner, &inside)) {
    g->FillRectangle(brush, inside);
    return;
  }
  GraphicsPath p;
  RoundRectFigure(p, x, y, w, h, corner);
  g->FillPath(brush, &p);
}

void FillRoundRectColour(Graphics* g, const uint32_t* argb, float x, float y, float w, float h, float corner) {
  if (!argb) return;
  SolidBrush b{Color(*argb)};
  FillRoundRect(g, &b, x, y, w, h, corner);
}

void AddRoundRectPath(GraphicsPath* path, float x, float y, float w, float h, float c, bool squareCorner) {
  if (!path || !Finite(x, y, w, h, c)) return;
  path->AddArc(x, y, c, c, 180, 90);
  if (w - 2 * c > 0) path->AddLine(x + c / 2, y, x + w - c / 2, y);
  path->AddArc(x + w - c, y, c, c, 270, 90);
  if (h - 2 * c > 0) path->AddLine(x + w, y + c / 2, x + w, y + h - c / 2);
  path->AddArc(x + w - c, y + h - c, c, c, 0, 90);
  if (squareCorner) {
    path->AddLine(x + w - c / 2, y + h, x, y + h);
    if (h > c) path->AddLine(x, y + h, x, y + c / 2);
  } else {
    if (w - 2 * c > 0) path->AddLine(x + w - c / 2, y + h, x + c / 2, y + h);
    path->AddArc(x, y + h - c, c, c, 90, 90);
    if (h - 2 * c > 0) path->AddLine(x, y + h - c / 2, x, y + c / 2);
  }
  path->CloseFigure();
}

void DrawRoundRectPath(Graphics* g, const Pen* pen, float x, float y, float w, float h, float corner) {
  if (!g || !pen) return;
  GraphicsPath p;
  AddRoundRectPath(&p, x, y, w, h, corner, false);
  g->DrawPath(pen, &p);
}

void DrawRoundRectPathSquareCorner(Graphics* g, const Pen* pen, float x, float y, float w, float h, float corner) {
  if (!g || !pen) return;
  GraphicsPath p;
  AddRoundRectPath(&p, x, y, w, h, corner, true);
  g->DrawPath(pen, &p);
}

void FillRoundRectPathSquareCorner(Graphics* g, const Brush* brush, float x, float y, float w, float h,
                                   float corner) {
  if (!g || !brush) return;
  GraphicsPath p;
  AddRoundRectPath(&p, x, y, w, h, corner, true);
  g->FillPath(brush, &p);
}

void FillRoundRectPath(Graphics* g, const Brush* brush, float x, float y, float w, float h, float corner) {
  if (!g || !brush) return;
  GraphicsPath p;
  AddRoundRectPath(&p, x, y, w, h, corner, false);
  g->FillPath(brush, &p);
}

void DrawLabelTag(Graphics* g, uint32_t /*colour*/, const std::string& text, float x, float y, float fontSize,
                  float minWidth) {
  if (!g || !(fontSize > 0) || !std::isfinite(fontSize)) return;
  // The tag keeps within a line of text from y (its height 1.4 lines, 0.3 of one above):
  // above or below the clip it is not laid out (a repaint of an area under a module's name).
  RectF shown;
  if (g->GetVisibleClipBounds(&shown) == Ok &&
      (y + 3 * fontSize < shown.Y || y - fontSize > shown.GetBottom() || shown.Width <= 0 || shown.Height <= 0))
    return;
  Font font("Arial", fontSize, FontStyleRegular, UnitPixel);
  RectF box;
  g->MeasureString(text, &font, RectF(0, 0, 1000, 1000), nullptr, &box);
  // The tag is at least the minimum width wide (a caption over its whole symbol); a wider text
  // widens it on both sides alike, so its centre stays where a short text has it.
  const float excess = box.Width - minWidth > 0 ? box.Width - minWidth : 0.0f;
  const float textWidth = std::max(box.Width, minWidth);
  const RectF tag(x + box.X - excess / 2, y + box.Y - 0.3f * box.Height, textWidth + 0.6f * box.Height,
                  1.4f * box.Height);
  const float corner = 0.2f * tag.Height;
  LinearGradientBrush fill(tag, Color(0xC8D2D2D2u), Color(0xC8F0F0F0u), 270.0f);
  FillRoundRect(g, &fill, tag.X, tag.Y, tag.Width, tag.Height, corner);
  Pen outline(Color(0xFFC0C0C0u), 0.05f * box.Height);
  DrawRoundRect(g, &outline, tag.X, tag.Y, tag.Width, tag.Height, corner);
  StringFormat fmt;
  fmt.SetAlignment(StringAlignmentCenter);
  fmt.SetLineAlignment(StringAlignmentCenter);
  const float cx = tag.X + tag.Width / 2;
  const float cy = std::floor(tag.Y + tag.Height / 2 + 0.1f * box.Height + 1 + 0.5f);
  SolidBrush ink(Color(0xFF404040u));
  g->DrawString(text, &font, PointF(cx, cy), &fmt, &ink);
}

void DrawScaleLabel(Graphics* g, const std::string& text, float centreX, float topY, float size, bool highlighted) {
  if (!g || !(size > 0) || !std::isfinite(size)) return;
  const uint32_t back = highlighted ? 0xFFFF8080u : 0xFFFFFFFFu;
  FillRoundRectColour(g, &back, centreX - 2 * size, topY, 4 * size, size, size / 2);
  Font font("Arial", size, FontStyleRegular, UnitPixel);
  StringFormat fmt;
  fmt.SetAlignment(StringAlignmentCenter);
  fmt.SetLineAlignment(StringAlignmentCenter);
  g->SetTextRenderingHint(TextRenderingHintAntiAlias);
  SolidBrush ink(Color(0xFF000000u));
  const RectF r = highlighted ? RectF(centreX - 2 * size, topY, 4 * size, size)
                              : RectF(centreX - 4 * size, topY, 8 * size, size);
  g->DrawString(text, &font, r, &fmt, &ink);
}

void DrawTextInRect(Graphics* g, const std::string& text, const std::string& family, float fontSize, uint32_t argb,
                    int hAlign, int vAlign, const RectF& layout, int fontStyle, bool antiAlias) {
  if (!g) return;
  Font font(family, fontSize, fontStyle, UnitPixel);
  StringFormat fmt;
  fmt.SetAlignment(StringAlignment(hAlign));
  fmt.SetLineAlignment(StringAlignment(vAlign));
  if (antiAlias) g->SetTextRenderingHint(TextRenderingHintAntiAlias);
  SolidBrush ink{Color(argb)};
  g->DrawString(text, &font, layout, &fmt, &ink);
  if (antiAlias) g->SetTextRenderingHint(TextRenderingHintSystemDefault);
}

void MeasureTextRect(RectF* result, Graphics* g, const std::string& text, const std::string& family, float fontSize,
                     int fontStyle, float layoutWidth) {
  if (!result) return;
  *result = RectF();
  if (!g) return;
  Font font(family, fontSize, fontStyle, UnitPixel);
  g->MeasureString(text, &font, RectF(0, 0, layoutWidth, 100), nullptr, result);
}

int GetItemTypeId(const CSymbol* symbol, const CInst* component) {
  if (symbol) return symbol->GetTypeId();
  if (component && component->GetSymbol()) return component->GetSymbol()->GetTypeId();
  return -1;
}
