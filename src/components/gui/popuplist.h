// Popup List Control: draws the chosen text in its area; a press there opens a list window
// over the area to choose another.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/drawbase.h"
#include "platform/popuplistwnd.h"

class CInstGuiPopupList;

// The list window of the control.
class CZTGuiPopupList : public qv::PopupListWindow {
 public:
  explicit CZTGuiPopupList(CInstGuiPopupList* owner);
  void OnChosen() override;
  CInstGuiPopupList* m_pOwner;
};

class CInstGuiPopupList : public CInstDrawBase {
 public:
  CInstGuiPopupList(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y);
  ~CInstGuiPopupList() override;

  void Init() override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  void L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, int in, CInst* drawState,
                const float* clip) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  void CopyFrom(CInst* twin) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override { return "Popup List Control"; }
  std::string GetHelpText() override {
    return "Allows you to put a popup list control on the front panel of a module";
  }

  // Reads the list of input 5.
  void ReadList(int changeId);
  // Opens the list window over the control's area.
  void OpenList(int changeId);
  // The list window closed with a choice.
  void OnSelect();

  std::unique_ptr<CZTGuiPopupList> m_pList;
  std::string m_current;
  std::vector<std::string> m_items;
};
