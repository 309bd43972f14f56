// Shared by the stand-in device libraries: a call log, numbered handles with the callbacks
// installed on them, and firing of those callbacks from a thread of the stand-in's own.
// A test loads a stand-in through the settings as it would the vendor library and drives it
// through the qvs_* entry points (resolved with dlsym on the same library).
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define QVS_EXPORT extern "C" __attribute__((visibility("default")))

namespace standin {

struct Handler {
  void* fn = nullptr;
  void* ctx = nullptr;
};

struct Handle {
  int index = 0;
  std::string kind;  // the create call's class
  std::map<std::string, Handler> handlers;
  std::map<std::string, double> values;  // answers of getters, by name
  bool deleted = false;
};

struct State {
  std::recursive_mutex lock;
  std::string log;
  // What qvs_log last answered (valid until its next call). Not thread_local: a thread-local
  // object in a library the program loads at run time lives in dynamic TLS, whose entries
  // LeakSanitizer's exit scan misreads (its tracer crashed on one).
  std::string logCopy;
  std::vector<Handle*> handles;  // never freed: callbacks may still be fired on them
};

inline State& S() {
  static State* s = new State;
  return *s;
}

// Every line is also appended to the file QVS_LOG_FILE names, when set: how a test reads the
// calls made by a program (quorvane, qvtool eval) that loaded the stand-in.
inline void Log(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::lock_guard<std::recursive_mutex> g(S().lock);
  S().log += buf;
  S().log += '\n';
  if (const char* path = std::getenv("QVS_LOG_FILE")) {
    if (std::FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", buf);
      std::fclose(f);
    }
  }
}

inline Handle* NewHandle(const std::string& kind) {
  std::lock_guard<std::recursive_mutex> g(S().lock);
  auto* h = new Handle;
  h->kind = kind;
  h->index = int(S().handles.size()) + 1;
  S().handles.push_back(h);
  return h;
}

inline Handle* ByIndex(int index) {
  std::lock_guard<std::recursive_mutex> g(S().lock);
  if (index < 1 || index > int(S().handles.size())) return nullptr;
  return S().handles[size_t(index - 1)];
}

inline int IndexOf(const void* h) { return h ? static_cast<const Handle*>(h)->index : 0; }

inline Handler Find(int index, const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(S().lock);
  Handle* h = ByIndex(index);
  if (!h) return {};
  auto it = h->handlers.find(name);
  return it == h->handlers.end() ? Handler{} : it->second;
}

// Runs fn on a new thread; joins unless detached is set.
template <class Fn>
void OnThread(bool detached, Fn fn) {
  std::thread t(fn);
  if (detached) t.detach();
  else t.join();
}

}  // namespace standin

// The control entry points every stand-in exports.
QVS_EXPORT const char* qvs_log();
QVS_EXPORT void qvs_clear();
QVS_EXPORT int qvs_handle_count();
QVS_EXPORT void qvs_set_value(int handle, const char* name, double value);
