#include "audio/jackopen.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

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

}  // namespace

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
