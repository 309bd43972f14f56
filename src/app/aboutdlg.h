// The About dialog of the program (command ID_APP_ABOUT): the process-wide About caption and
// About text, which the load replaces from the exported-application header.
#pragma once

class CAboutDlg {
 public:
  // Shows the dialog modally (its caption and text as they are now); answers IDOK.
  int DoModal();
};
