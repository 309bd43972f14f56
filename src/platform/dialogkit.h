// A code-built dialog: controls listed in order (each carries its control id, which is also
// the widget's object name), modal or modeless. Headless (MessageBoxesHeadless) no window
// is made: every showing is recorded with its control values and answered by the test hook,
// else OK with the values as shown.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

enum class DlgKind { Text, Check, Radio, Picture, Progress, Button, SectionHeader, Label };

struct DlgControl {
  int id = 0;
  DlgKind kind = DlgKind::Label;
  std::string caption;  // label beside a text field, check/radio/button text, header text
  std::string text;     // text field contents; picture: the image file shown
  int value = 0;        // check 0/1, radio: selected in its group, progress position
  int group = 0;        // radio group
  bool hidden = false;
  int low = 0, high = 100;  // progress range
};

struct DialogContent {
  int templateId = 0;
  std::string title;
  std::vector<DlgControl> controls;
  bool cancelButton = true;
  // Modeless only: blocks input to every other window of the program while shown.
  bool applicationModal = false;
  // A push button (not OK/Cancel) was pressed: the handler may change the content, which
  // the dialog shows again.
  std::function<void(DialogContent*, int buttonId)> onButton;
  // A text field lost the focus after its text changed (the content is read first and shown
  // again after).
  std::function<void(DialogContent*, int textId)> onLeave;
  // OK pressed: false keeps the dialog open (headless: the answer becomes Cancel).
  std::function<bool(DialogContent*)> onOk;

  DlgControl* Find(int id);
  const DlgControl* Find(int id) const;
  std::string Text(int id) const;
  int Value(int id) const;
  void SetText(int id, const std::string& t);
  void SetValue(int id, int v);
};

struct RecordedDialog {
  int templateId = 0;
  std::vector<DlgControl> controls;  // as shown
  bool ok = false;                   // modal answer (modeless: shown)
  bool modeless = false;
};

// Modal: true on OK with the content updated from the controls.
bool RunDialog(DialogContent* content);
// Tests: answers modal dialogs shown headless (may change the content; true for OK). The
// modeless hook is asked on each update of a modeless dialog; true presses its Cancel.
void SetDialogHook(std::function<bool(DialogContent*)> hook);
void SetModelessDialogHook(std::function<bool(const DialogContent&)> hook);
std::vector<RecordedDialog> RecordedDialogs();
void ClearRecordedDialogs();

// A modeless dialog (progress): shown until closed or destroyed; Cancel (the button, Escape
// or the window's close) calls onCancel once.
class ModelessDialog {
 public:
  explicit ModelessDialog(DialogContent content);
  ~ModelessDialog();
  ModelessDialog(const ModelessDialog&) = delete;
  ModelessDialog& operator=(const ModelessDialog&) = delete;
  void Show();
  void SetText(int id, const std::string& text);
  void SetProgressRange(int id, int low, int high);
  void SetProgressPos(int id, int pos);
  void Close();
  std::function<void()> onCancel;
  const DialogContent& Content() const { return m_content; }

 private:
  void Update();
  void Cancel();
  DialogContent m_content;
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  bool m_cancelled = false;
};

}  // namespace qv
