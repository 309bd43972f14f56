/*
 * Ties each callback to its component through one owner pointer under a mutex, which Clear nulls
 * and Post tests, while a process-wide list that only grows owns the contexts.
 */
#include "components/devices/callbackcontext.h"

#include <deque>
#include <memory>

namespace {
// Every context made in this run; freed at exit.
struct ContextStore {
  std::mutex lock;
  std::deque<std::unique_ptr<DeviceCallbackContext>> all;
};
ContextStore& Store() {
  static ContextStore s;
  return s;
}
}  // namespace

DeviceCallbackContext* DeviceCallbackContext::Create(CSyncInst* owner) {
  auto* c = new DeviceCallbackContext(owner);
  ContextStore& s = Store();
  std::lock_guard<std::mutex> g(s.lock);
  s.all.emplace_back(c);
  return c;
}

bool DeviceCallbackContext::Post(SyncEvent* event) {
  if (!event) return false;
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_owner) {
    delete event;
    return false;
  }
  // Posted with the mutex still held: otherwise Clear could return, and the owner be destroyed,
  // between the test above and this call.
  m_owner->PostEvent(event);
  return true;
}

void DeviceCallbackContext::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_owner = nullptr;
}

bool DeviceCallbackContext::IsCleared() {
  // A false answer may be out of date once the lock is released, so it does not make a later use
  // of the owner valid.
  std::lock_guard<std::mutex> g(m_lock);
  return m_owner == nullptr;
}
