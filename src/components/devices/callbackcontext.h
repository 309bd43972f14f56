// The context a device library's callbacks carry instead of the component itself.
//
// A library calls back on its own threads with the context pointer it was given when the
// handler was installed, possibly while (or after) the component is being destroyed. The
// component therefore registers a DeviceCallbackContext, never itself: every callback (attach
// and detach included) reaches the component only through Post or With, which hold the
// context's mutex for the whole call; the component's destructor calls Clear first thing,
// under the same mutex, so a callback either completes before the destructor goes on or
// finds no component and does nothing. "First thing" means in the most derived destructor
// whose members or virtual operations a callback reaches: base destructors run after the
// derived parts are gone.
//
// Contexts are never freed while the process runs (a library may still hold the pointer
// after its handle was deleted); a cleared context stays inert.
#pragma once
#include <mutex>

#include "core/syncevent.h"

class DeviceCallbackContext {
 public:
  // A new context naming `owner`.
  static DeviceCallbackContext* Create(CSyncInst* owner);

  // Any thread: posts the event to the component while it exists (the event becomes the
  // queue's); once cleared the event is deleted. Answers whether it was posted.
  bool Post(SyncEvent* event);
  // Any thread: calls fn(owner) under the mutex while the component exists. fn must only
  // read what is safe to read from another thread and post events.
  template <class Fn>
  bool With(Fn&& fn) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_owner) return false;
    fn(m_owner);
    return true;
  }
  // Main thread, first thing in the component's destructor.
  void Clear();
  bool IsCleared();

 private:
  explicit DeviceCallbackContext(CSyncInst* owner) : m_owner(owner) {}
  std::mutex m_lock;
  CSyncInst* m_owner;
};
