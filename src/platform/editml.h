// A native multi-line text editor window placed over a rectangle of the screen (a front-panel
// component's box): plain text, one font, its own scrolling. It tells its owner about every
// change of its text, about the keys that end an edit (Tab, Escape), about the loss of the
// keyboard focus and about a press outside it while it is open. Texts are 8-bit code-page
// strings; line ends are CR LF. Qt stays in editml_qt.cpp.
//
// Without a windowing application the window never opens; its text and scroll state still
// work (Open answers false). While its window exists it is listed among the open native
// windows as "texteditor".
#pragma once
#include <functional>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/nativecontrols.h"

namespace qv {

class MultiLineEditWindow : public NativeControl {
 public:
  enum EndKey { kTab = 1, kEscape = 2 };
  struct Callbacks {
    std::function<void()> changed;           // after each edit of the user (not after SetText)
    std::function<void(int key)> endKey;      // Tab or Escape pressed
    std::function<void()> focusLost;          // the focus went to another window
    std::function<void()> pressedOutside;     // a press outside the window while open
    std::function<void()> copied;             // the selection was copied (Ctrl+C, Ctrl+Insert, menu)
    std::function<void(int delta)> wheel;     // a wheel turn (angle delta); set, the owner scrolls
  };
  // tabEnds: Tab and Escape end the edit (else Tab is typed as text and only the change
  // notice is given).
  MultiLineEditWindow(Callbacks callbacks, bool tabEnds);
  ~MultiLineEditWindow() override;
  MultiLineEditWindow(const MultiLineEditWindow&) = delete;
  MultiLineEditWindow& operator=(const MultiLineEditWindow&) = delete;

  // Opens (or moves) the window over a screen rectangle, shows it and gives it the focus.
  bool Open(int screenX, int screenY, int width, int height);
  void Close();
  bool IsOpen() const;
  void Move(int screenX, int screenY, int width, int height);
  // Screen rectangle of the open window (left, top, width, height); false when closed.
  bool Geometry(int& x, int& y, int& w, int& h) const;

  void SetText(const std::string& text);
  std::string Text() const override;
  // NativeControl
  std::string Kind() const override { return m_kind; }
  // The kind listed for tools ("texteditor" unless the owner names another, as "code").
  void SetKind(const std::string& kind) { m_kind = kind; }
  // Colour runs per line (first and last character of the line, inclusive, and a COLORREF:
  // red in the low byte), laid over the text as colour-only formats; they are no edit and
  // stay out of the undo history. Lines past the list are drawn plain.
  struct ColourRun {
    int first;
    int last;
    uint32_t colorref;
  };
  void SetLineColours(const std::vector<std::vector<ColourRun>>& lines);
  void* Owner() const override { return m_owner; }
  void* NativeWidget() const override;
  // A window that holds the pointer while open: every pointer event comes to it (a press
  // outside then ends the edit).
  void SetHoldsCapture(bool holds) { m_holdsCapture = holds; }
  bool HoldsCapture() const override { return m_holdsCapture && IsOpen(); }
  // The component that opened the editor (for tools; opaque here).
  void* m_owner = nullptr;
  // Font family and character height in pixels.
  void SetFont(const std::string& family, int pixelHeight);
  int FontPixelHeight() const;
  std::string FontFamily() const;
  int FirstVisibleLine() const;
  void ScrollToLine(int line);
  bool HasFocus() const;

  // Test services: types text into the window as the keyboard would (an edit), and presses
  // a key by name ("Tab", "Escape", "Return", "Up", "Down", "Delete", or "Ctrl+" and a letter).
  void Type(const std::string& text);
  void PressKey(const std::string& name);
  // A turn of the mouse wheel over the window (angle delta, 120 a notch).
  void WheelTurn(int delta);
  // A left press at a screen point delivered to the window, as a press elsewhere reaches it
  // while it holds the pointer.
  void Click(int screenX, int screenY);

  struct Impl;

 private:
  std::string m_kind = "texteditor";
  bool m_holdsCapture = false;
  std::unique_ptr<Impl> m;
};

}  // namespace qv
