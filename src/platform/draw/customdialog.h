// A modal dialog window whose client area a client paints and whose left-button mouse input
// it receives (the Custom Dialog component's window). One dialog at a time; the modal loop
// runs on the main thread, dispatching timers and posted work like the main loop.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace qv {

class Graphics;

class CustomDialogClient {
 public:
  virtual ~CustomDialogClient() = default;
  // Paints the client area (pixel size width x height) on g.
  virtual void PaintDialog(Graphics& g, int width, int height) = 0;
  // Left button down (0), up (1) and moves (3) at pixel point (px, py); a move answers
  // whether the hand cursor should show.
  virtual bool DialogMouse(int kind, int px, int py) = 0;
  // The dialog's window is up (its native id, a parent for the panel's edit windows, whose
  // client coordinates are the panel's pixels) or gone (0).
  virtual void DialogWindowChanged(uintptr_t) {}
};

class CustomDialog {
 public:
  explicit CustomDialog(CustomDialogClient* client);
  ~CustomDialog();
  CustomDialog(const CustomDialog&) = delete;
  CustomDialog& operator=(const CustomDialog&) = delete;

  // Shows the dialog and runs its modal loop until it closes (Esc, the window's close
  // button, Close). The client area is width x height pixels when both are above 0.
  // False when no dialog can be shown (no widget application) and, headless with no shown
  // hook, at once without a window (the dialog answered as closed).
  bool RunModal(int width, int height);
  // Repaints the whole client area.
  void Invalidate();
  // Ends the modal loop.
  void Close();
  bool IsOpen() const;
  // The window's native id (0 while closed), and its client pixels taken to the screen
  // (false, point unchanged, while closed).
  uintptr_t NativeId() const;
  bool MapToScreen(int& x, int& y) const;
  // Sends a left-button event to the window as the window system would: kind 0 press,
  // 1 release, 3 move (button held when a press came before).
  void SendMouse(int kind, int px, int py);
  // Paints the client area into a fresh image of its size, as a paint event would; answers
  // the ARGB pixel at (x, y) (0 when outside).
  unsigned PixelAfterPaint(int x, int y);

  // Called once the modal loop runs (tests script the open dialog with it).
  static void SetShownHook(std::function<void(CustomDialog*)> hook);

 private:
  struct Impl;
  std::shared_ptr<Impl> m;  // kept by a running modal loop past the dialog's destruction
};

}  // namespace qv
