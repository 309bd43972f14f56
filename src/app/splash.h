// The splash screen an exported program may ask for: a borderless window with a picture,
// centred on the screen, closed by its timer once the main window exists (or at the first
// tick with flag 4), by a key or button press with flag 1, or when the program ends. It
// runs on the main thread and paints while the load pumps events. "nologo" on the command
// line (case-sensitive) suppresses it unless flag 2 is set.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/window.h"

class CSplashWnd : public qv::WindowHandler {
 public:
  enum Flags : unsigned { kCloseOnInput = 1, kIgnoreCommandLine = 2, kCloseAtFirstTick = 4 };
  CSplashWnd() = default;
  ~CSplashWnd() override;
  // False when the picture is missing (no window).
  bool Create(int bitmapId, int intervalMs, unsigned flags, const std::string& text);
  void Close();
  bool IsOpen() const { return m_wnd != nullptr; }
  qv::Window* Wnd() const { return m_wnd.get(); }
  // Whether the application's main window exists (the timer asks).
  std::function<bool()> m_mainWindowExists;
  // Called after the splash closed (brings the main window to the front).
  std::function<void()> m_onClosed;
  int m_ticks = 0;

  void OnPaint(const qv::Rect& r) override;
  void OnLButtonDown(unsigned, int, int) override { Input(); }
  void OnRButtonDown(unsigned, int, int) override { Input(); }
  void OnMButtonDown(unsigned, int, int) override { Input(); }
  void OnKeyDown(int, int, unsigned) override { Input(); }

 private:
  void Input();
  void OnTimer();
  std::unique_ptr<qv::Window> m_wnd;
  std::unique_ptr<qv::Bitmap> m_bitmap;
  int m_interval = -1;
  unsigned m_flags = 0;
  std::string m_text;
};

// The picture of a bitmap resource of the program (195: the splash, 258 x 62); null for
// ids the program does not carry.
std::unique_ptr<qv::Bitmap> LoadBitmapResource(int id);

// Starts the splash as the loader does (picture 195, 100 ms, flags 0, no text) unless the
// command line holds "nologo"; answers the window or null.
std::unique_ptr<CSplashWnd> StartSplash(bool noLogo, std::function<bool()> mainWindowExists);
