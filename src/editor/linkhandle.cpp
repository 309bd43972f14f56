/*
 * Converts a link's connectors and bend points, held in grid squares, to pixels at a zoom, and
 * writes bend edits back as single bytes. GetPathPoints joins start, bends and end, GetDrawPath
 * makes the polyline from them, and HitTestPath searches that polyline, which InsertBendPoint uses
 * to find a place in the list. The handle does not own the link and caches no geometry.
 * HasBendPoints tests whether the list exists, so the edits that empty it also delete it.
 */
#include "editor/linkhandle.h"

#include <algorithm>
#include <cmath>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "platform/appsettings.h"
#include "platform/draw/draw.h"

using qv::PointF;

namespace {
// Rounds to the nearest square and keeps the low eight bits: 44 pixels at zoom 8 give 6.
uint8_t ToGrid(float v, float zoom) { return uint8_t(int(v / zoom + 0.5f) & 0xFF); }
}  // namespace

// Works from the component and connector number alone, so no CLink object has to exist.
PointF CLinkRef::GetStartPoint(float zoom) const {
  PointF p;
  start.GetConnectorCentre(outputConnector, zoom, &p.X, &p.Y);
  return p;
}
PointF CLinkRef::GetEndPoint(float zoom) const {
  PointF p;
  end.GetConnectorCentre(inputIndex, zoom, &p.X, &p.Y);
  return p;
}

bool LinkHandle::HasBendPoints() const { return m_link && m_link->GetBendPoints(); }

PointF LinkHandle::GetStartPoint(float z) const {
  if (!m_link || !m_link->GetStart()) return {};
  return PointF(float(m_link->GetStart()->GetX()) * z, float(m_link->GetStart()->GetY()) * z);
}
PointF LinkHandle::GetEndPoint(float z) const {
  if (!m_link || !m_link->GetEnd()) return {};
  return PointF(float(m_link->GetEnd()->GetX()) * z, float(m_link->GetEnd()->GetY()) * z);
}

std::vector<PointF> LinkHandle::GetBendPoints(float z) const {
  std::vector<PointF> out;
  if (!HasBendPoints()) return out;
  CBendPoints* b = m_link->GetBendPoints();
  for (int i = 0; i < b->GetCount(); ++i) out.emplace_back(float(b->GetX(i)) * z, float(b->GetY(i)) * z);
  return out;
}

std::vector<PointF> LinkHandle::GetPathPoints(float z) const {
  std::vector<PointF> out;
  if (!m_link) return out;
  out.push_back(GetStartPoint(z));
  for (const PointF& p : GetBendPoints(z)) out.push_back(p);
  out.push_back(GetEndPoint(z));
  return out;
}

// The curve is flattened at zoom 1 and scaled afterwards, so the number of segments does not
// depend on the zoom and a segment index means the same stretch at another zoom.
std::vector<PointF> LinkHandle::GetDrawPath(float z) const {
  if (!HasBendPoints()) return {GetStartPoint(z), GetEndPoint(z)};
  std::vector<PointF> pts = GetPathPoints(1.0f);
  qv::GraphicsPath path(qv::FillModeAlternate);
  path.AddCurve(pts.data(), int(pts.size()), qv::GetAppSettings().linkCurvature);
  path.Flatten(nullptr, 1.0f);
  std::vector<PointF> out(size_t(path.GetPointCount()));
  if (!out.empty()) path.GetPathPoints(out.data(), int(out.size()));
  for (PointF& p : out) {
    p.X *= z;
    p.Y *= z;
  }
  return out;
}

// A spline can bulge beyond the points it passes through, so a bent link is measured on the curve
// itself. For a straight link the minimum and absolute difference keep the size non-negative
// whichever way it runs.
qv::RectF LinkHandle::GetBounds(float z) const {
  if (HasBendPoints()) {
    std::vector<PointF> pts = GetPathPoints(z);
    qv::GraphicsPath path(qv::FillModeAlternate);
    path.AddCurve(pts.data(), int(pts.size()), qv::GetAppSettings().linkCurvature);
    qv::RectF r;
    path.GetBounds(&r);
    return r;
  }
  PointF s = GetStartPoint(z), e = GetEndPoint(z);
  return qv::RectF(std::min(s.X, e.X), std::min(s.Y, e.Y), std::fabs(s.X - e.X), std::fabs(s.Y - e.Y));
}

// Projects the point onto each segment in turn. For a segment from (0, 0) to (10, 0) and the point
// (4, 3), t is 40 / 100 = 0.4, the distance is 3 and the foot is (4, 0). On a miss tOut is left
// untouched.
int LinkHandle::HitTestPath(float x, float y, float tol, float z, PointF* foot, float* tOut) const {
  if (foot) *foot = PointF();
  std::vector<PointF> p = GetDrawPath(z);
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    const PointF a = p[i], b = p[i + 1];
    const float dx = b.X - a.X, dy = b.Y - a.Y, l2 = dx * dx + dy * dy;
    // A segment of zero length has no direction and would divide by zero below.
    if (l2 == 0) continue;
    const float t = ((x - a.X) * dx + (y - a.Y) * dy) / l2;
    // The foot must lie within the segment, so a point just past an end does not hit it, however
    // close it is.
    if (t < 0 || t > 1) continue;
    const float d = std::fabs((a.Y - y) * dx - (a.X - x) * dy) / std::sqrt(l2);
    if (d < tol) {
      if (tOut) *tOut = t;
      if (foot) *foot = PointF(a.X + t * dx, a.Y + t * dy);
      return int(i);
    }
  }
  return -1;
}

bool LinkHandle::IsPointOnLink(float x, float y, float tol, float z, PointF* foot) const {
  float t = 0;
  return HitTestPath(x, y, tol, z, foot, &t) != -1;
}

// With a tolerance of 4 and a bend at x = 20, 16 hits and 24 does not. Where squares overlap, the
// earlier bend wins.
int LinkHandle::HitBendPoint(float x, float y, float tol, float z, PointF* point) const {
  if (point) *point = PointF();
  std::vector<PointF> b = GetBendPoints(z);
  for (size_t i = 0; i < b.size(); ++i) {
    if (x >= b[i].X - tol && x < b[i].X + tol && y >= b[i].Y - tol && y < b[i].Y + tol) {
      if (point) *point = b[i];
      return int(i);
    }
  }
  return -1;
}

// The click must lie within one grid square of the drawn path. Its place is given by segment and
// t, and it goes before the first bend that lies further along: a click on segment 7 between bends
// found on segments 4 and 12 gets index 1.
int LinkHandle::InsertBendPoint(float x, float y, float z) {
  if (!m_link) return -1;
  float t = 0;
  const int s = HitTestPath(x, y, z, z, nullptr, &t);
  if (s == -1) return -1;
  // The existing points' places along the path, before the list changes.
  std::vector<PointF> bends = GetBendPoints(z);
  // Done only after a hit, so a miss leaves no empty list behind on a straight link.
  CBendPoints* list = m_link->EnsureBendPoints();
  for (size_t i = 0; i < bends.size(); ++i) {
    float ti = 0;
    const int si = HitTestPath(bends[i].X, bends[i].Y, 1.0f, z, nullptr, &ti);
    if (si == -1) continue;
    if (s < si || (s == si && t < ti)) {
      list->Insert(int(i), ToGrid(x, z), ToGrid(y, z));
      return int(i);
    }
  }
  // No bend lies further along, so the new point goes last and its index is the count before
  // appending.
  const int n = list->GetCount();
  list->Append(ToGrid(x, z), ToGrid(y, z));
  return n;
}

void LinkHandle::MoveBendPoint(int index, float x, float y, float z) {
  if (!HasBendPoints()) return;
  CBendPoints* b = m_link->GetBendPoints();
  if (index < 0 || index >= b->GetCount()) return;
  // Clamping happens before the cast, so dragging beyond the grid stops at 0 or 255 instead of
  // wrapping round.
  auto clampGrid = [z](float v) { return uint8_t(int(std::clamp(v / z + 0.5f, 0.0f, 255.0f))); };
  b->Set(index, clampGrid(x), clampGrid(y));
}

void LinkHandle::RemoveBendPoint(int index) {
  if (!HasBendPoints()) return;
  CBendPoints* b = m_link->GetBendPoints();
  if (index < 0 || index >= b->GetCount()) return;
  b->Remove(index);
  // Deleting the empty list makes the link count as straight again.
  if (b->GetCount() == 0) {
    delete b;
    m_link->m_pBendPoints = nullptr;
  }
}

void LinkHandle::SetBendPoints(std::vector<PointF> points, float z) {
  if (!m_link) return;
  if (points.empty()) {
    delete m_link->m_pBendPoints;
    m_link->m_pBendPoints = nullptr;
    return;
  }
  CBendPoints* b = m_link->EnsureBendPoints();
  b->Free();
  for (const PointF& p : points) b->Append(ToGrid(p.X, z), ToGrid(p.Y, z));
}

// The fraction is dropped and the sum is cut to a byte: an offset of -1 becomes 255, and 10 + 255
// = 265 is stored as 9.
void LinkHandle::OffsetBendPoints(float dx, float dy) {
  if (!HasBendPoints()) return;
  CBendPoints* b = m_link->GetBendPoints();
  const int ix = int(dx) & 0xFF, iy = int(dy) & 0xFF;
  for (int i = 0; i < b->GetCount(); ++i) b->Set(i, uint8_t(b->GetX(i) + ix), uint8_t(b->GetY(i) + iy));
}

CLinkRef LinkHandle::GetLinkRef() const {
  if (!m_link || !m_link->GetStart() || !m_link->GetEnd()) return {};
  InstRef s(m_link->GetStart()->GetOwner()), e(m_link->GetEnd()->GetOwner());
  // The output's number comes after the inputs: output index 1 on a component with 2 inputs is
  // connector 3.
  return CLinkRef(s, s.GetInputCount() + m_link->GetStart()->GetIndex(), e, m_link->GetEnd()->GetIndex());
}

// The link's position among those sharing its output, found by searching; -1 also when the output
// does not list it.
int LinkHandle::GetStartOrder() const {
  if (!m_link || !m_link->GetStart()) return -1;
  CInstOutput* o = m_link->GetStart();
  for (int i = 0; i < o->GetLinkCount(); ++i)
    if (o->GetLink(i) == m_link) return i;
  return -1;
}
int LinkHandle::GetEndOrder() const {
  if (!m_link || !m_link->GetEnd()) return -1;
  CInstInput* in = m_link->GetEnd();
  for (int i = 0; i < in->GetLinkCount(); ++i)
    if (in->GetLink(i) == m_link) return i;
  return -1;
}
int LinkHandle::GetStartType() const { return m_link && m_link->GetStart() ? m_link->GetStart()->GetType() : -1; }
int LinkHandle::GetEndType() const { return m_link && m_link->GetEnd() ? m_link->GetEnd()->GetType() : -1; }
bool LinkHandle::IsFrozen() const { return m_link && m_link->IsFrozen(); }

// The direction has to be remembered, because a level such as 80 occurs both on the way up and on
// the way down.
void LinkHandle::StepHighlight() {
  m_level += m_rising ? 10 : -10;
  if (m_level >= 100) m_rising = false;
  else if (m_level <= 70) m_rising = true;
}

// The shift is undone by its opposite, with the same matrix order both times so that the two
// cancel.
void LinkHandle::DrawAt(qv::Graphics* g, float ox, float oy, float z, bool dragged, float ex, float ey) const {
  if (!m_link || !g) return;
  g->TranslateTransform(-ox, -oy, qv::MatrixOrderPrepend);
  m_link->Draw(g, z, dragged, ex, ey, m_level);
  g->TranslateTransform(ox, oy, qv::MatrixOrderPrepend);
}
