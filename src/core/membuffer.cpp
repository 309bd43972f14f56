/*
 * Retires a replaced mem: readers forget it before its data goes.
 */
#include "core/membuffer.h"

#include "core/synth.h"

void ReleaseMemBuffer(MemBuffer* mem, const std::function<void()>& freeData) {
  EngineLockGuard lock;
  delete mem;
  if (freeData) freeData();
}
