// A plain multi-line edit window, a child of a view: no frame, no scroll bars, no line
// wrapping (it scrolls to the caret). Every change the user makes is reported; setting the
// text is not. Texts are code-page texts with CR LF line ends.
#pragma once
#include <cstdint>
#include <string>

#include "platform/nativecontrols.h"

namespace qv {

class MultiLineEdit : public NativeControl {
 public:
  MultiLineEdit();
  ~MultiLineEdit() override;
  MultiLineEdit(const MultiLineEdit&) = delete;
  MultiLineEdit& operator=(const MultiLineEdit&) = delete;

  // Creates the window (hidden) as a child of the platform window `parent`; false when there
  // is no such window.
  bool Create(uintptr_t parent, int controlId);
  bool HasWindow() const { return m_widget != nullptr; }
  void Destroy();
  // Position and size in the parent's client pixels.
  void Move(int x, int y, int width, int height);
  void MoveBy(int dx, int dy);
  void Show();
  void SetFocus();
  void SetText(const std::string& text);
  std::string GetText() const;

  // Called after each change of the text by the user.
  virtual void OnTextChanged() {}

  // NativeControl
  std::string Kind() const override { return "mledit"; }
  void* Owner() const override { return m_owner; }
  void* NativeWidget() const override;
  std::string Text() const override { return GetText(); }

  void* m_owner = nullptr;
  struct Widget;
  void WidgetGone();

 private:
  Widget* m_widget = nullptr;
  bool m_setting = false;
};

}  // namespace qv
