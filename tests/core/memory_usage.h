// What a test process holds: arena code and data bytes, heap bytes in use and resident pages.
// Tests that repeat a build compare one reading after the first round with one after the last.
#pragma once
#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

#include "platform/exec/exec.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_TEST_SANITIZED 1
// Heap bytes the sanitizer's allocator has handed out and not taken back (its runtime's own
// statistics; GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace coretest {

inline size_t HeapInUse() {
#ifdef QV_TEST_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// VmRSS of /proc/self/status, in bytes.
inline size_t ResidentBytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return size_t(std::stoull(line.substr(6))) * 1024;
  return 0;
}

struct MemoryUsage {
  size_t code, data, heap, rss;
  // The resident set is read first: the first reading of /proc in a process keeps some heap
  // for good (16 KB under ThreadSanitizer), which the heap figure then already holds instead of
  // counting it as growth between two readings.
  static MemoryUsage Now() {
    const size_t rss = ResidentBytes();
    return {qv::exec::CodeBytesInUse(), qv::exec::DataBytesInUse(), HeapInUse(), rss};
  }
};

// True when the resident set can be compared: the sanitizers' quarantine of freed blocks keeps
// pages resident that a plain build gives back.
constexpr bool kResidentSetComparable =
#ifdef QV_TEST_SANITIZED
    false;
#else
    true;
#endif

}  // namespace coretest
