// The window in which a hosted VST 2 plug-in shows its own editor: a top-level dialog
// without controls whose native X11 window the plug-in draws into. Without an X display
// (offscreen, no GUI application) no window is made. Closing the window (its close button,
// Escape) only hides it; the same window, with the plug-in's editor in it, shows again.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

class VstEditorWindow {
 public:
  VstEditorWindow();
  ~VstEditorWindow();
  VstEditorWindow(const VstEditorWindow&) = delete;
  VstEditorWindow& operator=(const VstEditorWindow&) = delete;

  // Makes the (hidden) window; false when there is no X display to make it on.
  bool Create(const char* title);
  bool Created() const;
  // The X11 window id handed to the plug-in; 0 without a window.
  uintptr_t NativeId() const;
  // Gives the client area the size w x h and centres the window on the screen's available
  // geometry.
  void PlaceClient(int w, int h);
  // While set, the window paints no background of its own (the plug-in paints it).
  void SetPluginPaints(bool on);
  void Show();
  void Hide();
  bool IsVisible() const;
  // Repaints the shown window at once, the plug-in's windows inside it included (they get
  // expose events); nothing while hidden. Repaints() counts the repaints done.
  void Repaint();
  int Repaints() const;
  // Frame geometry (x, y, w, h) and client size; false without a window.
  bool Geometry(int* x, int* y, int* w, int* h) const;
  bool ClientSize(int* w, int* h) const;
  // Lets pending paint and timer events run, then grabs the window with the plug-in's child
  // (ARGB, rows top down, w x h of the frame rectangle; the client area is copied at (3, 0),
  // (w - 6) x (h - 32) pixels as the editor's snapshot). False without a window.
  bool Grab(std::vector<uint32_t>* argb, int* w, int* h);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Activates the top-level window holding the platform window `id` (a WindowId) and gives
// that window the keyboard focus; nothing for 0 or an unknown id.
void FocusWindow(uintptr_t id);

// Installs (once) a process-wide Xlib error handler that logs and returns, so that a
// plug-in's bad request does not end the process.
void InstallXErrorLogger();

}  // namespace qv
