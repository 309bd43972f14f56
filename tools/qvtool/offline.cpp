/*
 * Runs the engine's ASIO path with no sound hardware, one block whenever the caller asks.
 * InstallOfflineDriver comes first, then LoadWiredAsProgram, StartOffline and RunOffline, with
 * ReleaseWiredEngine before the engine goes. The parts meet in OfflineDriver's static fields: rate
 * and block size are set at install, and s_current is the live driver that gets pumped and whose
 * buffers the fallback host hands to the engine.
 */
#include "offline.h"

#include <cmath>
#include <stdexcept>

#include "audio/asiohost.h"
#include "audio/dsound.h"
#include "core/synth.h"
#include "core/syncevent.h"

namespace qvtool {

namespace {

// A minimal ASIO host for the render, used only when the audio library's host is absent:
// it opens the driver from the list and runs the engine road per buffer.
struct FallbackHost {
  // Static because the buffer callback carries no context pointer. The driver is owned here from
  // startAsio to stopAsio; the engine is only borrowed.
  static inline std::unique_ptr<IAsioDriver> s_driver;
  static inline CSynth* s_engine = nullptr;
  static void BufferSwitch(int32_t index, bool) {
    auto* d = OfflineDriver::s_current;
    CSynth* s = s_engine;
    if (!d || !s) return;
    std::vector<float*> ins, outs;
    // The index picks one of each channel's two buffers; the order within ins and outs follows the
    // list given to createBuffers.
    for (auto& info : d->Infos()) (info.isInput ? ins : outs).push_back(static_cast<float*>(info.buffers[index]));
    // The callback lock is taken before the engine lock, and they are released in reverse.
    s->LockAudioCallback();
    LockEngine();
    s->AsioBufferCallback(ins.data(), outs.data(), int(ins.size()), int(outs.size()), d->Size(), 0);
    UnlockEngine();
    s->UnlockAudioCallback();
  }
  static void Install() {
    AudioDriverHooks& h = AudioDrivers();
    h.setActiveAsioEngine = [](CSynth* e) { s_engine = e; };
    h.startAsio = [](int index, int, int, void*) -> int32_t {
      const auto& entries = AsioDriverList::Entries();
      if (index < 0 || index >= int(entries.size()) || !entries[index].create) return -1;
      s_driver = entries[index].create();
      if (!s_driver || !s_driver->init(nullptr)) return -1;
      int32_t ni = 0, no = 0, mn, mx, pref, gran;
      s_driver->getChannels(ni, no);
      s_driver->getBufferSize(mn, mx, pref, gran);
      std::vector<AsioBufferInfo> infos;
      for (int i = 0; i < ni; ++i) infos.push_back({true, i, {nullptr, nullptr}});
      for (int i = 0; i < no; ++i) infos.push_back({false, i, {nullptr, nullptr}});
      // Static so that the pointer outlives this call, since a driver may keep it rather than copy
      // the struct as OfflineDriver does.
      static AsioCallbacks cb;
      cb.bufferSwitch = &BufferSwitch;
      if (s_driver->createBuffers(infos.data(), int32_t(infos.size()), pref, &cb) != 0) return -1;
      return s_driver->start();
    };
    h.stopAsio = [] {
      if (s_driver) {
        s_driver->stop();
        s_driver->disposeBuffers();
        // Destroying an OfflineDriver clears s_current, so a later RunOffline pumps nothing.
        s_driver.reset();
      }
    };
    h.setAsioSampleRate = [](int r) { return r == OfflineDriver::s_rate; };
    h.getAsioSampleRate = [] { return float(OfflineDriver::s_rate); };
    h.getAsioBufferSize = [] { return int32_t(OfflineDriver::s_block); };
    h.getAsioMinBufferSize = [] { return int32_t(OfflineDriver::s_block); };
    h.getAsioMaxBufferSize = [] { return int32_t(OfflineDriver::s_block); };
    h.getAsioBufferGranularity = [] { return int32_t(0); };
  }
};

}  // namespace

void InstallOfflineDriver(int rate, int block) {
  OfflineDriver::s_rate = rate;
  OfflineDriver::s_block = block;
  AsioDriverList::AddSource("offline", [](std::vector<AsioDriverEntry>& list) {
    // The front place makes this driver index 0, the device StartOffline checks for.
    list.insert(list.begin(), AsioDriverEntry{"Offline", [] { return std::unique_ptr<IAsioDriver>(new OfflineDriver); }});
  });
  AsioDriverList::Rebuild();
  if (!AudioDrivers().startAsio) FallbackHost::Install();
}

bool StartOffline(CSynth* engine) {
  if (!engine->m_pAsioOut) return false;
  engine->StartAsio(false);
  return CSynth::s_driverState.load() == 2 && OfflineDriver::s_current && engine->GetAsioDevice() == 0;
}

SchematicDocument LoadWiredAsProgram(const std::string& file, CSynth* engine, RootDevices* devices) {
  LoadRoad road;
  road.host = engine->m_pRootModule;
  if (!road.host) throw std::runtime_error("the engine has no top module");
  road.afterRoot = [engine, devices](CSynth*, CInstCustom* root) {
    // A file that carries its own audio output device (a render fixture's ASIO Out ticked on
    // "Offline") plays through it alone, as the tool always played it.
    if (engine->m_pAsioOut || engine->m_pDirectSoundOut) return;
    WireRootDevices(engine, engine->m_pRootModule, root, devices);
  };
  SchematicDocument doc = LoadSchematicFile(file, engine, road);
  engine->RefreshAsioDeviceLists();
  return doc;
}

void ReleaseWiredEngine(CSynth* engine) {
  ReleaseAsioEngine(engine);
  CDXLMain::ReleaseEngine(engine);
}

void RunOffline(CSynth* engine, int64_t frames, void (*advanceTimers)(uint64_t ms, void* ctx), void* ctx) {
  const int block = OfflineDriver::s_block;
  int index = 0;
  // Only whole blocks run, so the count rounds up: 1000 frames at a block of 256 run as four
  // blocks, 1024 frames. The buffer index flips only after a pump that really ran.
  for (int64_t done = 0; done < frames; done += block) {
    if (OfflineDriver::s_current && OfflineDriver::s_current->Pump(index, block)) index ^= 1;
    SyncEventQueue::Instance().Drain();
    // The step is rounded to whole milliseconds: 256 frames at 44100 last 5.8 ms and are passed as
    // 6.
    if (advanceTimers)
      advanceTimers(static_cast<uint64_t>(std::llround(double(block) * 1000.0 / double(OfflineDriver::s_rate))), ctx);
  }
  (void)engine;
}

}  // namespace qvtool
