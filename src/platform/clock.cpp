/*
 * Reads the monotonic clock as nanoseconds, milliseconds or seconds, so setting the system time
 * does not disturb intervals, and exposes the processor's own counter separately.
 */
#include "platform/clock.h"

#include <time.h>
#include <x86intrin.h>

namespace qv {

int64_t PerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t PerformanceFrequency() { return 1000000000LL; }  // the counter counts nanoseconds

// Wraps to 0 after about 49.7 days; unsigned subtraction of two readings still works across one
// wrap.
uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

double SecondsNow() { return double(PerformanceCounter()) / double(PerformanceFrequency()); }

uint64_t ReadTimeStampCounter() { return __rdtsc(); }

double Stopwatch::ElapsedSeconds() const { return double(ElapsedCounts()) / double(PerformanceFrequency()); }

}  // namespace qv
