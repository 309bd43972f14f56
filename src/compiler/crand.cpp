/*
 * Advances one shared state by compare-and-swap, so that concurrent calls do not lose a step.
 */
#include "compiler/crand.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_state{1};
}

void MsSrand(uint32_t seed) { g_state.store(seed); }

int MsRand() {
  uint32_t s = g_state.load(), n;
  do {
    n = s * 214013u + 2531011u;
  } while (!g_state.compare_exchange_weak(s, n));
  return static_cast<int>((n >> 16) & 0x7FFF);
}
