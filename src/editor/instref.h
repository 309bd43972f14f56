// The editor's handle on a component anywhere in the engine's module tree: a component
// pointer and a one-byte highlight mark, copied by value, never owning. Operations answer a
// neutral value (false, 0, empty rectangle) for an empty reference.
#pragma once
#include <cstdint>

#include "core/mousemsg.h"

class CInst;
namespace qv { class Graphics; }

struct PixelRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool Contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  bool Empty() const { return w <= 0 || h <= 0; }
};

class InstRef {
 public:
  InstRef() = default;
  explicit InstRef(CInst* c, uint8_t mark = 0) : m_pInst(c), m_mark(mark) {}
  CInst* Get() const { return m_pInst; }
  bool IsEmpty() const { return m_pInst == nullptr; }
  explicit operator bool() const { return m_pInst != nullptr; }
  bool operator==(const InstRef& o) const { return m_pInst == o.m_pInst; }
  bool operator!=(const InstRef& o) const { return m_pInst != o.m_pInst; }
  uint8_t Mark() const { return m_mark; }
  void SetMark(uint8_t m) { m_mark = m; }
  void Clear() { m_pInst = nullptr; }
  bool IsModule() const;

  // Front-panel dispatch: a mouse message of one kind sent to the component's
  // OnPanelEvent with the pixel point (schematic pixels of the shown module) divided by the
  // zoom; answers the handled byte.
  bool SendPanel(int kind, int px, int py, float zoom, qv::Graphics* g) const;
  bool SendPanelLeftDown(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::LeftDown, x, y, z, g); }
  bool SendPanelLeftUp(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::LeftUp, x, y, z, g); }
  bool SendPanelCaptureLeftUp(int x, int y, float z, qv::Graphics* g) const {
    return SendPanel(CMouseMsg::LeftUpCaptured, x, y, z, g);
  }
  bool SendPanelMove(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::Move, x, y, z, g); }
  bool SendPanelCaptureMove(int x, int y, float z, qv::Graphics* g) const {
    return SendPanel(CMouseMsg::MoveCaptured, x, y, z, g);
  }
  bool SendPanelRightDown(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::RightDown, x, y, z, g); }
  bool SendPanelRightUp(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::RightUp, x, y, z, g); }
  bool SendPanelLeftDoubleClick(int x, int y, float z, qv::Graphics* g) const {
    return SendPanel(CMouseMsg::LeftDoubleClick, x, y, z, g);
  }
  bool SendPanelRightDoubleClick(int x, int y, float z, qv::Graphics* g) const {
    return SendPanel(CMouseMsg::RightDoubleClick, x, y, z, g);
  }

  // Panel hit tests with the point relative to the component, in grid squares.
  bool HitTest(float px, float py, float zoom) const;
  bool PanelContains(float px, float py, float zoom) const;
  int GetPanelCursor(float px, float py) const;  // 169 over a hotspot, else 104
  // The component's rectangle (GetRect at zoom 1) times the zoom.
  PixelRect GetRectAtZoom(float zoom) const;
  bool HitResizeCorner(float px, float py, float zoom) const;
  bool HitPropertiesBox(float px, float py, float zoom) const;
  PixelRect GetFrontPanelRect(float zoom) const;

 private:
  CInst* m_pInst = nullptr;
  uint8_t m_mark = 0;
};
