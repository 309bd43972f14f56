// The offline audio driver of qvtool render and eval --run: "Offline" (2 outputs, 2 silent
// inputs) joins the ASIO driver list as driver 0, and the engine's buffer road runs when a
// command pumps it, one block at a time.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/exedoc.h"
#include "app/schematicdoc.h"
#include "core/audiodriver.h"

class CSynth;

namespace qvtool {

class OfflineDriver : public IAsioDriver {
 public:
  static inline OfflineDriver* s_current = nullptr;
  static inline int s_rate = 44100;
  static inline int s_block = 256;
  OfflineDriver() { s_current = this; }
  ~OfflineDriver() override {
    if (s_current == this) s_current = nullptr;
  }
  bool init(void*) override { return true; }
  std::string getDriverName() override { return "Offline"; }
  int32_t getChannels(int32_t& ins, int32_t& outs) override {
    ins = 2;
    outs = 2;
    return 0;
  }
  int32_t getBufferSize(int32_t& mn, int32_t& mx, int32_t& pref, int32_t& gran) override {
    mn = mx = pref = s_block;
    gran = 0;
    return 0;
  }
  int32_t getSampleRate(double& r) override {
    r = s_rate;
    return 0;
  }
  int32_t setSampleRate(double r) override { return std::lround(r) == s_rate ? 0 : -1; }
  int32_t createBuffers(AsioBufferInfo* infos, int32_t count, int32_t size, const AsioCallbacks* cb) override {
    m_store.assign(size_t(count) * 2, std::vector<float>(size_t(size), 0.0f));
    m_infos.assign(infos, infos + count);
    for (int i = 0; i < count; ++i) {
      infos[i].buffers[0] = m_store[2 * i].data();
      infos[i].buffers[1] = m_store[2 * i + 1].data();
      m_infos[i] = infos[i];
    }
    m_callbacks = cb ? *cb : AsioCallbacks{};
    m_size = size;
    return 0;
  }
  int32_t getChannelInfo(AsioChannelInfo& info) override {
    info.type = kAsioFloat32LSB;
    info.name = (info.isInput ? "In " : "Out ") + std::to_string(info.channel + 1);
    info.isActive = true;
    return 0;
  }
  int32_t start() override {
    m_running = true;
    return 0;
  }
  int32_t stop() override {
    m_running = false;
    return 0;
  }
  int32_t disposeBuffers() override {
    m_store.clear();
    m_infos.clear();
    return 0;
  }
  // One buffer: silent inputs, the host's buffer road, then the outputs.
  bool Pump(int index, int frames) {
    if (!m_running || !m_callbacks.bufferSwitch || frames != m_size) return false;
    for (auto& info : m_infos) {
      float* b = static_cast<float*>(info.buffers[index]);
      std::memset(b, 0, sizeof(float) * size_t(m_size));
    }
    m_callbacks.bufferSwitch(index, true);
    return true;
  }
  const float* Output(int index, int channel) const {
    int k = 0;
    for (auto& info : m_infos)
      if (!info.isInput && k++ == channel) return static_cast<const float*>(info.buffers[index]);
    return nullptr;
  }
  const std::vector<AsioBufferInfo>& Infos() const { return m_infos; }
  int Size() const { return m_size; }

 private:
  std::vector<std::vector<float>> m_store;
  std::vector<AsioBufferInfo> m_infos;
  AsioCallbacks m_callbacks;
  int m_size = 0;
  bool m_running = false;
};

// Puts the offline driver first in the ASIO driver list at this rate and block size (and a
// minimal host when the audio library's is absent). Call before a schematic loads.
void InstallOfflineDriver(int rate, int block);
// After a load: starts the engine's ASIO Out; true when it plays on the offline driver.
bool StartOffline(CSynth* engine);
// Loads a schematic as the program opens it: the root inside the engine's top module, wired
// to the audio and MIDI devices by the program's own wiring (WireRootDevices), so that the
// root's outputs play on the device as in the program; a file that carries an ASIO Out or
// Direct Sound Out of its own is not wired. Throws as LoadSchematicFile does.
SchematicDocument LoadWiredAsProgram(const std::string& file, CSynth* engine, RootDevices* devices);
// Takes back the audio roles the wiring gave the engine; call before the engine goes.
void ReleaseWiredEngine(CSynth* engine);
// Runs `frames` frames through the engine's audio road with the output dropped: per block one
// pump, then the event queue drained and the virtual timers (when given) advanced.
void RunOffline(CSynth* engine, int64_t frames, void (*advanceTimers)(uint64_t ms, void* ctx), void* ctx);

}  // namespace qvtool
