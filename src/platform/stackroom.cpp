/*
 * Works out, once per thread, the address that StackRoomLow compares with, and keeps it in
 * t_floor.
 */
#include "platform/stackroom.h"

#include <pthread.h>

#include <algorithm>

namespace qv::stackroom_detail {

thread_local uintptr_t t_floor = 0;

uintptr_t FindFloor() {
  uintptr_t floor = 1;  // unknown: never low
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size) {
      // An 8 MB stack gives a 1 MB margin, a 256 KB one 64 KB instead of 32.
      const size_t margin = std::clamp<size_t>(size / 8, size_t(64) << 10, size_t(1) << 20);
      if (margin < size) floor = reinterpret_cast<uintptr_t>(low) + margin;
    }
    pthread_attr_destroy(&attr);
  }
  t_floor = floor;
  return floor;
}

}  // namespace qv::stackroom_detail
