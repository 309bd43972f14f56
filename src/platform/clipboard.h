// Plain-text clipboard. Text is 8-bit code-page bytes; it is converted to and from the
// desktop's Unicode text. Main thread; without a display an in-process clipboard serves.
#pragma once
#include <string>

namespace qv {

// Puts text on the clipboard; false when there is no application that can hold it.
bool SetClipboardText(const std::string& text);
// The clipboard's text (empty when it holds none).
std::string GetClipboardText();
bool ClipboardHasText();

}  // namespace qv
