// Calls that real-time threads (the audio callbacks, the ALSA tick) hand to the main thread.
//
// A poster fills one small fixed record (a function, an object and 32 bytes of values) into a
// preallocated ring: no lock, no allocation; only the first record after a quiet spell also
// rings the main thread's doorbell (one non-blocking write). The main thread runs the records
// in posting order from its own loop, at once after the ring and then every 10 ms while
// records keep coming (and whenever RunPosted is called); at rest nothing wakes it.
// Work that allocates, paints or fires events (a voice's end told to its allocator, a
// component's change notice, a message box, freeing a sound process's memory) goes this way
// instead of running on the real-time thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace audiomail {

constexpr size_t kValueBytes = 32;
using Fn = void (*)(void* object, const void* values);

// Any thread. False when the ring is full (the caller then does the work itself).
bool Post(Fn fn, void* object, const void* values = nullptr, size_t bytes = 0);

template <class T>
bool PostValue(Fn fn, void* object, const T& value) {
  static_assert(sizeof(T) <= kValueBytes, "the values of a record are at most 32 bytes");
  return Post(fn, object, &value, sizeof(T));
}

// True on the main thread: a compare of the thread's own handle (no system call).
bool OnMainThread();

// Main thread: makes the doorbell that runs posted records (once; later calls do nothing).
void EnsureRunning();
// Main thread: runs every record posted so far, and those posted meanwhile; answers how many.
int RunPosted();
// Main thread: records posted for object are dropped unrun (an object that goes away). A
// poster that may still post for it must be stopped first (e.g. under the engine lock).
void Forget(void* object);
// Records waiting (for tests).
size_t Pending();

}  // namespace audiomail
