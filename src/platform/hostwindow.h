// A plain top-level window that hosts an engine's view when no schematic window is there
// (developer tools and tests): its client area maps to screen pixels, it takes and releases
// the pointer capture, and it never keeps a pointer grab after it loses the focus, is
// hidden or closed.
#pragma once
#include <memory>
#include <string>

namespace qv {

class HostWindow {
 public:
  // Shown at once with a client area of width x height pixels. Without a windowing
  // application the window does not exist: IsReal answers false and the services answer
  // neutrally (client and screen pixels coincide).
  HostWindow(int width, int height, const std::string& title);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  bool IsReal() const;
  bool IsVisible() const;
  void ClientToScreen(int& x, int& y) const;
  // Takes the pointer (every pointer event goes to this window) until ReleaseCapture.
  void SetCapture();
  void ReleaseCapture();
  bool HasCapture() const;
  // Window id for the platform's timers and dialogs (0 without a window).
  uintptr_t Id() const;
  // Processes pending window events (focus changes, closing).
  static void ProcessEvents();

  struct Impl;

 private:
  std::unique_ptr<Impl> m;
};

}  // namespace qv
