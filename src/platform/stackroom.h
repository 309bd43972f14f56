// Room left on the calling thread's stack. Recursion the program does not bound by itself (a
// feedback loop of links passing a trigger or a pull round and round) asks before going deeper,
// so that it stops while the stack still holds what it needs to unwind and go on.
#pragma once

#include <cstdint>

namespace qv {

namespace stackroom_detail {
// The address below which the calling thread's stack keeps its margin (0: not yet found).
extern thread_local uintptr_t t_floor;
uintptr_t FindFloor();
}  // namespace stackroom_detail

// True when the caller is within the thread's margin of the end of its stack: an eighth of
// the stack, at least 64 KB and at most 1 MB (a thread whose stack cannot be found never is).
inline bool StackRoomLow() {
  uintptr_t floor = stackroom_detail::t_floor;
  if (!floor) floor = stackroom_detail::FindFloor();
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

}  // namespace qv
