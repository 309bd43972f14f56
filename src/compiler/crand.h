// The C library random source the stored formats and algorithms assume: the Microsoft C
// run-time's linear congruential generator (state * 214013 + 2531011, value = bits 16-30,
// RAND_MAX 32767). One process-wide state, as the C library's; use these in place of
// std::rand wherever a stored or specified sequence matters.
#pragma once
#include <cstdint>

constexpr int kMsRandMax = 32767;
void MsSrand(uint32_t seed);
int MsRand();

// An independent generator with the same constants, for callers that need their own state.
class MsRandom {
 public:
  explicit MsRandom(uint32_t seed = 1) : m_state(seed) {}
  int Next() {
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int>((m_state >> 16) & 0x7FFF);
  }
  uint32_t m_state;
};
