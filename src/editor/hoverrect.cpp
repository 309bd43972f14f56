/*
 * Turns changes of a highlight into repaint requests in whole pixels, sent to the callback if one
 * is set and otherwise to the window. It also maps a zoom value to a slider position; a new range
 * does not move the position, so the value has to be set after it.
 */
#include "editor/hoverrect.h"

#include <algorithm>
#include <cmath>

#include "platform/window.h"

void HoverRect::PixelRect(float x, float y, float w, float h, int* l, int* t, int* r, int* b) {
  *l = int(x + 0.5f);
  *t = int(y + 0.5f);
  *r = int(x + w + 0.5f);
  *b = int(y + h + 0.5f);
}

void HoverRect::Invalidate() const {
  int l = 0, t = 0, r = 0, b = 0;
  PixelRect(m_x, m_y, m_w, m_h, &l, &t, &r, &b);
  if (m_onInvalidate) m_onInvalidate(l, t, r, b);
  else if (m_window) m_window->InvalidateRect(qv::Rect(l, t, r - l, b - t));
}

void HoverRect::Set(bool valid, float x, float y, float w, float h, bool invalidate) {
  if (!valid) {
    Clear(invalidate);
    return;
  }
  if (m_valid && m_x == x && m_y == y && m_w == w && m_h == h) return;
  // The old area is reported before the fields are overwritten, since Invalidate reads them.
  if (m_valid && invalidate) Invalidate();
  m_valid = true;
  m_x = x;
  m_y = y;
  m_w = w;
  m_h = h;
  if (invalidate) Invalidate();
}

void HoverRect::Clear(bool invalidate) {
  m_valid = false;
  if (invalidate) Invalidate();
  // Zeroed last, so that Invalidate still sees the area to erase.
  m_x = m_y = m_w = m_h = 0;
}

void ZoomSliderScale::SetRange(float minimum, float maximum, float step) {
  if (minimum > maximum) std::swap(minimum, maximum);
  m_minimum = minimum;
  m_maximum = maximum;
  m_step = step;
}

float ZoomSliderScale::PositionOf(float value) const {
  if (!(m_maximum - m_minimum > 0) || !(m_step > 0)) return 0.0f;
  // The range is stretched to 1..100, so its ends give 0 and 1, while the middle gives 50.5 and a
  // position of about 0.85.
  const float arg = ((value - m_minimum) / (m_maximum - m_minimum)) * 99.0f + 1.0f;
  if (!(arg > 0)) return 0.0f;  // below the minimum: the logarithm has no value
  return std::log(arg) / std::log(100.0f);
}

void ZoomSliderScale::SetValue(float value) { m_position = std::clamp(PositionOf(value), 0.0f, 1.0f); }

void ZoomSliderScale::SetEnabled(bool on) {
  if (m_enabled == (on ? 1 : 0)) return;
  m_enabled = on ? 1 : 0;
  Repaint();
}

void ZoomSliderScale::SetRangeAndValue(float minimum, float maximum, float step, float value) {
  SetRange(minimum, maximum, step);
  SetValue(value);
  Repaint();
}

void ZoomSliderScale::SetValueAndRepaint(float value) {
  SetValue(value);
  Repaint();
}
