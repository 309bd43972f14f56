// A dialog that shows rich text (a subset of HTML) with OK and Cancel.
//
// The text is shown inert: links are not followed and the page loads nothing at all, from
// the network, from files or from data: URLs (images and style sheets it names stay empty).
// Callers still clean the text of scripts and outside references before it comes here.
//
// With a display the window is a real dialog on the main thread; calls from other threads
// are carried there (RunModal waits for the answer). Headless (MessageBoxesHeadless) no
// window is made: the dialog keeps its text and state, and RunModal answers IDOK at once.
#pragma once
#include <memory>
#include <string>

namespace qv {

struct RichTextDialogState;

class RichTextDialog {
 public:
  // Title (code-page text) and size of the client area in pixels.
  explicit RichTextDialog(const std::string& title = "DHtml Dialog", int width = 400, int height = 300);
  ~RichTextDialog();
  RichTextDialog(const RichTextDialog&) = delete;
  RichTextDialog& operator=(const RichTextDialog&) = delete;

  // Replaces the page by the text (code-page text, rich-text markup).
  void SetRichText(const std::string& text);
  // Shows or hides the dialog without a modal loop (OK and Cancel hide it).
  void Show(bool show);
  void Repaint();
  // Runs the dialog modally; answers IDOK or IDCANCEL (closing the window is Cancel).
  int RunModal();

  // The page as last set, whether it is shown (headless: as asked), and how many resource
  // requests of the page were refused so far.
  std::string Text() const;
  bool IsShown() const;
  int RefusedResourceRequests() const;

 private:
  std::shared_ptr<RichTextDialogState> m_state;
};

}  // namespace qv
