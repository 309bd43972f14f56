// Mouse components: button events, position, hover, capture and the move blocker, and the
// drag components (Mouse Drag, Mouse Drag Abs and the X, Y and XY accumulators).
#pragma once
#include <string>

#include "core/drawbase.h"

// Left and right press, release and double-click: X, Y, then the event trigger.
class CInstMouseButton : public CInst {
 public:
  // The kind is fixed at construction and goes unchanged into m_answers. It is all that sets the
  // six button classes below apart, so one set of overrides serves them and has to branch on
  // m_answers.
  CInstMouseButton(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y, int kind)
      : CInst(s, p, sym, x, y), m_answers(kind) {}
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string GetTypeName() override;
  std::string GetHelpText() override;
  int m_answers;
  // Both start at 0, so a read before the first mouse event finds a defined value.
  float m_xPos = 0.0f, m_yPos = 0.0f;
};

// Each class made here gets a five-argument constructor with its kind built in. A plain "using" of
// the base constructor would not do, because that one takes the kind as a sixth argument and would
// leave it to the caller.
#define QV_MOUSE_BUTTON(Name, Kind)                                                                   \
  class Name : public CInstMouseButton {                                                              \
   public:                                                                                            \
    Name(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstMouseButton(s, p, sym, x, y, Kind) {} \
  };
// The numbers go into m_answers as they stand, with a gap between 1 and 5. Closing the gap would
// change the value the shared overrides see, so a renumbering has to be made there too.
QV_MOUSE_BUTTON(CInstMouseLDown, 0)
QV_MOUSE_BUTTON(CInstMouseLUp, 1)
QV_MOUSE_BUTTON(CInstMouseRDown, 5)
QV_MOUSE_BUTTON(CInstMouseRUp, 6)
QV_MOUSE_BUTTON(CInstMouseLDoubleClick, 7)
QV_MOUSE_BUTTON(CInstMouseRDoubleClick, 8)
#undef QV_MOUSE_BUTTON

class CInstMouseMove : public CInst {
 public:
  using CInst::CInst;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string GetTypeName() override { return "Mouse Move"; }
  std::string GetHelpText() override {
    return "Outputs the mouse position when the pointer passes over a mouse area";
  }
  float m_xPos = 0.0f, m_yPos = 0.0f;
};

class CInstMouseOver : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  // The stored flag is returned for whichever output asks, and nothing is worked out at pull time.
  // The answer is therefore as fresh as the last write to m_over.
  bool R2L_GetBoolean(int changeId, int out) override { return m_over; }
  std::string GetTypeName() override { return "Mouse Over"; }
  std::string GetHelpText() override {
    return "Determines whether the mouse pointer is over a defined area. Use this to create hot-spots that trigger "
           "some event as the mouse enters or leaves them";
  }
  bool m_over = false;
};

class CInstMouseCapture : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  std::string GetTypeName() override { return "Mouse Capture"; }
  std::string GetHelpText() override {
    return "Allows you to have all mouse messages sent to a particular mouse area regardless of whether they occur "
           "within that area.\nYou must ensure that match every start capture with a stop capture or the mouse may "
           "become locked";
  }
  // Starts at -1 rather than 0, so that a first change with id 0 would not compare equal to it.
  int32_t m_lastChangeId = -1;
  bool m_capturing = false;
};

class CInstMouseMoveBlocker : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  std::string GetTypeName() override { return "Mouse Move Blocker"; }
  std::string GetHelpText() override {
    return "Blocks non-captured mouse move messages but lets all other gui messages through. These mouse messages "
           "are the ones that are sent when you move the mouse over a front panel";
  }
};

// ------------------------------------------------------------------------------------------
// Drags

// What the drag components share: the press point and the capture steps.
class CInstDragBase : public CInst {
 public:
  using CInst::CInst;
  ~CInstDragBase() override;
  // Screen pixels of the press (from the message, the source panel and the shown view).
  void RecordPressPoint(CMouseMsg* msg);
  // Capture, holder and drag list; then the marks back to the panel.
  void BeginCapture(CMouseMsg* msg);
  void EndCapture();
  void HideCursorFor(int curs);
  void RestoreCursor();

  // Shared by the derived drag classes, which report it on different boolean outputs: 2 for Mouse
  // Drag, 4 for the single-axis accumulators and 5 for the XY one.
  bool m_dragging = false;
  CInst* m_dragPanel = nullptr;
  int32_t m_cursorMode = 0;
  int32_t m_pressX = 0, m_pressY = 0;
  bool m_cursorHidden = false;
};

class CInstMouseDrag : public CInstDragBase {
 public:
  using CInstDragBase::CInstDragBase;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  // Output 2 carries the drag state. Any other output answers false even in the middle of a drag,
  // so a boolean link to output 0 or 1 stays false.
  bool R2L_GetBoolean(int changeId, int out) override { return out == 2 && m_dragging; }
  std::string GetTypeName() override { return "Mouse Drag"; }
  std::string GetHelpText() override {
    return "Outputs the mouse position when dragging (moving the mouse with the left-button down)";
  }
  float m_xPos = 0.0f, m_yPos = 0.0f;
};

// Derives from CInst and not from CInstDragBase, so it has no press point, capture steps or
// m_dragging, and it adds no boolean answer of its own. Its m_dragPanel is a separate field that
// merely shares the name of the one in CInstDragBase; code that takes a CInstDragBase cannot be
// handed this class.
class CInstMouseDragAbs : public CInst {
 public:
  using CInst::CInst;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string GetTypeName() override { return "Mouse DragA"; }
  float m_xPos = 0.0f, m_yPos = 0.0f;
  CInst* m_dragPanel = nullptr;
};

// X (horizontal) and Y (vertical) accumulators.
class CInstMouseDragAcu : public CInstDragBase {
 public:
  // The axis must be given here, since m_vertical has no default value and the base constructors
  // are not inherited. The X and Y classes below supply it.
  CInstMouseDragAcu(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y, bool vertical)
      : CInstDragBase(s, p, sym, x, y), m_vertical(vertical) {}
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  void L2R_TriggerId(int changeId, int in) override;
  // Output 0 gives the accumulated value; a float pull on another output gets 0.
  float R2L_GetFloat(int changeId, int out) override { return out == 0 ? m_value : 0.0f; }
  int32_t R2L_GetInt(int changeId, int out) override;
  bool R2L_GetBoolean(int changeId, int out) override { return out == 4 && m_dragging; }
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  std::string GetTypeName() override;
  std::string GetHelpText() override;
  bool m_vertical;
  // One set of values for one axis. The XY class needs a pair of each, so it keeps its own fields
  // instead of deriving from this class.
  float m_value = 0.0f, m_baseValue = 0.0f, m_startPos = 0.0f, m_scale = 0.0f;
  int32_t m_lastChangeId = -1;
  int32_t m_screenRect[4] = {0, 0, 0, 0};

};
class CInstMouseDragAcuX : public CInstMouseDragAcu {
 public:
  // False selects the horizontal axis. The X and Y classes add no state or methods, so a change in
  // CInstMouseDragAcu reaches both of them.
  CInstMouseDragAcuX(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstMouseDragAcu(s, p, sym, x, y, false) {}
};
class CInstMouseDragAcuY : public CInstMouseDragAcu {
 public:
  CInstMouseDragAcuY(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstMouseDragAcu(s, p, sym, x, y, true) {}
};

// Derives straight from CInstDragBase, so both axes share one press point, one capture and one
// m_dragging flag. A fix to CInstMouseDragAcu does not carry over to this class.
class CInstMouseDragAcuXY : public CInstDragBase {
 public:
  using CInstDragBase::CInstDragBase;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  void L2R_TriggerId(int changeId, int in) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  // The drag state is on output 5 here, one further along than in the single-axis classes. Code
  // that handles both kinds cannot use a common index.
  bool R2L_GetBoolean(int changeId, int out) override { return out == 5 && m_dragging; }
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  std::string GetTypeName() override { return "XY Drag Accumulate"; }
  std::string GetHelpText() override {
    return "Manages the mapping between mouse dragging and change of values between two pairs of limits.\nUse this "
           "to provide interaction that is dependent on the X and Y-coord motion of the mouse";
  }
  float m_valueX = 0.0f, m_valueY = 0.0f, m_baseX = 0.0f, m_baseY = 0.0f, m_startX = 0.0f, m_startY = 0.0f;
  float m_scaleX = 0.0f, m_scaleY = 0.0f;
  // Each axis keeps its own last change id, so noting a change for one leaves the other's
  // untouched. Both start at -1.
  int32_t m_lastChangeIdX = -1, m_lastChangeIdY = -1;
};
