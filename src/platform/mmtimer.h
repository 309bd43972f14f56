// Periodic timer on a thread of its own (in place of the platform's multimedia timers):
// the callback runs every period on that thread, at real-time priority where the system
// allows it. Ticks that fall behind are dropped, not queued.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/locks.h"

namespace qv {

class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer() { Stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Starts ticking every periodMs (at least 1). False when already running, when called
  // from the timer's own tick, or when the thread could not be started. Start and Stop
  // are called from the owner's side one at a time (Stop may also come from the tick).
  bool Start(unsigned periodMs, std::function<void()> callback, bool realtime = true,
             const std::string& name = "qv-timer");
  // Stops the timer: no tick starts afterwards. Waits up to waitMs (kInfinite: no limit) for
  // a tick that is running; called from the callback itself it does not wait. False when the
  // wait ran out (the thread then ends by itself after its tick).
  bool Stop(int waitMs = kInfinite);
  bool IsRunning() const;
  // True on the timer's own thread.
  bool IsTimerThread() const;

  struct State;  // shared with the timer's thread

 private:
  mutable std::mutex m_mu;  // guards m_state for IsRunning
  std::shared_ptr<State> m_state;
  Thread m_thread;
};

}  // namespace qv
