// jack_deactivate ends a client's process thread with an asynchronous cancel, wherever the
// thread is. In the middle of our callback that would leave work half done and locks held
// (and a cancel inside a non-throwing function ends the process). The callback passes
// through this gate; before a deactivation the gate closes and the callback still inside
// is waited for.
#pragma once
#include <atomic>
#include <chrono>
#include <thread>

class JackProcessGate {
 public:
  // In the process callback: false while closed (no work then). Leave() after each true.
  bool Enter() {
    m_inside.store(true);  // inside first, then the check: Close sets closed first, then waits
    if (!m_closed.load()) return true;
    m_inside.store(false);
    return false;
  }
  void Leave() { m_inside.store(false); }
  // Lets the callback in (the driver started).
  void Open() { m_closed.store(false); }
  // Keeps it out from now on without waiting (nothing can be inside yet: before the start).
  void Close() { m_closed.store(true); }
  // Closes the gate and waits up to `ms` for a callback still inside (a callback blocked on
  // something the caller holds is given up on after that).
  void CloseAndWait(int ms = 2000) {
    m_closed.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_inside.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

 private:
  std::atomic<bool> m_inside{false};
  std::atomic<bool> m_closed{false};
};
