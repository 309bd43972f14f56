// A one-line edit window placed over a view to edit a text in place. It takes the focus,
// remembers the text it started with and ends once: Tab (accepted), Enter, Escape (which
// puts the text at start back first), losing the focus, or a press outside it (clicked
// outside). Colours are in the 0x00BBGGRR form; texts are code-page texts.
// It can also stand alone over a screen rectangle (CreateOnScreen), for an owner that takes
// the ends itself through OnEnd and closes it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/nativecontrols.h"

namespace qv {

class InPlaceEdit : public NativeControl {
 public:
  InPlaceEdit();
  ~InPlaceEdit() override;  // closes the window without notifying
  InPlaceEdit(const InPlaceEdit&) = delete;
  InPlaceEdit& operator=(const InPlaceEdit&) = delete;

  // Creates the window as a child of the platform window `parent` over the rectangle
  // (client pixels of the parent). Font "Arial" at the client height, regular. False when
  // there is no such window (nothing is created).
  bool Create(uintptr_t parent, int left, int top, int right, int bottom, int controlId);
  // Creates the window alone over a screen rectangle (frameless, its text selected, with the
  // focus); the font is `fontFamily` sized to the height. False without widgets.
  bool CreateOnScreen(int x, int y, int width, int height, const std::string& text, const std::string& fontFamily);
  bool HasWindow() const { return m_widget != nullptr; }
  int ControlId() const { return m_controlId; }

  // Font of the client height: style 1 bold, 2 italic, other values regular.
  void SetEditFont(const std::string& face, int style);
  void SetTextColour(uint32_t bgr);
  void SetBackgroundColour(uint32_t bgr);
  uint32_t TextColour() const { return m_textColour; }
  uint32_t BackgroundColour() const { return m_background; }
  void SetText(const std::string& text);
  std::string GetText() const;
  // Gives the window the keyboard focus: the text at start becomes the window's text and
  // presses outside the window end the edit from now on.
  void SetFocus();
  void SelectAll();
  const std::string& TextAtStart() const { return m_textAtStart; }
  // The text Escape puts back (the owner's value changed while the window is open).
  void SetTextAtStart(const std::string& text) { m_textAtStart = text; }
  bool Notified() const { return m_notified; }

  // Ends the edit: the first end notifies (OnNotify), then the window closes.
  virtual void EndEdit(bool accepted, bool clickedOutside);

  // What ends an edit. OnEnd is asked first at every end; when it answers true it has dealt
  // with the end (the window stays until its owner closes it), else the ends above apply.
  enum EndReason { kTab, kShiftTab, kEnter, kEscape, kFocusLost, kClickOutside };
  virtual bool OnEnd(EndReason) { return false; }
  // Sends a key as typed into the window (tests): 0x09 Tab, 0x0D Enter, 0x1B Escape end the
  // edit; other codes type their character.
  void SendKey(int vk, bool shift = false);

  // NativeControl
  std::string Kind() const override { return "edit"; }
  void* Owner() const override { return m_owner; }
  void* NativeWidget() const override;
  std::string Text() const override { return GetText(); }
  bool HoldsCapture() const override { return m_widget != nullptr && m_captured; }

  // Called at every change of the window's text (also when set by SetText).
  virtual void OnTextChanged() {}
  // The end notification to the window's parent (once per window).
  virtual void OnNotify() {}

  // The component behind the window, as tools report it.
  void* m_owner = nullptr;

  struct Widget;
  // The window's own events (platform adapter only).
  void KeyEnds(int key, bool shift = false);
  void FocusGained();
  void FocusLost();
  void PressAt(bool inside);
  void WidgetGone();

 protected:
  // Closes the window without notifying.
  void DestroyWindow();

 private:
  Widget* m_widget = nullptr;
  int m_controlId = 0;
  bool m_notified = false;
  bool m_captured = false;
  uint32_t m_background = 0xFFFFFF;
  uint32_t m_textColour = 0;
  std::string m_textAtStart;
  std::string m_face = "Arial";
  int m_style = 0;
};

}  // namespace qv
