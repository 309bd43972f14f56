/*
 * Turns mouse messages into stored values and output triggers. The components filter messages by
 * kind in L2R_Mouse, and those with a position or value store it before pushing its output,
 * because receivers read it back through the R2L methods. The drag components share one pattern: a
 * left press takes the mouse capture, captured moves update the value and a captured release ends
 * the drag. CInstDragBase holds the common steps, while the synth keeps the current holder in
 * m_pCaptureHolder and the running drags in m_dragList.
 */
#include "components/gui/mouse.h"

#include <algorithm>
#include <cmath>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/cursor.h"

QV_REGISTER_COMPONENT(CInstMouseLDown, 89);
QV_REGISTER_COMPONENT(CInstMouseLUp, 213);
QV_REGISTER_COMPONENT(CInstMouseRDown, 209);
QV_REGISTER_COMPONENT(CInstMouseRUp, 333);
QV_REGISTER_COMPONENT(CInstMouseLDoubleClick, 334);
QV_REGISTER_COMPONENT(CInstMouseRDoubleClick, 335);
QV_REGISTER_COMPONENT(CInstMouseMove, 222);
QV_REGISTER_COMPONENT(CInstMouseOver, 225, 499);
QV_REGISTER_COMPONENT(CInstMouseCapture, 426);
QV_REGISTER_COMPONENT(CInstMouseMoveBlocker, 442);
QV_REGISTER_COMPONENT(CInstMouseDrag, 55);
QV_REGISTER_COMPONENT(CInstMouseDragAbs, 102);
QV_REGISTER_COMPONENT(CInstMouseDragAcuX, 110);
QV_REGISTER_COMPONENT(CInstMouseDragAcuY, 108);
QV_REGISTER_COMPONENT(CInstMouseDragAcuXY, 111);

namespace {

// Truncation toward zero that never converts a value outside the int range.
int32_t Trunc(float v) {
  // NaN and both infinities give 0, not a limit.
  if (!std::isfinite(v)) return 0;
  // 2147483520 is the largest float below 2 to the power 31, as floats are 128 apart there. From
  // this value on the result is the int limit; the cast below sees only values that fit, so 3.9
  // gives 3 and -3.9 gives -3.
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483520.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void Push(CInst* c, int out, int changeId) {
  if (CInstOutput* o = c->Output(out)) o->Send(changeId);
}
// Takes a new change id on each call, so that two pushes in a row are two changes to a receiver
// that filters repeated ids.
void PushFresh(CInst* c, int out) { Push(c, out, c->NewChangeId()); }

// A missing input reads as 0, and that holds for limits and scales too.
float Pull(CInst* c, int in) {
  CInstInput* i = c->Input(in);
  return i ? i->GetFloat(c->NewChangeId()) : 0.0f;
}
int PullInt(CInst* c, int in) {
  CInstInput* i = c->Input(in);
  return i ? i->GetInt(c->NewChangeId()) : 0;
}

void ReleaseViewCapture(CSynth* s) {
  if (s && s->m_pView) s->m_pView->ReleaseCapture();
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Button events, move, over, capture, blocker

std::string CInstMouseButton::GetTypeName() {
  switch (m_answers) {
    case 0: return "Mouse LDown";
    case 1: return "Mouse LUp";
    case 5: return "Mouse RDown";
    case 6: return "Mouse RUp";
    case 7: return "Mouse LDbl-click";
    default: return "Mouse RDbl-click";
  }
}

std::string CInstMouseButton::GetHelpText() {
  switch (m_answers) {
    case 0: return "Handles left mouse button down messages";
    case 1: return "Handles left mouse button up messages";
    case 5: return "Handles right mouse button down messages";
    case 6: return "Handles right mouse button up messages";
    case 7: return "Handles left mouse button double-click messages";
    default: return "Handles right mouse button double-click messages";
  }
}

void CInstMouseButton::L2R_Mouse(int, CMouseMsg* msg, int) {
  // m_answers is the one message kind this instance reacts to; other kinds go by without being
  // marked handled.
  if (!msg || msg->m_kind != m_answers) return;
  m_xPos = msg->m_x;
  m_yPos = msg->m_y;
  PushFresh(this, 0);
  PushFresh(this, 1);
  PushFresh(this, 2);
  msg->SetHandled();
}

float CInstMouseButton::R2L_GetFloat(int, int out) { return out == 0 ? m_xPos : out == 1 ? m_yPos : 0.0f; }
int32_t CInstMouseButton::R2L_GetInt(int id, int out) { return Trunc(R2L_GetFloat(id, out)); }

void CInstMouseMove::L2R_Mouse(int, CMouseMsg* msg, int) {
  // Plain and captured moves count alike, so the position stays current during a drag. The message
  // is not marked handled.
  if (!msg || (msg->m_kind != CMouseMsg::Move && msg->m_kind != CMouseMsg::MoveCaptured)) return;
  m_xPos = msg->m_x;
  m_yPos = msg->m_y;
  PushFresh(this, 0);
  PushFresh(this, 1);
}

float CInstMouseMove::R2L_GetFloat(int, int out) { return out == 0 ? m_xPos : out == 1 ? m_yPos : 0.0f; }
int32_t CInstMouseMove::R2L_GetInt(int id, int out) { return Trunc(R2L_GetFloat(id, out)); }

void CInstMouseOver::L2R_Mouse(int, CMouseMsg* msg, int) {
  if (!msg || (msg->m_kind != CMouseMsg::Move && msg->m_kind != CMouseMsg::MoveCaptured)) return;
  const bool before = m_over;
  // The area is left, top, width and height, with the right and bottom edges outside: for 10, 10,
  // 20, 5 the pointer is over from x 10 up to but not including 30. Without an area m_over keeps
  // its last state.
  if (const float* a = Input(1) ? Input(1)->GetArea(NewChangeId()) : nullptr) {
    const float right = a[0] + a[2], bottom = a[1] + a[3];
    m_over = msg->m_x >= a[0] && msg->m_x < right && msg->m_y >= a[1] && msg->m_y < bottom;
  }
  CSynth* s = GetSynth();
  // Requested on entry, because a pointer that leaves the view sends it no further plain moves.
  if (s && !before && m_over && s->m_pView) s->m_pView->TrackMouseLeave();
  if (m_over != before) PushFresh(this, 0);
}

// Input 1 starts the capture and input 2 ends it. The view at input 0 is attached for the time
// between, and m_capturing makes L2R_Mouse rewrite messages.
void CInstMouseCapture::L2R_TriggerId(int changeId, int in) {
  if (!IsNewChangeId(changeId, m_lastChangeId)) return;
  CSynth* s = GetSynth();
  if (in == 1) {
    m_capturing = true;
    if (s) {
      s->CaptureMouse();
      s->m_pCaptureHolder = this;
    }
    if (CInstInput* i = Input(0)) i->AttachView(NewChangeId());
  } else if (in == 2) {
    ReleaseViewCapture(s);
    if (s) s->m_pCaptureHolder = nullptr;
    if (CInstInput* i = Input(0)) i->DetachView(NewChangeId());
    m_capturing = false;
  }
}

void CInstMouseCapture::L2R_Mouse(int changeId, CMouseMsg* msg, int) {
  if (!msg) return;
  // While capturing, the captured kinds are rewritten in the message itself as plain ones, so
  // components further on that test for Move or LeftUp react as they would without a capture.
  if (m_capturing) {
    if (msg->m_kind == CMouseMsg::MoveCaptured) msg->m_kind = CMouseMsg::Move;
    else if (msg->m_kind == CMouseMsg::LeftUpCaptured) msg->m_kind = CMouseMsg::LeftUp;
  }
  if (CInstOutput* o = Output(0)) o->MouseEvent2(changeId, msg);
}

void CInstMouseMoveBlocker::L2R_Mouse(int changeId, CMouseMsg* msg, int in) {
  // Only the plain Move is dropped. MoveCaptured passes, so a drag beyond the blocker goes on, but
  // a move that CInstMouseCapture has rewritten as Move is stopped here.
  if (!msg || msg->m_kind == CMouseMsg::Move) return;
  CInstDrawBase::L2R_Mouse(changeId, msg, in);
}

// ------------------------------------------------------------------------------------------
// Drag base

CInstDragBase::~CInstDragBase() {
  if (CSynth* s = GetSynth()) {
    // The synth holds plain pointers to drag components, so one deleted in mid-drag has to leave
    // both places.
    if (s->m_pCaptureHolder == this) s->m_pCaptureHolder = nullptr;
    s->m_dragList.erase(std::remove(s->m_dragList.begin(), s->m_dragList.end(), this), s->m_dragList.end());
  }
  // Matches the hide in HideCursorFor; without it the cursor would stay hidden after the component
  // is gone.
  if (m_cursorHidden) qv::ShowCursor(true);
}

// Works out where on the screen the button went down, so that the cursor can be put back there.
// The panel position is offset by the module's grid position and the panel's area, scaled by the
// zoom and shifted by the view: (10 + 4 + 2) * 8 - 28 = 100.
void CInstDragBase::RecordPressPoint(CMouseMsg* msg) {
  CSynth* s = GetSynth();
  float mx = 0, my = 0, offX = 0, offY = 0, viewX = 0, viewY = 0;
  // A source of another type, or none, leaves these offsets at 0.
  if (auto* panel = dynamic_cast<CInstGuiObject*>(msg->m_pSourcePanel)) {
    if (CInstCustom* m = panel->GetParent()) {
      mx = m->GetGridX();
      my = m->GetGridY();
    }
    offX = panel->m_areaX;
    offY = panel->m_areaY;
  }
  if (s && s->m_pCurrentModule) {
    viewX = s->m_pCurrentModule->m_viewX;
    viewY = s->m_pCurrentModule->m_viewY;
  }
  const float px = (float(float(mx + msg->m_panelX) + offX)) * msg->m_zoom - viewX;
  const float py = (float(float(my + msg->m_panelY) + offY)) * msg->m_zoom - viewY;
  auto whole = [](float v) -> int32_t {
    // Adding a half before the cut rounds a positive value: 100.6 becomes 101. The bound below
    // keeps the cast within the int range.
    v += 0.5f;
    if (!std::isfinite(v) || std::fabs(v) > 1e9f) return 0;
    return static_cast<int32_t>(v);
  };
  int x = whole(px), y = whole(py);
  if (s && s->m_pView) s->m_pView->ClientToScreen(x, y);
  m_pressX = x;
  m_pressY = y;
}

// Does not attach the view at input 0; the callers do that themselves after this call.
void CInstDragBase::BeginCapture(CMouseMsg* msg) {
  if (CSynth* s = GetSynth()) {
    s->CaptureMouse();
    s->m_pCaptureHolder = this;
    // Entered once only, however often a capture begins.
    if (std::find(s->m_dragList.begin(), s->m_dragList.end(), this) == s->m_dragList.end())
      s->m_dragList.push_back(this);
  }
  m_dragPanel = msg->m_pSourcePanel;
}

// Undoes BeginCapture and also the AttachView its callers made on input 0.
void CInstDragBase::EndCapture() {
  m_dragPanel = nullptr;
  CSynth* s = GetSynth();
  if (s) {
    s->m_pCaptureHolder = nullptr;
    s->m_dragList.erase(std::remove(s->m_dragList.begin(), s->m_dragList.end(), this), s->m_dragList.end());
  }
  ReleaseViewCapture(s);
  if (CInstInput* i = Input(0)) i->DetachView(NewChangeId());
}

// Mode 0 leaves the cursor visible and any other hides it; mode 1 also makes RestoreCursor put it
// back at the press point. m_cursorHidden keeps each hide paired with one show.
void CInstDragBase::HideCursorFor(int curs) {
  m_cursorMode = curs;
  if (curs != 0 && !m_cursorHidden) {
    qv::ShowCursor(false);
    m_cursorHidden = true;
  }
}

void CInstDragBase::RestoreCursor() {
  if (m_cursorMode != 0) {
    if (m_cursorHidden) {
      qv::ShowCursor(true);
      m_cursorHidden = false;
    }
    if (m_cursorMode == 1) qv::SetCursorPos(m_pressX, m_pressY);
  }
  m_cursorMode = 0;
}

// ------------------------------------------------------------------------------------------
// Mouse Drag and Mouse Drag Abs

void CInstMouseDrag::L2R_Mouse(int, CMouseMsg* msg, int) {
  if (!msg) return;
  if (msg->m_kind == CMouseMsg::LeftDown) {
    // A second press during a drag is ignored, so the running capture and press point stay as they
    // are.
    if (m_dragging) return;
    msg->SetHandled();
    m_xPos = msg->m_x;
    m_yPos = msg->m_y;
    BeginCapture(msg);
    if (CInstInput* i = Input(0)) i->AttachView(NewChangeId());
    m_dragging = true;
    // Outputs 0 and 1 carry the position, 2 fires at press and release, and 3 at every step of the
    // drag.
    for (int o = 0; o < 4; ++o) PushFresh(this, o);
    RecordPressPoint(msg);
    HideCursorFor(PullInt(this, 1));
  } else if (msg->m_kind == CMouseMsg::MoveCaptured && m_dragging) {
    msg->SetHandled();
    m_xPos = msg->m_x;
    m_yPos = msg->m_y;
    PushFresh(this, 0);
    PushFresh(this, 1);
    PushFresh(this, 3);
  } else if (msg->m_kind == CMouseMsg::LeftUpCaptured && m_dragging) {
    // The release stores no position, so outputs 0 and 1 still read as the last move.
    EndCapture();
    m_dragging = false;
    PushFresh(this, 2);
    PushFresh(this, 3);
    RestoreCursor();
  }
}

float CInstMouseDrag::R2L_GetFloat(int, int out) { return out == 0 ? m_xPos : out == 1 ? m_yPos : 0.0f; }
int32_t CInstMouseDrag::R2L_GetInt(int id, int out) { return Trunc(R2L_GetFloat(id, out)); }

void CInstMouseDragAbs::L2R_Mouse(int, CMouseMsg* msg, int) {
  if (!msg) return;
  CSynth* s = GetSynth();
  if (msg->m_kind == CMouseMsg::LeftDown) {
    if (s && s->m_pCaptureHolder) return;
    if (s) s->CaptureMouse();
    // The panel itself marks the drag here: moves count while it is set, and the release clears
    // it.
    m_dragPanel = msg->m_pSourcePanel;
  } else if (msg->m_kind == CMouseMsg::MoveCaptured && m_dragPanel) {
    // Takes the panel coordinates, where CInstMouseDrag takes m_x and m_y.
    m_xPos = msg->m_panelX;
    m_yPos = msg->m_panelY;
    PushFresh(this, 0);
    PushFresh(this, 1);
    if (CInstInput* i = Input(0)) i->Redraw(NewChangeId());
  } else if (msg->m_kind == CMouseMsg::LeftUpCaptured) {
    m_dragPanel = nullptr;
  }
}

float CInstMouseDragAbs::R2L_GetFloat(int, int out) { return out == 0 ? m_xPos : out == 1 ? m_yPos : 0.0f; }
int32_t CInstMouseDragAbs::R2L_GetInt(int id, int out) { return Trunc(R2L_GetFloat(id, out)); }

// ------------------------------------------------------------------------------------------
// X and Y Drag Accumulate

std::string CInstMouseDragAcu::GetTypeName() { return m_vertical ? "Y Drag Accumulate" : "X Drag Accumulate"; }

std::string CInstMouseDragAcu::GetHelpText() {
  return m_vertical ? "Manages the mapping between vertical mouse dragging and a change of value between two "
                      "limits.\nUse this to provide interaction that is only dependent on the Y-coord motion of the "
                      "mouse"
                    : "Manages the mapping between horizontal mouse dragging and a change of value between two "
                      "limits.\nUse this to provide interaction that is only dependent on the X-coord motion of the "
                      "mouse";
}

int32_t CInstMouseDragAcu::R2L_GetInt(int id, int out) { return Trunc(R2L_GetFloat(id, out)); }

void CInstMouseDragAcu::L2R_Mouse(int changeId, CMouseMsg* msg, int) {
  if (!msg) return;
  const float pos = m_vertical ? msg->m_y : msg->m_x;
  if (msg->m_kind == CMouseMsg::LeftDown) {
    if (m_dragging) return;
    CSynth* s = GetSynth();
    if (m_vertical) {
      // The view's origin in screen coordinates picks the monitor whose top and bottom serve as
      // the edges of a vertical drag.
      int wx = 0, wy = 0;
      if (s && s->m_pView) s->m_pView->ClientToScreen(wx, wy);
      const qv::ScreenRect r = qv::GetMonitorRect(wx, wy);
      m_screenRect[0] = r.left;
      m_screenRect[1] = r.top;
      m_screenRect[2] = r.right;
      m_screenRect[3] = r.bottom;
    }
    BeginCapture(msg);
    // Each move is worked out from the value and position at the press, not from the previous
    // move. An overshoot past a limit therefore has to be moved back before the value changes
    // again.
    m_baseValue = m_value;
    m_scale = Pull(this, 3);
    m_startPos = pos;
    msg->SetHandled();
    if (CInstInput* i = Input(0)) i->AttachView(NewChangeId());
    m_dragging = true;
    Push(this, 4, changeId);
    RecordPressPoint(msg);
    HideCursorFor(PullInt(this, 5));
  } else if (msg->m_kind == CMouseMsg::MoveCaptured && m_dragging) {
    const float mn = Pull(this, 1), mx = Pull(this, 2), scale = Pull(this, 3);
    if (scale != m_scale) {
      m_baseValue = m_value;
      m_scale = scale;
    }
    PushFresh(this, 1);
    // With base 0.5 and scale 0.01, a move of 50 units gives 50 * 0.01 + 0.5 = 1.
    m_value = (pos - m_startPos) * m_scale + m_baseValue;
    // The minimum is tested last and wins if the limits are crossed: with minimum 5 and maximum 2,
    // a value of 3 becomes 2 and then 5.
    if (m_value > mx) m_value = mx;
    if (m_value < mn) m_value = mn;
    if (m_cursorMode == 1) {
      int cx = 0, cy = 0;
      if (qv::GetCursorPos(cx, cy)) {
        bool edge;
        if (m_vertical) {
          // On a monitor from 0 to 1080, 0 and everything from 1076 down to the bottom count as
          // the edge.
          edge = cy <= m_screenRect[1] || cy > m_screenRect[3] - 5;
        } else {
          int w = 0, h = 0;
          qv::GetPrimaryScreenSize(w, h);
          edge = cx == 0 || cx > w - 5;
        }
        if (edge) {
          // The cursor jumps back to the press point, where pos is about m_startPos again. With
          // the current value as the new base, a drag that had reached 0.8 goes on from 0.8 and
          // does not fall back to its starting value.
          m_baseValue = m_value;
          qv::SetCursorPos(m_pressX, m_pressY);
        }
      }
    }
    PushFresh(this, 0);
    PushFresh(this, 2);
    msg->SetHandled();
  } else if (msg->m_kind == CMouseMsg::LeftUpCaptured && m_dragging) {
    EndCapture();
    PushFresh(this, 1);
    PushFresh(this, 0);
    PushFresh(this, 2);
    PushFresh(this, 3);
    msg->SetHandled();
    m_dragging = false;
    Push(this, 4, changeId);
    RestoreCursor();
  }
}

void CInstMouseDragAcu::L2R_TriggerId(int changeId, int in) {
  if (!IsNewChangeId(changeId, m_lastChangeId)) return;
  if (in != 4) return;
  const float mn = Pull(this, 1), mx = Pull(this, 2);
  // A value set through input 4 obeys the same limits as a drag, again with the minimum applied
  // last.
  float v = Pull(this, 4);
  if (v > mx) v = mx;
  if (v < mn) v = mn;
  m_value = v;
  Push(this, 0, changeId);
}

// Only the value is saved, since limits and scale are pulled from the inputs when needed. Loading
// neither clamps it nor triggers an output.
void CInstMouseDragAcu::SaveProperties(qv::CArchive& ar) { ar << m_value; }
void CInstMouseDragAcu::LoadProperties(qv::CArchive& ar, int) { ar >> m_value; }

// ------------------------------------------------------------------------------------------
// XY Drag Accumulate

float CInstMouseDragAcuXY::R2L_GetFloat(int, int out) { return out == 0 ? m_valueX : out == 1 ? m_valueY : 0.0f; }
int32_t CInstMouseDragAcuXY::R2L_GetInt(int id, int out) { return Trunc(R2L_GetFloat(id, out)); }

// Runs the drag of CInstMouseDragAcu on two axes at once. Inputs 1 to 3 give minimum, maximum and
// scale for X, 5 to 7 the same for Y, and 9 the cursor mode.
void CInstMouseDragAcuXY::L2R_Mouse(int changeId, CMouseMsg* msg, int) {
  if (!msg) return;
  if (msg->m_kind == CMouseMsg::LeftDown) {
    if (m_dragging) return;
    BeginCapture(msg);
    m_baseX = m_valueX;
    m_baseY = m_valueY;
    m_scaleX = Pull(this, 3);
    m_scaleY = Pull(this, 7);
    m_startX = msg->m_x;
    m_startY = msg->m_y;
    msg->SetHandled();
    if (CInstInput* i = Input(0)) i->AttachView(NewChangeId());
    m_dragging = true;
    Push(this, 5, changeId);
    RecordPressPoint(msg);
    HideCursorFor(PullInt(this, 9));
  } else if (msg->m_kind == CMouseMsg::MoveCaptured && m_dragging) {
    const float minX = Pull(this, 1), maxX = Pull(this, 2), sx = Pull(this, 3);
    const float minY = Pull(this, 5), maxY = Pull(this, 6), sy = Pull(this, 7);
    if (sx != m_scaleX) {
      m_baseX = m_valueX;
      m_scaleX = sx;
    }
    if (sy != m_scaleY) {
      m_baseY = m_valueY;
      m_scaleY = sy;
    }
    PushFresh(this, 2);
    // Each axis has its own start, scale and base: from base 10 with scale 0.5, a move of 8 units
    // gives 14.
    m_valueX = (msg->m_x - m_startX) * m_scaleX + m_baseX;
    m_valueY = (msg->m_y - m_startY) * m_scaleY + m_baseY;
    if (m_valueX > maxX) m_valueX = maxX;
    if (m_valueY > maxY) m_valueY = maxY;
    if (m_valueX < minX) m_valueX = minX;
    if (m_valueY < minY) m_valueY = minY;
    // Any mode other than 0 returns the cursor from the edge here, while CInstMouseDragAcu does so
    // for mode 1 only.
    if (m_cursorMode != 0) {
      int cx = 0, cy = 0, w = 0, h = 0;
      if (qv::GetCursorPos(cx, cy)) {
        qv::GetPrimaryScreenSize(w, h);
        if (cx == 0 || cx > w - 5 || cy == 0 || cy > h - 5) {
          // Both axes take a new base whichever edge was reached, because the cursor jumps back in
          // both directions.
          m_baseY = m_valueY;
          m_baseX = m_valueX;
          qv::SetCursorPos(m_pressX, m_pressY);
        }
      }
    }
    PushFresh(this, 0);
    PushFresh(this, 1);
    PushFresh(this, 3);
    msg->SetHandled();
  } else if (msg->m_kind == CMouseMsg::LeftUpCaptured && m_dragging) {
    EndCapture();
    PushFresh(this, 2);
    PushFresh(this, 0);
    PushFresh(this, 1);
    PushFresh(this, 3);
    // Output 4 fires on release only, and output 5 at press and release.
    PushFresh(this, 4);
    msg->SetHandled();
    m_dragging = false;
    Push(this, 5, changeId);
    RestoreCursor();
  }
}

void CInstMouseDragAcuXY::L2R_TriggerId(int changeId, int in) {
  if (in == 4) {
    // X and Y remember their last ids separately, so one change reaching inputs 4 and 8 under the
    // same id sets both values.
    if (!IsNewChangeId(changeId, m_lastChangeIdX)) return;
    float v = Pull(this, 4);
    const float mx = Pull(this, 2), mn = Pull(this, 1);
    if (v > mx) v = mx;
    if (v < mn) v = mn;
    m_valueX = v;
    // Only the axis that was set is sent on, followed by output 2, which both axes share.
    Push(this, 0, changeId);
    Push(this, 2, changeId);
  } else if (in == 8) {
    if (!IsNewChangeId(changeId, m_lastChangeIdY)) return;
    float v = Pull(this, 8);
    const float mx = Pull(this, 6), mn = Pull(this, 5);
    if (v > mx) v = mx;
    if (v < mn) v = mn;
    m_valueY = v;
    Push(this, 1, changeId);
    Push(this, 2, changeId);
  }
}

// X comes before Y here and in LoadProperties; the two orders have to match.
void CInstMouseDragAcuXY::SaveProperties(qv::CArchive& ar) { ar << m_valueX << m_valueY; }
void CInstMouseDragAcuXY::LoadProperties(qv::CArchive& ar, int) { ar >> m_valueX >> m_valueY; }
