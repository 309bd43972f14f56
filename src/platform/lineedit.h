// A one-line edit box shown over a window (a caption typed in place): placed at a screen
// rectangle, it reports how editing ended. Tab, Enter, Esc and the loss of focus end it; the
// box does not close itself: the owner destroys it.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace qv {

class LineEditBox {
 public:
  enum EndReason { kTab, kShiftTab, kEnter, kEscape, kFocusLost };
  LineEditBox();
  ~LineEditBox();
  LineEditBox(const LineEditBox&) = delete;
  LineEditBox& operator=(const LineEditBox&) = delete;
  // Shows the box at a screen rectangle with the text (code page) selected; false without
  // widgets. The font is sized to the height.
  bool Show(int x, int y, int width, int height, const std::string& text, const std::string& fontFamily);
  void Destroy();
  bool IsShown() const;
  std::string Text() const;
  void SetText(const std::string& text);
  // Sends a key as typed into the box (tests): Tab, Enter, Esc end it; other keys type.
  void SendKey(int vk, bool shift = false);
  std::function<void(EndReason)> m_onEnd;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace qv
