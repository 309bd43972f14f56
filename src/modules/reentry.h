// A pass-through that carries calls without a change id (the preset protocol) would run
// round a cycle of links for ever: the guard lets a component pass one such call at a time.
#pragma once

class ReentryGuard {
 public:
  explicit ReentryGuard(bool& busy) : m_busy(busy), m_entered(!busy) { m_busy = true; }
  ~ReentryGuard() {
    if (m_entered) m_busy = false;
  }
  ReentryGuard(const ReentryGuard&) = delete;
  ReentryGuard& operator=(const ReentryGuard&) = delete;
  // False when the call arrived while the component was already passing one on.
  bool Entered() const { return m_entered; }

 private:
  bool& m_busy;
  bool m_entered;
};
