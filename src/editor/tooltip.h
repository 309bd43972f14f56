// The schematic window's tip: a borderless top-most popup that opens once the mouse has rested
// in a hot rectangle for a while, shows one or more lines (the first bold when there are
// several), closes after a display time or at the next press, and opens faster while the user
// moves from tip to tip. Timers: 1 waits to show, 2 ends the display, 3 resets quick mode.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/types.h"
#include "platform/window.h"

// The screen area within which a popup of a window must stay (null: the primary screen).
qv::Rect GetWindowMonitorRect(qv::Window* window);

class CZTToolTipCtrl : public qv::WindowHandler {
 public:
  CZTToolTipCtrl();
  ~CZTToolTipCtrl() override;
  CZTToolTipCtrl(const CZTToolTipCtrl&) = delete;
  CZTToolTipCtrl& operator=(const CZTToolTipCtrl&) = delete;
  // Makes the popup for the owner; false without an owner or without the tip's window class
  // (not made in exported programs and plug-ins).
  bool Create(qv::Window* owner);
  void Destroy();
  bool HasWindow() const { return m_popup != nullptr; }
  qv::Window* PopupWindow() const { return m_popup.get(); }
  void SetActive(bool active);
  // Mouse messages of the owner: moves schedule the tip, presses hide it.
  enum Relayed { kMouseMove, kLButtonDown, kRButtonDown, kMButtonDown, kOther };
  void RelayEvent(Relayed message);
  void OnMouseMove();
  void Hide();
  void SplitText();
  qv::Rect MeasureTip();
  void Paint(qv::Graphics* g, int width, int height);
  bool IsShowing() const { return m_currentTimer == 2; }

  // ---- Fields
  bool m_active = false;
  int m_currentTimer = 0;
  int m_resetTimer = 0;
  int m_initialDelay = 1000;
  int m_displayTime = 3000;
  qv::Rect m_hot;  // owner client coordinates; empty: no tip
  std::string m_text;
  int m_lastCursor[2] = {0, 0};
  qv::Window* m_owner = nullptr;
  std::vector<std::string> m_lines;
  int m_lineWidth = 200;
  std::string m_unused;
  bool m_quick = false;
  uint8_t m_shows = 0;

  // The cursor in screen coordinates (the platform's by default) and whether the window
  // under it is the owner (the owner's client rectangle holds it by default).
  std::function<bool(int*, int*)> m_cursorPos;
  std::function<bool(int, int)> m_ownerUnderCursor;
  // Told before the tip shows (the owner's notice, control 999, code 1).
  std::function<void()> m_onPrepare;
  // Where the popup was last placed (screen) and its size.
  qv::Rect m_placed;
  // Whether the tip's window class is registered (not in exported programs or plug-ins).
  static bool ClassRegistered();

  void OnPaint(const qv::Rect&) override;

 private:
  void OnTimer(int id);
  void StartTimer(int id, unsigned ms);
  void StopTimer(int id);
  bool Cursor(int* x, int* y) const;
  std::unique_ptr<qv::Window> m_popup;
};

class WindowTip {
 public:
  explicit WindowTip(qv::Window* owner = nullptr) : m_owner(owner) {}
  void SetOwner(qv::Window* owner) { m_owner = owner; }
  void Create();
  void Activate(bool on) { m_tip.SetActive(on); }
  void Destroy() { m_tip.Destroy(); }
  void Relay(CZTToolTipCtrl::Relayed message);
  void Show(const std::string& text, const qv::Rect& hot);
  CZTToolTipCtrl& Tip() { return m_tip; }

 private:
  CZTToolTipCtrl m_tip;
  qv::Window* m_owner;
  int m_initialDelay = 1000;
  int m_displayTime = 3000;
  std::string m_unused;
};
