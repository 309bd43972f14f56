// Drawing of a link: curve or line in the colour of its data type, an arrow head before the
// input, dash styles for frozen links and ticks that show the link's place in the order of
// its connectors' links.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "platform/draw/draw.h"

namespace {
bool (*g_altColourQuery)(CSynth*) = nullptr;

uint8_t Low8(double v) { return static_cast<uint8_t>(static_cast<int>(std::trunc(v)) & 0xFF); }

// A cardinal spline through the points (grid units), flattened; answers its points.
std::vector<qv::PointF> FlattenedCurve(const std::vector<qv::PointF>& pts, float tension) {
  qv::GraphicsPath path;
  path.AddCurve(pts.data(), static_cast<int>(pts.size()), tension);
  path.Flatten(nullptr, 1.0f);
  std::vector<qv::PointF> out(static_cast<size_t>(path.GetPointCount()));
  if (!out.empty()) path.GetPathPoints(out.data(), static_cast<int>(out.size()));
  return out;
}
// The runs of a polyline that lie outside two discs (centre x, y and radius r each): the
// way a link's line leaves its connectors' holes. A run starts or ends where the line
// crosses a disc's rim.
std::vector<std::vector<qv::PointF>> RunsOutside(const std::vector<qv::PointF>& line, const float (&discs)[2][3]) {
  std::vector<std::vector<qv::PointF>> runs;
  std::vector<qv::PointF> run;
  auto close = [&] {
    if (run.size() >= 2) runs.push_back(run);
    run.clear();
  };
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const double ax = line[i].X, ay = line[i].Y, dx = line[i + 1].X - ax, dy = line[i + 1].Y - ay;
    const double dd = dx * dx + dy * dy;
    // The parts of the segment (t from 0 to 1) inside each disc.
    double in[2][2] = {{1, 0}, {1, 0}};
    for (int k = 0; k < 2; ++k) {
      const double cx = ax - discs[k][0], cy = ay - discs[k][1], r = discs[k][2];
      if (dd <= 0) {
        if (cx * cx + cy * cy < r * r) in[k][0] = 0, in[k][1] = 1;
        continue;
      }
      const double b = (cx * dx + cy * dy) / dd, c = (cx * cx + cy * cy - r * r) / dd, q = b * b - c;
      if (q <= 0) continue;
      const double root = std::sqrt(q);
      in[k][0] = std::max(0.0, -b - root);
      in[k][1] = std::min(1.0, -b + root);
    }
    // What is left of [0, 1] outside both parts, in order.
    double cut[2][2] = {{in[0][0], in[0][1]}, {in[1][0], in[1][1]}};
    if (cut[1][0] < cut[0][0]) std::swap(cut[0], cut[1]);
    double from = 0;
    auto keep = [&](double t0, double t1) {
      if (!(t1 > t0)) return;
      if (t0 > 0 || run.empty()) {
        close();
        run.emplace_back(float(ax + t0 * dx), float(ay + t0 * dy));
      }
      run.emplace_back(float(ax + t1 * dx), float(ay + t1 * dy));
      if (t1 < 1) close();
    };
    for (const auto& part : cut) {
      if (!(part[1] > part[0])) continue;
      keep(from, part[0]);
      from = std::max(from, part[1]);
    }
    if (from < 1) keep(from, 1);
    else close();
  }
  close();
  return runs;
}

}  // namespace

void SetLinkAlternateColourQuery(bool (*query)(CSynth*)) { g_altColourQuery = query; }

uint32_t FadeLinkColour(uint32_t c, int fade) {
  const float f = (100 - fade) / 100.0f;
  uint8_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  bool whiteish = r == 255 && g == 255 && (b == 255 || b == 128);
  if (whiteish) {
    a = Low8(a * f + (1 - f) * 255);
    r = Low8(r * f + (1 - f) * 255);
    g = Low8(g * f + (1 - f) * 255);
    b = Low8(b * f + (1 - f) * 255);
  } else {
    float k = f >= 0.5f ? 1.0f : 2 * f;
    a = Low8(k * a + (1 - k) * 255);
    r = Low8(r * f);
    g = Low8(g * f);
    b = Low8(b * f);
  }
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

int CLink::DrawOrder(bool start) {
  const std::vector<CLink*>* list = start ? (m_pStart ? &m_pStart->Links() : nullptr) : (m_pEnd ? &m_pEnd->Links() : nullptr);
  if (!list) return 0;
  const std::vector<CLink*>& v = *list;
  uint32_t CLink::*index = start ? &CLink::m_drawStartIndex : &CLink::m_drawEndIndex;
  if (this->*index < v.size() && v[this->*index] == this) return static_cast<int>(this->*index);
  // The list changed since: every link on it learns its index again in one pass.
  int found = static_cast<int>(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    v[i]->*index = static_cast<uint32_t>(i);
    if (v[i] == this) found = static_cast<int>(i);
  }
  return found;
}

LinkDrawPlan CLink::PlanDraw(float z, bool dragging, float dragX, float dragY, int fade, const float* shown) {
  LinkDrawPlan plan;
  if (!m_pEnd || !m_pStart) return plan;
  float sx = m_pStart->GetX() * z, sy = m_pStart->GetY() * z;
  float ex = m_pEnd->GetX() * z, ey = m_pEnd->GetY() * z;
  if (dragging && dragX > 0 && dragY > 0) {
    ex = dragX;
    ey = dragY;
  }
  if (ex == sx && ey == sy) return plan;
  plan.visible = true;
  plan.sx = sx; plan.sy = sy; plan.ex = ex; plan.ey = ey;

  uint32_t colour = 0x80000000u;
  int a, r, g, b;
  if (m_pStart->GetPinColour(a, r, g, b))
    colour = (uint32_t(a & 0xFF) << 24) | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(b & 0xFF);

  // Direction references.
  float srx = ex, sry = ey, erx = sx, ery = sy;
  const float tension = CoreSettings().linkCurvature;
  if (m_pBendPoints && m_pBendPoints->GetCount() > 0) {
    std::vector<qv::PointF> pts;
    pts.emplace_back(sx / z, sy / z);
    for (int i = 0; i < m_pBendPoints->GetCount(); ++i) pts.emplace_back(m_pBendPoints->GetX(i), m_pBendPoints->GetY(i));
    pts.emplace_back(ex / z, ey / z);
    std::vector<qv::PointF> flat = FlattenedCurve(pts, tension);
    if (flat.size() >= 2) {
      srx = flat[1].X * z;
      sry = flat[1].Y * z;
      erx = flat[flat.size() - 2].X * z;
      ery = flat[flat.size() - 2].Y * z;
    }
    plan.curve.push_back(sx);
    plan.curve.push_back(sy);
    for (int i = 0; i < m_pBendPoints->GetCount(); ++i) {
      plan.curve.push_back(m_pBendPoints->GetX(i) * z);
      plan.curve.push_back(m_pBendPoints->GetY(i) * z);
    }
    plan.curve.push_back(ex);
    plan.curve.push_back(ey);
  }
  float dx = ex - erx, dy = ey - ery;
  float len = std::sqrt(dx * dx + dy * dy);
  float ux = 0, uy = 0;
  if (len > 0) {
    ux = dx * (0.5f * z / len) * 1.7f;
    uy = dy * (0.5f * z / len) * 1.7f;
  }

  // Alternate colours of the schematic window.
  bool white = false, lightYellow = false;
  CSynth* synth = m_pParent ? ModuleOps::GetSynth(m_pParent) : nullptr;
  if (synth && g_altColourQuery && g_altColourQuery(synth)) {
    colour |= 0xFF000000u;
    uint32_t rgb = colour & 0xFFFFFF;
    white = rgb == 0xFFFFFF;
    lightYellow = rgb == 0xFFFF80;
  }
  uint32_t pen = colour;
  float width = 0.3f * z;
  int dash = 0;
  if (white) pen = 0x80C0C0C0u;
  if (lightYellow) pen = 0x80E6E65Au;
  if (dragging) {
    dash = 1;
    pen = 0x64000000u;
    width = 0.25f * z;
  } else if (IsFrozen()) {
    bool push = m_flags & kFrozenOnPush, pull = m_flags & kFrozenOnPull;
    dash = push && pull ? 3 : push ? 1 : 2;
    pen = 0x80FF0000u;
  }
  const uint32_t t = FadeLinkColour(pen, fade);
  plan.lineColour = t;
  plan.lineWidth = width;
  plan.dashStyle = dash;

  plan.arrowColour = white ? 0x80C0C0C0u : lightYellow ? 0x80E6E65Au : dragging ? 0x64000000u : t;
  plan.arrowWidth = 0.5f * z;
  plan.arrowFromX = ex - 2.4f * ux;
  plan.arrowFromY = ey - 2.4f * uy;
  plan.arrowToX = ex - 1.4f * ux;
  plan.arrowToY = ey - 1.4f * uy;

  // Order ticks beside both ends: the n-th link of a connector shows n - 1 of them, one after
  // another along the line from that end. Only those that can show are planned: ticks that
  // start beyond the link's own length (a long list on a short link) and those wholly outside
  // `shown` are left out, so that a connector with thousands of links costs what shows.
  float length = std::hypot(ex - sx, ey - sy);
  if (!plan.curve.empty()) {
    std::vector<qv::PointF> way;
    for (size_t i = 0; i + 1 < plan.curve.size(); i += 2) way.emplace_back(plan.curve[i] / z, plan.curve[i + 1] / z);
    way = FlattenedCurve(way, tension);
    float along = 0;
    for (size_t i = 0; i + 1 < way.size(); ++i) along += std::hypot(way[i + 1].X - way[i].X, way[i + 1].Y - way[i].Y);
    length = std::max(length, along * z);
  }
  const float third = z / 3, tenth = z / 10;
  auto ticks = [&](int count, float px, float py, float rx, float ry, float base) {
    if (count < 1) return;
    float vx = rx - px, vy = ry - py;
    float l = std::sqrt(vx * vx + vy * vy);
    if (l <= 0) return;
    float ang = std::acos(std::max(-1.0f, std::min(1.0f, vx / l)));
    if (vy < 0) ang = -ang;
    float c = std::cos(ang), s = std::sin(ang);
    // Tick k covers [k * step + base + near, k * step + base + far] along the ray from p.
    const double step = double(tenth) + double(third), near = std::min(1.0, double(third)),
                 far = std::max(1.0, double(third));
    double from = 0, to = double(count - 1);
    if (step > 0) {
      // The span of the ray that meets what is shown (widened by the pen and a pixel or two),
      // and the link's length (with a tick's room for a flattened curve).
      double tlo = 0, thi = double(length) + step;
      if (shown) {
        const double m = 0.5 * z + 2;
        const double lo[2] = {shown[0] - m, shown[1] - m}, hi[2] = {shown[0] + shown[2] + m, shown[1] + shown[3] + m};
        const double o[2] = {px, py}, dir[2] = {c, s};
        for (int a = 0; a < 2; ++a) {
          if (std::fabs(dir[a]) < 1e-9) {
            if (o[a] < lo[a] || o[a] > hi[a]) return;
            continue;
          }
          double t0 = (lo[a] - o[a]) / dir[a], t1 = (hi[a] - o[a]) / dir[a];
          if (t0 > t1) std::swap(t0, t1);
          tlo = std::max(tlo, t0);
          thi = std::min(thi, t1);
        }
      }
      if (thi < tlo) return;
      from = std::max(from, std::floor((tlo - base - far) / step) - 1);
      to = std::min(to, std::ceil((thi - base - near) / step) + 1);
    }
    for (int k = int(from); k <= int(to); ++k) {
      float d = k * (tenth + third) + 1 + base;
      plan.ticks.insert(plan.ticks.end(), {px + d * c, py + d * s, px + (d - 1 + third) * c, py + (d - 1 + third) * s});
    }
  };
  ticks(DrawOrder(true), sx, sy, srx, sry, 1.2f * z);
  ticks(DrawOrder(false), ex, ey, erx, ery, 2.2f * z);
  return plan;
}

void CLink::Draw(qv::Graphics* g, float z, bool dragging, float dragX, float dragY, int fade) {
  if (!g) return;
  // Ticks are planned only where they may show: in the clip's bounds (in the drawing's units).
  qv::RectF clip;
  const bool clipped = g->GetVisibleClipBounds(&clip) == qv::Ok && clip.Width > 0 && clip.Height > 0;
  const float shown[4] = {clip.X, clip.Y, clip.Width, clip.Height};
  LinkDrawPlan p = PlanDraw(z, dragging, dragX, dragY, fade, clipped ? shown : nullptr);
  if (!p.visible) return;
  qv::Pen line(qv::Color(p.lineColour), p.lineWidth);
  static const qv::DashStyle kStyles[] = {qv::DashStyleSolid, qv::DashStyleDash, qv::DashStyleDot,
                                          qv::DashStyleDashDot};
  line.SetDashStyle(kStyles[p.dashStyle & 3]);

  // The line leaves out the connectors' holes: a disc round each end.
  const float r1 = 1.2f * z, r2 = 1.2f * z + 0.85f * z;
  std::vector<qv::PointF> pts;
  if (p.curve.empty()) {
    pts = {qv::PointF(p.sx, p.sy), qv::PointF(p.ex, p.ey)};
  } else {
    for (size_t i = 0; i + 1 < p.curve.size(); i += 2) pts.emplace_back(p.curve[i], p.curve[i + 1]);
  }
  if (p.dashStyle == 0) {
    // Solid: the runs of the line outside the holes, drawn as they are (a curve flattened to
    // a tenth of a pixel), with no clip to build or apply.
    std::vector<qv::PointF> way = pts;
    if (!p.curve.empty()) {
      qv::GraphicsPath curve;
      curve.AddCurve(pts.data(), static_cast<int>(pts.size()), CoreSettings().linkCurvature);
      curve.Flatten(nullptr, 0.1f);
      way.resize(static_cast<size_t>(curve.GetPointCount()));
      if (!way.empty()) curve.GetPathPoints(way.data(), static_cast<int>(way.size()));
    }
    const float discs[2][3] = {{p.sx, p.sy, r1}, {p.ex, p.ey, r2}};
    for (const std::vector<qv::PointF>& run : RunsOutside(way, discs))
      g->DrawLines(&line, run.data(), static_cast<int>(run.size()));
  } else {
    // Dashed: the holes cut from the clip, so that the dashes keep their phase from the
    // output's point.
    qv::GraphicsPath holes;
    holes.AddEllipse(p.sx - r1, p.sy - r1, 2 * r1, 2 * r1);
    holes.AddEllipse(p.ex - r2, p.ey - r2, 2 * r2, 2 * r2);
    qv::Region saved;
    g->GetClip(&saved);
    qv::Region exclude(&holes);
    g->ExcludeClip(&exclude);
    if (p.curve.empty()) g->DrawLine(&line, p.sx, p.sy, p.ex, p.ey);
    else g->DrawCurve(&line, pts.data(), static_cast<int>(pts.size()), CoreSettings().linkCurvature);
    g->SetClip(&saved);
  }

  qv::Pen arrow(qv::Color(p.arrowColour), p.arrowWidth);
  arrow.SetEndCap(qv::LineCapArrowAnchor);
  g->DrawLine(&arrow, p.arrowFromX, p.arrowFromY, p.arrowToX, p.arrowToY);

  qv::Pen tick(qv::Color(0x80000000u), 0.5f * z);
  for (size_t i = 0; i + 3 < p.ticks.size(); i += 4) g->DrawLine(&tick, p.ticks[i], p.ticks[i + 1], p.ticks[i + 2], p.ticks[i + 3]);
}
