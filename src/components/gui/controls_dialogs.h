// Components that open a standard dialog on a trigger and report the answer (colour dialog,
// file dialog, message box) and three small panel components (message log, GUI test,
// trigger button).
#pragma once
#include <cstdint>
#include <string>

#include "core/drawbase.h"
#include "modules/propbinding.h"

class CInstColourDialog : public CInst {
 public:
  using CInst::CInst;
  uint32_t* R2L_GetColor(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  void ApplyPropertyValue(const std::vector<std::string>& args) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override { return "Colour Dialog"; }
  std::string GetHelpText() override {
    return "Allows you to open the standard Windows colour dialog for selecting a colour";
  }

  uint32_t m_chosen = 0;            // 0x00BBGGRR
  uint32_t m_working = 0xFF000000u;  // ARGB: last answer to a pull or last colour of input 2
};

class CInstFileDialog : public CInst {
 public:
  using CInst::CInst;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override { return m_path; }
  void L2R_TriggerId(int changeId, int in) override;
  void ApplyPropertyValue(const std::vector<std::string>& args) override;
  std::string GetTypeName() override { return "File Dialog"; }
  std::string GetHelpText() override {
    return "Shows the standard file dialog. When a trigger is received the dialog is diplayed. File type filters "
           "can be provided but are optional\nThe complete path for the selected file is sent to the first output. "
           "The other two outputs trigger depending on whether the OK or Cancel buttons are pressed";
  }
  // The default file name for a filter text ("filename" and the extension of the first
  // filter when there is one).
  static std::string DefaultName(const std::string& filter, bool filtersPresent);

  std::string m_path;
};

class CInstMsgBox : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  bool R2L_GetBoolean(int changeId, int out) override { return m_result == 1 || m_result == 6; }
  std::string GetTypeName() override { return "Message Box"; }
  std::string GetHelpText() override { return "Displays a message box showing the supplied text"; }
  // The product name shown as the caption of a box whose title input is unlinked; the
  // application installs it (default "Quorvane").
  static inline std::string (*s_productName)() = nullptr;

  int32_t m_result = 1;
};

class CInstMsgLog : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  void R2L_Redraw(QvWord arg, int out) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override { return m_log; }
  std::string GetTypeName() override { return "Message Log"; }
  void Append(const char* line);

  static constexpr size_t kMaxLogBytes = 256 * 1024;
  std::string m_log;
};

class CInstGTest : public CInstGBase {
 public:
  using CInstGBase::CInstGBase;
  std::string GetTypeName() override { return "GUI Test"; }
};

class CInstButtonTrigger : public CInstProperty {
 public:
  using CInstProperty::CInstProperty;
  bool PanelHitTest(float x, float y) override { return x >= 1 && x <= 3 && y >= 2 && y <= 4; }
  void OnPanelEvent(CMouseMsg* ev) override;
  void OnPropertyTrigger(int changeId, int value) override;
  void CreatePropertyLink() override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  std::string GetTypeName() override { return "Trigger Button"; }
  std::string GetHelpText() override { return "Sends a trigger when you click the red button"; }
};
