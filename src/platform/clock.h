// Clocks: the high-resolution performance counter, a millisecond tick count, a stopwatch
// and the processor's time-stamp counter.
#pragma once
#include <cstdint>

namespace qv {

// Monotonic counter and its frequency (counts per second); the counter never goes back.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();
// Milliseconds since an arbitrary start, wrapping at 2^32 like the platform's tick count.
uint32_t TickCount();
// Monotonic time in seconds (double), for measurements.
double SecondsNow();
// The processor's time-stamp counter (cycles).
uint64_t ReadTimeStampCounter();

// Measures elapsed time from construction or the last Restart.
class Stopwatch {
 public:
  Stopwatch() { Restart(); }
  void Restart() { m_start = PerformanceCounter(); }
  int64_t ElapsedCounts() const { return PerformanceCounter() - m_start; }
  double ElapsedSeconds() const;
  double ElapsedMs() const { return ElapsedSeconds() * 1000.0; }

 private:
  int64_t m_start;
};

}  // namespace qv
