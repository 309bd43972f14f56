#include "audio/devicewatch.h"

#include <atomic>
#include <memory>
#include <string>

#include "audio/jackdriver.h"
#include "core/audiodriver.h"
#include "core/optionselector.h"
#include "core/synth.h"
#include "platform/mainloop.h"
#include "platform/workers.h"

namespace {

constexpr unsigned kPollMs = 1000;

// Main thread only.
bool g_running = false;
int g_lastUp = -1;  // the server as last seen: -1 unknown, 0 down, 1 up
std::string g_lastServer;
// A probe is out on a worker thread (its answer comes back to the main thread).
std::atomic<bool> g_probing{false};

struct Kept {
  CSynth* engine = nullptr;
  CInstOptionSelector* selector = nullptr;
  int choice = -1;
};

// The first ASIO-role selector of any engine that keeps a choice and runs none.
Kept FindKept() {
  for (CSynth* e : CSynth::Engines()) {
    if (!e) continue;
    for (CInst* c : {e->m_pAsioOut.load(), static_cast<CInst*>(e->m_pAsioIn)}) {
      auto* s = dynamic_cast<CInstOptionSelector*>(c);
      if (s && s->KeptChoice() >= 0 && s->m_selection < 0) return {e, s, s->KeptChoice()};
    }
  }
  return {};
}

// The JACK server of driver-list entry `index` ("JACK (<server>)"), empty for other drivers.
std::string ServerOf(int index) {
  const auto& entries = AsioDriverList::Entries();
  if (index < 0 || index >= int(entries.size())) return {};
  const std::string& name = entries[size_t(index)].name;
  const std::string head = "JACK (";
  if (name.size() <= head.size() + 1 || name.compare(0, head.size(), head) != 0 || name.back() != ')') return {};
  return name.substr(head.size(), name.size() - head.size() - 1);
}

void Tick();

void Again() { qv::SingleShot(kPollMs, [] { Tick(); }); }

void Stop() {
  g_running = false;
  g_lastUp = -1;
  g_lastServer.clear();
}

void OnProbe(const std::string& server, bool up) {
  g_probing.store(false);
  if (!g_running) return;
  const Kept k = FindKept();
  if (!k.selector || CSynth::s_driverState.load() != 0 || ServerOf(k.choice) != server) {
    Again();
    return;
  }
  const bool came = up && g_lastUp == 0 && g_lastServer == server;
  g_lastUp = up ? 1 : 0;
  g_lastServer = server;
  if (came) {
    // The start a click on the kept choice makes; when it fails again the choice stays kept.
    GuiLockGuard gui(k.engine);
    k.selector->Select(k.choice, 1);
    k.selector->InvalidateOptions();
  }
  if (!FindKept().selector) {
    Stop();
    return;
  }
  Again();
}

void Tick() {
  if (!g_running) return;
  const Kept k = FindKept();
  if (!k.selector) {
    Stop();
    return;
  }
  const std::string server = ServerOf(k.choice);
  if (server.empty()) {  // no way to tell when another driver comes back
    Stop();
    return;
  }
  if (g_probing.load()) return;  // its answer goes on with the watch
  // Another driver runs (the user chose it): the kept choice waits.
  if (CSynth::s_driverState.load() != 0) {
    Again();
    return;
  }
  g_probing.store(true);
  // A worker: the program's end waits for its answer (libjack may be making its store).
  const bool started = qv::StartWorker([server] {
    const bool up = ProbeJackServer(server).running;
    qv::PostToMainThread([server, up] { OnProbe(server, up); });
  });
  if (!started) {
    g_probing.store(false);
    Again();
  }
}

}  // namespace

void WatchKeptDeviceChoices() {
  if (g_running || !FindKept().selector) return;
  g_running = true;
  g_lastUp = -1;
  g_lastServer.clear();
  Tick();
}

bool DeviceWatchRunning() { return g_running; }
