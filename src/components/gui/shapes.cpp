/*
 * Paints shapes, gradients, text, bitmaps and graphs into a view from values pulled through the
 * inputs at draw time. L2R_Draw calls the virtual Paint and then the base class draw. A Paint
 * method pulls its area, turns it from grid squares into pixels with AreaToPixels, pulls its
 * colour, pen or data, and returns without drawing when a value it needs is missing or not finite.
 * CInstGraphToPA draws nothing itself: it joins two float arrays into the kind of point array that
 * CInstDrawPALines pulls.
 */
#include "components/gui/shapes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "core/factory.h"
#include "core/bitmapvalue.h"
#include "core/drawhelpers.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/draw/draw.h"
#include "platform/draw/facerecord.h"
#include "platform/text.h"

QV_REGISTER_COMPONENT(CInstDrawRect, 219);
QV_REGISTER_COMPONENT(CInstDrawFRect, 218);
QV_REGISTER_COMPONENT(CInstDrawRRect, 98);
QV_REGISTER_COMPONENT(CInstDrawFRRect, 53);
QV_REGISTER_COMPONENT(CInstDrawEllipse, 221);
QV_REGISTER_COMPONENT(CInstDrawFEllipse, 220);
QV_REGISTER_COMPONENT(CInstDrawArc, 109);
QV_REGISTER_COMPONENT(CInstDrawLine, 62);
QV_REGISTER_COMPONENT(CInstFillLinearGradRect, 446);
QV_REGISTER_COMPONENT(CInstFillRadialGradRect, 447);
QV_REGISTER_COMPONENT(CInstDrawCustom, 370);
QV_REGISTER_COMPONENT(CInstDrawText, 96);
QV_REGISTER_COMPONENT(CInstDrawBitmap, 106);
QV_REGISTER_COMPONENT(CInstDrawBitmapArea, 172);
QV_REGISTER_COMPONENT(CInstGraphToPA, 242);
QV_REGISTER_COMPONENT(CInstDrawPALines, 241);
QV_REGISTER_COMPONENT(CInstDrawGraphLines, 163);
QV_REGISTER_COMPONENT(CInstDrawGraphLinesCL, 230);

using namespace qv;

namespace {

constexpr float kPixelsPerSquare = 8.0f;

std::string Lower(std::string s) {
  return qv::ToLower(s);  // ASCII only: names match under any locale
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

// Scales an area of x, y, width, height from squares to pixels and subtracts the pixel offset from
// the position alone. Area 2,1,4,3 at zoom 8 with ox 10 and oy 0 becomes 6,8,32,24. Negative sizes
// pass through, which lines depend on. On false, r must not be used.
bool AreaToPixels(const float* a, float ox, float oy, float zoom, RectF& r) {
  if (!a) return false;
  r = RectF(a[0] * zoom - ox, a[1] * zoom - oy, a[2] * zoom, a[3] * zoom);
  return Finite(r.X) && Finite(r.Y) && Finite(r.Width) && Finite(r.Height);
}

void CInstDrawPrimitive::L2R_Draw(int changeId, Graphics* g, float ox, float oy, float zoom, int in,
                                  CInst* drawState, const float* clip) {
  // Without a graphics object the painting is skipped, but the base class still gets its call.
  if (g) Paint(changeId, g, ox, oy, zoom);
  CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, drawState, clip);
}

// ------------------------------------------------------------------------------------------
// Shapes

std::string CInstDrawShape::GetTypeName() {
  // m_kind is the index, so the names must stay in the order of its values; a new kind needs its
  // name at the matching place.
  static const char* const kNames[] = {"Rectangle", "Filled Rectangle", "Round Rectangle", "Filled Round Rectangle",
                                       "Ellipse",   "Filled Ellipse",   "Arc",             "Line"};
  return kNames[m_kind];
}

std::string CInstDrawShape::GetHelpText() {
  switch (m_kind) {
    case Rect: return "Draws a rectangle";
    case FRect: return "Draws a filled rectangle";
    case RRect: return "Draws a rectangle with round edges";
    case FRRect: return "Draws a filled rectangle with round edges";
    case Ellipse: return "Draws an ellipse";
    case FEllipse: return "Draws a filled ellipse";
    case Arc: return "Draws an arc onto a View";
    case Line:
      return "Draws a straight line in a View. The line is defined by an area. To draw lines in some directions you "
             "may need to provide an area with a negative width or height";
  }
  return {};
}

void CInstDrawShape::Paint(int changeId, Graphics* g, float ox, float oy, float zoom) {
  RectF r;
  if (!AreaToPixels(Input(1) ? Input(1)->GetArea(changeId) : nullptr, ox, oy, zoom, r)) return;
  // Decides what input 2 is asked for: a colour for the filled kinds, a pen for the outlined ones.
  const bool filled = m_kind == FRect || m_kind == FRRect || m_kind == FEllipse;
  CInstInput* in2 = Input(2);
  if (!in2) return;
  if (filled) {
    const uint32_t* c = in2->GetColour(changeId);
    if (!c) return;
    SolidBrush brush{Color(*c)};
    if (m_kind == FRect) {
      g->FillRectangle(&brush, r);
    } else if (m_kind == FEllipse) {
      g->FillEllipse(&brush, r);
    } else {
      CInstInput* in3 = Input(3);
      // The corner is given in squares like the area, so it scales with the zoom: 0.5 at zoom 8 is
      // 4 pixels. Unlinked, it is one whole square, here 8 pixels.
      const float corner = in3 && in3->GetLinkCount() ? in3->GetFloat(changeId) * zoom : zoom;
      if (Finite(corner)) FillRoundRect(g, &brush, r.X, r.Y, r.Width, r.Height, corner);
    }
    return;
  }
  if (m_kind == Arc) {
    Pen* pen = in2->GetPen(NewChangeId(), zoom);
    if (!pen) return;
    const float start = Input(3) ? Input(3)->GetFloat(NewChangeId()) : 0.0f;
    const float sweep = Input(4) ? Input(4)->GetFloat(NewChangeId()) : 0.0f;
    if (Finite(start) && Finite(sweep)) g->DrawArc(pen, r, start, sweep);
    return;
  }
  Pen* pen = in2->GetPen(changeId, zoom);
  if (!pen) return;
  switch (m_kind) {
    case Rect: g->DrawRectangle(pen, r); break;
    case Ellipse: g->DrawEllipse(pen, r); break;
    // Runs from the area's origin to the opposite corner, so the signs of the sizes set the
    // direction: 40,40,-16,8 goes from 40,40 to 24,48.
    case Line: g->DrawLine(pen, r.X, r.Y, r.X + r.Width, r.Y + r.Height); break;
    case RRect: {
      CInstInput* in3 = Input(3);
      const float corner = in3 && in3->GetLinkCount() ? in3->GetFloat(changeId) * zoom : zoom;
      if (Finite(corner)) DrawRoundRect(g, pen, r.X, r.Y, r.Width, r.Height, corner);
      break;
    }
    // The filled kinds and the arc have returned above, so they do not reach this switch.
    default: break;
  }
}

void CInstFillLinearGradRect::Paint(int changeId, Graphics* g, float ox, float oy, float zoom) {
  RectF r;
  if (!AreaToPixels(Input(1) ? Input(1)->GetArea(changeId) : nullptr, ox, oy, zoom, r)) return;
  const uint32_t* c1 = Input(3) ? Input(3)->GetColour(changeId) : nullptr;
  if (!c1) return;
  // Copied before the second colour is pulled, so the value does not depend on how long the first
  // pointer stays valid.
  const uint32_t col1 = *c1;
  const uint32_t* c2 = Input(4) ? Input(4)->GetColour(changeId) : nullptr;
  if (!c2) return;
  const float angle = Input(5) ? Input(5)->GetFloat(changeId) : 0.0f;
  if (!Finite(angle)) return;
  const std::string shape = Lower(Input(2) ? Input(2)->GetString(changeId) : std::string());
  // The brush area is one pixel larger on each side, so the gradient does not begin to repeat on
  // the edge pixels of the shape: 0,0,100,20 becomes -1,-1,102,22. A zero width still leaves the
  // brush 2 pixels.
  RectF grown(r.X - 1, r.Y - 1, r.Width + 2, r.Height + 2);
  LinearGradientBrush brush(grown, Color(col1), Color(*c2), angle, false);
  // Any text containing ell, in upper or lower case, picks the ellipse; other text, such as
  // circle, gives a rectangle.
  if (shape.find("ell") != std::string::npos)
    g->FillEllipse(&brush, r);
  else
    g->FillRectangle(&brush, r);
}

void CInstFillRadialGradRect::Paint(int changeId, Graphics* g, float ox, float oy, float zoom) {
  RectF r;
  if (!AreaToPixels(Input(1) ? Input(1)->GetArea(changeId) : nullptr, ox, oy, zoom, r)) return;
  const uint32_t* c1 = Input(3) ? Input(3)->GetColour(changeId) : nullptr;
  if (!c1) return;
  const uint32_t centre = *c1;
  const uint32_t* c2 = Input(4) ? Input(4)->GetColour(changeId) : nullptr;
  if (!c2) return;
  const uint32_t boundary = *c2;
  const std::string shape = Lower(Input(2) ? Input(2)->GetString(changeId) : std::string());
  // The default is the reverse of the linear gradient's: text without rect in it, such as circle,
  // gives an ellipse.
  const bool rect = shape.find("rect") != std::string::npos;
  // The outline that shapes the gradient is a pixel larger than the filled shape, so the shape's
  // edge lies inside the gradient.
  RectF grown(r.X - 1, r.Y - 1, r.Width + 2, r.Height + 2);
  GraphicsPath outline;
  if (rect)
    outline.AddRectangle(grown);
  else
    outline.AddEllipse(grown);
  PathGradientBrush brush(&outline);
  brush.SetCenterColor(Color(centre));
  Color surround(boundary);
  // One colour serves the whole boundary; the call takes the number of colours by pointer.
  INT count = 1;
  brush.SetSurroundColors(&surround, &count);
  auto f = [&](int i) { return Input(i) ? Input(i)->GetFloat(changeId) : 0.0f; };
  const float hf = f(7), vf = f(8);
  if (Finite(hf) && Finite(vf)) brush.SetFocusScales(hf, vf);
  // With neither input linked the brush keeps the centre it worked out from the outline. One link
  // is enough to set both coordinates, the other then being whatever its input gives.
  const bool hasX = Input(5) && Input(5)->GetLinkCount(), hasY = Input(6) && Input(6)->GetLinkCount();
  if (hasX || hasY) {
    // Converted like an area's position: x 5 at zoom 8 with ox 10 is pixel 30.
    const PointF c(f(5) * zoom - ox, f(6) * zoom - oy);
    if (Finite(c.X) && Finite(c.Y)) brush.SetCenterPoint(c);
  }
  if (rect)
    g->FillRectangle(&brush, r);
  else
    g->FillEllipse(&brush, r);
}

// ------------------------------------------------------------------------------------------
// Text and bitmaps

void CInstDrawText::Paint(int changeId, Graphics* g, float ox, float oy, float zoom) {
  RectF r;
  if (!AreaToPixels(Input(1) ? Input(1)->GetArea(changeId) : nullptr, ox, oy, zoom, r)) return;
  StringFormat* fmt = Input(5) ? Input(5)->GetStringFormat(NewChangeId()) : nullptr;
  // Text held inside its area (the format does not let it out) where the clip does not reach
  // is passed over before its colour, text and font are pulled (a scope's repaint beside it).
  const INT flags = fmt ? fmt->GetFormatFlags() : 0;
  // The test holds only for text that cannot leave r. An empty or negative size, a no-clip format
  // or vertical text goes on to be drawn in the normal way.
  if (r.Width > 0 && r.Height > 0 && !(flags & (StringFormatFlagsNoClip | StringFormatFlagsDirectionVertical)) &&
      !g->MayReach(r, 0)) {
    qv::KeepFaceTexts();  // the picture keeps the text drawn before (QV_FACE_LOG)
    return;
  }
  const uint32_t* c = Input(2) ? Input(2)->GetColour(changeId) : nullptr;
  if (!c) return;
  const uint32_t colour = *c;
  const std::string text = Input(3) ? Input(3)->GetString(changeId) : std::string();
  Font* font = Input(4) ? Input(4)->GetFont(NewChangeId(), zoom) : nullptr;
  // The fallback font takes its size from the zoom, so it needs a zoom above 0. Written as a
  // negated test, this also stops NaN.
  if (!(zoom > 0) && !font) return;
  // Built just when input 4 gives no font; its height is one square, as the zoom is the number of
  // pixels per square.
  std::optional<Font> fallbackFont;
  if (!font) fallbackFont.emplace("Arial Black", zoom, FontStyleRegular, UnitPixel);
  // Centres the text both ways, and is used when input 5 gives no format.
  StringFormat fallbackFormat;
  fallbackFormat.SetAlignment(StringAlignmentCenter);
  fallbackFormat.SetLineAlignment(StringAlignmentCenter);
  SolidBrush brush{Color(colour)};
  g->DrawString(text, font ? font : &*fallbackFont, r, fmt ? fmt : &fallbackFormat, &brush);
}

namespace {

void DrawWithAlpha(Graphics* g, Image* img, const RectF& dst, float w, float h, int alpha) {
  // Full opacity needs no colour matrix, so the image is drawn directly.
  if (alpha == 255) {
    g->DrawImage(img, dst, 0, 0, w, h, UnitPixel);
    return;
  }
  ColorMatrix m = ColorMatrix::Identity();
  // This matrix entry scales the image's own alpha: 128 gives about 0.5, so a half-transparent
  // pixel ends up at about a quarter.
  m.m[3][3] = static_cast<float>(alpha) / 255.0f;
  ImageAttributes attrs;
  attrs.SetColorMatrix(&m);
  g->DrawImage(img, dst, 0, 0, w, h, UnitPixel, &attrs);
}

}  // namespace

void CInstDrawBitmap::Paint(int changeId, Graphics* g, float ox, float oy, float zoom) {
  const float* area = Input(1) ? Input(1)->GetArea(changeId) : nullptr;
  CInstInput* alphaIn = Input(3);
  // An unlinked alpha input means opaque, not the number the input may hold.
  const int alpha = alphaIn && alphaIn->GetLinkCount() ? alphaIn->GetInt(NewChangeId()) : 255;
  CInstInput* src = Input(2);
  if (!src) return;
  // With an area the bitmap is stretched to fit it. Without one it sits at the view's origin with
  // 8 bitmap pixels to a square: 64 by 32 is drawn as 64 by 32 at zoom 8 and as 128 by 64 at zoom
  // 16.
  auto destination = [&](float w, float h, RectF& dst) {
    if (area) return AreaToPixels(area, ox, oy, zoom, dst);
    dst = RectF(-ox, -oy, w * zoom / kPixelsPerSquare, h * zoom / kPixelsPerSquare);
    return Finite(dst.X) && Finite(dst.Y) && Finite(dst.Width) && Finite(dst.Height);
  };
  // Input 2 can deliver two kinds of bitmap. This one is tried first, and when it is there the
  // other is not pulled, even if the destination turns out unusable.
  if (Bitmap* img = src->GetBitmap2(NewChangeId())) {
    const float w = float(img->GetWidth()), h = float(img->GetHeight());
    RectF dst;
    if (destination(w, h, dst)) DrawWithAlpha(g, img, dst, w, h, alpha);
    return;
  }
  CZTBitmap* zt = src->GetBitmap(NewChangeId());
  if (!zt || !zt->GetImage()) return;
  const float w = float(zt->m_width), h = float(zt->m_height);
  RectF dst;
  if (!destination(w, h, dst)) return;
  // An opaque bitmap at zoom 8 whose target equals its own size needs no scaling, so it is drawn
  // by position alone. The small tolerance absorbs float rounding in the sizes.
  if (alpha == 255 && zoom == kPixelsPerSquare && std::fabs(dst.Width - w) < 0.000001f &&
      std::fabs(dst.Height - h) < 0.000001f) {
    g->DrawImage(zt->GetImage(), dst.X, dst.Y, 0, 0, w, h, UnitPixel);
    return;
  }
  DrawWithAlpha(g, zt->GetImage(), dst, w, h, alpha);
}

void CInstDrawBitmapArea::Paint(int changeId, Graphics* g, float ox, float oy, float zoom) {
  const float* srcArea = Input(2) ? Input(2)->GetArea(changeId) : nullptr;
  if (!srcArea) return;
  // Copied before input 3 is pulled for the destination. These four numbers go to DrawImage as
  // bitmap pixels: unlike the destination they are not multiplied by the zoom.
  const float s[4] = {srcArea[0], srcArea[1], srcArea[2], srcArea[3]};
  RectF dst;
  if (!AreaToPixels(Input(3) ? Input(3)->GetArea(changeId) : nullptr, ox, oy, zoom, dst)) return;
  if (!(Finite(s[0]) && Finite(s[1]) && Finite(s[2]) && Finite(s[3]))) return;
  CInstInput* src = Input(1);
  if (!src) return;
  if (Bitmap* img = src->GetBitmap2(NewChangeId())) {
    // The colour matrix is pulled just for this kind of bitmap; the kind drawn at the end of the
    // method goes out unchanged.
    CColourMatrix* cm = Input(4) ? Input(4)->GetColourMatrix(NewChangeId()) : nullptr;
    if (cm) {
      ColorMatrix m;
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) m.m[i][j] = cm->m[i][j];
      ImageAttributes attrs;
      attrs.SetColorMatrix(&m, ColorMatrixFlagsDefault, ColorAdjustTypeBitmap);
      g->DrawImage(img, dst, s[0], s[1], s[2], s[3], UnitPixel, &attrs);
    } else {
      g->DrawImage(img, dst, s[0], s[1], s[2], s[3], UnitPixel);
    }
    return;
  }
  CZTBitmap* zt = src->GetBitmap(NewChangeId());
  if (zt && zt->GetImage()) g->DrawImage(zt->GetImage(), dst, s[0], s[1], s[2], s[3], UnitPixel);
}

// ------------------------------------------------------------------------------------------
// Graphs

CPointArray* CInstGraphToPA::R2L_GetPointArray(int changeId, int) {
  CFloatArray* x = Input(0) ? Input(0)->GetFloatArray(changeId) : nullptr;
  CFloatArray* y = Input(1) ? Input(1)->GetFloatArray(changeId) : nullptr;
  // Reset before the arrays below are replaced, so that after a failed pull m_points holds no
  // pointers into old data.
  m_points = CPointArray();
  if (!x || !y) return nullptr;
  // The component keeps its own copies because m_points holds raw pointers into them. A result is
  // therefore good until the next call, which may move the storage.
  m_x = *x;
  m_y = *y;
  // The shorter array sets the count: 5 x values with 3 y values make 3 points, and the rest are
  // left out.
  m_points.m_count = static_cast<int32_t>(std::min(m_x.size(), m_y.size()));
  m_points.m_pX = m_x.data();
  m_points.m_pY = m_y.data();
  return &m_points;
}

// Sends the change on without computing anything; the points are built when a receiver pulls them.
void CInstGraphToPA::L2R_TriggerId(int changeId, int) {
  if (CInstOutput* o = Output(0)) o->Send(changeId);
}

void CInstDrawPALines::Paint(int changeId, Graphics* g, float ox, float oy, float zoom) {
  RectF r;
  if (!AreaToPixels(Input(1) ? Input(1)->GetArea(changeId) : nullptr, ox, oy, zoom, r)) return;
  CPointArray* pa = Input(2) ? Input(2)->GetPointArray(changeId) : nullptr;
  if (!pa || pa->m_count <= 0 || !pa->m_pX || !pa->m_pY) return;
  std::vector<PointF> pts;
  pts.reserve(pa->m_count);
  const bool centre = Input(4) && Input(4)->GetBoolean(changeId);
  const bool curve = Input(5) && Input(5)->GetBoolean(changeId);
  for (int i = 0; i < pa->m_count; ++i) {
    const float x = pa->m_pX[i], y = pa->m_pY[i];
    // Centred data runs from -1 to 1 on both axes, other data from 0 to 1, with y pointing up. In
    // an area of 100 by 50 at the origin, point 0,0 lands at 50,25 when centred and at 0,50 when
    // not.
    PointF p = centre ? PointF(r.X + (x + 1) * r.Width / 2, r.Y + (1 - y) * r.Height / 2)
                      : PointF(r.X + x * r.Width, r.Y + (1 - y) * r.Height);
    // One point that is not finite cancels the whole drawing, not just its own segment.
    if (!Finite(p.X) || !Finite(p.Y)) return;
    pts.push_back(p);
  }
  Pen* pen = Input(3) ? Input(3)->GetPen(changeId, zoom) : nullptr;
  if (!pen) return;
  GraphicsPath path;
  if (curve)
    path.AddCurve(pts.data(), INT(pts.size()));
  else
    path.AddLines(pts.data(), INT(pts.size()));
  // The path may stay empty when there are too few points for a line or curve, so it is checked
  // first.
  if (path.GetPointCount() > 0) g->DrawPath(pen, &path);
}

void CInstDrawGraphLines::Paint(int changeId, Graphics* g, float ox, float oy, float zoom) {
  CFloatArray* data = Input(1) ? Input(1)->GetFloatArray(changeId) : nullptr;
  if (!data || data->empty()) return;
  RectF r;
  if (!AreaToPixels(Input(2) ? Input(2)->GetArea(changeId) : nullptr, ox, oy, zoom, r)) return;
  Pen* pen = Input(3) ? Input(3)->GetPen(changeId, zoom) : nullptr;
  if (!pen) return;
  // Round joins keep sharp peaks in the data from growing long spikes at the corners.
  pen->SetLineJoin(LineJoinRound);
  const size_t n = data->size();
  std::vector<PointF> pts(n);
  for (size_t i = 0; i < n; ++i) {
    // Divides by n, so the last point stops one step short of the right edge: 4 values over 100
    // pixels sit at 0, 25, 50 and 75. Value 0 is the middle, 1 the top and -1 the bottom.
    pts[i] = PointF(r.X + (float(i) / float(n)) * r.Width, r.Y + r.Height / 2 - (*data)[i] * r.Height / 2);
    if (!Finite(pts[i].X) || !Finite(pts[i].Y)) return;
  }
  g->DrawLines(pen, pts.data(), INT(n));
}

void CInstDrawGraphLinesCL::Paint(int changeId, Graphics* g, float ox, float oy, float zoom) {
  CFloatArray* data = Input(1) ? Input(1)->GetFloatArray(changeId) : nullptr;
  if (!data || data->empty()) return;
  RectF r;
  if (!AreaToPixels(Input(2) ? Input(2)->GetArea(changeId) : nullptr, ox, oy, zoom, r)) return;
  Pen* pen = Input(3) ? Input(3)->GetPen(changeId, zoom) : nullptr;
  if (!pen) return;
  pen->SetLineJoin(LineJoinRound);
  const bool centre = Input(4) && Input(4)->GetBoolean(changeId);
  const bool logX = Input(5) && Input(5)->GetBoolean(changeId);
  const bool curve = Input(6) && Input(6)->GetBoolean(changeId);
  const int mode = Input(7) ? Input(7)->GetInt(changeId) : 0;
  // base is the height of value 0 and scale the pixels for 1.0. Centred, values from -1 to 1 fill
  // the area; otherwise values from 0 to 1 rise from its bottom edge.
  const float base = centre ? r.Y + r.Height / 2 : r.Y + r.Height;
  const float scale = centre ? r.Height / 2 : r.Height;
  const size_t n = data->size();
  std::vector<PointF> pts;
  pts.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    float t = 0.0f;
    // The first point is put at the left edge directly. This avoids 0 / 0 for a single value and
    // the infinite logarithm of 0.
    if (i >= 1) {
      // Divides by n - 1, so the last point lies on the right edge: of 5 values, index 4 gives 1.
      t = float(i) / float(n - 1);
      // Each halving of t moves the point left by a tenth of the width: 1 stays at 1, 0.5 goes to
      // 0.9 and 1/1024 goes to 0.
      if (logX) t = 1.0f + 0.1f * std::log2(t);
    }
    const PointF p(r.X + t * r.Width, base - (*data)[i] * scale);
    if (!Finite(p.X) || !Finite(p.Y)) return;
    pts.push_back(p);
  }
  // Modes 1 and 2 fill the space between the graph and the base line; other values draw the line
  // alone.
  if (mode == 1 || mode == 2) {
    GraphicsPath fill;
    std::vector<PointF> figure;
    // Adds a corner on the base line at both ends, under the first and last points, so the filled
    // figure ends at the base and not on a slanted chord.
    figure.push_back(PointF(r.X, base));
    figure.insert(figure.end(), pts.begin(), pts.end());
    figure.push_back(PointF(pts.back().X, base));
    if (curve) {
      // Just the data goes through the curve. The two sides are separate straight lines, as a
      // curve through the base corners would bend them.
      fill.AddLine(figure[0], figure[1]);
      fill.AddCurve(pts.data(), INT(pts.size()));
      fill.AddLine(pts.back(), figure.back());
    } else {
      fill.AddLines(figure.data(), INT(figure.size()));
    }
    fill.CloseFigure();
    // The fill takes its colour from the pen, so the line and the fill match.
    Color pc;
    pen->GetColor(&pc);
    if (mode == 1) {
      SolidBrush b(pc);
      g->FillPath(&b, &fill);
    } else {
      PathGradientBrush b(&fill);
      Color surround = pc;
      INT count = 1;
      b.SetSurroundColors(&surround, &count);
      // Keeps the pen's red, green and blue and replaces the alpha with 0x1E, 30 of 255:
      // 0xFF3366CC becomes 0x1E3366CC. The fill is faint around the centre point and reaches the
      // pen's colour at the outline.
      b.SetCenterColor(Color((pc.GetValue() & 0x00FFFFFFu) | 0x1E000000u));
      b.SetFocusScales(1.0f, 0.2f);
      b.SetCenterPoint(PointF(r.X, base));
      g->FillPath(&b, &fill);
    }
  }
  // Drawn after the fill so that the line stays on top. A curve needs at least two points.
  if (curve && pts.size() > 1)
    g->DrawCurve(pen, pts.data(), INT(pts.size()));
  else
    g->DrawLines(pen, pts.data(), INT(pts.size()));
}
