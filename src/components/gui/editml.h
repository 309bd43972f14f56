// Multi-line Edit: keeps a plain multi-line edit window over its own symbol while its module
// is the one shown; every change of the window's text is sent on.
#pragma once
#include <memory>
#include <string>

#include "core/inst.h"
#include "platform/editmlwnd.h"

class CInstEditML;

class CWndEditML : public qv::MultiLineEdit {
 public:
  explicit CWndEditML(CInstEditML* owner);
  void OnTextChanged() override;
  CInstEditML* m_pOwner;
};

class CInstEditML : public CInst {
 public:
  using CInst::CInst;
  ~CInstEditML() override;

  void OpenPanelEditor(QvWord window, QvWord zoomThousandths, QvWord viewX, QvWord viewY) override;
  void ClosePanelEditor() override;
  // Taken out by the editor: the window closes. Put back: it opens again where it was, when
  // it was open and its module is still the one shown.
  void Detach() override;
  void Reattach() override;
  void MoveTo(int x, int y, float zoom) override;
  void MoveBy(int dx, int dy, float zoom) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override { return "Multi-line Edit"; }

  // The window's text changed.
  void SetTextFromWindow(const std::string& text);

  std::unique_ptr<CWndEditML> m_pWindow;
  std::string m_text;
  // The view the window was last opened with (for Reattach), and whether Detach closed it.
  QvWord m_view[4] = {0, 0, 0, 0};
  bool m_reopen = false;
};
