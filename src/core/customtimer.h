// Base of timer-driven components, and the "Timer" component itself: a main-thread timer
// per component whose ticks send a trigger on output 0 under the engine's GUI lock.
// Inputs of the Timer: 0 "Dur" (period in ms), 1 "Start", 2 "Stop".
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

class CInstCustomTimer : public CInst {
 public:
  CInstCustomTimer(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstCustomTimer() override;

  void L2R_TriggerId(int changeId, int in) override;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override { return "Timer"; }
  std::string GetHelpText() override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  bool IsCustomTimer() override { return true; }
  void Stop() override { StopTimer(); }

  // Starts the timer: 0 (and nothing changes) when it runs already or the period is below 1.
  uint32_t StartTimer(int periodMs);
  virtual void StopTimer();
  // Once per period.
  virtual void OnTimer();

  // The one timer procedure of every component timer.
  static void TimerProc(uint32_t timerId);
  // Timers that are running, in starting order.
  static std::vector<CInstCustomTimer*>& TimerList();
  // While set (an export runs its dialogs), ticks are dropped.
  static inline std::atomic<bool> s_exportInProgress{false};

  int32_t m_interval = 0;
  uint32_t m_timerId = 0;
  bool m_running = false;
  bool m_started = false;
};
