/*
 * Asks the processor and the system which vector instructions and how many processors the program
 * may use.
 */
#include "platform/cpu.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

namespace qv {
namespace {
unsigned Leaf1Edx() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return d;
}
}  // namespace

bool CpuHasSse2() { return (Leaf1Edx() >> 26) & 1; }
bool CpuHasSse() { return (Leaf1Edx() >> 25) & 1; }

bool CpuHasAvx() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Bit 27 has to be tested before xgetbv runs: without it that instruction faults.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !((c >> 27) & 1) || !((c >> 28) & 1)) return false;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 6) == 6;
}

int CpuCount() {
  cpu_set_t set;
  // The affinity mask comes first, as it may allow fewer processors than are online.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

}  // namespace qv
