#include "platform/mmtimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>

namespace qv {

struct PeriodicTimer::State {
  const PeriodicTimer* owner = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;  // guarded by mu
  std::atomic<bool> ended{false};
  Event endedEvent{true, false};
};

namespace {
// The timer whose tick runs on this thread.
thread_local PeriodicTimer::State* t_state = nullptr;
}  // namespace

bool PeriodicTimer::Start(unsigned periodMs, std::function<void()> callback, bool realtime, const std::string& name) {
  if (!callback || IsTimerThread() || IsRunning()) return false;
  Stop();  // a timer stopped from its own tick: collect its thread
  if (periodMs < 1) periodMs = 1;
  auto st = std::make_shared<State>();
  st->owner = this;
  auto body = [st, periodMs, cb = std::move(callback), realtime] {
    t_state = st.get();
    if (realtime) Thread::SetCurrentRealtime(80);
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(periodMs);
    auto next = clock::now() + period;
    for (;;) {
      {
        std::unique_lock<std::mutex> l(st->mu);
        st->cv.wait_until(l, next, [&] { return st->stop; });
        if (st->stop) break;
      }
      cb();
      next += period;
      auto now = clock::now();
      if (next <= now) next = now + period;  // fell behind: skip the missed ticks
    }
    t_state = nullptr;
    st->ended = true;
    st->endedEvent.Set();
  };
  {
    std::lock_guard<std::mutex> l(m_mu);
    m_state = st;
  }
  // The callback runs engine code: give it a deep stack like every worker.
  if (!m_thread.Start(body, Thread::kDefaultStackSize, name)) {
    std::lock_guard<std::mutex> l(m_mu);
    m_state.reset();
    return false;
  }
  return true;
}

bool PeriodicTimer::Stop(int waitMs) {
  if (IsTimerThread()) {
    // From its own tick: no further tick starts; the owner collects the thread later.
    {
      std::lock_guard<std::mutex> l(t_state->mu);
      t_state->stop = true;
    }
    return true;
  }
  std::shared_ptr<State> st;
  {
    std::lock_guard<std::mutex> l(m_mu);
    st = m_state;
  }
  if (!st) return true;
  {
    std::lock_guard<std::mutex> l(st->mu);
    st->stop = true;
  }
  st->cv.notify_all();
  bool ended = st->endedEvent.Wait(waitMs);
  if (ended) m_thread.Join();
  else m_thread.Detach();  // still in a tick; the state lives on with the thread
  std::lock_guard<std::mutex> l(m_mu);
  m_state.reset();
  return ended;
}

bool PeriodicTimer::IsRunning() const {
  std::shared_ptr<State> st;
  {
    std::lock_guard<std::mutex> l(m_mu);
    st = m_state;
  }
  if (!st) return false;
  std::lock_guard<std::mutex> l(st->mu);
  return !st->stop && !st->ended;
}

bool PeriodicTimer::IsTimerThread() const { return t_state && t_state->owner == this; }

}  // namespace qv
