/*
 * Lets a test read or clear the call log, count the handles and plant getter values, holding the
 * state's lock throughout each call.
 */
#include "standin_common.h"

QVS_EXPORT const char* qvs_log() {
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  // The caller gets a pointer into this copy, so calls logged later cannot move or change the text
  // being read.
  standin::S().logCopy = standin::S().log;
  return standin::S().logCopy.c_str();
}

QVS_EXPORT void qvs_clear() {
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  standin::S().log.clear();
}

QVS_EXPORT int qvs_handle_count() {
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  return int(standin::S().handles.size());
}

QVS_EXPORT void qvs_set_value(int handle, const char* name, double value) {
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  // Libraries without handles of their own keep their values on a first handle.
  if (handle == 1 && standin::S().handles.empty()) standin::NewHandle("board");
  if (standin::Handle* h = standin::ByIndex(handle)) h->values[name] = value;
}
