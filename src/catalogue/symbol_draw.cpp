// Drawing of symbols, pins and elements through the drawing layer.
//
// Placement: with a grid offset (gx, gy) an element's box is X = z*x + z*gx, with a pixel
// offset (px, py) X = z*x + px; widths and pen widths scale with z. Every call makes and
// releases its own pens, brushes, paths and fonts.
#include <algorithm>
#include <cmath>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "platform/draw/draw.h"

using qv::REAL;

namespace {

// Goes through ToArgbLowBytes, so a channel outside 0 to 255 wraps to its low byte instead of
// being clamped.
qv::Color ToColor(const SymbColour& c) { return qv::Color(c.ToArgbLowBytes()); }

// Grey at half the element's alpha (the halving truncates).
qv::Color ShadowColor(const SymbColour& c) {
  // Masking comes before halving, so the result stays within 0 to 127 and the cast to BYTE loses
  // nothing: alpha 255 gives 127.
  int a = (c.a & 0xFF) / 2;
  return qv::Color(static_cast<qv::BYTE>(a), 128, 128, 128);
}

// Colour of the text shadow, which unlike ShadowColor does not follow the element's alpha.
const qv::Color kOpaqueGrey(255, 128, 128, 128);

// Box of an element at scale z with pixel offset (ox, oy).
struct Box {
  // In pixels. For lines W and H hold the signed run to the far end, so they may be negative.
  REAL X, Y, W, H;
};
// The offset is already in pixels; callers with a grid offset multiply it by the zoom first. With
// z = 10, ox = 20, x = 1 and w = 2, X is 30 and W is 20. The sums are done in double and narrowed
// to REAL at the end.
Box Place(double z, double ox, double oy, double x, double y, double w, double h) {
  return {REAL(z * x + ox), REAL(z * y + oy), REAL(z * w), REAL(z * h)};
}

// Here z is the diameter of the corner arcs, one grid square at the current scale, so the corner
// radius is half a square. Each arc ends z/2 from its corner and the next line starts z from it;
// that gap lies along the same straight edge. W and H must be at least 2z for the straight runs to
// go forward.
void RoundRectPath(qv::GraphicsPath& p, const Box& b, REAL z) {
  p.AddArc(b.X, b.Y, z, z, 180, 90);
  p.AddLine(b.X + z, b.Y, b.X + b.W - z, b.Y);
  p.AddArc(b.X + b.W - z, b.Y, z, z, 270, 90);
  p.AddLine(b.X + b.W, b.Y + z, b.X + b.W, b.Y + b.H - z);
  p.AddArc(b.X + b.W - z, b.Y + b.H - z, z, z, 0, 90);
  p.AddLine(b.X + b.W - z, b.Y + b.H, b.X + z, b.Y + b.H);
  p.AddArc(b.X, b.Y + b.H - z, z, z, 90, 90);
  p.AddLine(b.X, b.Y + b.H - z, b.X, b.Y + z);
  p.CloseFigure();
}

// Background of a text element: a semicircular end of diameter H on the right, or on the left.
void TextBackgroundPath(qv::GraphicsPath& p, const Box& b, bool roundedRight) {
  // The right end is built from two quarter arcs, top to middle and middle to bottom. The left end
  // is one half turn that starts at the bottom (90 degrees) and runs through the left side to the
  // top. In both cases closing the figure only adds a stretch of the top edge.
  if (roundedRight) {
    p.AddLine(b.X + b.H, b.Y, b.X + b.W - b.H, b.Y);
    p.AddArc(b.X + b.W - b.H, b.Y, b.H, b.H, 270, 90);
    p.AddArc(b.X + b.W - b.H, b.Y, b.H, b.H, 0, 90);
    p.AddLine(b.X + b.W - b.H, b.Y + b.H, b.X, b.Y + b.H);
    p.AddLine(b.X, b.Y + b.H, b.X, b.Y);
  } else {
    p.AddLine(b.X + b.H, b.Y, b.X + b.W, b.Y);
    p.AddLine(b.X + b.W, b.Y, b.X + b.W, b.Y + b.H);
    p.AddLine(b.X + b.W, b.Y + b.H, b.X + b.H, b.Y + b.H);
    p.AddArc(b.X, b.Y, b.H, b.H, 90, 180);
  }
  p.CloseFigure();
}

void FillRoundRect(qv::Graphics& g, const Box& b, REAL z, const qv::Color& c) {
  qv::GraphicsPath p;
  RoundRectPath(p, b, z);
  qv::SolidBrush brush(c);
  g.FillPath(&brush, &p);
}

// The round caps reach half the pen width past each end, which the margin in CSymbLine::GetBounds
// covers.
void StrokeLine(qv::Graphics& g, const Box& b, REAL width, const qv::Color& c) {
  qv::Pen pen(c, width);
  pen.SetStartCap(qv::LineCapRound);
  pen.SetEndCap(qv::LineCapRound);
  g.DrawLine(&pen, b.X, b.Y, b.X + b.W, b.Y + b.H);
}

// The match is exact and case-sensitive; an empty or unknown name gives a solid line.
qv::DashStyle DashStyleOf(const std::string& s) {
  if (s == "solid") return qv::DashStyleSolid;
  if (s == "dash") return qv::DashStyleDash;
  if (s == "dot") return qv::DashStyleDot;
  if (s == "dashdot") return qv::DashStyleDashDot;
  if (s == "dashdotdot") return qv::DashStyleDashDotDot;
  return qv::DashStyleSolid;
}

// Of the callers only CSymbEllipse::Draw passes a dash style; the scaled, shadow and blended forms
// take the solid default.
void StrokeEllipse(qv::Graphics& g, const Box& b, REAL width, const qv::Color& c,
                   qv::DashStyle dash = qv::DashStyleSolid) {
  qv::Pen pen(c, width);
  if (dash != qv::DashStyleSolid) pen.SetDashStyle(dash);
  g.DrawEllipse(&pen, b.X, b.Y, b.W, b.H);
}

void Fill(qv::Graphics& g, const Box& b, const qv::Color& c, bool ellipse) {
  qv::SolidBrush brush(c);
  if (ellipse)
    g.FillEllipse(&brush, b.X, b.Y, b.W, b.H);
  else
    g.FillRectangle(&brush, b.X, b.Y, b.W, b.H);
}

// The full text drawing (rounded background, aligned text).
void DrawTextFull(qv::Graphics& g, const CSymbText& t, double z, double ox, double oy) {
  Box b = Place(z, ox, oy, t.m_x, t.m_y, t.m_width, t.m_height);
  qv::StringFormat fmt;
  fmt.SetLineAlignment(qv::StringAlignmentCenter);
  // m_centred takes precedence over m_roundedRight. Otherwise text is aligned towards the rounded
  // end: far for a right end, near for a left one.
  fmt.SetAlignment(t.m_centred        ? qv::StringAlignmentCenter
                   : t.m_roundedRight ? qv::StringAlignmentFar
                                      : qv::StringAlignmentNear);
  qv::Font font(t.m_font, REAL(z * t.m_size), qv::FontStyleRegular, qv::UnitPoint);
  {
    qv::GraphicsPath p;
    TextBackgroundPath(p, b, t.m_roundedRight);
    qv::SolidBrush bg(ToColor(t.m_background));
    g.FillPath(&bg, &p);
  }
  // Text that is not centred keeps half a grid square clear of the rounded end. With z = 10, X = 0
  // and W = 60, left-rounded text gets 5 to 60 and right-rounded text 0 to 55; moving X as well as
  // the width is what keeps the right edge in place in the first case.
  qv::RectF box(b.X, b.Y, b.W, b.H);
  if (!t.m_centred) {
    box.Width -= REAL(0.5 * z);
    if (!t.m_roundedRight) box.X += REAL(0.5 * z);
  }
  // Moves the text down by a small share of a square, so the shift keeps its proportion at each
  // zoom. DrawTextSimple applies the same one.
  box.Y += REAL(0.06 * z);
  qv::SolidBrush fg(ToColor(t.m_textColour));
  g.DrawString(t.m_text, &font, box, &fmt, &fg);
}

// The simple form: plain background rectangle, text centred both ways.
void DrawTextSimple(qv::Graphics& g, const CSymbText& t, double z, double ox, double oy) {
  // Used by DrawScaled and DrawTitle. It ignores m_centred and m_roundedRight, and the text box
  // keeps the full width of the background.
  Box b = Place(z, ox, oy, t.m_x, t.m_y, t.m_width, t.m_height);
  qv::StringFormat fmt;
  fmt.SetAlignment(qv::StringAlignmentCenter);
  fmt.SetLineAlignment(qv::StringAlignmentCenter);
  qv::Font font(t.m_font, REAL(z * t.m_size), qv::FontStyleRegular, qv::UnitPoint);
  qv::SolidBrush bg(ToColor(t.m_background));
  g.FillRectangle(&bg, b.X, b.Y, b.W, b.H);
  qv::RectF box(b.X, b.Y + REAL(0.06 * z), b.W, b.H);
  qv::SolidBrush fg(ToColor(t.m_textColour));
  g.DrawString(t.m_text, &font, box, &fmt, &fg);
}

}  // namespace

// Alpha is in the top byte, then red, green and blue: a = 255, r = 0, g = 128, b = 64 gives
// 0xFF008040. The masks keep an oversized or negative channel from spilling into its neighbours
// (300 becomes 44), and the casts before shifting avoid signed overflow in the alpha byte.
uint32_t SymbColour::ToArgbLowBytes() const {
  return (uint32_t(a & 0xFF) << 24) | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) |
         uint32_t(b & 0xFF);
}

// ---- Bounds in grid squares (pen widths included) ----

SymbRect CSymbArc::GetBounds() const {
  // The pen is centred on the curve, so half its width falls outside on each side: x = 5, width 10
  // and pen 2 give 4 and 12. The box is that of the whole ellipse, even when the arc sweeps only
  // part of it.
  double p = m_penWidth / 2;
  return {m_x - p, m_y - p, m_width + 2 * p, m_height + 2 * p};
}
SymbRect CSymbEllipse::GetBounds() const {
  double p = m_penWidth / 2;
  return {m_x - p, m_y - p, m_width + 2 * p, m_height + 2 * p};
}
SymbRect CSymbLine::GetBounds() const {
  double p = m_penWidth / 2;
  // m_dx and m_dy may be negative, so the smaller end is taken as the origin: x = 5, dx = -3 and
  // pen 2 give a left edge of 1 and a width of 5.
  double x0 = std::min(m_x, m_x + m_dx), y0 = std::min(m_y, m_y + m_dy);
  return {x0 - p, y0 - p, std::fabs(m_dx) + 2 * p, std::fabs(m_dy) + 2 * p};
}

// ---- Arc ----

void CSymbArc::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  // Turns the grid offset into pixels, so grid and pixel placement share one routine: zoom 8 and x
  // = 3 give an offset of 24.
  DrawScaled(g, zoom, double(zoom) * x, double(zoom) * y);
}
// Position, size and pen width scale with z; the angles are passed on unscaled.
void CSymbArc::DrawScaled(qv::Graphics& g, double z, double ox, double oy) const {
  Box b = Place(z, ox, oy, m_x, m_y, m_width, m_height);
  qv::Pen pen(ToColor(m_colour), REAL(z * m_penWidth));
  g.DrawArc(&pen, b.X, b.Y, b.W, b.H, REAL(m_startAngle), REAL(m_sweepAngle));
}
// Only the offset is in pixels; the element's own position still scales. With zoom 8, m_x = 2 and
// px = 100 the left edge is at 116.
void CSymbArc::DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const {
  DrawScaled(g, zoom, px, py);
}
void CSymbArc::AddToPath(qv::GraphicsPath& p, float zoom, int x, int y) const {
  AddToPathScaled(p, zoom, double(zoom) * x, double(zoom) * y);
}
// Adds the curve alone; pen width and colour do not go into the path.
void CSymbArc::AddToPathScaled(qv::GraphicsPath& p, double z, double ox, double oy) const {
  Box b = Place(z, ox, oy, m_x, m_y, m_width, m_height);
  p.AddArc(b.X, b.Y, b.W, b.H, REAL(m_startAngle), REAL(m_sweepAngle));
}

// ---- Ellipse outline ----

void CSymbEllipse::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  Box b = Place(zoom, double(zoom) * x, double(zoom) * y, m_x, m_y, m_width, m_height);
  StrokeEllipse(g, b, REAL(zoom * m_penWidth), ToColor(m_colour), DashStyleOf(m_dashStyle));
}
void CSymbEllipse::DrawScaled(qv::Graphics& g, double z, double ox, double oy) const {
  StrokeEllipse(g, Place(z, ox, oy, m_x, m_y, m_width, m_height), REAL(z * m_penWidth),
                ToColor(m_colour));
}
void CSymbEllipse::DrawShadow(qv::Graphics& g, float zoom, float x, float y) const {
  // The shift is kShadowOffset grid squares, so the shadow's distance grows with the zoom.
  double s = zoom * kShadowOffset;
  StrokeEllipse(g, Place(zoom, zoom * x + s, zoom * y + s, m_x, m_y, m_width, m_height),
                REAL(zoom * m_penWidth), ShadowColor(m_colour));
}
void CSymbEllipse::DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const {
  DrawScaled(g, zoom, px, py);
}
void CSymbEllipse::DrawBlended(qv::Graphics& g, float zoom, int x, int y, double f) const {
  // Interpolates each channel linearly: f = 0 gives m_blendStart, f = 1 gives m_blendEnd, and
  // fractions are cut off, so 0 to 255 at 0.5 gives 127. Keep f within 0 to 1; beyond that a
  // channel can leave its range and wrap in ToColor, as 280 would to 24.
  auto mix = [f](int a, int b) { return static_cast<int>(a + (b - a) * f); };
  SymbColour c(mix(m_blendStart.a, m_blendEnd.a), mix(m_blendStart.r, m_blendEnd.r),
               mix(m_blendStart.g, m_blendEnd.g), mix(m_blendStart.b, m_blendEnd.b));
  StrokeEllipse(g, Place(zoom, double(zoom) * x, double(zoom) * y, m_x, m_y, m_width, m_height),
                REAL(zoom * m_penWidth), ToColor(c));
}
void CSymbEllipse::AddToPath(qv::GraphicsPath& p, float zoom, int x, int y) const {
  Box b = Place(zoom, double(zoom) * x, double(zoom) * y, m_x, m_y, m_width, m_height);
  p.AddEllipse(b.X, b.Y, b.W, b.H);
}

// ---- Filled ellipse and rectangle ----

void CSymbFilledBox::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  // One implementation serves both filled shapes; GetKind picks the ellipse, and any other kind is
  // filled as a rectangle.
  Fill(g, Place(zoom, double(zoom) * x, double(zoom) * y, m_x, m_y, m_width, m_height),
       ToColor(m_colour), GetKind() == kFillEllipse);
}
void CSymbFilledBox::DrawScaled(qv::Graphics& g, double z, double ox, double oy) const {
  Fill(g, Place(z, ox, oy, m_x, m_y, m_width, m_height), ToColor(m_colour), GetKind() == kFillEllipse);
}
void CSymbFilledBox::DrawShadow(qv::Graphics& g, float zoom, float x, float y) const {
  double s = zoom * kShadowOffset;
  Fill(g, Place(zoom, zoom * x + s, zoom * y + s, m_x, m_y, m_width, m_height),
       ShadowColor(m_colour), GetKind() == kFillEllipse);
}
// The blend factor is ignored: a filled ellipse keeps m_colour throughout.
void CSymbFillEllipse::DrawBlended(qv::Graphics& g, float zoom, int x, int y, double) const {
  Draw(g, zoom, static_cast<float>(x), static_cast<float>(y));
}
void CSymbFillRect::DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const {
  DrawScaled(g, zoom, px, py);
}

// ---- Line ----

void CSymbLine::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  DrawScaled(g, zoom, double(zoom) * x, double(zoom) * y);
}
// m_dx and m_dy travel as the box's width and height, so the line ends at X + W, Y + H. With z =
// 10 and no offset, (1, 2) with run (3, -1) goes from (10, 20) to (40, 10).
void CSymbLine::DrawScaled(qv::Graphics& g, double z, double ox, double oy) const {
  StrokeLine(g, Place(z, ox, oy, m_x, m_y, m_dx, m_dy), REAL(z * m_penWidth), ToColor(m_colour));
}
void CSymbLine::DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const {
  DrawScaled(g, zoom, px, py);
}
void CSymbLine::AddToPath(qv::GraphicsPath& p, float zoom, int x, int y) const {
  Box b = Place(zoom, double(zoom) * x, double(zoom) * y, m_x, m_y, m_dx, m_dy);
  p.AddLine(b.X, b.Y, b.X + b.W, b.Y + b.H);
}

// ---- Rounded rectangle ----

void CSymbRoundRect::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  // The zoom is passed a second time as the corner diameter, so corners scale along with the box.
  FillRoundRect(g, Place(zoom, double(zoom) * x, double(zoom) * y, m_x, m_y, m_width, m_height),
                zoom, ToColor(m_colour));
}
void CSymbRoundRect::DrawScaled(qv::Graphics& g, double z, double ox, double oy) const {
  FillRoundRect(g, Place(z, ox, oy, m_x, m_y, m_width, m_height), REAL(z), ToColor(m_colour));
}
void CSymbRoundRect::DrawShadow(qv::Graphics& g, float zoom, float x, float y) const {
  double s = zoom * kShadowOffset;
  FillRoundRect(g, Place(zoom, zoom * x + s, zoom * y + s, m_x, m_y, m_width, m_height), zoom,
                ShadowColor(m_colour));
}
void CSymbRoundRect::DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const {
  DrawScaled(g, zoom, px, py);
}

// ---- Text ----

void CSymbText::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  // Only this form draws the rounded background and honours the alignment flags; DrawScaled and
  // DrawTitle use the simple one.
  DrawTextFull(g, *this, zoom, double(zoom) * x, double(zoom) * y);
}
void CSymbText::DrawScaled(qv::Graphics& g, double z, double ox, double oy) const {
  DrawTextSimple(g, *this, z, ox, oy);
}
void CSymbText::DrawTitle(qv::Graphics& g, float zoom, int x, int y) const {
  DrawTextSimple(g, *this, zoom, double(zoom) * x, double(zoom) * y);
}
void CSymbText::DrawShadow(qv::Graphics& g, float zoom, float x, float y) const {
  double s = zoom * kShadowOffset;
  Box b = Place(zoom, zoom * x + s, zoom * y + s, m_x, m_y, m_width, m_height);
  qv::GraphicsPath p;
  TextBackgroundPath(p, b, true);
  qv::SolidBrush brush(kOpaqueGrey);
  g.FillPath(&brush, &p);
}

// ---- Connector symbols, pins, placements, symbols ----

namespace {

// A connector less than this many pixels across shows as a dot: a small rectangle in the
// colour of its first filled element, without its shadow (the disc, ring and glyph would not
// show apart at that size, and a zoomed-out level draws thousands of them).
constexpr double kDotPixels = 5.0;

// Writes the joint bounds of the elements, in grid squares, to box only when it returns true. An
// empty list is not a dot.
bool AsDot(const std::vector<std::unique_ptr<CSymbElement>>& elements, float zoom, SymbRect* box) {
  if (elements.empty()) return false;
  // Starting values beyond any expected coordinate, so the first element replaces them all.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const auto& e : elements) {
    const SymbRect b = e->GetBounds();
    x0 = std::min(x0, b.x);
    y0 = std::min(y0, b.y);
    x1 = std::max(x1, b.x + b.w);
    y1 = std::max(y1, b.y + b.h);
  }
  // The longer side decides, and the limit is exclusive: 2 squares at zoom 2 are 4 pixels and make
  // a dot, at zoom 2.5 they are 5 and do not. Written as a negation so that a NaN zoom falls back
  // to normal drawing.
  if (!(std::max(x1 - x0, y1 - y0) * zoom < kDotPixels)) return false;
  *box = SymbRect{x0, y0, x1 - x0, y1 - y0};
  return true;
}

}  // namespace

void CSymbolConnector::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  SymbRect dot;
  if (AsDot(m_elements, zoom, &dot)) {
    // m_linkColour remains when there is no filled ellipse or rectangle; rounded rectangles and
    // text are not considered.
    SymbColour c = m_linkColour;
    for (const auto& e : m_elements)
      if (e->GetKind() == CSymbElement::kFillEllipse || e->GetKind() == CSymbElement::kFillRect) {
        // The kind test above is what makes this cast valid, so keep the two in step.
        c = static_cast<const CSymbFilledBox&>(*e).m_colour;
        break;
      }
    Fill(g, Place(zoom, double(zoom) * x, double(zoom) * y, dot.x, dot.y, dot.w, dot.h), ToColor(c), false);
    return;
  }
  // Elements are painted in list order, later ones over earlier ones.
  for (const auto& e : m_elements) e->Draw(g, zoom, x, y);
}
// Never reduces to a dot, however small the scale.
void CSymbolConnector::DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const {
  for (const auto& e : m_elements) e->DrawScaled(g, scale, ox, oy);
}
void CSymbolConnector::DrawShadow(qv::Graphics& g, float zoom, float x, float y) const {
  SymbRect dot;
  // Same test as in Draw, so symbol and shadow switch form at the same zoom.
  if (AsDot(m_elements, zoom, &dot)) return;
  for (const auto& e : m_elements) e->DrawShadow(g, zoom, x, y);
}

// A pin without a connector symbol draws nothing.
void CSymbPin::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  if (m_pConnSymbol) m_pConnSymbol->Draw(g, zoom, x, y);
}
void CSymbPin::DrawShadow(qv::Graphics& g, float zoom, int x, int y) const {
  if (m_pConnSymbol)
    m_pConnSymbol->DrawShadow(g, zoom, static_cast<float>(x), static_cast<float>(y));
}

void CSymbPlacement::Draw(qv::Graphics& g, float zoom, float x, float y,
                          const std::string& caption) const {
  // The sum is cut to whole grid squares towards zero: 3.5 plus 1 places the symbol at 4. A
  // placement without a symbol is skipped.
  if (m_pSymbol)
    m_pSymbol->Draw(g, zoom, static_cast<int>(x + m_x), static_cast<int>(y + m_y), caption);
}

// The order sets what lies on top: own elements first, then placed symbols, then the title, which
// may be absent.
void CSymbol::Draw(qv::Graphics& g, float zoom, int x, int y, const std::string& caption) const {
  for (const auto& e : m_elements) e->Draw(g, zoom, static_cast<float>(x), static_cast<float>(y));
  for (const auto& p : m_placements)
    p->Draw(g, zoom, static_cast<float>(x), static_cast<float>(y), caption);
  if (m_pTitle) m_pTitle->DrawTitle(g, zoom, x, y);
}

// The title gets no shadow. Call this before Draw, or the grey is painted over the symbol.
void CSymbol::DrawShadow(qv::Graphics& g, float zoom, int x, int y) const {
  for (const auto& e : m_elements)
    e->DrawShadow(g, zoom, static_cast<float>(x), static_cast<float>(y));
  for (const auto& p : m_placements)
    if (p->m_pSymbol)
      p->m_pSymbol->DrawShadow(g, zoom, x + static_cast<int>(p->m_x), y + static_cast<int>(p->m_y));
}

void CSymbol::DrawOutline(qv::Graphics& g, float zoom, int x, int y) const {
  // Each edge is cut to a pixel from its own grid coordinate, not as left plus width, so adjoining
  // areas meet without a gap. At zoom 2.5 an area from 1 to 2 spans pixels 2 to 5, and its
  // neighbour starts at 5.
  int left = static_cast<int>((x + m_areaX) * zoom);
  int top = static_cast<int>((y + m_areaY) * zoom);
  int right = static_cast<int>((x + m_areaX + m_areaW) * zoom);
  int bottom = static_cast<int>((y + m_areaY + m_areaH) * zoom);
  // Opaque green with a fixed width of 3, which does not follow the zoom.
  qv::Pen pen(qv::Color(255, 0, 255, 0), 3.0f);
  g.DrawLine(&pen, left, top, right, top);
  g.DrawLine(&pen, right, top, right, bottom);
  g.DrawLine(&pen, right, bottom, left, bottom);
  g.DrawLine(&pen, left, bottom, left, top);
}

// Draws the first library symbol with this table index centred in the given box. Returns 0 when
// one is found and kConnTypeNameCount when none is; empty slots are passed over.
int DrawConnectorTypeSymbol(qv::Graphics& g, int tableIndex, float x, float y, float w, float h) {
  CSymbolLibrary& lib = TheSymbolLibrary();
  for (int i = 0; i < kConnTypeNameCount; ++i) {
    const CSymbolConnector* s = lib.m_connSymbols[i];
    if (!s || s->GetTableIndex() != tableIndex) continue;
    // Half the shorter side becomes one grid square, so a symbol reaching from -1 to 1 around its
    // origin just fits. A 40 by 20 box gives scale 10 with the origin 20 right and 10 down.
    double scale = std::min(w, h) / 2.0;
    // A box without area draws nothing but still counts as found.
    if (scale > 0) s->DrawScaled(g, scale, x + w / 2.0, y + h / 2.0);
    return 0;
  }
  return kConnTypeNameCount;
}
