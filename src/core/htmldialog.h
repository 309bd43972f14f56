// The dialog of the HTML dialog component, and the state and transition records of the
// state-machine component.
//
// The dialog shows text from the schematic as inert rich text: markup is kept for layout,
// but scripts, event handlers, active content and every link to outside resources are
// removed before the text reaches the window, and the window loads nothing by itself. The
// window is the platform layer's rich-text dialog (headless it keeps the text and answers
// OK); a factory hook can put another window in its place.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Window of a rich-text dialog with OK and Cancel.
class IRichTextDialogWindow {
 public:
  virtual ~IRichTextDialogWindow() = default;
  // Replaces the whole page by inert rich text (already cleaned).
  virtual void SetRichText(const std::string& text) = 0;
  // Runs the dialog modally; answers IDOK (1) or IDCANCEL (2).
  virtual int RunModal() = 0;
  // Shows or hides it without a modal loop.
  virtual void Show(bool show) = 0;
  virtual void Repaint() {}
};
using RichTextDialogFactory = std::unique_ptr<IRichTextDialogWindow> (*)(void* parentWindow);
// Installs another window factory (null: back to the platform's dialog).
void SetRichTextDialogFactory(RichTextDialogFactory factory);

// Keeps the markup of a text and removes what could run or load: script, style sheets
// with imports, objects, embeds, frames, forms, meta refreshes and links; "on..." handler
// attributes; and src/href/background/action attributes (or url() values) that point
// anywhere (only in-document "#name" anchors survive).
std::string MakeInertRichText(const std::string& html);

class CZTDHtmlDialog {
 public:
  explicit CZTDHtmlDialog(void* parentWindow = nullptr);
  virtual ~CZTDHtmlDialog();
  CZTDHtmlDialog(const CZTDHtmlDialog&) = delete;
  CZTDHtmlDialog& operator=(const CZTDHtmlDialog&) = delete;

  // Creates the window; true.
  virtual bool OnInitDialog();
  // Replaces the page's content with the text (shown inert).
  void SetText(const std::string& text);
  int DoModal();
  void ShowWindow(bool show);
  // The two buttons.
  int OnButtonOK();
  int OnButtonCancel();

  // The page as last set (cleaned), and the dialog's result (0 while open).
  const std::string& GetPageText() const { return m_page; }
  int GetResult() const { return m_result; }
  IRichTextDialogWindow* GetWindow() const { return m_window.get(); }

 private:
  void* m_parent;
  std::unique_ptr<IRichTextDialogWindow> m_window;
  std::string m_page;
  int m_result = 0;
};

class CSMachTransition {
 public:
  CSMachTransition(int input, int target) : m_input(input), m_target(target) {}
  int32_t m_input;
  int32_t m_target;
};

class CSMachState {
 public:
  explicit CSMachState(int id) : m_id(id) {}
  ~CSMachState();
  CSMachState(const CSMachState&) = delete;
  CSMachState& operator=(const CSMachState&) = delete;
  void AddTransition(int input, int target) { m_transitions.push_back(new CSMachTransition(input, target)); }
  int32_t m_id;
  std::vector<CSMachTransition*> m_transitions;
};
