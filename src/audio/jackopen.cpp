#include "audio/jackopen.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>

#include "audio/jackstore.h"
#include "platform/workers.h"

namespace qv {
namespace {

// One open under way on its helper thread.
struct PendingOpen {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;       // the open returned
  bool abandoned = false;  // its caller stopped waiting
  jack_client_t* client = nullptr;
  jack_status_t status{};
};

// Servers whose open is still unanswered after its caller gave up.
std::mutex g_silentMutex;
std::set<std::string> g_silent;

std::string ServerKey(const std::string& server) {
  if (!server.empty()) return server;
  const char* env = std::getenv("JACK_DEFAULT_SERVER");
  return env && *env ? std::string(env) : std::string("default");
}

// Clients whose activation is under way or failed, and the threads that have called their
// thread-init callback (libjack calls it on the client's process thread, and on threads of its
// own too). The callback gets the client's address as a key only (never used as a pointer): it
// may run after the client was closed.
std::mutex g_beginMutex;
std::map<const void*, std::vector<pthread_t>> g_begun;

void ThreadBegun(void* key) {
  std::lock_guard<std::mutex> lock(g_beginMutex);
  auto it = g_begun.find(key);
  if (it != g_begun.end() && it->second.size() < 16) it->second.push_back(pthread_self());
}

bool HasBegun(const void* key, pthread_t thread) {
  std::lock_guard<std::mutex> lock(g_beginMutex);
  auto it = g_begun.find(key);
  if (it == g_begun.end()) return false;
  for (pthread_t t : it->second)
    if (pthread_equal(t, thread)) return true;
  return false;
}

}  // namespace

bool ActivateJackClient(jack_client_t* client) {
  if (!client) return false;
  {
    std::lock_guard<std::mutex> lock(g_beginMutex);
    g_begun[client].clear();
  }
  // Refused on a client already active (its thread runs: nothing to watch).
  jack_set_thread_init_callback(client, &ThreadBegun, client);
  if (jack_activate(client) == 0) {
    std::lock_guard<std::mutex> lock(g_beginMutex);
    g_begun.erase(client);
    return true;
  }
  // Nothing of the caller's is called any more: the caller may go before the client does.
  jack_set_process_callback(client, nullptr, nullptr);
  jack_set_buffer_size_callback(client, nullptr, nullptr);
  jack_set_sample_rate_callback(client, nullptr, nullptr);
  jack_set_xrun_callback(client, nullptr, nullptr);
  jack_on_info_shutdown(client, nullptr, nullptr);
  // A client without a process thread (none was started) can go at once.
  const pthread_t thread = jack_client_thread_id(client);
  if (!thread) {
    {
      std::lock_guard<std::mutex> lock(g_beginMutex);
      g_begun.erase(client);
    }
    jack_client_close(client);
    return false;
  }
  const bool started = qv::StartWorker([client, thread] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJackLateThreadWaitMs);
    bool begun = false;
    while (!(begun = HasBegun(client, thread)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard<std::mutex> lock(g_beginMutex);
      g_begun.erase(client);  // before the close: a new client may get the address
    }
    if (begun) jack_client_close(client);  // a thread that never began leaves its client open
  });
  if (!started) {
    std::lock_guard<std::mutex> lock(g_beginMutex);
    g_begun.erase(client);  // left open: closing it now could be the crash
  }
  return false;
}

int JackClientsAwaitingTheirThread() {
  std::lock_guard<std::mutex> lock(g_beginMutex);
  return static_cast<int>(g_begun.size());
}

jack_client_t* OpenJackClient(const std::string& clientName, jack_options_t options, const std::string& server,
                              jack_status_t* status, bool* noAnswer) {
  if (noAnswer) *noAnswer = false;
  jack_status_t ignored{};
  if (!status) status = &ignored;
  const std::string key = ServerKey(server);
  const auto silent = [&] {
    *status = static_cast<jack_status_t>(JackFailure | JackServerError);
    if (noAnswer) *noAnswer = true;
    return nullptr;
  };
  {
    std::lock_guard<std::mutex> lock(g_silentMutex);
    if (g_silent.count(key)) return silent();
  }
  NoteHalfMadeJackStore();
  const int waitMs = HalfMadeJackStore().empty() ? kJackOpenWaitMs : kJackOpenStoreWaitMs;
  auto pending = std::make_shared<PendingOpen>();
  const bool named = !server.empty();
  // A worker: the program's end waits for it a bounded time, and ends without tearing libjack
  // down under it when it still waits on a silent server.
  const bool started = qv::StartWorker([pending, clientName, options, server, key, named] {
    jack_status_t st{};
    jack_client_t* c = named ? jack_client_open(clientName.c_str(), static_cast<jack_options_t>(options | JackServerName),
                                                &st, server.c_str())
                             : jack_client_open(clientName.c_str(), options, &st);
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (pending->abandoned) {
      lock.unlock();
      // Answered after its caller gave up: the client is not wanted, and the server may be
      // asked again.
      if (c) jack_client_close(c);
      std::lock_guard<std::mutex> silentLock(g_silentMutex);
      g_silent.erase(key);
      return;
    }
    pending->client = c;
    pending->status = st;
    pending->done = true;
    pending->answered.notify_all();
  });
  if (!started) {
    *status = static_cast<jack_status_t>(JackFailure);
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->answered.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return pending->done; })) {
    pending->abandoned = true;
    {
      std::lock_guard<std::mutex> silentLock(g_silentMutex);
      g_silent.insert(key);
    }
    return silent();
  }
  *status = pending->status;
  return pending->client;
}

}  // namespace qv
