// The SSE control register (MXCSR) around generated code. Generated code runs with
// flush-to-zero and denormals-are-zero, so a feedback that dies away reaches 0 instead of
// staying in the denormal range, where on many processors every step costs tens of times
// more; the code around it (the callers of Call, the C++ that entry stubs reach) keeps the
// two bits it had.
#pragma once
#include <xmmintrin.h>

#include <cstdint>

namespace qv::exec::csr {

constexpr uint32_t kFlushToZero = 0x8000;
constexpr uint32_t kDenormalsAreZero = 0x0040;
constexpr uint32_t kFlushBits = kFlushToZero | kDenormalsAreZero;

// The two bits of the code that called Call on this thread (innermost call), for the entry
// stubs to give back to C++ while generated code waits on it.
inline thread_local uint32_t t_outerBits = 0;
// Depth of the FlushDenormalsScope objects living on this thread.
inline thread_local int t_scopeDepth = 0;

// Sets the two bits to `bits` for its lifetime, then gives back the ones it found; the other
// fields (rounding, masks, sticky flags) stay as the code in between leaves them.
class FlushScope {
 public:
  explicit FlushScope(uint32_t bits) : m_found(_mm_getcsr() & kFlushBits) { Set(bits); }
  ~FlushScope() { Set(m_found); }
  FlushScope(const FlushScope&) = delete;
  FlushScope& operator=(const FlushScope&) = delete;
  uint32_t Found() const { return m_found; }

 private:
  static void Set(uint32_t bits) {
    const uint32_t now = _mm_getcsr();
    if ((now & kFlushBits) != bits) _mm_setcsr((now & ~kFlushBits) | bits);
  }
  uint32_t m_found;
};

}  // namespace qv::exec::csr
