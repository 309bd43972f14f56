// Native child windows that components open over a view (edit boxes, lists, text editors):
// a registry of the open ones, for developer tools and tests, and delivery of pointer and
// key input to them as the window system would deliver it.
//
// Every native window class registers itself while its window exists. Points are client
// pixels of the window named by its platform id (WindowId of platform/mainloop.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class NativeControl {
 public:
  virtual ~NativeControl() = default;
  // "edit", "list", ... (what the tools report).
  virtual std::string Kind() const = 0;
  // The component that opened the window (opaque here).
  virtual void* Owner() const = 0;
  // The window's Qt widget (opaque outside the platform's .cpp files); null when closed.
  virtual void* NativeWidget() const = 0;
  virtual std::string Text() const = 0;
  // True while the window takes every pointer event (a held capture).
  virtual bool HoldsCapture() const { return false; }
};

void RegisterNativeControl(NativeControl* control);
void UnregisterNativeControl(NativeControl* control);
// The open native windows, in the order they opened.
std::vector<NativeControl*> OpenNativeControls();

// The window's rectangle (left, top, right, bottom) in client pixels of the window `relativeTo`;
// false when closed or when that window is unknown.
bool NativeControlRect(const NativeControl* control, uintptr_t relativeTo, int& l, int& t, int& r, int& b);
bool NativeControlHasFocus(const NativeControl* control);

// Pointer kinds of DeliverNativePointer.
enum NativePointer : int { kPointerDown = 0, kPointerUp = 1, kPointerMove = 2 };
// Delivers a left-button pointer event at client pixel (x, y) of window `window` to the open
// native window holding the capture, else to the one under the point; false (nothing
// delivered) when neither exists. `buttonHeld` says whether the left button is down.
bool DeliverNativePointer(uintptr_t window, int kind, int x, int y, bool buttonHeld);
// Types text (code page) into the focused native window, as key presses; false when none has
// the focus.
bool TypeIntoFocusedNative(const std::string& text);
// One key press and release (virtual-key code) to the focused native window; false when none.
bool KeyIntoFocusedNative(int vk);

}  // namespace qv
