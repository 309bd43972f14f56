// A small modal settings dialog: one check box and a slider (which the caller may ignore),
// OK and Cancel. Headless (no widgets) it answers Cancel at once; tests script the answer
// through the hook.
#pragma once
#include <functional>
#include <string>

namespace qv {

struct CheckDialogContent {
  std::string title;
  std::string checkText;
  std::string sliderText;  // empty: no slider
  bool checked = false;
  // Optional, for dialogs shown from a template (the device-library warnings): the template
  // id (0: none), a text above the box and a line naming where to get what is missing (shown
  // as selectable plain text).
  int templateId = 0;
  std::string text;
  std::string linkText;
};

// Shows the dialog; true on OK with content->checked updated, false on Cancel.
bool RunCheckDialog(CheckDialogContent* content);
// Replaces the dialog (tests): the hook sees the content as shown, may change `checked`, and
// answers true for OK. Null puts the real dialog back.
void SetCheckDialogHook(std::function<bool(CheckDialogContent*)> hook);

}  // namespace qv
