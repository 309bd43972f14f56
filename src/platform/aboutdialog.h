// The About dialog: a caption, a read-only, multi-line, bordered text box with a vertical
// scroll bar (control 1002) and a "Close" button (IDOK), 204 x 114 dialog units in Tahoma 8.
// The text is shown as plain text, never as markup.
//
// With a display the dialog runs modally on the main thread. Headless (no display, or
// message boxes recorded) nothing is shown and the answer is IDOK at once, unless a probe
// is installed: then the dialog is built all the same and the probe sees what it shows.
#pragma once
#include <functional>
#include <string>

namespace qv {

// What the built dialog shows (pixels for the dialog units at its font).
struct AboutDialogContents {
  std::string caption;
  std::string text;        // the text box's plain text
  bool readOnly = false;
  int lines = 0;           // lines of the text box
  bool verticalScrollBar = false;
  bool bordered = false;
  std::string buttonText;  // the push button's text
  int width = 0, height = 0;                  // the dialog's client size
  int editX = 0, editY = 0, editW = 0, editH = 0;
  int buttonX = 0, buttonY = 0, buttonW = 0, buttonH = 0;
};

// Runs the dialog; answers IDOK (closing the window also ends it with IDOK).
int RunAboutDialog(const std::string& caption, const std::string& text);

// Tests: called with the built dialog's contents in place of the modal run; its answer is
// the dialog's. An empty function removes the probe.
void SetAboutDialogProbe(std::function<int(const AboutDialogContents&)> probe);

}  // namespace qv
