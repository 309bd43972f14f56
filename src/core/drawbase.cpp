// Drawing bases: View-protocol forwarding, the display face, drag shapes.
#include "core/drawbase.h"

#include <algorithm>
#include <cmath>

#include "catalogue/symbol.h"
#include "core/drawhelpers.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"

// ------------------------------------------------------------------------------------------
// ViewAreaMemo

float* ViewAreaMemo::Get(CInstInput* in, QvWord id) {
  // INTPTR_MIN marks an empty memo, so an ask with that very id is passed on each time. A null
  // answer is remembered as well, through m_known, and is not asked for again under the same id.
  if (id != m_id || id == INTPTR_MIN) {
    const float* a = in ? in->GetViewArea(id) : nullptr;
    m_id = id;
    m_known = a != nullptr;
    if (a) std::copy(a, a + 4, m_area);
  }
  // Points into the memo itself: the next ask with another id may overwrite the values, so a
  // caller that needs them longer must copy them.
  return m_known ? m_area : nullptr;
}

// ------------------------------------------------------------------------------------------
// CInstDrawBase

void CInstDrawBase::R2L_AttachView(int changeId, CLink* link, int) {
  m_pViewOwner = link;
  if (CInstInput* in = Input(0)) in->AttachView(changeId);
}

void CInstDrawBase::R2L_DetachView(int changeId, int) {
  m_pViewOwner = nullptr;
  if (CInstInput* in = Input(0)) in->DetachView(changeId);
}

void CInstDrawBase::R2L_Redraw(QvWord arg, int) {
  if (CInstInput* in = Input(0)) in->Redraw(arg);
}

void CInstDrawBase::R2L_RedrawArea(QvWord arg, float* area, int) {
  if (CInstInput* in = Input(0)) in->RedrawArea(arg, area);
}

bool CInstDrawBase::IsInInputArea(float x, float y) {
  CInstInput* in = Input(1);
  const float* a = in ? in->GetArea(NewChangeId()) : nullptr;
  if (!a) return false;
  // The area is x, y, width, height. For {2, 3, 10, 5}, a point at x 12, y 8 is still inside.
  return x >= a[0] && x <= a[0] + a[2] && y >= a[1] && y <= a[1] + a[3];
}

bool CInstDrawBase::R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int) {
  CInstInput* in = Input(0);
  // Without an input the four references keep whatever the caller put in them, so the answer must
  // be checked before they are used.
  return in ? in->GetWndArea(changeId, x, y, w, h) : false;
}

float* CInstDrawBase::R2L_GetViewArea(QvWord arg, int) { return m_viewArea.Get(Input(0), arg); }

void CInstDrawBase::L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, int, CInst* drawState,
                             const float* clip) {
  if (CInstOutput* o = Output(0)) o->Draw(changeId, g, ox, oy, zoom, drawState, clip);
}

void CInstDrawBase::L2R_Mouse(int changeId, CMouseMsg* msg, int) {
  if (CInstOutput* o = Output(0)) o->MouseEvent2(changeId, msg);
}

bool CInstDrawBase::L2R_HitTest(QvWord flag, int changeId, float x, float y, int) {
  CInstOutput* o = Output(0);
  return o ? o->MouseEvent(flag, changeId, x, y) : false;
}

void CInstDrawBase::L2R_GetGuiInsts(int changeId, CInstList* list, int) {
  if (CInstOutput* o = Output(0)) o->GetGuiInsts(changeId, list);
}

void CInstDrawBase::L2R_GetWirelessOuts(int changeId, CInstList* list, int) {
  if (CInstOutput* o = Output(0)) o->GetWirelessOuts(changeId, list);
}

int CInstDrawBase::L2R_GetMouseCursor(int changeId, int, float x, float y) {
  CInstOutput* o = Output(0);
  return o ? o->GetMouseCursor(changeId, x, y) : -1;
}

void CInstDrawBase::L2R_ViewAreaChanged(QvWord arg, int) {
  if (CInstOutput* o = Output(0)) o->ViewAreaChanged(arg);
}

// ------------------------------------------------------------------------------------------
// CInstDispBase

CInstDispBase::~CInstDispBase() {
  // A count of -1 means that a subclass owns the buffer, and deleting it here would free it twice
  // or free memory that was never allocated with new[].
  if (m_sampleCount >= 0) delete[] m_pSamples;
}

void CInstDispBase::AllocateSamples(int n) {
  // The old count decides whether the old buffer is ours to free, so this must come before the
  // count is replaced. m_pointCount is not changed here; ComputePoints takes the smaller of the
  // two.
  if (m_sampleCount >= 0) delete[] m_pSamples;
  if (n < 1) n = 1;
  m_pSamples = new float[n]();
  m_sampleCount = n;
}

void CInstDispBase::GetRect(int& left, int& top, int& width, int& height, float zoom) {
  double ax = m_pSymbol ? m_pSymbol->GetAreaX() : 0.0, ay = m_pSymbol ? m_pSymbol->GetAreaY() : 0.0;
  // Pixels are cut towards zero, not rounded: at zoom 5 a grid position of 3.5 gives 17.
  left = static_cast<int>(zoom * (m_x + ax));
  top = static_cast<int>(zoom * (m_y + ay));
  width = static_cast<int>(zoom * m_panelWidth);
  height = static_cast<int>(zoom * m_panelHeight);
}

// Width then height, without a tag or version: LoadProperties must read them in the same order.
void CInstDispBase::SaveProperties(qv::CArchive& ar) { ar << m_panelWidth << m_panelHeight; }

void CInstDispBase::LoadProperties(qv::CArchive& ar, int) { ar >> m_panelWidth >> m_panelHeight; }

void CInstDispBase::GetPlotArea(float ox, float oy, float z, float& left, float& top, float& width,
                                float& height) const {
  // At zoom 10 a 40 by 20 panel without margins has its plot 50 pixels in from the left edge, 310
  // wide and 180 high.
  left = ox + 3 * z + 2 * z;
  top = oy + z * m_topMargin;
  width = z * m_panelWidth - 6 * z - 3 * z;
  height = z * m_panelHeight - 2 * z - z * (m_topMargin + m_bottomMargin);
}

float CInstDispBase::MapX(float f) const {
  if (!m_logScale) return f;
  // Written as a negated comparison so that a NaN fraction lands on the left edge too.
  if (!(f > 0.0f)) return 0.0f;  // log(0): the left edge
  // Each halving of f moves the point a tenth of the width to the left: 1 gives 1, 0.5 gives 0.9
  // and 1/1024 gives 0. Smaller fractions turn negative and fall left of the plot, where DrawFace
  // clips the curve.
  return static_cast<float>(std::log(f) / std::log(2.0) * 0.1 + 1.0);
}

std::vector<DispPoint> CInstDispBase::ComputePoints(float left, float top, float width, float height) const {
  std::vector<DispPoint> pts;
  if (!m_pSamples || m_pointCount < 1) return pts;
  int n = m_pointCount;
  // The limit applies only to a buffer from AllocateSamples. When the subclass owns the buffer, it
  // must hold at least m_pointCount values itself.
  if (m_sampleCount > 0) n = std::min(n, m_sampleCount);
  pts.reserve(n);
  const float middle = top + height / 2, bottom = top + height;
  for (int i = 0; i < n; ++i) {
    // Dividing by n - 1 puts the last sample exactly on the right edge; a single sample would
    // divide by zero and gets 0 instead.
    float f = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
    float x = left + MapX(f) * width;
    float v = m_pSamples[i];
    // Bipolar values run from -1 at the bottom to 1 at the top, the others from 0 to 1. In a plot
    // 180 high, 0.5 lies 45 pixels below the top when bipolar and 90 otherwise. Values beyond the
    // range are not limited here.
    float y = m_bipolar ? middle - v * height / 2 : bottom - v * height;
    pts.push_back({x, y});
  }
  return pts;
}

void CInstDispBase::DrawFace(qv::Graphics* g, float ox, float oy, float z) {
  if (!g) return;
  qv::SolidBrush black(qv::Color(0xFF000000u));
  // The record's size can be anything: an empty face is not drawn, and the corners of a face
  // smaller than one square are cut to its size.
  const float faceW = (m_panelWidth - 2) * z, faceH = m_panelHeight * z;
  if (faceW > 0 && faceH > 0) FillRoundRect(g, &black, ox, oy, faceW, faceH, std::min(z, std::min(faceW, faceH)));
  float left, top, width, height;
  GetPlotArea(ox, oy, z, left, top, width, height);
  // Kept before DrawScale is called, because the short forms of DrawGrid and DrawLogGrid used
  // there read the plot area from these fields.
  m_plotLeft = left;
  m_plotTop = top;
  m_plotWidth = width;
  m_plotHeight = height;
  qv::Pen grid(qv::Color(0x80808080u), 1.0f);
  if (m_bipolar) g->DrawLine(&grid, left, top + height / 2, left + width, top + height / 2);
  g->DrawLine(&grid, left, top, left + width, top);
  g->DrawLine(&grid, left, top + height, left + width, top + height);
  qv::Region saved;
  // The caller's clip is saved here and put back after the curve, otherwise everything drawn later
  // would be confined to the plot.
  g->GetClip(&saved);
  g->IntersectClip(qv::RectF(left, top, width, height));
  std::vector<DispPoint> pts = ComputePoints(left, top, width, height);
  if (!pts.empty()) {
    // A point that is not finite (a silent bin in decibels) is not drawn and breaks the line.
    qv::Pen curve(qv::Color(0xDC6060FFu), 0.1f * z);
    std::vector<qv::PointF> line;
    line.reserve(pts.size());
    auto flush = [&] {
      // A run needs two points to make a line. With points 0, 1, 2, a gap and then 4, the line
      // joins 0 to 2 and point 4 shows only as its dot.
      if (line.size() > 1) g->DrawLines(&curve, line.data(), static_cast<int>(line.size()));
      line.clear();
    };
    for (const DispPoint& p : pts) {
      if (std::isfinite(p.x) && std::isfinite(p.y)) line.emplace_back(p.x, p.y);
      else flush();
    }
    // Draws the last run, which no gap has ended.
    flush();
    qv::SolidBrush dot(qv::Color(0xDCFFFF60u));
    // The offset is 0.08 of the zoom, half the dot's diameter, which centres the dot on its point.
    const float d = 0.16f * z, off = 0.8f * 0.1f * z;
    for (const DispPoint& p : pts)
      if (std::isfinite(p.x) && std::isfinite(p.y)) g->FillEllipse(&dot, p.x - off, p.y - off, d, d);
  }
  g->SetClip(&saved);
  // Scale lines and their labels, which stand outside the plot.
  DrawScale(g, left, top, width, height, z);
  // Pins take their origin in grid units, so the pixel origin is divided by the zoom again.
  DrawPins(g, z, ox / z, oy / z);
}

void CInstDispBase::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  // DrawFace divides by the zoom to place the pins.
  if (zoom == 0.0f) return;
  DrawFace(g, x, y, zoom);
}

void CInstDispBase::Draw(qv::Graphics* g, float zoom, CInst*, const float*) {
  DrawFace(g, m_x * zoom, m_y * zoom, zoom);
  float width = m_pSymbol ? static_cast<float>(m_pSymbol->GetAreaWidth()) : 0.0f;
  // The caption stands 1.5 grid units above the face and is given the width of the symbol's area,
  // or 0 without a symbol.
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, zoom * m_x, zoom * (m_y - 1.5f), 1.1f * zoom, zoom * width);
}

void CInstDispBase::DrawGrid(qv::Graphics* g, float zoom, float t, const std::string& label, bool highlight,
                             float left, float top, float width, float height) {
  if (!g) return;
  float x = left + t * width;
  qv::Pen pen(qv::Color(highlight ? 0x80FF8080u : 0x80808080u), 1.0f);
  g->DrawLine(&pen, x, top, x, top + height);
  // The label hangs just below the plot, so it must be drawn while the plot's clip is not in
  // force.
  if (!label.empty()) DrawScaleLabel(g, label, x, top + height + 0.1f * zoom, 0.8f * zoom, false);
}

void CInstDispBase::DrawLogGrid(qv::Graphics* g, float zoom, float t, const std::string& label, bool highlight,
                                float left, float top, float width, float height) {
  // The same mapping as MapX but applied whatever m_logScale says, so these lines match the curve
  // only when that is set. For t 0.25 it gives 0.8.
  float f = t > 0.0f ? static_cast<float>(std::log(t) / std::log(2.0) * 0.1 + 1.0) : 0.0f;
  DrawGrid(g, zoom, f, label, highlight, left, top, width, height);
}

// ------------------------------------------------------------------------------------------
// Drag shapes

void CDragShape::DragTo(float px, float py, float areaWidth, float areaHeight) {
  // An axis without a bound variable does not move, and an area of zero size is skipped to avoid
  // dividing by it.
  if (m_pBoundX && areaWidth != 0.0f) {
    float x = px / areaWidth;
    // The lower limit may be another variable of the component that has moved since, so it is read
    // afresh on each drag.
    if (m_pXMinVar) m_xMin = *m_pXMinVar;
    // The limits are a minimum and a range, not two ends: with minimum 0.2 and range 0.5, a drag
    // to 0.9 stops at 0.7.
    x = std::min(std::max(x, m_xMin), m_xMin + m_xRange);
    m_x = x;
    *m_pBoundX = x;
  }
  if (m_pBoundY && areaHeight != 0.0f) {
    float y = py / areaHeight;
    if (m_pYMinVar) m_yMin = *m_pYMinVar;
    y = std::min(std::max(y, m_yMin), m_yMin + m_yRange);
    m_y = y;
    *m_pBoundY = y;
  }
}

CDragShapeFRRect::CDragShapeFRRect(int kind, float x, float y, float width, float height, float* boundX,
                                   float* boundY) {
  m_kind = kind;
  // A bound variable's present value wins over the given position, so creating a handle does not
  // alter the component. The variables must outlive the shape, which keeps the pointers.
  m_x = boundX ? *boundX : x;
  m_y = boundY ? *boundY : y;
  m_width = width;
  m_height = height;
  m_pBoundX = boundX;
  m_pBoundY = boundY;
}

void CDragShapeFRRect::Draw(qv::Graphics* g, float z, float W, float H) {
  // The variables may have changed without a drag. The position is refreshed even when there is
  // nothing to paint on, since HitTest works from m_x and m_y and does not read the variables
  // itself.
  if (m_pBoundX) m_x = *m_pBoundX;
  if (m_pBoundY) m_y = *m_pBoundY;
  if (!g) return;
  float w = EffectiveWidth(W), h = EffectiveHeight(H);
  qv::SolidBrush brush{qv::Color(m_colour)};
  // A handle smaller than its half-square corners gets them cut to its size.
  const float pw = z * w, ph = z * h;
  // The position is the handle's centre, hence the half sizes taken off; coordinates are worked
  // out in area units and scaled by the zoom last.
  if (pw > 0 && ph > 0)
    FillRoundRect(g, &brush, z * (W * m_x - w / 2), z * (H * m_y - h / 2), pw, ph,
                  std::min(z * 0.5f, std::min(pw, ph)));
}

bool CDragShapeFRRect::HitTest(float px, float py, float W, float H) {
  float w = EffectiveWidth(W), h = EffectiveHeight(H);
  // Takes the point in the area's units, without zoom, edges included. In an area 40 wide, a
  // handle at 0.5 with relative width 0.1 is hit from 18 to 22.
  return W * m_x - w / 2 <= px && px <= W * m_x + w / 2 && H * m_y - h / 2 <= py && py <= H * m_y + h / 2;
}
