/*
 * Changes how the components further along a View chain are drawn, hit-tested or told of the
 * mouse. A method usually pulls its settings from the component's own inputs, adjusts the surface
 * or the coordinates, and calls the CInstDrawBase version to carry the call on. Calls that travel
 * down the chain with a point undo the transform, while redraw areas that travel back up apply it
 * forwards, so a change to one direction needs the matching change in the other. Settings are
 * pulled afresh on each call; only the draw loop keeps a value, m_current, between calls.
 */
#include "components/gui/transforms.h"

#include <algorithm>
#include <cmath>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "platform/draw/draw.h"

QV_REGISTER_COMPONENT(CInstDrawClip, 428);
QV_REGISTER_COMPONENT(CInstSmooth, 224);
QV_REGISTER_COMPONENT(CInstDrawTranslate, 84);
QV_REGISTER_COMPONENT(CInstDrawRotate, 107);
QV_REGISTER_COMPONENT(CInstDrawScale, 162);
QV_REGISTER_COMPONENT(CInstDrawLoop, 116);
QV_REGISTER_COMPONENT(CInstDrawMArea, 65);

using namespace qv;

namespace {

bool Finite(float a) { return std::isfinite(a); }

// Each pull takes a new change id instead of reusing the caller's. An input that does not exist
// reads as 0, which for a translation or an angle means no change.
float PullFloat(CInst* c, int in) {
  CInstInput* i = c->Input(in);
  return i ? i->GetFloat(c->NewChangeId()) : 0.0f;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Clip and smoothing

void CInstDrawClip::L2R_Draw(int changeId, Graphics* g, float ox, float oy, float zoom, int in, CInst* ds,
                             const float* clip) {
  const float* a = Input(1) ? Input(1)->GetArea(changeId) : nullptr;
  const int mode = Input(2) ? Input(2)->GetInt(changeId) : 0;
  // Without an area to clip to, the chain is still drawn, with the clip left as it was.
  if (!a || !g) {
    CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, clip);
    return;
  }
  // Grid squares become surface pixels by scaling and then taking off the origin. An area of 10,
  // 20, 30, 40 at zoom 2 with origin (5, 5) gives x 15, y 35, width 60, height 80.
  const RectF r(a[0] * zoom - ox, a[1] * zoom - oy, a[2] * zoom, a[3] * zoom);
  if (!(Finite(r.X) && Finite(r.Y) && Finite(r.Width) && Finite(r.Height))) return;
  // Mode 0 and negative modes keep the intersection; 4 and above combine by exclusive or.
  CombineMode cm = CombineModeIntersect;
  if (mode == 1) cm = CombineModeUnion;
  else if (mode == 2) cm = CombineModeComplement;
  else if (mode == 3) cm = CombineModeExclude;
  else if (mode >= 4) cm = CombineModeXor;
  // The old clip has to be copied before SetClip, because the combine modes cannot be reversed
  // afterwards.
  Region saved;
  g->GetClip(&saved);
  g->SetClip(r, cm);
  CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, clip);
  g->SetClip(&saved);
}

void CInstSmooth::L2R_Draw(int changeId, Graphics* g, float ox, float oy, float zoom, int in, CInst* ds,
                           const float* clip) {
  if (!g) return CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, clip);
  const SmoothingMode sm = g->GetSmoothingMode();
  const TextRenderingHint th = g->GetTextRenderingHint();
  // An unconnected or missing switch input counts as off, so smoothing is then turned off rather
  // than left as it was.
  if (Input(1) && Input(1)->GetBoolean(changeId)) {
    g->SetSmoothingMode(SmoothingModeAntiAlias);
    g->SetTextRenderingHint(TextRenderingHintAntiAlias);
  } else {
    g->SetSmoothingMode(SmoothingModeNone);
    g->SetTextRenderingHint(TextRenderingHintSystemDefault);
  }
  CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, clip);
  g->SetSmoothingMode(sm);
  g->SetTextRenderingHint(th);
}

// ------------------------------------------------------------------------------------------
// Translate

void CInstDrawTranslate::Offset(float& dx, float& dy) {
  dx = PullFloat(this, 1);
  dy = PullFloat(this, 2);
}

void CInstDrawTranslate::L2R_Draw(int changeId, Graphics* g, float ox, float oy, float zoom, int in, CInst* ds,
                                  const float* clip) {
  float dx, dy;
  Offset(dx, dy);
  if (!g) return CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, clip);
  PointF v(dx * zoom, dy * zoom);
  if (!Finite(v.X) || !Finite(v.Y)) return;
  Matrix saved;
  g->GetTransform(&saved);
  // The offset goes through the scale and rotation already in force, but not through their
  // translation, because the move is appended after them. With an offset of 3, zoom 4 and a world
  // scale of 2, the vector 12 becomes 24 device pixels.
  saved.TransformVectors(&v);
  g->TranslateTransform(v.X, v.Y, MatrixOrderAppend);
  float moved[4];
  const float* pass = clip;
  if (clip) {
    // The clip rectangle moves against the translation so that it covers the same part of the
    // picture in the shifted coordinates. A left edge of 100 with dx 5 at zoom 4 becomes 80; the
    // size stays.
    moved[0] = clip[0] - dx * zoom;
    moved[1] = clip[1] - dy * zoom;
    moved[2] = clip[2];
    moved[3] = clip[3];
    pass = moved;
  }
  CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, pass);
  g->SetTransform(&saved);
}

void CInstDrawTranslate::L2R_Mouse(int changeId, CMouseMsg* msg, int in) {
  if (!msg) return;
  float dx, dy;
  Offset(dx, dy);
  // A message that cannot be mapped to a finite point is not passed on at all.
  if (!Finite(dx) || !Finite(dy)) return;
  const float x = msg->m_x, y = msg->m_y;
  msg->m_x = x - dx;
  msg->m_y = y - dy;
  CInstDrawBase::L2R_Mouse(changeId, msg, in);
  msg->m_x = x;
  msg->m_y = y;
}

bool CInstDrawTranslate::L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) {
  float dx, dy;
  Offset(dx, dy);
  return CInstDrawBase::L2R_HitTest(flag, changeId, x - dx, y - dy, in);
}

bool CInstDrawTranslate::R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) {
  float dx, dy;
  Offset(dx, dy);
  // Works on copies, so the caller's x and y change only when the base call succeeds. The offset
  // is added because this query runs back up the chain.
  float ax = x + dx, ay = y + dy, aw = w, ah = h;
  if (!CInstDrawBase::R2L_GetWndArea(changeId, ax, ay, aw, ah, out)) return false;
  x = ax;
  y = ay;
  return true;
}

void CInstDrawTranslate::R2L_RedrawArea(QvWord arg, float* area, int out) {
  if (!area) return CInstDrawBase::R2L_RedrawArea(arg, area, out);
  float dx, dy;
  Offset(dx, dy);
  // The shifted area is a local copy; the caller's array is left alone.
  float moved[4] = {area[0] + dx, area[1] + dy, area[2], area[3]};
  CInstDrawBase::R2L_RedrawArea(arg, moved, out);
}

// ------------------------------------------------------------------------------------------
// Rotate

void RotatePoint(float& x, float& y, float ox, float oy, float degrees) {
  // Doubles keep the rounding error of the sine and cosine small. With y pointing down, a positive
  // angle turns clockwise: (10, 0) about (0, 0) by 90 degrees comes out at about (0, 10). A point
  // on the pivot returns early, exactly unchanged.
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const double rx = x - ox, ry = y - oy;
  if (rx == 0 && ry == 0) return;
  const double c = std::cos(a), s = std::sin(a);
  x = static_cast<float>(ox + rx * c - ry * s);
  y = static_cast<float>(oy + rx * s + ry * c);
}

bool CInstDrawRotate::Params(float& ox, float& oy, float& angle) {
  ox = PullFloat(this, 1);
  oy = PullFloat(this, 2);
  angle = PullFloat(this, 3);
  return Finite(ox) && Finite(oy) && Finite(angle);
}

void CInstDrawRotate::L2R_Draw(int changeId, Graphics* g, float ox, float oy, float zoom, int in, CInst* ds,
                               const float* clip) {
  float px, py, angle;
  if (!Params(px, py, angle)) return;
  if (!g) return CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, clip);
  Matrix saved;
  g->GetTransform(&saved);
  PointF p(px * zoom, py * zoom);
  saved.TransformPoints(&p);
  p.X -= ox;
  p.Y -= oy;
  if (!Finite(p.X) || !Finite(p.Y)) return;
  // Append order makes these three steps act after the transform already in force: pivot to the
  // origin, turn, then back. In another order the picture would swing about the surface's origin
  // instead of the pivot.
  g->TranslateTransform(-p.X, -p.Y, MatrixOrderAppend);
  g->RotateTransform(angle, MatrixOrderAppend);
  g->TranslateTransform(p.X, p.Y, MatrixOrderAppend);
  CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, clip);
  g->SetTransform(&saved);
}

void CInstDrawRotate::L2R_Mouse(int changeId, CMouseMsg* msg, int in) {
  if (!msg) return;
  float px, py, angle;
  if (!Params(px, py, angle)) return;
  const float x = msg->m_x, y = msg->m_y;
  // The negative angle undoes the drawn rotation. With a 90 degree turn about (0, 0), a click at
  // (0, 10) reaches the components as (10, 0), where they believe they drew.
  RotatePoint(msg->m_x, msg->m_y, px, py, -angle);
  CInstDrawBase::L2R_Mouse(changeId, msg, in);
  msg->m_x = x;
  msg->m_y = y;
}

bool CInstDrawRotate::L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) {
  float px, py, angle;
  if (!Params(px, py, angle)) return false;
  RotatePoint(x, y, px, py, -angle);
  return CInstDrawBase::L2R_HitTest(flag, changeId, x, y, in);
}

void CInstDrawRotate::R2L_RedrawArea(QvWord arg, float* area, int out) {
  if (!area) return CInstDrawBase::R2L_RedrawArea(arg, area, out);
  float px, py, angle;
  if (!Params(px, py, angle)) return;
  // A turned rectangle is no longer upright, so its four corners are rotated and the upright box
  // around them is passed on. An area of 0, 0, 10, 20 turned 90 degrees about (0, 0) becomes about
  // -20, 0, 20, 10.
  float xs[4] = {area[0], area[0] + area[2], area[0] + area[2], area[0]};
  float ys[4] = {area[1], area[1], area[1] + area[3], area[1] + area[3]};
  for (int i = 0; i < 4; ++i) RotatePoint(xs[i], ys[i], px, py, angle);
  const float l = *std::min_element(xs, xs + 4), t = *std::min_element(ys, ys + 4);
  float moved[4] = {l, t, *std::max_element(xs, xs + 4) - l, *std::max_element(ys, ys + 4) - t};
  CInstDrawBase::R2L_RedrawArea(arg, moved, out);
}

// ------------------------------------------------------------------------------------------
// Scale

bool CInstDrawScale::Factors(float& sx, float& sy) {
  sx = PullFloat(this, 1);
  sy = PullFloat(this, 2);
  // Zero is refused because the mouse and hit-test paths divide by these factors.
  return Finite(sx) && Finite(sy) && sx != 0 && sy != 0;
}

void CInstDrawScale::L2R_Draw(int changeId, Graphics* g, float ox, float oy, float zoom, int in, CInst* ds,
                              const float* clip) {
  float sx, sy;
  if (!Factors(sx, sy)) return;
  if (!g) return CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, clip);
  Matrix saved;
  g->GetTransform(&saved);
  g->ScaleTransform(sx, sy, MatrixOrderAppend);
  CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, ds, clip);
  g->SetTransform(&saved);
}

void CInstDrawScale::L2R_Mouse(int changeId, CMouseMsg* msg, int in) {
  if (!msg) return;
  float sx, sy;
  if (!Factors(sx, sy)) return;
  const float x = msg->m_x, y = msg->m_y;
  // Dividing undoes the drawn scale: with sx 2, a click at 50 arrives as 25.
  msg->m_x = x / sx;
  msg->m_y = y / sy;
  CInstDrawBase::L2R_Mouse(changeId, msg, in);
  msg->m_x = x;
  msg->m_y = y;
}

bool CInstDrawScale::L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) {
  float sx, sy;
  if (!Factors(sx, sy)) return false;
  return CInstDrawBase::L2R_HitTest(flag, changeId, x / sx, y / sy, in);
}

void CInstDrawScale::R2L_RedrawArea(QvWord arg, float* area, int out) {
  if (!area) return CInstDrawBase::R2L_RedrawArea(arg, area, out);
  float sx, sy;
  if (!Factors(sx, sy)) return;
  // Position and size are both multiplied, since scaling is about the origin and not about the
  // area's own corner.
  float moved[4] = {area[0] * sx, area[1] * sy, area[2] * sx, area[3] * sy};
  CInstDrawBase::R2L_RedrawArea(arg, moved, out);
}

// ------------------------------------------------------------------------------------------
// Draw loop

int32_t CInstDrawLoop::R2L_GetInt(int, int) {
  // The limit lies just below the int32 maximum, because converting a float outside that range is
  // undefined behaviour. NaN and larger values give 0; others are cut towards zero, so 2.7 gives
  // 2.
  return Finite(m_current) && std::fabs(m_current) < 2.1e9f ? static_cast<int32_t>(m_current) : 0;
}

void CInstDrawLoop::L2R_Draw(int changeId, Graphics* g, float ox, float oy, float zoom, int in, CInst*,
                             const float* clip) {
  const float start = PullFloat(this, 1);
  const float step = PullFloat(this, 2);
  const float end = PullFloat(this, 3);
  // Written as a negated comparison so that a NaN start or end also stops here.
  if (!(end > start) || step == 0 || !Finite(step)) return;
  float value = start;
  // The end value is exclusive: start 0, step 0.25 and end 1 draw 0, 0.25, 0.5 and 0.75. A
  // negative step moves away from the end, and a step too small to alter the float never reaches
  // it, so kMaxPasses is what ends those loops.
  for (int pass = 1;; ++pass) {
    m_current = value;
    // m_current must be set before this, because a component that reacts to the notice pulls it
    // through R2L_GetFloat or R2L_GetInt. The notice precedes the draw so that the pass uses the
    // new value.
    if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
    CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, nullptr, clip);
    if (pass >= kMaxPasses) break;
    value += step;
    if (!(value < end)) break;
  }
}

// ------------------------------------------------------------------------------------------
// Mouse area

bool CInstDrawMArea::Contains(int changeId, float x, float y) {
  const float* a = Input(1) ? Input(1)->GetArea(changeId) : nullptr;
  if (!a) return false;
  return x >= a[0] && x <= a[0] + a[2] && y >= a[1] && y <= a[1] + a[3];
}

void CInstDrawMArea::L2R_Mouse(int changeId, CMouseMsg* msg, int in) {
  if (!msg) return;
  const int kind = msg->m_kind;
  // Moves and captured releases skip the area test, so a drag that leaves the area can still be
  // followed and ended.
  if (kind == CMouseMsg::LeftUpCaptured || kind == CMouseMsg::Move || kind == CMouseMsg::MoveCaptured) {
    if (msg->m_handled) msg->m_stop = 1;
    CInstDrawBase::L2R_Mouse(changeId, msg, in);
    // A captured move is delivered a second time as a plain move. It goes out as a copy with the
    // stop flag cleared, so the original keeps its kind and stop state and takes back only the
    // handled mark.
    if (msg->m_kind == CMouseMsg::MoveCaptured) {
      CMouseMsg copy = *msg;
      copy.m_kind = CMouseMsg::Move;
      copy.m_stop = 0;
      CInstDrawBase::L2R_Mouse(changeId, &copy, in);
      if (copy.m_handled) msg->m_handled = 1;
    }
    return;
  }
  if (!Contains(changeId, msg->m_x, msg->m_y)) return;
  CInstDrawBase::L2R_Mouse(changeId, msg, in);
  // A press handled inside the area is marked to stop.
  if (msg->m_handled) msg->m_stop = 1;
}

bool CInstDrawMArea::L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) {
  // The components further along are asked first; the area counts as a hit even where they have
  // nothing.
  if (CInstDrawBase::L2R_HitTest(flag, changeId, x, y, in)) return true;
  return Contains(changeId, x, y);
}

int CInstDrawMArea::L2R_GetMouseCursor(int changeId, int in, float x, float y) {
  const int c = CInstDrawBase::L2R_GetMouseCursor(changeId, in, x, y);
  // -1 means no cursor was chosen further along; the area then answers 0 inside its borders.
  if (c != -1) return c;
  return Contains(changeId, x, y) ? 0 : -1;
}
