// The plug-in selection dialog: a modal dialog with one list (control 1043), a fill
// button (1044, which adds nothing), OK and Cancel. The plug-in host components open it;
// when it ends with OK and a text was chosen they load the plug-in of that name.
#pragma once
#include <string>
#include <vector>

namespace qv {

class CDlgVstSelect {
 public:
  CDlgVstSelect() = default;
  // Shows the dialog; IDOK (1) when confirmed, IDCANCEL (2) otherwise. Headless (no
  // display, or message boxes recorded) it answers IDCANCEL at once.
  int DoModal();
  // Items the list shows (the program fills none).
  std::vector<std::string> m_items;
  int m_nSel = -1;
  std::string m_strSel;
  // A selection change in the list (control 1043).
  void OnSelChange(int index);
  // Fill routine (button 1044): leaves the list unchanged.
  void Fill() {}
};

}  // namespace qv
