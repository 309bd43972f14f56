// Two small utilities of the editor's windows: the hover rectangle, which remembers one
// highlighted area of a window and invalidates exactly what changes when the highlight moves
// or goes away, and the logarithmic scale of a zoom slider.
#pragma once
#include <functional>

namespace qv {
class Window;
struct Rect;
}  // namespace qv

class HoverRect {
 public:
  explicit HoverRect(qv::Window* window = nullptr) : m_window(window) {}
  // With valid false: Clear(invalidate). Otherwise a rectangle equal to the held one does
  // nothing; else the held one (if any) is invalidated and dropped, the new one held and
  // invalidated.
  void Set(bool valid, float x, float y, float w, float h, bool invalidate);
  void Clear(bool invalidate);
  bool IsValid() const { return m_valid; }
  float X() const { return m_x; }
  float Y() const { return m_y; }
  float Width() const { return m_w; }
  float Height() const { return m_h; }
  // The pixel rectangle of a float rectangle: each edge rounded as truncate(v + 0.5).
  static void PixelRect(float x, float y, float w, float h, int* left, int* top, int* right, int* bottom);
  // Receives every invalidated pixel rectangle (left, top, right, bottom) in place of the
  // window (tests and windowless use).
  std::function<void(int, int, int, int)> m_onInvalidate;

 private:
  void Invalidate() const;
  qv::Window* m_window;
  bool m_valid = false;
  float m_x = 0, m_y = 0, m_w = 0, m_h = 0;
};

// Maps a zoom value to a slider position 0..1 on a logarithmic scale.
class ZoomSliderScale {
 public:
  void SetRange(float minimum, float maximum, float step);
  float PositionOf(float value) const;
  void SetValue(float value);
  float Position() const { return m_position; }
  float Minimum() const { return m_minimum; }
  float Maximum() const { return m_maximum; }
  float Step() const { return m_step; }
  // The control's enabled flag: a change repaints it (through the repaint callback).
  void SetEnabled(bool on);
  bool Enabled() const { return m_enabled != 0; }
  // Range and value, then a repaint; value alone, then a repaint.
  void SetRangeAndValue(float minimum, float maximum, float step, float value);
  void SetValueAndRepaint(float value);
  std::function<void()> m_repaint;

 private:
  void Repaint() const {
    if (m_repaint) m_repaint();
  }
  float m_position = 0, m_step = 0, m_maximum = 0, m_minimum = 0;
  unsigned char m_enabled = 1;
};
