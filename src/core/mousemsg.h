// One mouse event on its way along View and Mouse links. The sender builds it on its own
// stack for one call and passes it by pointer; receivers may change it and the sender
// reads the flags afterwards.
#pragma once
#include <cstdint>

namespace qv { class Graphics; }
class CInst;

class CMouseMsg {
 public:
  enum Kind : int32_t {
    LeftDown = 0,
    LeftUp = 1,
    LeftUpCaptured = 2,   // release after a press that went to a panel item
    Move = 3,
    MoveCaptured = 4,     // move with the left button held after a press on a panel item
    RightDown = 5,
    RightUp = 6,
    LeftDoubleClick = 7,
    RightDoubleClick = 8,
  };

  CMouseMsg() = default;
  CMouseMsg(int32_t kind, float x, float y, float zoom, qv::Graphics* g = nullptr)
      : m_pGraphics(g), m_x(x), m_y(y), m_panelX(x), m_panelY(y), m_zoom(zoom), m_kind(kind) {}

  qv::Graphics* m_pGraphics = nullptr;  // surface of the sending window, valid during the call
  float m_x = 0.0f;                     // grid squares, in the receiving component's coordinates
  float m_y = 0.0f;
  float m_panelX = 0.0f;                // grid squares, in the panel's own coordinates
  float m_panelY = 0.0f;
  float m_zoom = 8.0f;                  // pixels per grid square of the sending window
  int32_t* m_pPoint = nullptr;          // pixel point (x, y) in the shown module's space, sender-owned
  uint8_t m_handled = 0;                // set to 1 by a receiver that used the message
  uint8_t m_stop = 0;                   // set to stop an output offering it to further links
  int32_t m_kind = 0;                   // Kind
  CInst* m_pSourcePanel = nullptr;      // panel component that dispatched the message

  bool IsHandled() const { return m_handled != 0; }
  void SetHandled() { m_handled = 1; }
};
