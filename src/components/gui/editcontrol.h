// Edit Control: draws its text in its area; a press there (or the Start trigger) opens a
// one-line edit window over the area. Also the in-place edit window of the value edit
// boxes (CZTEdit), installed as their property hooks.
#pragma once
#include <memory>
#include <string>

#include "core/drawbase.h"
#include "platform/inplaceedit.h"

class CInstGuiEdit;
class CInstEditBase;

// The edit window of the Edit Control: every change reaches the control; the first end hands
// over once.
class CZTGuiEdit : public qv::InPlaceEdit {
 public:
  explicit CZTGuiEdit(CInstGuiEdit* owner);
  bool CreateFor(uintptr_t parent, int l, int t, int r, int b);
  void OnTextChanged() override;
  void EndEdit(bool accepted, bool clickedOutside) override;
  bool HandedOver() const { return m_handedOver; }

  CInstGuiEdit* m_pOwner;
  bool m_handedOver = false;
};

// The in-place edit window of a value edit box; deletes itself at its first end.
class CZTEdit : public qv::InPlaceEdit {
 public:
  explicit CZTEdit(CInstEditBase* owner);
  void EndEdit(bool accepted, bool clickedOutside) override;
  bool OnEnd(EndReason r) override {
    m_shiftTab = r == kShiftTab;
    return false;
  }

  CInstEditBase* m_pOwner;
  bool m_shiftTab = false;  // the Tab that ended the edit was Shift+Tab
  bool m_handedOver = false;
  bool m_firstEnd = false;
};

class CInstGuiEdit : public CInstDrawBase {
 public:
  CInstGuiEdit(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y);
  ~CInstGuiEdit() override;

  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  int L2R_GetMouseCursor(int changeId, int in, float x, float y) override;
  void L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, int in, CInst* drawState,
                const float* clip) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  void CopyFrom(CInst* twin) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override { return "Edit Control"; }
  std::string GetHelpText() override { return "Allows you to put an edit box on the front panel of a module"; }

  // Sends output 1 unless sends are suppressed.
  virtual void SendText();
  // The window's text changed / its editing ended.
  void OnTextChanged();
  void OnEditEnd();
  // Opens the edit window over the area (press or Start trigger).
  void StartEditing(int changeId);

  std::unique_ptr<CZTGuiEdit> m_pEdit;
  std::string m_current;
  uint8_t m_suppress = 0;
  uint8_t m_finishOnly = 0;
  int32_t m_lastSetId = -1;
};
